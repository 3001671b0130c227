// Positioned block transfers in pieces of 65520 bytes, and the zero-fill
// that extends files. The pieces are seen by the platform wrapper, which
// records the size of every write and counts the reads.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "fileio/dos_file.h"
#include "fileio/recording_platform.h"
#include "support/process_data_fixture.h"
#include "tormeld.h"

namespace tormeld::test {
namespace {

// Block puts and gets must reach the platform as consecutive transfers of at most 65520 bytes, and
// zeroFill must clear exactly the region it is given. The fixture creates t.dat and keeps it open
// in file_; the tests run library calls on it, then look at the error code, the recorded transfers
// and the file on disk. A RecordingPlatform sees only calls made while it exists, so where it is
// created decides which writes are counted.
constexpr int32_t kPiece = 65520;

class TransferTest : public ProcessDataTest {
 protected:
  void SetUp() override {
    ProcessDataTest::SetUp();
    KWISAMASSIGN(&file_, "t.dat");
    KWISAMREWRITE(pd_, &file_);
    ASSERT_EQ(+pd_->errorCode, 0);
  }
  // The error state is cleared before the close, so an error that a test provoked is not taken for
  // a failure of the close. The base TearDown comes last because the close still needs pd_.
  void TearDown() override {
    if (file_.handle >= 0) {
      KWISAMCLEAROK(pd_);
      KWISAMCLOSE(pd_, &file_);
      EXPECT_EQ(+pd_->errorCode, 0);
    }
    ProcessDataTest::TearDown();
  }
  // The same seed gives the same bytes on every run. Random content makes a piece written to or
  // read from the wrong offset show up in the comparison.
  static std::vector<uint8_t> pattern(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> v(n);
    for (auto& b : v) b = static_cast<uint8_t>(rng());
    return v;
  }
  FileVar file_;
};

TEST_F(TransferTest, PiecesOfPutAndGet) {
  struct Case {
    int32_t position;
    int32_t length;
    std::vector<uint16_t> pieces;
  };
  // Pieces are counted from the start of the transfer, not from file offsets: 131045 bytes at
  // position 7 are 65520 + 65520 + 5. An exact multiple, such as 131040 bytes at 3, ends without
  // an extra piece of 0 bytes.
  const Case cases[] = {
      {0, 65520, {65520}},
      {0, 65521, {65520, 1}},
      {7, 2 * kPiece + 5, {65520, 65520, 5}},
      {3, 2 * kPiece, {65520, 65520}},
      {0, 1, {1}},
      {100, 65535, {65520, 15}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.position << "+" << c.length);
    // The length is also the seed. The file is kept from case to case, so different data stops
    // bytes left by an earlier case from passing as newly written ones.
    const std::vector<uint8_t> data = pattern(static_cast<size_t>(c.length), c.length);
    RecordingPlatform os;
    KWISAMPUTBLOCK(pd_, &file_, c.position, c.length, data.data());
    EXPECT_EQ(+pd_->errorCode, 0);
    EXPECT_EQ(os.writeSizes, c.pieces);
    // Exact-size buffer: a piece that went past it would be caught.
    std::vector<uint8_t> back(static_cast<size_t>(c.length));
    // Counting starts again here so that reads() covers the get alone.
    os.resetCounts();
    KWISAMGETBLOCK(pd_, &file_, c.position, c.length, back.data());
    EXPECT_EQ(+pd_->errorCode, 0);
    EXPECT_EQ(os.reads(), static_cast<int>(c.pieces.size()));
    EXPECT_EQ(back, data);
  }
}

TEST_F(TransferTest, ZeroLengthTransfers) {
  const std::vector<uint8_t> data = pattern(5000, 1);
  KWISAMPUTBLOCK(pd_, &file_, 0, 5000, data.data());
  // Created after the 5000-byte put, so writeSizes holds only the write of 0 bytes made further
  // down.
  RecordingPlatform os;
  uint8_t dummy = 0x42;
  // A get of 0 bytes seeks and makes one transfer of 0 bytes, which succeeds.
  KWISAMGETBLOCK(pd_, &file_, 100, 0, &dummy);
  EXPECT_EQ(+pd_->errorCode, 0);
  EXPECT_EQ(os.reads(), 1);
  EXPECT_EQ(dummy, 0x42);
  // A put of 0 bytes is one write of 0 bytes: the file ends at the position.
  KWISAMPUTBLOCK(pd_, &file_, 1200, 0, &dummy);
  EXPECT_EQ(+pd_->errorCode, 0);
  EXPECT_EQ(os.writeSizes, std::vector<uint16_t>{0});
  EXPECT_EQ(fileSize("t.dat"), 1200);
}

TEST_F(TransferTest, FailuresStopTheTransfer) {
  const std::vector<uint8_t> data = pattern(3 * kPiece, 2);
  {
    RecordingPlatform os;
    // The second write is made to fail with DOS error 5. The first piece is already in the file by
    // then, which is why its size must be one piece, and the third must not be tried.
    os.arm(platform::FaultPlatform::Fault::kFailWrite, 2, 5);
    KWISAMPUTBLOCK(pd_, &file_, 0, 3 * kPiece, data.data());
    EXPECT_EQ(+pd_->errorCode, KW_ERR_ACCESS_DENIED);
    EXPECT_EQ(os.writes(), 2) << "no piece after the failing one";
    EXPECT_EQ(fileSize("t.dat"), kPiece);
  }
  KWISAMCLEAROK(pd_);
  {
    RecordingPlatform os;
    // A short write has its own error: the code is KW_ERR_WRITE, not the access error of the block
    // above, and the second piece is not sent.
    os.arm(platform::FaultPlatform::Fault::kShortWrite, 1, 0, 10);
    KWISAMPUTBLOCK(pd_, &file_, 0, 2 * kPiece, data.data());
    EXPECT_EQ(+pd_->errorCode, KW_ERR_WRITE);
    EXPECT_EQ(os.writes(), 1);
  }
  KWISAMCLEAROK(pd_);
  // Reading past the end (the file holds one piece): the second piece comes
  // back short.
  std::vector<uint8_t> back(2 * kPiece);
  {
    RecordingPlatform os;
    KWISAMGETBLOCK(pd_, &file_, 0, 2 * kPiece, back.data());
    EXPECT_EQ(+pd_->errorCode, KW_ERR_READ);
    EXPECT_EQ(os.reads(), 2);
  }
  KWISAMCLEAROK(pd_);
  // A negative length is refused with the code of the direction: the read error for a get, the
  // write error for a put.
  KWISAMGETBLOCK(pd_, &file_, 0, -1, back.data());
  EXPECT_EQ(+pd_->errorCode, KW_ERR_READ);
  KWISAMCLEAROK(pd_);
  KWISAMPUTBLOCK(pd_, &file_, 0, -1, back.data());
  EXPECT_EQ(+pd_->errorCode, KW_ERR_WRITE);
  KWISAMCLEAROK(pd_);
  KWISAMGETBLOCK(pd_, &file_, -5, 1, back.data());
  EXPECT_EQ(+pd_->errorCode, KW_ERR_ACCESS_DENIED) << "a seek before the start";
}

TEST_F(TransferTest, ZeroFill) {
  struct Case {
    int32_t length;
    bool refuseBuffer;
    long allocations;  // blocks taken through the hooks
    std::vector<uint16_t> writes;
  };
  // 63 * 1024 = 64512, which leaves 1008 of the 65520 bytes for the last write.
  std::vector<uint16_t> stackWrites65520(63, 1024);
  stackWrites65520.push_back(1008);
  std::vector<uint16_t> stackWrites70000(68, 1024);
  stackWrites70000.push_back(70000 - 68 * 1024);
  // The expected strategy changes with the length. Up to 1024 bytes take no heap block, 1025 and
  // 65519 take one block and a single write, and from 65520 on the fill goes out in writes of 1024
  // without a block. When the block is refused, the fill falls back to the same small writes, so
  // 1025 becomes 1024 + 1, and no error is reported.
  const Case cases[] = {
      {1, false, 0, {1}},
      {1024, false, 0, {1024}},
      {1025, false, 1, {1025}},
      {1025, true, 1, {1024, 1}},
      {65519, false, 1, {65519}},
      {65520, false, 0, stackWrites65520},
      {70000, false, 0, stackWrites70000},
      {2048, true, 1, {1024, 1024}},
  };
  constexpr int32_t kAt = 300;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.length << (c.refuseBuffer ? " refused" : ""));
    // The file holds 0xEE bytes before and after the region.
    const std::vector<uint8_t> before(static_cast<size_t>(kAt + c.length + 50), 0xEE);
    KWISAMPUTBLOCK(pd_, &file_, 0, static_cast<int32_t>(before.size()), before.data());
    // The put of 0 bytes cuts the file to this case's size. Without it the 2048 case, which needs
    // 2398 bytes, would still see the 70350 bytes of the 70000 case.
    KWISAMPUTBLOCK(pd_, &file_, static_cast<int32_t>(before.size()), 0, before.data());
    ASSERT_EQ(+pd_->errorCode, 0);
    RecordingPlatform os;
    const long allocated = AllocationCounter::allocations();
    const long released = AllocationCounter::releases();
    // Only the next allocation is refused. The attempt still counts as an allocation but is never
    // released, hence 0 releases for refused cases below.
    if (c.refuseBuffer) AllocationCounter::failAt(allocated + 1);
    const long bytesBefore = AllocationCounter::bytesOutstanding();
    fileio::zeroFill(pd_, &file_, kAt, c.length);
    AllocationCounter::failAt(0);
    EXPECT_EQ(+pd_->errorCode, 0);
    EXPECT_EQ(os.writeSizes, c.writes);
    EXPECT_EQ(AllocationCounter::allocations() - allocated, c.allocations);
    EXPECT_EQ(AllocationCounter::releases() - released, c.refuseBuffer ? 0 : c.allocations);
    EXPECT_EQ(AllocationCounter::bytesOutstanding(), bytesBefore);
    const std::vector<uint8_t> after = readFile("t.dat");
    ASSERT_EQ(after.size(), before.size()) << "the file is not cut or extended";
    for (size_t i = 0; i < after.size(); ++i) {
      const bool inside = i >= static_cast<size_t>(kAt) && i < static_cast<size_t>(kAt + c.length);
      ASSERT_EQ(after[i], inside ? 0 : 0xEE) << "byte " << i;
    }
  }
}

TEST_F(TransferTest, ZeroFillOfNothingWritesNothing) {
  const std::vector<uint8_t> data(4000, 0xEE);
  KWISAMPUTBLOCK(pd_, &file_, 0, 4000, data.data());
  // These lengths must return before any write, since a write of 0 bytes at 100 would end the file
  // there.
  for (int32_t length : {0, -1, -70000}) {
    SCOPED_TRACE(length);
    RecordingPlatform os;
    fileio::zeroFill(pd_, &file_, 100, length);
    EXPECT_EQ(+pd_->errorCode, 0);
    EXPECT_TRUE(os.writeSizes.empty());
    EXPECT_EQ(fileSize("t.dat"), 4000) << "the file is not cut";
  }
}

// The file is empty at first. Bytes 0 to 4999 are never written, but the gap reads as zeros, so
// all 7000 bytes are checked.
TEST_F(TransferTest, ZeroFillBeyondTheEndExtendsTheFile) {
  fileio::zeroFill(pd_, &file_, 5000, 2000);
  EXPECT_EQ(+pd_->errorCode, 0);
  const std::vector<uint8_t> after = readFile("t.dat");
  ASSERT_EQ(after.size(), 7000u);
  for (uint8_t b : after) ASSERT_EQ(b, 0);
}

TEST_F(TransferTest, ZeroFillStopsAtTheFirstError) {
  RecordingPlatform os;
  // 65530 bytes are filled in writes of 1024, so the third write is well before the end and a fill
  // that went on would show a higher count.
  os.arm(platform::FaultPlatform::Fault::kFailWrite, 3, 5);
  fileio::zeroFill(pd_, &file_, 0, 65520 + 10);
  EXPECT_EQ(+pd_->errorCode, KW_ERR_ACCESS_DENIED);
  EXPECT_EQ(os.writes(), 3);
}

}  // namespace
}  // namespace tormeld::test
