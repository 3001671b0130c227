// The small helpers of the file layer: name splitting, extensions, the
// overlap-safe memory move, file copy, the delay, the handle table.
#include <cstring>

#include "fileio/copy_file.h"
#include "fileio/delay.h"
#include "fileio/dos_file.h"
#include "fileio/names.h"
#include "frame/process_data.h"

using namespace tormeld;

extern "C" {

// Thin C entry points that screen their arguments and then leave the work to fileio, except for
// the memory move, which calls the standard library directly. Calls that take a ProcessData test
// it with frame::isValid first. On a bad one the void calls return silently, KWISAMFORCEEXTENSION
// returns its buffer untouched and KWEXTENDHANDLES returns an error code.
KW_EXPORT void KWISAMEXTRACTFILENAMES(const char* source, char* first, char* second) {
  if (first == nullptr || second == nullptr) return;
  fileio::extractFileNames(source, first, second);
}

KW_EXPORT char* KWISAMFORCEEXTENSION(ProcessData* pd, const char* name, const char* extension,
                                     char* output) {
  if (output == nullptr || !frame::isValid(pd)) return output;
  fileio::forceExtension(pd, name, extension, output);
  return output;
}

KW_EXPORT void KWISAMCOPYFILE(ProcessData* pd, const char* source, const char* destination,
                              uint8_t deleteSource) {
  if (!frame::isValid(pd)) return;
  fileio::copyFile(pd, source, destination, deleteSource != 0);
}

KW_EXPORT void* KWISAMMEMMOVE(void* destination, const void* source, uint16_t count) {
  // memmove needs valid pointers even for a count of 0, so null pointers and empty moves skip it.
  if (count != 0 && destination != nullptr && source != nullptr) {
    std::memmove(destination, source, count);
  }
  return destination;
}

KW_EXPORT void KWISAMDELAY(ProcessData* pd, int32_t milliseconds) {
  if (!frame::isValid(pd)) return;
  fileio::delay(pd, milliseconds);
}

KW_EXPORT int32_t KWEXTENDHANDLES(ProcessData* pd, int16_t handles) {
  if (!frame::isValid(pd)) return KW_ERR_BAD_PROCESS_DATA;
  // A negative count becomes 0 before the cast; otherwise -1 would ask for 65535 handles.
  fileio::extendHandles(pd, handles < 0 ? 0 : static_cast<uint16_t>(handles));
  return pd->errorCode;
}

}  // extern "C"
