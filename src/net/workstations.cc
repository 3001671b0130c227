/*
 * Claims and frees the dialog file regions that stand for joining, working alone and a workstation
 * number; the lock on a byte range is the claim itself. Only the first request in takeOpenMutex is
 * given a timeout, the others try once. A granted number comes back through a pointer and must be
 * passed to releaseWorkstationNumber to free it.
 */
#include "net/workstations.h"

#include "frame/process_data.h"
#include "net/dialog_format.h"
#include "net/region_calls.h"
#include "platform/platform.h"

namespace tormeld::net {

void takeOpenMutex(ProcessData* pd, const FileVar& dialog) {
  using namespace dialog;
  if (!lockRegion(pd, dialog, kOpenMutexOffset, kOpenMutexLength, Timing::kFileBlock)) {
    frame::setError(pd, KW_ERR_LOCKED_AT_OPEN);
    return;
  }
  if (lockRegion(pd, dialog, kOpenMutexOffset, kOpenMutexLength, Timing::kSingle)) {
    // Both requests were granted, so the mutex is given back twice.
    unlockRegion(pd, dialog, kOpenMutexOffset, kOpenMutexLength);
    unlockRegion(pd, dialog, kOpenMutexOffset, kOpenMutexLength);
    frame::setError(pd, KW_ERR_NET_MODE);
  }
}

bool releaseOpenMutex(ProcessData* pd, const FileVar& dialog) {
  return unlockRegion(pd, dialog, dialog::kOpenMutexOffset, dialog::kOpenMutexLength);
}

bool aloneOnFileBlock(ProcessData* pd, const FileVar& dialog) {
  using namespace dialog;
  if (!lockRegion(pd, dialog, kExclusiveUseOffset, kExclusiveUseLength, Timing::kSingle)) {
    return false;
  }
  unlockRegion(pd, dialog, kExclusiveUseOffset, kExclusiveUseLength);
  return true;
}

void takeWorkstationNumber(ProcessData* pd, const FileVar& dialog, int count,
                           uint16_t* workstation) {
  *workstation = 0;
  if (count <= 0) {
    frame::setError(pd, KW_ERR_TOO_MANY_WORKSTATIONS);
    return;
  }
  // A generator of its own, seeded with the time of day: two workstations
  // that open at different moments start their search at different numbers.
  uint32_t seed = platform::current().clockMilliseconds();
  seed = seed * 1103515245u + 12345u;
  const uint32_t random = (seed >> 16) & 0x7FFF;
  // Scales 0 to 32767 onto 1 to count: with a count of 10, 16384 gives 6 and 32767 gives 10.
  const int start = static_cast<int>(random * static_cast<uint32_t>(count) / 32768u) + 1;
  int w = start;
  do {
    if (lockRegion(pd, dialog, dialog::workstationNumberOffset(w), dialog::kWorkstationNumberLength,
                   Timing::kSingle)) {
      *workstation = static_cast<uint16_t>(w);
      return;
    }
    // From 6 of 10 the search runs 6 down to 1, then 10 down to 7, so each number is tried once.
    w = w == 1 ? count : w - 1;
  } while (w != start);
  // *workstation is still 0 here, which is no valid number.
  frame::setError(pd, KW_ERR_TOO_MANY_WORKSTATIONS);
}

bool releaseWorkstationNumber(ProcessData* pd, const FileVar& dialog, int workstation) {
  return unlockRegion(pd, dialog, dialog::workstationNumberOffset(workstation),
                      dialog::kWorkstationNumberLength);
}

}  // namespace tormeld::net
