// Share modes and region locks between two processes. A forked child takes
// an open or a lock and the two processes step through the test in turns,
// handing over through pipes; nothing waits for time to pass.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "fileio/recording_platform.h"
#include "support/child_process.h"
#include "support/process_data_fixture.h"
#include "tormeld.h"

namespace tormeld::test {
namespace {

// A child process working in turns with the test (support/child_process.h).
using Child = ChildProcess;

// A child's own record and file; its steps report failure by exit status.
struct ChildSide {
  ProcessData* pd = KWMAKEPROCESSDATA(nullptr, nullptr, nullptr);
  FileVar file{};
  bool open(const char* name, bool shared, int16_t mode = KW_NET_SHARE) {
    if (pd == nullptr || KWINITISAM(pd, mode, 8, 0, nullptr) != 0) return false;
    KWISAMASSIGN(&file, name);
    KWISAMRESET(pd, &file, shared, 0);
    return pd->errorCode == 0;
  }
};

class ProcessLockTest : public ProcessDataTest {
 protected:
  void SetUp() override {
    ProcessDataTest::SetUp();
    writeFile("s.dat", std::vector<uint8_t>(1000, 0x11));
  }
  FileVar openHere(bool shared, int32_t expected) {
    FileVar f;
    KWISAMASSIGN(&f, "s.dat");
    KWISAMCLEAROK(pd_);
    KWISAMRESET(pd_, &f, shared, 0);
    EXPECT_EQ(+pd_->errorCode, expected);
    if (expected != 0) {
      EXPECT_EQ(+pd_->firstDosError, 32) << "a sharing conflict";
      EXPECT_EQ(+f.handle, -1);
    }
    return f;
  }
  void closeHere(FileVar& f) {
    KWISAMCLEAROK(pd_);
    KWISAMCLOSE(pd_, &f);
    EXPECT_EQ(+pd_->errorCode, 0);
  }
};

TEST_F(ProcessLockTest, ExclusiveOpenOfAFileOpenInAnotherProcess) {
  Child child([](Child& self) {
    ChildSide side;
    if (self.receive() == 0) return 1;
    if (!side.open("s.dat", true)) return 2;
    if (!self.pass()) return 3;  // the file is open, shared
    KWISAMCLOSE(side.pd, &side.file);
    if (side.pd->errorCode != 0) return 4;
    if (!self.send('t')) return 5;  // closed
    return 0;
  });
  ASSERT_TRUE(child.started());
  ASSERT_TRUE(child.pass());
  openHere(false, KW_ERR_ACCESS_DENIED);
  FileVar shared = openHere(true, 0);  // two shared opens coexist
  closeHere(shared);
  ASSERT_TRUE(child.pass());
  FileVar exclusive = openHere(false, 0);
  closeHere(exclusive);
  EXPECT_EQ(child.wait().status, 0);
}

TEST_F(ProcessLockTest, ExclusiveUseKeepsTheOtherProcessOut) {
  FileVar exclusive = openHere(false, 0);
  Child child([](Child& self) {
    ChildSide side;
    if (self.receive() == 0) return 1;
    if (side.pd == nullptr) return 2;
    FileVar f;
    KWISAMASSIGN(&f, "s.dat");
    KWISAMRESET(side.pd, &f, 1, 1);
    if (side.pd->errorCode != KW_ERR_ACCESS_DENIED || f.handle != -1) return 3;
    if (!self.send('t')) return 4;
    return 0;
  });
  ASSERT_TRUE(child.started());
  ASSERT_TRUE(child.pass());
  closeHere(exclusive);
  EXPECT_EQ(child.wait().status, 0);
}

TEST_F(ProcessLockTest, RegionLockedByAnotherProcess) {
  Child child([](Child& self) {
    ChildSide side;
    if (self.receive() == 0) return 1;
    if (!side.open("s.dat", true)) return 2;
    uint8_t locked = 0;
    KWISAMLOCKRECORD(side.pd, 100, 4, side.file.handle, 0, 0, &locked);
    if (locked != 1) return 3;
    if (!self.pass()) return 4;  // region held
    uint8_t unlocked = 0;
    KWISAMUNLOCKRECORD(side.pd, 100, 4, side.file.handle, &unlocked);
    if (unlocked != 1) return 5;
    if (!self.send('t')) return 6;  // region released
    return 0;
  });
  ASSERT_TRUE(child.started());
  ASSERT_EQ(KWINITISAM(pd_, KW_NET_SHARE, 8, 0, nullptr), 0);
  FileVar f = openHere(true, 0);
  ASSERT_TRUE(child.pass());
  uint8_t locked = 7;
  EXPECT_EQ(KWISAMLOCKRECORD(pd_, 100, 4, +f.handle, 0, 0, &locked), 0);
  EXPECT_EQ(locked, 0);
  {
    // With the default timeout: twelve attempts, eleven pauses of 64 ms.
    RecordingPlatform os;
    EXPECT_EQ(
        KWISAMLOCKRECORD(pd_, 98, 4, +f.handle, +pd_->lockTimeout, +pd_->lockRetryStep, &locked),
        0);
    EXPECT_EQ(locked, 0);
    EXPECT_EQ(os.lockAttempts, 12);
    EXPECT_EQ(os.sleepsOf(64), 11);
    EXPECT_EQ(os.sleeps.size(), 11u);
  }
  // The locked bytes cannot be read here; the others can.
  uint8_t buffer[8];
  KWISAMLONGSEEK(pd_, &f, 100);
  KWISAMBLOCKREAD(pd_, &f, buffer, 4);
  EXPECT_EQ(+pd_->errorCode, KW_ERR_ACCESS_DENIED);
  EXPECT_EQ(+pd_->firstDosError, platform::kDosLockViolation);
  KWISAMCLEAROK(pd_);
  KWISAMLONGSEEK(pd_, &f, 92);
  KWISAMBLOCKREAD(pd_, &f, buffer, 8);
  EXPECT_EQ(+pd_->errorCode, 0);
  // NetWare mode meets the same lock: no wait with timeout 0.
  ASSERT_EQ(KWEXITISAM(pd_), 0);
  ASSERT_EQ(KWINITISAM(pd_, KW_NET_NETWARE, 8, 0, nullptr), 0);
  EXPECT_EQ(KWISAMLOCKRECORD(pd_, 100, 4, +f.handle, 0, 0, &locked), 0);
  EXPECT_EQ(locked, 0);
  ASSERT_TRUE(child.pass());
  EXPECT_EQ(KWISAMLOCKRECORD(pd_, 100, 4, +f.handle, 0, 0, &locked), 0);
  EXPECT_EQ(locked, 1) << "free once the other process unlocked it";
  closeHere(f);
  EXPECT_EQ(child.wait().status, 0);
}

TEST_F(ProcessLockTest, LocksVanishWhenTheOtherProcessEnds) {
  Child child([](Child& self) {
    ChildSide side;
    if (self.receive() == 0) return 1;
    if (!side.open("s.dat", true)) return 2;
    uint8_t locked = 0;
    KWISAMLOCKRECORD(side.pd, 0, 10, side.file.handle, 0, 0, &locked);
    if (locked != 1) return 3;
    if (!self.send('t')) return 4;
    self.receive();  // until the parent lets it end (closing the channel)
    return 0;        // ends with the lock held
  });
  ASSERT_TRUE(child.started());
  ASSERT_EQ(KWINITISAM(pd_, KW_NET_SHARE, 8, 0, nullptr), 0);
  FileVar f = openHere(true, 0);
  ASSERT_TRUE(child.pass());
  uint8_t locked = 7;
  KWISAMLOCKRECORD(pd_, 5, 1, f.handle, 0, 0, &locked);
  EXPECT_EQ(locked, 0);
  EXPECT_EQ(child.wait().status, 0);
  KWISAMLOCKRECORD(pd_, 5, 1, f.handle, 0, 0, &locked);
  EXPECT_EQ(locked, 1);
  closeHere(f);
}

}  // namespace
}  // namespace tormeld::test
