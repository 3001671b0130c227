// Error codes: clearing the error state, the messages and the classes.
#include "frame/errors.h"

#include "frame/process_data.h"

using namespace tormeld;

extern "C" {

KW_EXPORT void KWISAMCLEAROK(ProcessData* pd) {
  if (pd == nullptr) return;
  frame::clearErrorState(pd);
}

KW_EXPORT const char* KWISAMERRORMESSAGE(ProcessData* pd, int32_t code) {
  if (pd == nullptr || pd->messageLanguage != 1) return "";
  return frame::errorMessage(code);
}

KW_EXPORT int32_t KWISAMERRORCLASS(int32_t code) {
  return frame::errorClass(code);
}

}  // extern "C"
