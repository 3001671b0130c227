// Reading a file front to back in slices through a window: the slices are
// the file's bytes in order whatever their lengths and the window's size,
// the end of the file is 10070 for a slice it cannot fill, other transfers
// on the file in between do not move the reader, and a failed read is the
// reader's failure.
#include "fileio/sequential_reader.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "fileio/dos_file.h"
#include "support/fault_platform.h"
#include "support/process_data_fixture.h"
#include "support/scoped_platform.h"
#include "support/test_dir.h"

namespace tormeld::test {
namespace {

class SequentialReaderTest : public ProcessDataTest {
 protected:
  void SetUp() override {
    ProcessDataTest::SetUp();
    std::mt19937 rng(3);
    bytes_.resize(200001);
    for (auto& b : bytes_) b = static_cast<uint8_t>(rng());
    writeFile("r.dat", bytes_);
    fileio::assign(&file_, "r.dat");
    fileio::reset(pd_, &file_, false, false);
    ASSERT_EQ(+pd_->errorCode, 0);
  }
  void TearDown() override {
    fileio::close(pd_, &file_);
    ProcessDataTest::TearDown();
  }
  std::vector<uint8_t> bytes_;
  FileVar file_;
};

TEST_F(SequentialReaderTest, SlicesOfEveryLengthAreTheFileInOrder) {
  for (const uint16_t window : {uint16_t{1000}, uint16_t{65520}}) {
    SCOPED_TRACE(window);
    std::mt19937 rng(window);
    fileio::SequentialReader reader(pd_);
    ASSERT_TRUE(reader.start(&file_, 7, window));
    std::vector<uint8_t> read(bytes_.begin(), bytes_.begin() + 7);
    for (;;) {
      const auto count = static_cast<uint16_t>(1 + rng() % window);
      const int64_t at = reader.position();
      const uint8_t* slice = reader.next(count);
      if (slice == nullptr) {
        EXPECT_EQ(+pd_->errorCode, KW_ERR_READ);
        EXPECT_LT(bytes_.size() - at, count);  // only a slice the end cannot fill
        break;
      }
      EXPECT_EQ(reader.position(), at + count);
      read.insert(read.end(), slice, slice + count);
    }
    pd_->errorCode = 0;
    read.resize(std::min(read.size(), bytes_.size()));
    EXPECT_TRUE(std::equal(read.begin(), read.end(), bytes_.begin()));
    EXPECT_GT(read.size(), bytes_.size() - window);
  }
}

TEST_F(SequentialReaderTest, OtherTransfersInBetweenDoNotMoveTheReader) {
  fileio::SequentialReader reader(pd_);
  ASSERT_TRUE(reader.start(&file_, 0, 4096));
  std::vector<uint8_t> read;
  uint8_t elsewhere[100];
  while (const uint8_t* slice = reader.next(3000)) {
    read.insert(read.end(), slice, slice + 3000);
    fileio::getBlock(pd_, &file_, 150000, sizeof elsewhere, elsewhere);
    ASSERT_EQ(+pd_->errorCode, 0);
  }
  pd_->errorCode = 0;
  ASSERT_EQ(read.size(), bytes_.size() / 3000 * 3000);
  EXPECT_TRUE(std::equal(read.begin(), read.end(), bytes_.begin()));
}

TEST_F(SequentialReaderTest, AFailedReadIsTheReadersFailure) {
  ScopedFaults faults;
  faults->arm(platform::FaultPlatform::Fault::kFailRead, 2, platform::kDosGeneralFailure);
  fileio::SequentialReader reader(pd_);
  ASSERT_TRUE(reader.start(&file_, 0, 65520));
  EXPECT_NE(reader.next(60000), nullptr);
  EXPECT_EQ(reader.next(60000), nullptr);
  EXPECT_TRUE(faults->injected());
  EXPECT_NE(+pd_->errorCode, 0);
  EXPECT_NE(+pd_->errorCode, KW_ERR_READ);
  pd_->errorCode = 0;
}

}  // namespace
}  // namespace tormeld::test
