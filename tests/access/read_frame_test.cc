// Reads of a local fileblock through the call frame: what a caller sees of
// a key walk with its record reads (codes, references, keys, records and
// the error state left in the ProcessData) is the same whichever way the
// bytes come (the mapping of an exclusive open, pread, the seek and read of
// a platform wrapper; a cache that holds every page or one that holds 8),
// and a failed read is reported as the frame's exit translates it.
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "access/fileblock_support.h"

namespace tormeld::test {
namespace {

using ReadFrameTest = FileBlockTest;

constexpr int32_t kRecordSize = 40;
constexpr uint8_t kKeyLength = 12;

// One step of a walk as the caller sees it.
struct Step {
  int32_t code;
  int32_t ref;
  std::string key;
  Bytes record;
  int32_t recordCode;
  int16_t firstDosError;
  int16_t dosFunction;
  bool operator==(const Step&) const = default;
};

// The keys and records of the fileblock "fb": distinct keys from a fixed
// seed, each record tagged with its number.
void fill(ProcessData* pd, int count, uint32_t seed) {
  std::mt19937 random(seed);
  FileBlock* fb = NO_FILEBLOCK;
  ASSERT_EQ(KWOPENFILEBLOCK(pd, &fb, "fb", 0, 0, 0, 0), 0);
  for (int i = 0; i < count; ++i) {
    Bytes record = recordOf(kRecordSize, static_cast<uint8_t>(i));
    std::memcpy(record.data() + 4, &i, sizeof i);
    int32_t ref = 0;
    ASSERT_EQ(KWADDREC(pd, fb, &ref, record.data()), 0);
    char key[kKeyLength + 1] = {};
    std::snprintf(key, sizeof key, "%08x%04d", static_cast<unsigned>(random()) & 0xFFFFFFu, i);
    ASSERT_EQ(KWADDKEY(pd, fb, 1, ref, key), 0);
  }
  ASSERT_EQ(KWCLOSEFILEBLOCK(pd, &fb), 0);
}

// Walks key 1 forwards to its end and then back, reading every record, on a
// ProcessData of `buffers` page buffers; the error state is read after each
// record read.
std::vector<Step> walk(uint16_t buffers) {
  ProcessData* pd = KWMAKEPROCESSDATA(nullptr, nullptr, nullptr);
  int32_t obtained = 0;
  EXPECT_EQ(KWINITISAM(pd, KW_NET_NONE, buffers, 0, &obtained), 0);
  FileBlock* fb = NO_FILEBLOCK;
  EXPECT_EQ(KWOPENFILEBLOCK(pd, &fb, "fb", 0, 0, 0, 0), 0);
  std::vector<Step> steps;
  EXPECT_EQ(KWCLEARKEY(pd, fb, 1), 0);
  for (auto next : {KWNEXTKEY, KWPREVKEY}) {
    for (;;) {
      Step s{};
      char key[kKeyLength + 2] = {};
      s.code = next(pd, fb, 1, &s.ref, key);
      s.key = key;
      if (s.code != 0) {
        steps.push_back(s);
        break;
      }
      s.record.assign(kRecordSize, 0xEE);
      s.recordCode = KWGETREC(pd, fb, s.ref, s.record.data(), 0);
      s.firstDosError = pd->firstDosError;
      s.dosFunction = pd->dosFunction;
      steps.push_back(s);
    }
  }
  EXPECT_EQ(KWCLOSEFILEBLOCK(pd, &fb), 0);
  EXPECT_EQ(KWEXITISAM(pd), 0);
  KWFREEPROCESSDATA(&pd);
  return steps;
}

TEST_F(ReadFrameTest, AWalkSeesTheSameWhicheverWayTheBytesCome) {
  ASSERT_EQ(create("fb", kRecordSize, {keyDef(kKeyLength)}), 0);
  fill(pd_, 700, 16);
  const std::vector<Step> mapped = walk(200);
  ASSERT_EQ(mapped.size(), 2u * 700 + 2);
  // Every record read succeeded and left the read as the last request.
  for (size_t i = 0; i < mapped.size(); ++i) {
    const Step& s = mapped[i];
    if (s.code != 0) continue;
    int32_t tag = -1;
    std::memcpy(&tag, s.record.data() + 4, sizeof tag);
    EXPECT_EQ(s.recordCode, 0) << i;
    EXPECT_EQ(tag, s.ref - 1) << i;
    EXPECT_EQ(s.dosFunction, 0x3F00) << i;
    EXPECT_EQ(s.firstDosError, 0) << i;
  }
  EXPECT_EQ(mapped[700].code, KW_ERR_NO_NEXT_KEY);
  EXPECT_EQ(mapped.back().code, KW_ERR_NO_PREV_KEY);

  EXPECT_EQ(walk(8), mapped) << "a cache of 8 pages";
  {
    ScopedFaults faults;  // seek and read through a wrapper
    EXPECT_EQ(walk(200), mapped) << "through a wrapper";
  }
  ::setenv("TORMELD_MAP_READS", "0", 1);
  const std::vector<Step> unmapped = walk(8);
  ::unsetenv("TORMELD_MAP_READS");
  EXPECT_EQ(unmapped, mapped) << "pread";
}

// A refused read of the record: 10140, which the exit turns into 10397 on a
// read-only fileblock; the DOS error and the request stay in the record, and
// the next read starts clean.
TEST_F(ReadFrameTest, AFailedRecordReadIsReportedAsTheExitTranslatesIt) {
  ASSERT_EQ(create("fb", kRecordSize, {keyDef(kKeyLength)}), 0);
  fill(pd_, 3, 1);
  struct Case {
    bool readOnly;
    int32_t code;
  };
  for (const Case c : {Case{false, KW_ERR_ACCESS_DENIED}, Case{true, KW_ERR_LOCKED_AT_EXIT}}) {
    SCOPED_TRACE(c.readOnly ? "read-only" : "read-write");
    ScopedFaults faults;  // sees the open, which names the data file
    FileBlock* fb = NO_FILEBLOCK;
    ASSERT_EQ(open(&fb, "fb", false, c.readOnly), 0);
    Bytes record(kRecordSize, 0);
    faults->setPathFilter("fb.DAT");
    faults->arm(Fault::kFailRead, 1, platform::kDosAccessDenied);
    EXPECT_EQ(KWGETREC(pd_, fb, 2, record.data(), 0), c.code);
    EXPECT_TRUE(faults->injected());
    // The record is packed: its fields are compared by value.
    const int32_t errorCode = pd_->errorCode;
    const int16_t firstDosError = pd_->firstDosError;
    const int16_t dosFunction = pd_->dosFunction;
    EXPECT_EQ(errorCode, c.code);
    EXPECT_EQ(firstDosError, platform::kDosAccessDenied);
    EXPECT_EQ(dosFunction, 0x3F00);
    faults->disarm();
    EXPECT_EQ(KWGETREC(pd_, fb, 2, record.data(), 0), 0);
    const int16_t clearedDosError = pd_->firstDosError;
    EXPECT_EQ(clearedDosError, 0);
    EXPECT_EQ(record[4], 1);
    EXPECT_EQ(KWCLOSEFILEBLOCK(pd_, &fb), 0);
  }
}

// Critical-error flags left from before a call are cleared by its entry:
// they belong to the requests of the call that raised them.
TEST_F(ReadFrameTest, FlagsRaisedBeforeACallAreClearedByItsEntry) {
  ASSERT_EQ(create("fb", kRecordSize, {keyDef(kKeyLength)}), 0);
  fill(pd_, 2, 2);
  FileBlock* fb = NO_FILEBLOCK;
  ASSERT_EQ(open(&fb, "fb"), 0);
  Bytes record(kRecordSize, 0);
  pd_->accessFault = 1;
  pd_->driveNotReady = 1;
  EXPECT_EQ(KWGETREC(pd_, fb, 1, record.data(), 0), 0);
  const uint8_t accessFault = pd_->accessFault;
  const uint8_t driveNotReady = pd_->driveNotReady;
  EXPECT_EQ(accessFault, 0);
  EXPECT_EQ(driveNotReady, 0);
  EXPECT_EQ(record[4], 0);
  EXPECT_EQ(KWCLOSEFILEBLOCK(pd_, &fb), 0);
}

}  // namespace
}  // namespace tormeld::test
