// The out values of the file-layer exports: a failing call leaves the
// caller's variable as the caller set it, whatever made it fail; a call
// that succeeds stores its result.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "support/process_data_fixture.h"
#include "tormeld.h"

namespace tormeld::test {
namespace {

class OutValuesTest : public ProcessDataTest {
 protected:
  void SetUp() override {
    ProcessDataTest::SetUp();
    writeFile("f.bin", std::vector<uint8_t>(100, 7));
    KWISAMASSIGN(&open_, "f.bin");
    KWISAMRESET(pd_, &open_, 0, 0);
    ASSERT_EQ(+pd_->errorCode, 0);
  }
  void TearDown() override {
    KWISAMCLEAROK(pd_);
    KWISAMCLOSE(pd_, &open_);
    EXPECT_EQ(+pd_->errorCode, 0);
    ProcessDataTest::TearDown();
  }

  FileVar open_{};
};

// One way to make a call fail, and the code it leaves (0: the record is
// not valid, nothing is written into it).
struct Failure {
  const char* what;
  int32_t code;
  // Prepares the failure; returns the ProcessData and FileVar to call with.
  std::function<void(ProcessData*, FileVar*, ProcessData**, FileVar**)> prepare;
};

FileVar gForeign{};

const Failure kFailures[] = {
    {"handle the process does not own", KW_ERR_BAD_HANDLE,
     [](ProcessData* pd, FileVar*, ProcessData** usePd, FileVar** useFile) {
       KWISAMASSIGN(&gForeign, "f.bin");
       gForeign.handle = 30000;
       *usePd = pd;
       *useFile = &gForeign;
     }},
    {"drive not ready", KW_ERR_DRIVE_NOT_READY,
     [](ProcessData* pd, FileVar* open, ProcessData** usePd, FileVar** useFile) {
       pd->driveNotReady = 1;
       *usePd = pd;
       *useFile = open;
     }},
    {"access fault", KW_ERR_ACCESS_DENIED,
     [](ProcessData* pd, FileVar* open, ProcessData** usePd, FileVar** useFile) {
       pd->accessFault = 1;
       *usePd = pd;
       *useFile = open;
     }},
    {"no FileVar", KW_ERR_BAD_HANDLE,
     [](ProcessData* pd, FileVar*, ProcessData** usePd, FileVar** useFile) {
       *usePd = pd;
       *useFile = nullptr;
     }},
    {"invalid ProcessData", 0,
     [](ProcessData* pd, FileVar* open, ProcessData** usePd, FileVar** useFile) {
       static ProcessData wiped;
       std::memcpy(&wiped, pd, sizeof wiped);
       wiped.checkWord ^= 1;
       *usePd = &wiped;
       *useFile = open;
     }},
};

TEST_F(OutValuesTest, SeekToTheEndStoresTheLengthOnlyOnSuccess) {
  for (const Failure& f : kFailures) {
    SCOPED_TRACE(f.what);
    KWISAMCLEAROK(pd_);
    ProcessData* pd = nullptr;
    FileVar* file = nullptr;
    f.prepare(pd_, &open_, &pd, &file);
    int32_t length = -7;
    KWISAMLONGSEEKEOF(pd, file, &length);
    EXPECT_EQ(length, -7);
    if (f.code != 0) {
      EXPECT_EQ(+pd_->errorCode, f.code);
    }
  }
  // A success stores the length, also while an earlier call's code still
  // stands (the file layer clears nothing).
  KWISAMCLEAROK(pd_);
  pd_->errorCode = KW_ERR_READ;
  int32_t length = -7;
  KWISAMLONGSEEKEOF(pd_, &open_, &length);
  EXPECT_EQ(+pd_->errorCode, KW_ERR_READ);
  EXPECT_EQ(length, 100);
}

TEST_F(OutValuesTest, ReadReturningTheLengthStoresTheCountOnlyOnSuccess) {
  for (const Failure& f : kFailures) {
    SCOPED_TRACE(f.what);
    KWISAMCLEAROK(pd_);
    ProcessData* pd = nullptr;
    FileVar* file = nullptr;
    f.prepare(pd_, &open_, &pd, &file);
    uint8_t buffer[16] = {};
    uint16_t count = 4321;
    KWISAMBLOCKREADRETLEN(pd, file, buffer, sizeof buffer, &count);
    EXPECT_EQ(count, 4321);
    if (f.code != 0) {
      EXPECT_EQ(+pd_->errorCode, f.code);
    }
  }
  // At the end of the file the short count is the result.
  KWISAMCLEAROK(pd_);
  KWISAMLONGSEEK(pd_, &open_, 90);
  uint8_t buffer[16] = {};
  uint16_t count = 4321;
  KWISAMBLOCKREADRETLEN(pd_, &open_, buffer, sizeof buffer, &count);
  EXPECT_EQ(+pd_->errorCode, 0);
  EXPECT_EQ(count, 10);
}

TEST_F(OutValuesTest, FlushStoresCommittedOnlyWhenItRan) {
  // The flush takes no critical error (its requests skip that step), so
  // only the failures it does meet are tried.
  for (const Failure& f : kFailures) {
    if (f.code == KW_ERR_DRIVE_NOT_READY || f.code == KW_ERR_ACCESS_DENIED) continue;
    SCOPED_TRACE(f.what);
    KWISAMCLEAROK(pd_);
    ProcessData* pd = nullptr;
    FileVar* file = nullptr;
    f.prepare(pd_, &open_, &pd, &file);
    if (file == &gForeign) continue;  // a foreign handle is flushed by reopening: it ran
    uint8_t committed = 9;
    KWISAMFLUSH(pd, file, &committed, 0);
    EXPECT_EQ(committed, 9);
    if (f.code != 0) {
      EXPECT_EQ(+pd_->errorCode, f.code);
    }
  }
  KWISAMCLEAROK(pd_);
  uint8_t committed = 9;
  KWISAMFLUSH(pd_, &open_, &committed, 0);
  EXPECT_EQ(+pd_->errorCode, 0);
  EXPECT_EQ(committed, 1);
}

}  // namespace
}  // namespace tormeld::test
