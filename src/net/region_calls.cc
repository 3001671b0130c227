/*
 * Turns a timing choice into the timeout and retry step of one call through the ProcessData's lock
 * or unlock pointer, and turns that pointer's nonzero answer into true.
 */
#include "net/region_calls.h"

namespace tormeld::net {

int16_t fileBlockTimeout(const ProcessData* pd) {
  const int32_t product = int32_t{pd->fbLockFactor} * pd->lockTimeout;
  // A factor of 4 and a lockTimeout of 10000 give 40000, which a cast to 16 bits would turn
  // negative; 32767 is returned.
  if (product > INT16_MAX) return INT16_MAX;
  if (product < 0) return 0;
  return static_cast<int16_t>(product);
}

bool lockRegion(ProcessData* pd, const FileVar& file, int32_t offset, int32_t length,
                Timing timing) {
  int16_t timeout = 0;
  int16_t step = 0;
  switch (timing) {
    case Timing::kSingle:
      break;
    case Timing::kRecord:
      timeout = pd->lockTimeout;
      step = pd->lockRetryStep;
      break;
    case Timing::kFileBlock:
      timeout = fileBlockTimeout(pd);
      step = pd->lockRetryStep;
      break;
  }
  return pd->lockRegion(pd, offset, length, file.handle, timeout, step) != 0;
}

bool unlockRegion(ProcessData* pd, const FileVar& file, int32_t offset, int32_t length) {
  return pd->unlockRegion(pd, offset, length, file.handle) != 0;
}

}  // namespace tormeld::net
