// The network exports that need no fileblock: the raw region locks
// through the installed driver, and the network switches of the record.
#include "fileblock/call_frame.h"

using namespace tormeld;
using fileblock::framed;
using fileblock::peek;

extern "C" {

KW_EXPORT int32_t KWISAMLOCKRECORD(ProcessData* pd, int32_t offset, int32_t length, int16_t handle,
                                   int16_t timeout, int16_t step, uint8_t* locked) {
  if (locked != nullptr) *locked = 0;
  return framed(pd, NO_FILEBLOCK, 0, [&] {
    const uint8_t result = pd->lockRegion(pd, offset, length, handle, timeout, step) ? 1 : 0;
    if (locked != nullptr) *locked = result;
  });
}

KW_EXPORT int32_t KWISAMUNLOCKRECORD(ProcessData* pd, int32_t offset, int32_t length,
                                     int16_t handle, uint8_t* unlocked) {
  if (unlocked != nullptr) *unlocked = 0;
  return framed(pd, NO_FILEBLOCK, 0, [&] {
    const uint8_t result = pd->unlockRegion(pd, offset, length, handle) ? 1 : 0;
    if (unlocked != nullptr) *unlocked = result;
  });
}

KW_EXPORT int32_t KWNONETCOMPILED(ProcessData* pd, uint8_t* noNet) {
  if (noNet != nullptr) *noNet = 0;  // network support is always present
  return framed(pd, NO_FILEBLOCK, 0, [] {});
}

KW_EXPORT int32_t KWPEEKNONETCOMPILED(ProcessData* pd, uint8_t* noNet) {
  return peek(pd, [&] { return KWNONETCOMPILED(pd, noNet); });
}

KW_EXPORT int32_t KWNETSUPPORTED(ProcessData* pd, int16_t* netMode) {
  if (netMode != nullptr) *netMode = 0;
  return framed(pd, NO_FILEBLOCK, 0, [&] {
    if (netMode != nullptr) *netMode = pd->netMode;
  });
}

KW_EXPORT int32_t KWPEEKNETSUPPORTED(ProcessData* pd, int16_t* netMode) {
  return peek(pd, [&] { return KWNETSUPPORTED(pd, netMode); });
}

KW_EXPORT int32_t KWFORCEWRITINGMARK(ProcessData* pd, uint8_t value) {
  return framed(pd, NO_FILEBLOCK, 0, [&] { pd->forceWritingMark = value ? 1 : 0; });
}

KW_EXPORT int32_t KWFORCENETBUFFERWRITETHROUGH(ProcessData* pd, uint8_t value) {
  return framed(pd, NO_FILEBLOCK, 0, [&] { pd->writeThrough = value ? 1 : 0; });
}

}  // extern "C"
