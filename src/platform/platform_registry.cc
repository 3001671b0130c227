// The active platform: process-wide, guarded by a mutex. The POSIX
// platform is created on first use and never destroyed, so that code
// running during process exit still finds it. Every file request asks for
// the active platform, so the pointer itself is atomic: reading it takes no
// lock, changing it (install) is serialised by the mutex.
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

std::atomic<Platform*>& active() {
  static std::atomic<Platform*> platform{nullptr};
  return platform;
}

}  // namespace

Platform& posix() {
  static PosixPlatform* platform = new PosixPlatform;
  return *platform;
}

Platform& current() {
  Platform* platform = active().load(std::memory_order_acquire);
  return platform != nullptr ? *platform : posix();
}

Platform* install(Platform* platform) {
  std::lock_guard<std::mutex> guard(registryMutex());
  Platform* previous = active().load(std::memory_order_relaxed);
  if (previous == nullptr) previous = &posix();
  active().store(platform == &posix() ? nullptr : platform, std::memory_order_release);
  return previous;
}

}  // namespace tormeld::platform
