// The active platform: process-wide, guarded by a mutex. The POSIX
// platform is created on first use and never destroyed, so that code
// running during process exit still finds it. Every file request asks for
// the active platform, so the pointer itself is atomic: reading it takes no
// lock (current() is inline), changing it (install) is serialised by the
// mutex. Once the POSIX platform exists the pointer is never null.
#include <atomic>
#include <mutex>

#include "platform/platform.h"
#include "platform/posix_platform.h"

namespace tormeld::platform {
namespace {

std::mutex& registryMutex() {
  static std::mutex* mutex = new std::mutex;
  return *mutex;
}

}  // namespace

// Constant-initialised: it is null before any code runs.
std::atomic<Platform*> detail::activePlatform{nullptr};

Platform& posix() {
  static PosixPlatform* platform = [] {
    auto* made = new PosixPlatform;
    // The default from now on, unless a platform was installed already.
    Platform* none = nullptr;
    detail::activePlatform.compare_exchange_strong(none, made, std::memory_order_acq_rel);
    return made;
  }();
  return *platform;
}

Platform* install(Platform* platform) {
  std::lock_guard<std::mutex> guard(registryMutex());
  Platform& standard = posix();
  Platform* previous = detail::activePlatform.load(std::memory_order_relaxed);
  if (previous == nullptr) previous = &standard;
  detail::activePlatform.store(platform == nullptr ? &standard : platform,
                               std::memory_order_release);
  return previous;
}

}  // namespace tormeld::platform
