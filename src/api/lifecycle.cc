// The life of a ProcessData: making and freeing it, initialisation and exit
// of the library on it, and its memory.
//
//   state        reached by                               allowed next
//   made         KWMAKEPROCESSDATA, KWEXITISAM,           KWINITISAM, KWFREEPROCESSDATA
//                a failed KWINITISAM
//   initialised  a successful KWINITISAM                  every operation
//
// The page buffers exist exactly in the initialised state.
#include "access/open_close.h"
#include "fileio/delay.h"
#include "fileio/dos_file.h"
#include "frame/memory.h"
#include "frame/process_data.h"
#include "net/drivers.h"
#include "pager/page_ring.h"

using namespace tormeld;

namespace {

constexpr uint16_t kDos330 = 0x031E;

}  // namespace

extern "C" {

KW_EXPORT ProcessData* KWMAKEPROCESSDATA(void* memory, KWAllocHook allocHook, KWFreeHook freeHook) {
  return frame::makeProcessData(memory, allocHook, freeHook);
}

KW_EXPORT int32_t KWFREEPROCESSDATA(ProcessData** pdp) {
  return frame::freeProcessData(pdp);
}

KW_EXPORT uint8_t KWISAMCHECKIPD(ProcessData* pd) {
  return frame::isValid(pd) ? 1 : 0;
}

KW_EXPORT int32_t KWINITISAM(ProcessData* pd, int16_t netMode, uint16_t bufferCount,
                             int16_t /*reserved*/, int32_t* buffersObtained) {
  if (buffersObtained != nullptr) *buffersObtained = 0;
  if (!frame::isValid(pd)) return KW_ERR_BAD_PROCESS_DATA;
  if (pd->initialised) return frame::setError(pd, KW_ERR_ALREADY_INITIALISED);
  frame::clearErrorState(pd);
  pd->openList = nullptr;
  pd->forceWritingMark = 0;
  if (fileio::dosVersion(pd) < kDos330) pd->useDosCommit = 0;
  fileio::delay(pd, 0);  // calibrates the delay of the lock retry loops
  if (!net::selectDriver(pd, netMode)) {
    if (!frame::failed(pd)) frame::setError(pd, KW_ERR_NET_INIT);
    return pd->errorCode;
  }
  pd->writeThrough = netMode == KW_NET_NONE ? 1 : 0;
  pd->netMode = netMode;
  pager::setupPageRing(pd, bufferCount, buffersObtained);
  if (frame::failed(pd)) {
    pd->netExit(pd);
    return pd->errorCode;
  }
  pd->initialised = 1;
  return KW_OK;
}

KW_EXPORT int32_t KWEXITISAM(ProcessData* pd) {
  if (!frame::hasMagic(pd)) return KW_ERR_BAD_PROCESS_DATA;
  frame::clearErrorState(pd);
  if (!pd->initialised) return frame::setError(pd, KW_ERR_NOT_INITIALISED);
  // Exit is the end of the library's work on the record: a fileblock whose
  // close fails (a close of its own may be tried again before) is released
  // all the same, its writing mark left on the disk, and the first error is
  // the result.
  access::closeAllFileBlocks(pd);
  access::releaseAllFileBlocks(pd);
  pd->initialised = 0;
  pager::releasePageRing(pd);
  if (pd->netExit != nullptr && !pd->netExit(pd) && !frame::failed(pd)) {
    frame::setError(pd, KW_ERR_NET_EXIT);
  }
  return pd->errorCode;
}

KW_EXPORT void* KWISAMALLOC(ProcessData* pd, uint16_t count) {
  if (pd == nullptr) return nullptr;
  return frame::allocate(pd, count);
}

KW_EXPORT void KWISAMFREE(ProcessData* pd, void* block, uint16_t count) {
  if (pd == nullptr) return;
  frame::release(pd, block, count);
}

}  // extern "C"
