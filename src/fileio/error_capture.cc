/*
 * Turns failures of DOS requests into library codes. One path maps a DOS error number through the
 * table of the request that failed; the other converts flags raised before a request into an
 * error, so that the caller skips the request. Only the second path touches the ProcessData here,
 * while storing a translated code is left to the caller.
 */
#include "fileio/error_capture.h"

namespace tormeld::fileio {

// DOS errors 2, 3, 4, 6, 12 and 17 have their own codes per request; every
// other error becomes 10140 ("access denied"), which is also how sharing
// conflicts and locked regions are reported.
int32_t translateDosError(Translation table, uint16_t dosError) {
  switch (table) {
    case Translation::kReset:
      switch (dosError) {
        case 2:
          return KW_ERR_FILE_NOT_FOUND;
        case 3:
          return KW_ERR_BAD_PATH;
        case 4:
          return KW_ERR_TOO_MANY_OPEN_FILES;
        case 12:
          return KW_ERR_BAD_ACCESS_CODE;
        default:
          return KW_ERR_ACCESS_DENIED;
      }
    case Translation::kRewrite:
      switch (dosError) {
        case 3:
          return KW_ERR_BAD_PATH;
        case 4:
          return KW_ERR_TOO_MANY_OPEN_FILES;
        default:
          return KW_ERR_ACCESS_DENIED;
      }
    case Translation::kDelete:
      switch (dosError) {
        case 2:
          return KW_ERR_FILE_NOT_FOUND;
        case 3:
          return KW_ERR_BAD_PATH;
        default:
          return KW_ERR_ACCESS_DENIED;
      }
    case Translation::kRename:
      switch (dosError) {
        case 2:
          return KW_ERR_FILE_NOT_FOUND;
        case 3:
        case 17:
          return KW_ERR_BAD_PATH;
        default:
          return KW_ERR_ACCESS_DENIED;
      }
    case Translation::kHandle:
      // Error 6 gives the bad-handle code in this table alone; a reset failing with 6 ends in its
      // default.
      return dosError == 6 ? KW_ERR_BAD_HANDLE : KW_ERR_ACCESS_DENIED;
  }
  return KW_ERR_ACCESS_DENIED;
}

// A true result means the error is already stored. When both flags are up, the drive error wins
// and accessFault is cleared with it, or it would be charged to the next request.
bool takeRaisedCriticalError(ProcessData* pd) {
  if (pd->driveNotReady) {
    pd->driveNotReady = 0;
    pd->accessFault = 0;
    frame::setError(pd, KW_ERR_DRIVE_NOT_READY);
    return true;
  }
  if (pd->accessFault) {
    pd->accessFault = 0;
    frame::setError(pd, KW_ERR_ACCESS_DENIED);
    return true;
  }
  return false;
}

}  // namespace tormeld::fileio
