// Every lock region of the sharing protocol is taken and released through
// the ProcessData's lockRegion and unlockRegion fields, so that a driver
// the application installed there sees each one (dialog_format.h lists
// them). The timing chooses the timeout and retry step passed along.
#ifndef TORMELD_NET_REGION_CALLS_H
#define TORMELD_NET_REGION_CALLS_H

#include <cstdint>

#include "tormeld.h"

namespace tormeld::net {

enum class Timing {
  kSingle,     // one attempt: timeout 0, step 0
  kRecord,     // lockTimeout, lockRetryStep
  kFileBlock,  // fbLockFactor * lockTimeout, lockRetryStep
};

// The fileblock timeout: fbLockFactor * lockTimeout, kept within the 16
// bits the callback takes (a product beyond 32767 waits 32767 ms, one
// below 0 makes a single attempt).
int16_t fileBlockTimeout(const ProcessData* pd);

// True when the region of `file` is locked for this workstation.
bool lockRegion(ProcessData* pd, const FileVar& file, int32_t offset, int32_t length,
                Timing timing);
// True when the region was released.
bool unlockRegion(ProcessData* pd, const FileVar& file, int32_t offset, int32_t length);

}  // namespace tormeld::net

#endif  // TORMELD_NET_REGION_CALLS_H
