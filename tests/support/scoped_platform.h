// Installs a fault-injecting platform over the POSIX one for the lifetime of
// the object.
#ifndef TORMELD_TESTS_SUPPORT_SCOPED_PLATFORM_H
#define TORMELD_TESTS_SUPPORT_SCOPED_PLATFORM_H

#include "platform/fault_platform.h"
#include "platform/platform.h"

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

}  // namespace tormeld::test

#endif  // TORMELD_TESTS_SUPPORT_SCOPED_PLATFORM_H
