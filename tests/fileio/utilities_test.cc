// The overlap-safe memory move, the delay and the handle table.
#include <gtest/gtest.h>

#include <memory>
#include <numeric>
#include <vector>

#include "fileio/recording_platform.h"
#include "support/process_data_fixture.h"
#include "tormeld.h"

namespace tormeld::test {
namespace {

// Three utilities are checked: a memory move that must cope with overlap, a delay with a one-time
// calibration, and a request for more file handles. The move is compared with a result built
// through a separate copy. The other two work on a process record, with a RecordingPlatform that
// notes sleeps instead of waiting and can supply the answer to a handle request.
TEST(MemMove, OverlappingAndSeparateRegions) {
  struct Case {
    size_t from, to, count;
  };
  // Moving 0 to 2 would go wrong in a plain ascending copy and 2 to 0 in a descending one, so both
  // directions are needed. The cases 0 to 1 x63 and 0 to 40 x24 end exactly at byte 64, the end of
  // the block.
  const Case cases[] = {{0, 2, 10}, {2, 0, 10},  {0, 0, 10}, {0, 1, 63},
                        {1, 0, 63}, {0, 32, 32}, {5, 9, 0},  {0, 40, 24}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.from << "->" << c.to << " x" << c.count);
    constexpr size_t kSize = 64;
    auto block = std::make_unique<uint8_t[]>(kSize);  // exact size
    // The values 1 to 64 are all different, so a byte from the wrong place cannot go unnoticed.
    std::iota(block.get(), block.get() + kSize, uint8_t{1});
    // The expected result, from a copy of the source taken first.
    std::vector<uint8_t> expected(block.get(), block.get() + kSize);
    const std::vector<uint8_t> source(block.get() + c.from, block.get() + c.from + c.count);
    std::copy(source.begin(), source.end(), expected.begin() + static_cast<long>(c.to));
    void* result =
        KWISAMMEMMOVE(block.get() + c.to, block.get() + c.from, static_cast<uint16_t>(c.count));
    EXPECT_EQ(result, block.get() + c.to);
    EXPECT_EQ(std::vector<uint8_t>(block.get(), block.get() + kSize), expected);
  }
  EXPECT_EQ(KWISAMMEMMOVE(nullptr, nullptr, 0), nullptr);
}

class DelayTest : public ProcessDataTest {};

TEST_F(DelayTest, SleepsAndCalibrates) {
  RecordingPlatform os;
  // -1 marks a record that has not been calibrated; the call with 0 ms then has calibration as its
  // only visible effect.
  ASSERT_EQ(+pd_->delayCalibration, -1);
  KWISAMDELAY(pd_, 0);
  EXPECT_GT(+pd_->delayCalibration, 0) << "the first call stores a positive calibration";
  EXPECT_TRUE(os.sleeps.empty()) << "a calibrated record returns at once for 0 ms";
  const int32_t calibration = pd_->delayCalibration;
  struct Case {
    int32_t asked;
    std::vector<uint32_t> sleeps;
  };
  // Zero and negative requests do not sleep, and longer ones are capped at 3600000 ms, so 5000000
  // is cut to that.
  const Case cases[] = {
      {0, {}},        {-5, {}}, {1, {1}}, {64, {64}}, {3600000, {3600000}}, {5000000, {3600000}},
      {INT32_MIN, {}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.asked);
    os.sleeps.clear();
    KWISAMDELAY(pd_, c.asked);
    EXPECT_EQ(os.sleeps, c.sleeps);
    EXPECT_EQ(+pd_->delayCalibration, calibration) << "measured once";
  }
  os.sleeps.clear();
  KWISAMDELAY(nullptr, 100);
  EXPECT_TRUE(os.sleeps.empty());
}

// Calibration must not depend on the first request being 0 ms.
TEST_F(DelayTest, FirstCallWithADelayAlsoCalibrates) {
  RecordingPlatform os;
  KWISAMDELAY(pd_, 50);
  EXPECT_GT(+pd_->delayCalibration, 0);
}

TEST_F(DelayTest, InitialisationCalibrates) {
  RecordingPlatform os;
  initialise();
  EXPECT_GT(+pd_->delayCalibration, 0);
  EXPECT_TRUE(os.sleeps.empty()) << "calibration does not wait";
}

class HandleTableTest : public ProcessDataTest {};

TEST_F(HandleTableTest, GrantedAgainstAsked) {
  struct Case {
    int16_t asked;
    uint16_t error;
    uint16_t granted;
    int32_t code;
  };
  // Success needs no platform error and at least as many handles as asked: 1024 for 100 is enough,
  // 99 is not, and error 5 fails the call even though 100 were granted.
  const Case cases[] = {
      {100, 0, 100, 0},
      {100, 0, 1024, 0},  // the table is already larger
      {100, 0, 99, KW_ERR_HANDLE_TABLE},
      {100, 5, 100, KW_ERR_HANDLE_TABLE},
      {0, 0, 1024, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.asked << " granted " << c.granted);
    RecordingPlatform os;
    os.handleCountAnswer = RecordingPlatform::HandleCountAnswer{c.error, c.granted};
    // Old errors are planted so that a call which leaves them alone is noticed. firstDosError must
    // end at 0 even in the case where the platform answers 5.
    pd_->errorCode = 10230;
    pd_->firstDosError = 2;
    EXPECT_EQ(KWEXTENDHANDLES(pd_, c.asked), c.code);
    EXPECT_EQ(+pd_->errorCode, c.code);
    EXPECT_EQ(+pd_->firstDosError, 0) << "the error state is cleared first";
  }
  // Without a record there is nowhere to store the error, so the return value alone carries it.
  EXPECT_EQ(KWEXTENDHANDLES(nullptr, 10), KW_ERR_BAD_PROCESS_DATA);
}

TEST_F(HandleTableTest, RealTableOfAFewHandles) {
  // Fewer handles than the process already has: nothing to do, success.
  EXPECT_EQ(KWEXTENDHANDLES(pd_, 20), 0);
}

}  // namespace
}  // namespace tormeld::test
