// System services of the POSIX platform and the process-wide choice of the
// active platform.
#include <sys/resource.h>

#include <chrono>
#include <cstring>
#include <ctime>

#include "platform_fixture.h"
#include "support/fault_platform.h"

namespace tormeld::platform::testing {
namespace {

class SystemTest : public PlatformTest {};

TEST_F(SystemTest, FixedAnswers) {
  EXPECT_EQ(os.dosVersion(), 0x070A);
  EXPECT_EQ(os.setSharingRetry(1, 0), kDosOk);
  EXPECT_EQ(os.setSharingRetry(65535, 65535), kDosOk);
  for (int drive = 0; drive <= 27; ++drive) {
    EXPECT_FALSE(os.isRemoteDrive(static_cast<uint8_t>(drive))) << drive;
  }
}

uint32_t localMilliseconds(time_t seconds) {
  struct tm local;
  ::localtime_r(&seconds, &local);
  return static_cast<uint32_t>((local.tm_hour * 60 + local.tm_min) * 60 + local.tm_sec) * 1000;
}

// The seconds of the clock the platform reads (time() may read a coarser
// clock that lags it by a tick).
time_t realTimeSeconds() {
  struct timespec now;
  ::clock_gettime(CLOCK_REALTIME, &now);
  return now.tv_sec;
}

TEST_F(SystemTest, ClockIsLocalTimeOfDay) {
  const time_t before = realTimeSeconds();
  const uint32_t ms = os.clockMilliseconds();
  const time_t after = realTimeSeconds();
  EXPECT_LT(ms, 86400000u);
  // Between the whole seconds read around it (a midnight in between makes
  // the later reading the smaller one).
  const uint32_t low = localMilliseconds(before), high = localMilliseconds(after) + 999;
  if (low <= high) {
    EXPECT_GE(ms, low);
    EXPECT_LE(ms, high);
  } else {
    EXPECT_TRUE(ms >= low || ms <= high);
  }
}

TEST_F(SystemTest, SleepLastsAtLeastTheTimeAsked) {
  for (uint32_t ms : {0u, 1u, 30u, 1100u}) {
    const auto start = std::chrono::steady_clock::now();
    os.sleepMilliseconds(ms);
    const auto slept = std::chrono::steady_clock::now() - start;
    EXPECT_GE(slept, std::chrono::milliseconds(ms)) << ms;
  }
}

TEST_F(SystemTest, HandleCountRaisesTheLimit) {
  Child child([](Child&) {
    struct rlimit limit;
    ::getrlimit(RLIMIT_NOFILE, &limit);
    if (limit.rlim_max < 200) return 99;
    limit.rlim_cur = 100;
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) return 1;
    uint16_t granted = 0;
    if (posix().setHandleCount(150, &granted) != kDosOk || granted != 150) return 2;
    ::getrlimit(RLIMIT_NOFILE, &limit);
    if (limit.rlim_cur != 150) return 3;
    // Never lowered: a smaller request reports the limit as it stands.
    if (posix().setHandleCount(50, &granted) != kDosOk || granted != 150) return 4;
    // Beyond the hard limit: the hard limit is granted, at most 32767.
    if (posix().setHandleCount(65535, &granted) != kDosOk) return 5;
    ::getrlimit(RLIMIT_NOFILE, &limit);
    const rlim_t expected = limit.rlim_max < 32767 ? limit.rlim_max : 32767;
    if (granted != expected || limit.rlim_cur < expected) return 6;
    return 0;
  });
  int status = child.wait().status;
  if (status == 99) GTEST_SKIP() << "hard limit of open files below 200";
  EXPECT_EQ(status, 0);
}

TEST_F(SystemTest, HeapBlocks) {
  void* block = os.allocate(65535);
  ASSERT_NE(block, nullptr);
  std::memset(block, 0xA5, 65535);
  os.release(block);
  os.release(nullptr);
}

// The advice may gather pages into large ones (it copies them): every byte
// stays, whether the range holds whole large pages, parts of one or none.
TEST_F(SystemTest, LargePageAdviceKeepsEveryByte) {
  constexpr size_t kBytes = size_t{9} << 20;
  auto* block = static_cast<uint8_t*>(os.allocate(kBytes));
  ASSERT_NE(block, nullptr);
  for (size_t i = 0; i < kBytes; ++i) block[i] = static_cast<uint8_t>(i * 7 + i / 4096);
  struct Range {
    size_t from, bytes;
  };
  for (const Range r : {Range{0, kBytes}, Range{123, 4 << 20}, Range{5, 100}, Range{0, 0}}) {
    os.adviseLargePages(block + r.from, r.bytes);
  }
  size_t differing = 0;
  for (size_t i = 0; i < kBytes; ++i) {
    if (block[i] != static_cast<uint8_t>(i * 7 + i / 4096)) ++differing;
  }
  EXPECT_EQ(differing, 0u);
  os.release(block);
}

TEST_F(SystemTest, InstallAndRestore) {
  ASSERT_EQ(&current(), &posix());
  FaultPlatform fault(posix());
  EXPECT_EQ(install(&fault), &posix());
  EXPECT_EQ(&current(), &fault);
  FaultPlatform inner(fault);
  EXPECT_EQ(install(&inner), &fault);
  EXPECT_EQ(&current(), &inner);
  EXPECT_EQ(install(nullptr), &inner);
  EXPECT_EQ(&current(), &posix());
  EXPECT_EQ(install(&posix()), &posix());
  EXPECT_EQ(&current(), &posix());
}

}  // namespace
}  // namespace tormeld::platform::testing
