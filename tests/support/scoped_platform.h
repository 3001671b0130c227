// Installs a fault-injecting platform over the POSIX one for the lifetime of
// the object (ScopedFaults), or any platform the test made (ScopedPlatform).
#ifndef TORMELD_TESTS_SUPPORT_SCOPED_PLATFORM_H
#define TORMELD_TESTS_SUPPORT_SCOPED_PLATFORM_H

#include "platform/platform.h"
#include "support/fault_platform.h"

namespace tormeld::test {

class ScopedFaults {
 public:
  ScopedFaults() : faults_(platform::posix()) { previous_ = platform::install(&faults_); }
  ~ScopedFaults() { platform::install(previous_); }
  ScopedFaults(const ScopedFaults&) = delete;
  ScopedFaults& operator=(const ScopedFaults&) = delete;
  platform::FaultPlatform& operator*() { return faults_; }
  platform::FaultPlatform* operator->() { return &faults_; }

 private:
  platform::FaultPlatform faults_;
  platform::Platform* previous_ = nullptr;
};

// Installs `installed` for the lifetime of the object and puts the previous
// platform back, also when an assertion ends the test early.
class ScopedPlatform {
 public:
  explicit ScopedPlatform(platform::Platform* installed) {
    previous_ = platform::install(installed);
  }
  ~ScopedPlatform() { platform::install(previous_); }
  ScopedPlatform(const ScopedPlatform&) = delete;
  ScopedPlatform& operator=(const ScopedPlatform&) = delete;

 private:
  platform::Platform* previous_ = nullptr;
};

}  // namespace tormeld::test

#endif  // TORMELD_TESTS_SUPPORT_SCOPED_PLATFORM_H
