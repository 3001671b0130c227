// The three network drivers, reached through KWISAMLOCKRECORD and
// KWISAMUNLOCKRECORD. The retry loops are measured by counting the lock
// attempts and the requested pauses in a platform wrapper that does not
// really sleep; a held region is either a real lock through a second
// handle or an answer of the wrapper.
#include <gtest/gtest.h>

#include <vector>

#include "fileio/recording_platform.h"
#include "support/process_data_fixture.h"
#include "tormeld.h"

namespace tormeld::test {
namespace {

constexpr uint16_t kLocked = platform::kDosLockViolation;  // 33

// The fixture opens one file twice, as a_ and b_, so that a lock taken through one handle competes
// with the other inside a single process. A test calls start() first to choose the driver; lock()
// and unlock() then go through whichever driver that installed.
class DriverTest : public ProcessDataTest {
 protected:
  void start(int16_t mode) {
    ASSERT_EQ(KWINITISAM(pd_, mode, 8, 0, nullptr), 0);
    writeFile("r.dat", std::vector<uint8_t>(4096, 0));
    KWISAMASSIGN(&a_, "r.dat");
    // Both opens pass 1 for shared use, which lets the two handles coexist on r.dat.
    KWISAMASSIGN(&b_, "r.dat");
    KWISAMRESET(pd_, &a_, 1, 0);
    KWISAMRESET(pd_, &b_, 1, 0);
    ASSERT_EQ(+pd_->errorCode, 0);
  }
  // Handles are closed before the base class tears down, and the error state is cleared first
  // because several tests end with a refused call recorded.
  void TearDown() override {
    KWISAMCLEAROK(pd_);
    for (FileVar* f : {&a_, &b_}) {
      if (f->handle >= 0) KWISAMCLOSE(pd_, f);
    }
    ProcessDataTest::TearDown();
  }
  // One lock through the installed driver; returns the Boolean.
  uint8_t lock(const FileVar& f, int32_t offset, int32_t length, int16_t timeout, int16_t step) {
    // The preset 7 is neither Boolean value, so a driver that returns without storing its answer
    // fails the comparisons with 0 and 1.
    uint8_t locked = 7;
    EXPECT_EQ(KWISAMLOCKRECORD(pd_, offset, length, +f.handle, timeout, step, &locked), 0)
        << "the callbacks set no error code";
    return locked;
  }
  uint8_t unlock(const FileVar& f, int32_t offset, int32_t length) {
    uint8_t unlocked = 7;
    EXPECT_EQ(KWISAMUNLOCKRECORD(pd_, offset, length, +f.handle, &unlocked), 0);
    return unlocked;
  }
  FileVar a_{};
  FileVar b_{};
};

TEST_F(DriverTest, ModeZeroAlwaysSucceedsWithoutAsking) {
  start(KW_NET_NONE);
  EXPECT_EQ(+pd_->netMaxWorkstations, 0);
  RecordingPlatform os;
  EXPECT_EQ(lock(a_, 0, 4, 768, 64), 1);
  EXPECT_EQ(lock(b_, 0, 4, 768, 64), 1) << "nothing is really locked";
  EXPECT_EQ(unlock(a_, 100, 4), 1);
  // The changed handle lives in a copy, so a_ keeps its real handle for TearDown. Success with
  // 31000 shows that mode 0 does not look at the handle.
  FileVar bad = a_;
  bad.handle = 31000;
  EXPECT_EQ(lock(bad, 0, 4, 0, 0), 1);
  EXPECT_EQ(os.lockAttempts, 0);
  EXPECT_TRUE(os.sleeps.empty());
}

TEST_F(DriverTest, ShareRetriesUntilTheTimeout) {
  start(KW_NET_SHARE);
  struct Case {
    int16_t timeout, step;
    int attempts;
    int pauses;  // each of `step` ms
  };
  // Attempts are the timeout divided by the step, rounded up, and at least one; no pause follows
  // the last attempt. So 768/64 gives 12 attempts and 11 pauses, 64/64 gives one attempt, and
  // 65/64 already gives two.
  const Case cases[] = {
      {768, 64, 12, 11},  // the defaults
      {0, 0, 1, 0},      {0, 64, 1, 0},   {64, 64, 1, 0},     {65, 64, 2, 1},
      {128, 64, 2, 1},   {129, 64, 3, 2}, {3072, 64, 48, 47},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.timeout << "/" << c.step);
    // A new wrapper for each case starts the counters at zero.
    RecordingPlatform os;
    os.lockAnswer = kLocked;
    EXPECT_EQ(lock(a_, 100, 4, c.timeout, c.step), 0);
    EXPECT_EQ(os.lockAttempts, c.attempts);
    EXPECT_EQ(static_cast<int>(os.sleeps.size()), c.pauses);
    // Together with the total above, this proves that no pause had a length other than the step.
    EXPECT_EQ(os.sleepsOf(static_cast<uint32_t>(c.step)), c.pauses);
    EXPECT_EQ(+pd_->firstDosError, kLocked);
    EXPECT_EQ(+pd_->dosFunction, 0x5C00);
    EXPECT_EQ(+pd_->errorCode, 0);
  }
}

TEST_F(DriverTest, ShareTimeoutWithoutStepStillEnds) {
  start(KW_NET_SHARE);
  RecordingPlatform os;
  os.lockAnswer = kLocked;
  EXPECT_EQ(lock(a_, 100, 4, 100, 0), 0);
  EXPECT_EQ(os.lockAttempts, 100) << "a step of 0 counts as 1 ms";
  EXPECT_EQ(os.sleepsOf(1), 99);
}

TEST_F(DriverTest, ShareLockOfARegionHeldThroughAnotherHandle) {
  start(KW_NET_SHARE);
  EXPECT_EQ(lock(b_, 100, 4, 0, 0), 1);
  {
    // No answer is preset here: the refusals come from the real lock that b_ holds on bytes 100 to
    // 103.
    RecordingPlatform os;
    EXPECT_EQ(lock(a_, 100, 4, +pd_->lockTimeout, +pd_->lockRetryStep), 0);
    // The counters are compared before the next lock() calls, which would add their own attempts.
    EXPECT_EQ(os.lockAttempts, 12);
    EXPECT_EQ(os.sleepsOf(64), 11);
    EXPECT_EQ(os.sleeps.size(), 11u);
    // Bytes 102 to 111 share 102 and 103 with the held region, while the next request starts at
    // 104, just past its end.
    EXPECT_EQ(lock(a_, 102, 10, 0, 0), 0) << "an overlapping region is held too";
    EXPECT_EQ(lock(a_, 104, 4, 0, 0), 1) << "the region beside it is free";
  }
  EXPECT_EQ(unlock(b_, 100, 4), 1);
  RecordingPlatform os;
  EXPECT_EQ(lock(a_, 100, 4, 768, 64), 1);
  EXPECT_EQ(os.lockAttempts, 1);
  EXPECT_TRUE(os.sleeps.empty());
}

TEST_F(DriverTest, ShareLockFreedWhileRetrying) {
  start(KW_NET_SHARE);
  RecordingPlatform os;
  // Three preset refusals are used up first; the fourth attempt finds the region free, after 3
  // pauses of 64 ms, well inside the 768 ms timeout.
  os.lockAnswers = {kLocked, kLocked, kLocked};
  KWISAMCLEAROK(pd_);
  EXPECT_EQ(lock(a_, 100, 4, 768, 64), 1);
  EXPECT_EQ(os.lockAttempts, 4);
  EXPECT_EQ(os.sleepsOf(64), 3);
  EXPECT_EQ(+pd_->firstDosError, kLocked) << "the failed attempts are recorded";
}

TEST_F(DriverTest, ShareRulesOfOneHandle) {
  start(KW_NET_SHARE);
  EXPECT_EQ(lock(a_, 0, 10, 0, 0), 1);
  EXPECT_EQ(lock(a_, 5, 10, 0, 0), 0) << "a second lock of an overlapping region";
  EXPECT_EQ(lock(a_, 0, 10, 0, 0), 0) << "the same region again";
  EXPECT_EQ(unlock(a_, 0, 5), 0) << "an unlock must name a locked region exactly";
  EXPECT_EQ(+pd_->dosFunction, 0x5C01);
  EXPECT_EQ(+pd_->firstDosError, kLocked);
  EXPECT_EQ(unlock(a_, 0, 10), 1);
  EXPECT_EQ(unlock(a_, 0, 10), 0) << "not locked any more";
  // Bytes locked through one handle cannot be read through another.
  EXPECT_EQ(lock(b_, 0, 4, 0, 0), 1);
  uint8_t buffer[8];
  KWISAMCLEAROK(pd_);
  KWISAMLONGSEEK(pd_, &a_, 0);
  KWISAMBLOCKREAD(pd_, &a_, buffer, 8);
  EXPECT_EQ(+pd_->errorCode, KW_ERR_ACCESS_DENIED);
  EXPECT_EQ(+pd_->firstDosError, kLocked);
  // The refused read left its error code behind, so it is cleared before the next read is judged.
  KWISAMCLEAROK(pd_);
  KWISAMLONGSEEK(pd_, &a_, 4);
  KWISAMBLOCKREAD(pd_, &a_, buffer, 8);
  EXPECT_EQ(+pd_->errorCode, 0) << "bytes beside the lock";
  KWISAMLONGSEEK(pd_, &b_, 0);
  KWISAMBLOCKREAD(pd_, &b_, buffer, 8);
  EXPECT_EQ(+pd_->errorCode, 0) << "the holder reads its own lock";
  // A closed handle's locks vanish.
  KWISAMCLOSE(pd_, &b_);
  // b_ never unlocked bytes 0 to 3, so this success depends on the close having released them.
  EXPECT_EQ(lock(a_, 0, 4, 0, 0), 1);
}

TEST_F(DriverTest, NetWareWaitsInTheFirstAttemptThenRetries) {
  start(KW_NET_NETWARE);
  EXPECT_EQ(+pd_->netMaxWorkstations, 50);
  RecordingPlatform os;
  os.lockAnswer = kLocked;
  EXPECT_EQ(lock(a_, 100, 4, 768, 64), 0);
  // The first request lets the shell wait 768 / 55 = 13 timer ticks of
  // 55 ms; then eleven more requests follow, 64 ms apart except between the
  // first and the second.
  EXPECT_EQ(os.sleepsOf(55), 13);
  EXPECT_EQ(os.sleepsOf(64), 10);
  EXPECT_EQ(os.sleeps.size(), 23u);
  // The first request makes one attempt plus one after each of its 13 ticks, 14 in all. The later
  // 11 complete the 768/64 = 12 requests, and the 10 pauses between them make 23 with the ticks.
  EXPECT_EQ(os.lockAttempts, 14 + 11);
  EXPECT_EQ(static_cast<uint8_t>(+pd_->firstDosError), 0xFF) << "the shell's time-out code";
  // The cast compares the 16 bits alone, so sign extension of a value above 0x7FFF cannot spoil
  // the match.
  EXPECT_EQ(static_cast<uint16_t>(+pd_->dosFunction), 0xBC01);
}

TEST_F(DriverTest, NetWareCases) {
  start(KW_NET_NETWARE);
  struct Case {
    const char* what;
    std::vector<uint16_t> answers;  // then free
    bool allHeld;
    int16_t timeout, step;
    uint8_t result;
    int attempts;
    int pauses;
  };
  // A timeout of 54 gives 54/55 = 0 ticks, hence a single attempt. An error other than a lock
  // violation ends the call at once despite the 768 ms allowed. Two refusals followed by success
  // take 3 attempts and 2 pauses, all within the first request.
  const Case cases[] = {
      {"free", {}, false, 768, 64, 1, 1, 0},
      {"held, timeout 0", {}, true, 0, 0, 0, 1, 0},
      {"held, timeout below one tick", {}, true, 54, 64, 0, 1, 0},
      {"refused for another reason", {platform::kDosInvalidHandle}, false, 768, 64, 0, 1, 0},
      {"freed during the shell's wait", {kLocked, kLocked}, false, 768, 64, 1, 3, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RecordingPlatform os;
    os.lockAnswers.assign(c.answers.begin(), c.answers.end());
    if (c.allHeld) os.lockAnswer = kLocked;
    KWISAMCLEAROK(pd_);
    EXPECT_EQ(lock(a_, 200, 4, c.timeout, c.step), c.result);
    EXPECT_EQ(os.lockAttempts, c.attempts);
    EXPECT_EQ(static_cast<int>(os.sleeps.size()), c.pauses);
    // A lock left in place would make the later case that expects success on the same region fail.
    if (c.result == 1) unlock(a_, 200, 4);
  }
}

TEST_F(DriverTest, NetWareUnlock) {
  start(KW_NET_NETWARE);
  EXPECT_EQ(lock(a_, 0, 4, 0, 0), 1);
  EXPECT_EQ(+pd_->firstDosError, 0) << "a success records nothing";
  EXPECT_EQ(unlock(a_, 0, 4), 1);
  EXPECT_EQ(static_cast<uint16_t>(+pd_->dosFunction), 0xBE00);
  EXPECT_EQ(unlock(a_, 0, 4), 0);
  EXPECT_NE(+pd_->firstDosError, 0);
}

TEST_F(DriverTest, ExitAndInitialiseAgainChangesTheDriver) {
  start(KW_NET_SHARE);
  EXPECT_EQ(lock(b_, 0, 4, 0, 0), 1);
  // The refusal shows that b_'s lock is in force, so the success of the same call after the change
  // comes from the new driver; neither file is reopened or unlocked in between.
  EXPECT_EQ(lock(a_, 0, 4, 0, 0), 0);
  ASSERT_EQ(KWEXITISAM(pd_), 0);
  ASSERT_EQ(KWINITISAM(pd_, KW_NET_NONE, 8, 0, nullptr), 0);
  EXPECT_EQ(lock(a_, 0, 4, 0, 0), 1) << "mode 0 locks always succeed";
}

}  // namespace
}  // namespace tormeld::test
