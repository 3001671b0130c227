// A walk over a key announces the records it is about to hand back, ahead
// of time, to the platform (a read-ahead hint). The hints change nothing the
// caller sees, name only records the walk reaches within a few steps, and
// come early enough to matter: several steps before the record is read.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "fileblock/descriptors.h"
#include "fileblock/headers.h"
#include "index/index_support.h"
#include "platform/platform.h"
#include "support/platform_wrapper.h"

namespace tormeld::test {
namespace {

// The largest distance, in steps, between a hint and the step that hands
// its record back.
constexpr int kMostStepsAhead = 8;

class HintRecorder : public platform::PlatformWrapper {
 public:
  HintRecorder() : PlatformWrapper(platform::current()) { previous_ = platform::install(this); }
  ~HintRecorder() override { platform::install(previous_); }
  HintRecorder(const HintRecorder&) = delete;
  HintRecorder& operator=(const HintRecorder&) = delete;

  void prefetch(platform::Handle handle, uint32_t offset, uint16_t count) override {
    hints.push_back({handle, offset, count});
    PlatformWrapper::prefetch(handle, offset, count);
  }
  struct Hint {
    platform::Handle handle;
    uint32_t offset;
    uint16_t count;
  };
  std::vector<Hint> hints;

 private:
  platform::Platform* previous_ = nullptr;
};

class ReadAheadTest : public IndexTest {};

TEST_F(ReadAheadTest, WalksAnnounceTheRecordsTheyReachSoon) {
  const uint32_t seed = 20261226;
  SCOPED_TRACE("seed " + std::to_string(seed));
  setUpFileBlock({KeyDefinition{6, 0}}, 16);
  // Records added in one order, keys in another: a walk in key order reads
  // the data file at random.
  constexpr int kRecords = 700;
  std::vector<int> keyOf(kRecords + 1);
  std::iota(keyOf.begin(), keyOf.end(), 0);
  std::mt19937 rng(seed);
  std::shuffle(keyOf.begin() + 1, keyOf.end(), rng);
  std::map<std::string, int32_t> model;
  uint8_t record[32] = {};
  for (int i = 1; i <= kRecords; ++i) {
    int32_t ref = 0;
    ASSERT_EQ(KWADDREC(pd_, fb_, &ref, record), 0);
    ASSERT_EQ(add(1, numKey(keyOf[i]), ref), 0);
    model[numKey(keyOf[i])] = ref;
  }
  std::map<uint32_t, int32_t> refAtOffset;
  for (const auto& [key, ref] : model) {
    int32_t offset = 0;
    ASSERT_TRUE(fileblock::slotOffset(fb_, 0, ref, &offset));
    refAtOffset[static_cast<uint32_t>(offset)] = ref;
  }

  for (const bool forwards : {true, false}) {
    SCOPED_TRACE(forwards ? "forwards" : "backwards");
    HintRecorder recorder;
    ASSERT_EQ(KWCLEARKEY(pd_, fb_, 1), 0);
    std::vector<int32_t> walked;
    std::vector<size_t> hintsBefore;  // hints made before step i
    for (;;) {
      hintsBefore.push_back(recorder.hints.size());
      KeyBuf key;
      int32_t ref = 0;
      const int32_t code = forwards ? KWNEXTKEY(pd_, fb_, 1, &ref, key.data())
                                    : KWPREVKEY(pd_, fb_, 1, &ref, key.data());
      if (code == (forwards ? KW_ERR_NO_NEXT_KEY : KW_ERR_NO_PREV_KEY)) break;
      ASSERT_EQ(code, 0);
      ASSERT_EQ(model.at(keyText(key.data(), zeroTerm())), ref);
      ASSERT_EQ(KWGETREC(pd_, fb_, ref, record, 0), 0);
      walked.push_back(ref);
    }
    std::vector<int32_t> expected;
    for (const auto& entry : model) expected.push_back(entry.second);
    if (!forwards) std::reverse(expected.begin(), expected.end());
    ASSERT_EQ(walked, expected) << "the walk is the key order";

    // Each hint names the record of an entry handed back after the step
    // that made it, at most kMostStepsAhead steps later.
    std::map<int32_t, int> stepOf;
    for (size_t i = 0; i < walked.size(); ++i) stepOf[walked[i]] = static_cast<int>(i);
    std::map<int32_t, int> firstAnnounced;  // ref -> step that first announced it
    size_t step = 0;
    for (size_t h = 0; h < recorder.hints.size(); ++h) {
      while (step + 1 < hintsBefore.size() && hintsBefore[step + 1] <= h) ++step;
      const HintRecorder::Hint& hint = recorder.hints[h];
      ASSERT_EQ(hint.handle, fb_->dataFile.handle) << "hint " << h;
      ASSERT_EQ(hint.count, 32) << "hint " << h;
      ASSERT_EQ(refAtOffset.count(hint.offset), 1u) << "hint " << h << " names no record";
      const int32_t ref = refAtOffset[hint.offset];
      const int distance = stepOf.at(ref) - static_cast<int>(step);
      EXPECT_GT(distance, 0) << "hint " << h << " for a record already handed back";
      EXPECT_LE(distance, kMostStepsAhead) << "hint " << h;
      firstAnnounced.emplace(ref, static_cast<int>(step));
    }
    // Nearly every record is announced (all but the first entries the walk
    // meets in a page it enters from above), and early: on average several
    // steps before its own.
    int announced = 0;
    long stepsAhead = 0;
    for (size_t i = 0; i < walked.size(); ++i) {
      auto it = firstAnnounced.find(walked[i]);
      if (it == firstAnnounced.end()) continue;
      ++announced;
      stepsAhead += static_cast<long>(i) - it->second;
    }
    EXPECT_GE(announced, kRecords * 9 / 10);
    EXPECT_GE(stepsAhead, 4L * announced) << "announced too late to hide a fetch";
  }
}

}  // namespace
}  // namespace tormeld::test
