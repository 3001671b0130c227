// The ProcessData record: validity, the error state, and the small helpers
// every internal step uses to report and test errors.
//
// Every internal step leaves its error in pd->errorCode; the caller tests it
// with failed() before the next step, and the first non-zero code ends the
// operation.
#ifndef TORMELD_FRAME_PROCESS_DATA_H
#define TORMELD_FRAME_PROCESS_DATA_H

#include <cstddef>
#include <cstdint>

#include "tormeld.h"
#include "util/coding.h"

namespace tormeld::frame {

inline constexpr uint16_t kMagicLow = 0xBEEF;
inline constexpr uint16_t kMagicHigh = 0xDEAD;
inline constexpr uint32_t kCheckWord = 0x21524111;
static_assert(((uint32_t{kMagicHigh} << 16 | kMagicLow) + kCheckWord) == 0,
              "the signature and the check word must sum to zero");

// The copy of the error state that the query variants save and restore.
struct ErrorState {
  int32_t errorCode;
  int16_t firstDosError;
  int16_t dosFunction;
};

// Makes a record in `memory` (or, when null, in a block of the hooks or the
// heap, which the record then owns); nullptr when `memory` already holds a
// valid record or no memory can be had.
ProcessData* makeProcessData(void* memory, KWAllocHook allocHook, KWFreeHook freeHook);
// Wipes a valid record and releases it when it owns its memory (*pdp then
// null); 10500 for a record that is not valid.
int32_t freeProcessData(ProcessData** pdp);

// Only the two magic words (the test of KWEXITISAM).
inline bool hasMagic(const ProcessData* pd) {
  return pd != nullptr && pd->magicLow == kMagicLow && pd->magicHigh == kMagicHigh;
}
// A record is valid when it is non-null, carries both magic words, and the
// 32-bit word at offset 0 plus checkWord is 0. Inline: every export asks.
inline bool isValid(const ProcessData* pd) {
  if (!hasMagic(pd)) return false;
  const uint32_t signature = util::loadU32(pd);
  return static_cast<uint32_t>(signature + pd->checkWord) == 0;
}

// Copy out / back when the record pointer is non-null with both magic words.
void saveErrorState(const ProcessData* pd, ErrorState* state);
void restoreErrorState(ProcessData* pd, const ErrorState& state);

inline bool failed(const ProcessData* pd) {
  return pd->errorCode != 0;
}
// The one way to store an error code (0 clears it); returns the code.
inline int32_t setError(ProcessData* pd, int32_t code) {
  pd->errorCode = code;
  return code;
}

// errorCode, firstDosError and dosFunction to 0; the critical-error flags off.
inline void clearErrorState(ProcessData* pd) {
  setError(pd, 0);
  pd->firstDosError = 0;
  pd->dosFunction = 0;
  pd->driveNotReady = 0;
  pd->accessFault = 0;
}

// The guard of every cleanup: the steps that undo a failed operation may
// fail or clear the error state themselves; when the guard ends, the code
// that caused the cleanup is back.
class KeepError {
 public:
  explicit KeepError(ProcessData* pd) : pd_(pd), code_(pd->errorCode) {}
  ~KeepError() { setError(pd_, code_); }
  KeepError(const KeepError&) = delete;
  KeepError& operator=(const KeepError&) = delete;

 private:
  ProcessData* pd_;
  int32_t code_;
};

}  // namespace tormeld::frame

#endif  // TORMELD_FRAME_PROCESS_DATA_H
