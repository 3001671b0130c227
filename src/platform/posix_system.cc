// System services of the POSIX platform: version, clock, sleeping, the
// handle limit and the global heap.
#include <sys/mman.h>
#include <sys/resource.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>

#include "platform/error_map.h"
#include "platform/posix_platform.h"
#include "platform/settings.h"

namespace tormeld::platform {
namespace {

// Handles above this number cannot be represented (invariant 1 of
// posix_platform.h), so no more can be granted.
constexpr rlim_t kMaxGrantable = 32767;

// The large page of the processor's address translation (x86-64, and
// arm64 with 4 KB pages): only whole ones inside a range are advised.
constexpr uintptr_t kLargePage = uintptr_t{2} << 20;

#ifndef MADV_COLLAPSE
#define MADV_COLLAPSE 25  // Linux 6.1; older C libraries do not name it
#endif

}  // namespace

uint16_t PosixPlatform::setSharingRetry(uint16_t, uint16_t) {
  return kDosOk;
}

uint16_t PosixPlatform::dosVersion() {
  return 0x070A;
}

bool PosixPlatform::isRemoteDrive(uint8_t) {
  return false;
}

uint32_t PosixPlatform::clockMilliseconds() {
  struct timespec now;
  ::clock_gettime(CLOCK_REALTIME, &now);
  struct tm local;
  ::localtime_r(&now.tv_sec, &local);
  // tm_sec may be 60 during a leap second; the day still has 86,400,000 ms
  // to the clock's readers, so clamp.
  int seconds = local.tm_sec > 59 ? 59 : local.tm_sec;
  uint32_t ms = static_cast<uint32_t>(((local.tm_hour * 60 + local.tm_min) * 60 + seconds)) * 1000;
  return ms + static_cast<uint32_t>(now.tv_nsec / 1000000);
}

void PosixPlatform::sleepMilliseconds(uint32_t milliseconds) {
  struct timespec want;
  want.tv_sec = static_cast<time_t>(milliseconds / 1000);
  want.tv_nsec = static_cast<long>(milliseconds % 1000) * 1000000L;
  struct timespec left;
  while (::nanosleep(&want, &left) != 0 && errno == EINTR) want = left;
}

uint16_t PosixPlatform::setHandleCount(uint16_t wanted, uint16_t* granted) {
  struct rlimit limit;
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return dosErrorOf(errno, nullptr);
  rlim_t target = wanted;
  if (limit.rlim_max != RLIM_INFINITY && target > limit.rlim_max) target = limit.rlim_max;
  uint16_t code = kDosOk;
  if (target > limit.rlim_cur) {
    // Never lowered: descriptors already open above a lower limit would
    // stay open, and other code of the process may rely on the limit.
    struct rlimit raised = limit;
    raised.rlim_cur = target;
    if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) {
      limit.rlim_cur = target;
    } else {
      code = dosErrorOf(errno, nullptr);
    }
  }
  rlim_t usable = limit.rlim_cur;
  if (usable == RLIM_INFINITY || usable > kMaxGrantable) usable = kMaxGrantable;
  if (granted != nullptr) *granted = static_cast<uint16_t>(usable);
  return code;
}

void* PosixPlatform::allocate(size_t bytes) {
  return std::malloc(bytes);
}

void PosixPlatform::release(void* block) {
  std::free(block);
}

void PosixPlatform::adviseLargePages(void* begin, size_t bytes) {
  if (turnedOff("TORMELD_LARGE_PAGES")) return;
  const auto from = reinterpret_cast<uintptr_t>(begin);
  const uintptr_t first = (from + kLargePage - 1) & ~(kLargePage - 1);
  const uintptr_t end = (from + bytes) & ~(kLargePage - 1);
  if (end <= first) return;
  void* at = reinterpret_cast<void*>(first);
  const size_t length = end - first;
  // The range is marked first; then its pages, which the heap has already
  // touched, are gathered into large pages now: the kernel's background
  // scan would take minutes over a large ring. Either may be refused (no
  // large pages configured, none free): the ring then works as before.
  if (::madvise(at, length, MADV_HUGEPAGE) != 0) return;
  ::madvise(at, length, MADV_COLLAPSE);
}

}  // namespace tormeld::platform
