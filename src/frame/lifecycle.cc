// Initialisation and exit of the library on a ProcessData.
//
//   state        reached by                               allowed next
//   made         KWMAKEPROCESSDATA, KWEXITISAM,           KWINITISAM, KWFREEPROCESSDATA
//                a failed KWINITISAM
//   initialised  a successful KWINITISAM                  every operation
//
// The page buffers exist exactly in the initialised state.
#include "fileblock/open_close.h"
#include "fileio/dos_file.h"
#include "fileio/file_utils.h"
#include "frame/process_data.h"
#include "index/page_ring.h"
#include "net/drivers.h"

using namespace tormeld;

namespace {

constexpr uint16_t kDos330 = 0x031E;

}  // namespace

extern "C" {

KW_EXPORT int32_t KWINITISAM(ProcessData* pd, int16_t netMode, uint16_t bufferCount,
                             int16_t /*reserved*/, int32_t* buffersObtained) {
  if (buffersObtained != nullptr) *buffersObtained = 0;
  if (!frame::isValid(pd)) return KW_ERR_BAD_PROCESS_DATA;
  if (pd->initialised) return pd->errorCode = KW_ERR_ALREADY_INITIALISED;
  frame::clearErrorState(pd);
  pd->openList = nullptr;
  pd->forceWritingMark = 0;
  if (fileio::dosVersion(pd) < kDos330) pd->useDosCommit = 0;
  fileio::delay(pd, 0);  // calibrates the delay of the lock retry loops
  if (!net::selectDriver(pd, netMode)) {
    if (pd->errorCode == 0) pd->errorCode = KW_ERR_NET_INIT;
    return pd->errorCode;
  }
  pd->writeThrough = netMode == KW_NET_NONE ? 1 : 0;
  pd->netMode = netMode;
  index::setupPageRing(pd, bufferCount, buffersObtained);
  if (pd->errorCode != 0) {
    pd->netExit(pd);
    return pd->errorCode;
  }
  pd->initialised = 1;
  return KW_OK;
}

KW_EXPORT int32_t KWEXITISAM(ProcessData* pd) {
  if (!frame::hasMagic(pd)) return KW_ERR_BAD_PROCESS_DATA;
  frame::clearErrorState(pd);
  if (!pd->initialised) return pd->errorCode = KW_ERR_NOT_INITIALISED;
  // Exit is the end of the library's work on the record: a fileblock whose
  // close fails (a close of its own may be tried again before) is released
  // all the same, its writing mark left on the disk, and the first error is
  // the result.
  fileblock::closeAllFileBlocks(pd);
  fileblock::releaseAllFileBlocks(pd);
  pd->initialised = 0;
  index::releasePageRing(pd);
  if (pd->netExit != nullptr && !pd->netExit(pd) && pd->errorCode == 0) {
    pd->errorCode = KW_ERR_NET_EXIT;
  }
  return pd->errorCode;
}

}  // extern "C"
