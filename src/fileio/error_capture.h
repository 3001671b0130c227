// The error capture shared by the primitives and the region-lock drivers.
#ifndef TORMELD_FILEIO_ERROR_CAPTURE_H
#define TORMELD_FILEIO_ERROR_CAPTURE_H

#include <cstdint>

#include "frame/process_data.h"
#include "tormeld.h"

namespace tormeld::fileio {

// DOS request codes (the AX value passed to DOS).
inline constexpr uint16_t kAxVersion = 0x3000;
inline constexpr uint16_t kAxCreate = 0x3C00;
inline constexpr uint16_t kAxOpen = 0x3D00;  // | open mode
inline constexpr uint16_t kAxClose = 0x3E00;
inline constexpr uint16_t kAxRead = 0x3F00;
inline constexpr uint16_t kAxWrite = 0x4000;
inline constexpr uint16_t kAxDelete = 0x4100;
inline constexpr uint16_t kAxSeekStart = 0x4200;
inline constexpr uint16_t kAxSeekEnd = 0x4202;
inline constexpr uint16_t kAxGetAttributes = 0x4300;
inline constexpr uint16_t kAxSharingRetry = 0x440B;
inline constexpr uint16_t kAxDuplicate = 0x4500;
inline constexpr uint16_t kAxRename = 0x5600;
inline constexpr uint16_t kAxLockRegion = 0x5C00;
inline constexpr uint16_t kAxUnlockRegion = 0x5C01;
inline constexpr uint16_t kAxCommit = 0x6800;

// Which translation table a request's DOS errors go through.
enum class Translation { kReset, kRewrite, kDelete, kRename, kHandle };

// The library code for a DOS error of a request.
int32_t translateDosError(Translation table, uint16_t dosError);

// Step 1: note the request while no DOS error has been recorded.
inline void noteRequest(ProcessData* pd, uint16_t ax) {
  if (pd->firstDosError == 0) pd->dosFunction = static_cast<int16_t>(ax);
}
// Step 2: true (with errorCode set and the flags cleared) when the
// application's critical-error handling flagged the request. The test is
// inline: every request makes it, and the flags are almost never set.
bool takeRaisedCriticalError(ProcessData* pd);
inline bool takeCriticalError(ProcessData* pd) {
  return (pd->driveNotReady || pd->accessFault) && takeRaisedCriticalError(pd);
}
// Step 3 without translation: records the first DOS error.
inline void recordDosError(ProcessData* pd, uint16_t dosError) {
  if (pd->firstDosError == 0) pd->firstDosError = static_cast<int16_t>(dosError);
}
// Step 3: records and translates a DOS failure.
inline void dosFailed(ProcessData* pd, uint16_t dosError, Translation table) {
  recordDosError(pd, dosError);
  frame::setError(pd, translateDosError(table, dosError));
}

}  // namespace tormeld::fileio

#endif  // TORMELD_FILEIO_ERROR_CAPTURE_H
