// The active platform: process-wide, guarded by a mutex. The POSIX
// platform is created on first use and never destroyed, so that code
// running during process exit still finds it.
#include <mutex>

#include "platform/platform.h"
#include "platform/posix_platform.h"

namespace tormeld::platform {
namespace {

std::mutex& registryMutex() {
  static std::mutex* mutex = new std::mutex;
  return *mutex;
}

Platform*& active() {
  static Platform* platform = nullptr;
  return platform;
}

}  // namespace

Platform& posix() {
  static PosixPlatform* platform = new PosixPlatform;
  return *platform;
}

Platform& current() {
  std::lock_guard<std::mutex> guard(registryMutex());
  Platform* platform = active();
  return platform != nullptr ? *platform : posix();
}

Platform* install(Platform* platform) {
  std::lock_guard<std::mutex> guard(registryMutex());
  Platform* previous = active();
  if (previous == nullptr) previous = &posix();
  active() = platform == &posix() ? nullptr : platform;
  return previous;
}

}  // namespace tormeld::platform
