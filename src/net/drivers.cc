#include "net/drivers.h"

#include "fileio/delay.h"
#include "fileio/dos_file.h"
#include "fileio/error_capture.h"
#include "platform/platform.h"

namespace tormeld::net {
namespace {

using platform::Handle;

constexpr uint16_t kAxNetWareLock = 0xBC01;    // log physical record, lock now
constexpr uint16_t kAxNetWareUnlock = 0xBE00;  // clear physical record
constexpr uint16_t kDos310 = 0x030A;
constexpr uint32_t kTimerTickMs = 55;

platform::Platform& os() {
  return platform::current();
}

// The retry loops measure the time waited by adding up steps, so a step of 0
// with a timeout would retry without end: it is taken as 1 ms.
int16_t usableStep(int16_t timeout, int16_t step) {
  return timeout > 0 && step <= 0 ? 1 : step;
}

// ---- mode 0 ----

uint8_t noLock(ProcessData*, int32_t, int32_t, int16_t, int16_t, int16_t) {
  return 1;
}
uint8_t noUnlock(ProcessData*, int32_t, int32_t, int16_t) {
  return 1;
}
uint8_t noExit(ProcessData*) {
  return 1;
}

// ---- mode 2: DOS SHARE ----

bool shareLockOnce(ProcessData* pd, int32_t offset, int32_t length, int16_t handle) {
  fileio::noteRequest(pd, fileio::kAxLockRegion);
  const uint16_t error =
      os().lockRegion(handle, static_cast<uint32_t>(offset), static_cast<uint32_t>(length));
  if (error != 0) fileio::recordDosError(pd, error & 0xFF);
  return error == 0;
}

// Up to timeout / step + 1 attempts with a pause of `step` between two; the
// time waited is measured by adding up the steps.
uint8_t shareLock(ProcessData* pd, int32_t offset, int32_t length, int16_t handle, int16_t timeout,
                  int16_t step) {
  step = usableStep(timeout, step);
  int32_t elapsed = 0;
  for (;;) {
    elapsed += step;
    if (shareLockOnce(pd, offset, length, handle)) return 1;
    if (elapsed >= timeout) return 0;
    fileio::delay(pd, step);
  }
}

uint8_t shareUnlock(ProcessData* pd, int32_t offset, int32_t length, int16_t handle) {
  fileio::noteRequest(pd, fileio::kAxUnlockRegion);
  const uint16_t error =
      os().unlockRegion(handle, static_cast<uint32_t>(offset), static_cast<uint32_t>(length));
  if (error != 0) fileio::recordDosError(pd, error & 0xFF);
  return error == 0 ? 1 : 0;
}

uint8_t shareExit(ProcessData*) {
  return 1;
}

// SHARE is present when a lock request on handle 0 for nothing is refused
// with any error but "invalid function".
bool shareTest(ProcessData* pd) {
  if (fileio::dosVersion(pd) < kDos310) return false;
  fileio::noteRequest(pd, fileio::kAxLockRegion);
  const uint16_t error = os().lockRegion(0, 0, 0);
  return error != 0 && error != platform::kDosInvalidFunction;
}

bool anyRemoteDrive(ProcessData* pd) {
  if (fileio::dosVersion(pd) < kDos310) return false;
  for (uint8_t drive = 1; drive <= 26; ++drive) {
    if (os().isRemoteDrive(drive)) return true;
  }
  return false;
}

// ---- mode 1: NetWare, emulated ----

// One "log physical record" request. The shell itself keeps trying for
// `waitTicks` timer ticks before it reports a time-out.
uint8_t netWareLockRequest(ProcessData* pd, int32_t offset, int32_t length, Handle handle,
                           uint32_t waitTicks) {
  if (pd->firstDosError == 0) pd->dosFunction = static_cast<int16_t>(kAxNetWareLock);
  uint32_t waited = 0;
  uint8_t code;
  for (;;) {
    const uint16_t error =
        os().lockRegion(handle, static_cast<uint32_t>(offset), static_cast<uint32_t>(length));
    if (error == 0) {
      code = kNetWareLocked;
    } else {
      code = error == platform::kDosLockViolation ? kNetWareTimedOut : kNetWareFailed;
    }
    if (code != kNetWareTimedOut || waited >= waitTicks * kTimerTickMs) break;
    os().sleepMilliseconds(kTimerTickMs);
    waited += kTimerTickMs;
  }
  if (pd->firstDosError == 0) pd->firstDosError = code;
  return code;
}

uint8_t netWareLock(ProcessData* pd, int32_t offset, int32_t length, int16_t handle,
                    int16_t timeout, int16_t step) {
  const uint32_t ticks = timeout > 0 ? static_cast<uint32_t>(timeout) / kTimerTickMs : 0;
  uint8_t code = netWareLockRequest(pd, offset, length, handle, ticks);
  if (code == kNetWareLocked) return 1;
  if (code != kNetWareTimedOut || timeout <= 0) return 0;
  step = usableStep(timeout, step);
  int32_t elapsed = step;
  while (code != kNetWareLocked && elapsed < timeout) {
    code = netWareLockRequest(pd, offset, length, handle, 0);
    elapsed += step;
    if (code != kNetWareLocked && elapsed < timeout) fileio::delay(pd, step);
  }
  return code == kNetWareLocked ? 1 : 0;
}

uint8_t netWareUnlock(ProcessData* pd, int32_t offset, int32_t length, int16_t handle) {
  if (pd->firstDosError == 0) pd->dosFunction = static_cast<int16_t>(kAxNetWareUnlock);
  const uint16_t error =
      os().unlockRegion(handle, static_cast<uint32_t>(offset), static_cast<uint32_t>(length));
  const uint8_t code = error == 0 ? kNetWareLocked : kNetWareFailed;
  if (pd->firstDosError == 0) pd->firstDosError = code;
  return code == kNetWareLocked ? 1 : 0;
}

uint8_t netWareExit(ProcessData*) {
  return 1;
}

// The emulated shell is always there: the presence test asks it for the file
// server's name, which is never empty.
bool netWarePresent() {
  return true;
}

void install(ProcessData* pd, KWLockRegion lock, KWUnlockRegion unlock, KWNetExit exit,
             int16_t workstations) {
  pd->lockRegion = lock;
  pd->unlockRegion = unlock;
  pd->netExit = exit;
  pd->netMaxWorkstations = workstations;
}

}  // namespace

bool selectDriver(ProcessData* pd, int16_t netMode) {
  switch (netMode) {
    case KW_NET_NONE:
      install(pd, noLock, noUnlock, noExit, 0);
      return true;
    case KW_NET_NETWARE:
      if (pd->checkNetPresent && !netWarePresent()) return false;
      install(pd, netWareLock, netWareUnlock, netWareExit, pd->maxWorkstations);
      return true;
    case KW_NET_SHARE:
      if (!fileio::setSharingRetry(pd, 1, 0)) return false;
      if (pd->checkNetPresent && !shareTest(pd) && !anyRemoteDrive(pd)) return false;
      install(pd, shareLock, shareUnlock, shareExit, pd->maxWorkstations);
      return true;
    default:
      return false;
  }
}

}  // namespace tormeld::net
