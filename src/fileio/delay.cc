// The delay of the lock retry loops. It sleeps for the time asked instead of
// counting loop iterations against the clock; the calibration value is still
// stored at the first call, since callers read -1 as "not calibrated".
#include "fileio/delay.h"

#include "frame/process_data.h"
#include "platform/platform.h"

namespace tormeld::fileio {

inline constexpr int32_t kLongestDelay = 3600000;  // one hour
// Iterations of the old delay loop per 110 ms; kept for callers that read it.
inline constexpr int32_t kCalibration = 110;

void delay(ProcessData* pd, int32_t milliseconds) {
  if (milliseconds > kLongestDelay) milliseconds = kLongestDelay;
  if (pd->delayCalibration == -1) pd->delayCalibration = kCalibration;
  if (milliseconds <= 0) return;
  platform::current().sleepMilliseconds(static_cast<uint32_t>(milliseconds));
}

}  // namespace tormeld::fileio
