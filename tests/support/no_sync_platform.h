// A platform whose commits return at once without syncing: for tests that
// count or observe commits and need no durability (a killed child's writes
// stay in the system's cache anyway).
#ifndef TORMELD_TESTS_SUPPORT_NO_SYNC_PLATFORM_H
#define TORMELD_TESTS_SUPPORT_NO_SYNC_PLATFORM_H

#include "support/platform_wrapper.h"

namespace tormeld::test {

class NoSyncPlatform : public platform::PlatformWrapper {
 public:
  NoSyncPlatform() : PlatformWrapper(platform::posix()) {}
  uint16_t commit(platform::Handle) override { return platform::kDosOk; }
};

}  // namespace tormeld::test

#endif  // TORMELD_TESTS_SUPPORT_NO_SYNC_PLATFORM_H
