// The call frame seen through the framed exports that need no fileblock:
// an invalid record is refused without a byte written into it, a record
// that is not initialised gets 10455, the entry clears the error state, and
// the query variants keep the caller's previous error state on success.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "support/process_data_fixture.h"
#include "tormeld.h"

namespace tormeld::test {
namespace {

// Runs one table of exports through the states a record can be in: null or invalid, valid but not
// initialised, and initialised. Each entry supplies its export's arguments, checks the out values
// on the spot and returns the code, so the table tests compare only codes and the fields of the
// record. The fixture supplies pd_; a test that needs the initialised state calls initialise()
// first. The later tests call exports directly for values the table leaves open, and the last one
// needs no record at all.
struct FramedCall {
  const char* name;
  std::function<int32_t(ProcessData*)> call;
};

// Each export with the out arguments it writes; the out values are checked
// by the tests that care about them.
std::vector<FramedCall> framedCalls() {
  return {
      {"KWSETDOSRETRY",
       [](ProcessData* pd) {
         // Starts at 7, which is neither expected value, so a call that leaves the out value alone
         // fails the check.
         uint8_t accepted = 7;
         const int32_t code = KWSETDOSRETRY(pd, 3, 1, &accepted);
         EXPECT_EQ(accepted, code == 0 ? 1 : 0);
         return code;
       }},
      {"KWNETSUPPORTED",
       [](ProcessData* pd) {
         int16_t mode = 7;
         const int32_t code = KWNETSUPPORTED(pd, &mode);
         // Only the refusal value is fixed here. On success the mode depends on the
         // initialisation, which QueryVariantsReturnWhatThePlainExportReturns checks.
         if (code != 0) {
           EXPECT_EQ(mode, 0);
         }
         return code;
       }},
      {"KWPEEKNETSUPPORTED",
       [](ProcessData* pd) {
         int16_t mode = 7;
         const int32_t code = KWPEEKNETSUPPORTED(pd, &mode);
         if (code != 0) {
           EXPECT_EQ(mode, 0);
         }
         return code;
       }},
      {"KWNONETCOMPILED",
       [](ProcessData* pd) {
         uint8_t noNet = 7;
         const int32_t code = KWNONETCOMPILED(pd, &noNet);
         // Expected on success and on refusal alike, so the 7 must be overwritten even when the
         // body is not reached.
         EXPECT_EQ(noNet, 0);
         return code;
       }},
      {"KWPEEKNONETCOMPILED",
       [](ProcessData* pd) {
         uint8_t noNet = 7;
         const int32_t code = KWPEEKNONETCOMPILED(pd, &noNet);
         EXPECT_EQ(noNet, 0);
         return code;
       }},
      {"KWFORCEWRITINGMARK", [](ProcessData* pd) { return KWFORCEWRITINGMARK(pd, 1); }},
      {"KWFORCENETBUFFERWRITETHROUGH",
       [](ProcessData* pd) { return KWFORCENETBUFFERWRITETHROUGH(pd, 1); }},
      {"KWISAMLOCKRECORD",
       [](ProcessData* pd) {
         uint8_t locked = 7;
         const int32_t code = KWISAMLOCKRECORD(pd, 0, 4, 0, 0, 0, &locked);
         if (code != 0) {
           EXPECT_EQ(locked, 0);
         }
         return code;
       }},
      {"KWISAMUNLOCKRECORD",
       [](ProcessData* pd) {
         uint8_t unlocked = 7;
         const int32_t code = KWISAMUNLOCKRECORD(pd, 0, 4, 0, &unlocked);
         if (code != 0) {
           EXPECT_EQ(unlocked, 0);
         }
         return code;
       }},
  };
}

class CallFrameTest : public ProcessDataTest {};

TEST_F(CallFrameTest, InvalidRecordsAreRefusedAndNotWritten) {
  // Exact-size heap blocks, so that a write past the record is caught too.
  struct Garbage {
    const char* what;
    std::function<void(uint8_t*)> fill;
  };
  // The last two kinds start from a record made by KWMAKEPROCESSDATA, so only the changed check
  // word or the wipe can make them invalid.
  const Garbage kinds[] = {
      {"random bytes", [](uint8_t* p) { std::memset(p, 0x5A, sizeof(ProcessData)); }},
      {"zeros", [](uint8_t* p) { std::memset(p, 0, sizeof(ProcessData)); }},
      {"magic words but a wrong check word",
       [](uint8_t* p) {
         ProcessData* made = KWMAKEPROCESSDATA(p, nullptr, nullptr);
         ASSERT_NE(made, nullptr);
         // Set so that a missing initialisation cannot be the reason for the refusal; the check
         // word alone has to cause it.
         made->initialised = 1;
         made->checkWord = 0x12345678;
       }},
      {"a wiped record",
       [](uint8_t* p) {
         ProcessData* made = KWMAKEPROCESSDATA(p, nullptr, nullptr);
         ASSERT_NE(made, nullptr);
         // Takes the address of a local pointer. The block still belongs to the test's unique_ptr
         // and is read again after the call.
         ASSERT_EQ(KWFREEPROCESSDATA(&made), 0);
       }},
  };
  for (const FramedCall& f : framedCalls()) {
    SCOPED_TRACE(f.name);
    EXPECT_EQ(f.call(nullptr), KW_ERR_BAD_PROCESS_DATA);
    for (const Garbage& g : kinds) {
      SCOPED_TRACE(g.what);
      auto block = std::make_unique<uint8_t[]>(sizeof(ProcessData));
      g.fill(block.get());
      // Taken after the fill and before the call. The comparison covers the whole record, so not
      // even the error code may be stored in it.
      std::vector<uint8_t> before(block.get(), block.get() + sizeof(ProcessData));
      EXPECT_EQ(f.call(reinterpret_cast<ProcessData*>(block.get())), KW_ERR_BAD_PROCESS_DATA);
      EXPECT_EQ(std::memcmp(before.data(), block.get(), sizeof(ProcessData)), 0);
    }
  }
}

TEST_F(CallFrameTest, NotInitialisedGives10455AndClearsTheErrorState) {
  for (const FramedCall& f : framedCalls()) {
    SCOPED_TRACE(f.name);
    // Stale non-zero values, so that the zeros expected below can only come from the call. They
    // are set again for each export because the one before has overwritten them.
    pd_->errorCode = 10230;
    pd_->firstDosError = 2;
    pd_->dosFunction = 0x3D92;
    pd_->driveNotReady = 1;
    pd_->accessFault = 1;
    // The two switch exports are called with 1, so a 1 found here afterwards would show that a
    // refused call still ran its body.
    pd_->forceWritingMark = 0;
    pd_->writeThrough = 0;
    EXPECT_EQ(f.call(pd_), KW_ERR_NOT_INITIALISED);
    // The unary plus hands gtest, which takes its arguments by reference, a copy of the value
    // instead of the field itself.
    EXPECT_EQ(+pd_->errorCode, KW_ERR_NOT_INITIALISED);
    EXPECT_EQ(+pd_->firstDosError, 0);
    EXPECT_EQ(+pd_->dosFunction, 0);
    EXPECT_EQ(+pd_->driveNotReady, 0);
    EXPECT_EQ(+pd_->accessFault, 0);
    EXPECT_EQ(+pd_->forceWritingMark, 0) << "the body did not run";
    EXPECT_EQ(+pd_->writeThrough, 0) << "the body did not run";
  }
}

TEST_F(CallFrameTest, InitialisedCallsSucceedAndClearTheErrorState) {
  initialise();
  for (const FramedCall& f : framedCalls()) {
    SCOPED_TRACE(f.name);
    // The name decides the expectation, so a query variant added to the table needs PEEK in its
    // name: KWPEEKNETSUPPORTED must leave 10230, KWNETSUPPORTED must leave 0.
    const bool peek = std::strstr(f.name, "PEEK") != nullptr;
    pd_->errorCode = 10230;
    pd_->firstDosError = 2;
    pd_->dosFunction = 0x3D92;
    EXPECT_EQ(f.call(pd_), 0);
    EXPECT_EQ(+pd_->errorCode, peek ? 10230 : 0);
    EXPECT_EQ(+pd_->firstDosError, peek ? 2 : 0);
    // The sharing retry setting is a DOS request of its own (440Bh).
    const bool retry = std::strcmp(f.name, "KWSETDOSRETRY") == 0;
    EXPECT_EQ(+pd_->dosFunction, peek ? 0x3D92 : retry ? 0x440B : 0);
  }
}

TEST_F(CallFrameTest, QueryVariantsReturnWhatThePlainExportReturns) {
  initialise();
  for (int16_t mode : {KW_NET_NONE, KW_NET_SHARE}) {
    // The mode is given at initialisation, so each round ends the current one first. The
    // initialise() above gives the first round something to end.
    ASSERT_EQ(KWEXITISAM(pd_), 0);
    ASSERT_EQ(KWINITISAM(pd_, mode, 8, 0, nullptr), 0);
    int16_t plain = -1;
    int16_t peeked = -1;
    EXPECT_EQ(KWNETSUPPORTED(pd_, &plain), 0);
    // Set after the plain call, which would clear it, and before the query, which must keep it.
    pd_->errorCode = 10200;
    EXPECT_EQ(KWPEEKNETSUPPORTED(pd_, &peeked), 0);
    EXPECT_EQ(plain, mode);
    EXPECT_EQ(peeked, mode);
    EXPECT_EQ(+pd_->errorCode, 10200);
  }
  // A failing query reports its own error.
  ASSERT_EQ(KWEXITISAM(pd_), 0);
  // On failure the query does replace the caller's state: 10200 gives way to the new code, and the
  // 9 in mode to 0.
  pd_->errorCode = 10200;
  int16_t mode = 9;
  EXPECT_EQ(KWPEEKNETSUPPORTED(pd_, &mode), KW_ERR_NOT_INITIALISED);
  EXPECT_EQ(+pd_->errorCode, KW_ERR_NOT_INITIALISED);
  EXPECT_EQ(mode, 0);
}

TEST_F(CallFrameTest, SwitchesAreStoredAsBooleans) {
  initialise();
  struct Case {
    uint8_t value;
    uint8_t stored;
  };
  // Any non-zero value is stored as 1, so 2 and 0xFF must not appear in the field as given.
  for (const Case& c : {Case{0, 0}, Case{1, 1}, Case{2, 1}, Case{0xFF, 1}}) {
    EXPECT_EQ(KWFORCEWRITINGMARK(pd_, c.value), 0);
    EXPECT_EQ(+pd_->forceWritingMark, c.stored);
    EXPECT_EQ(KWFORCENETBUFFERWRITETHROUGH(pd_, c.value), 0);
    EXPECT_EQ(+pd_->writeThrough, c.stored);
  }
}

TEST_F(CallFrameTest, NullOutArgumentsAreAllowed) {
  initialise();
  EXPECT_EQ(KWNETSUPPORTED(pd_, nullptr), 0);
  EXPECT_EQ(KWPEEKNETSUPPORTED(pd_, nullptr), 0);
  EXPECT_EQ(KWNONETCOMPILED(pd_, nullptr), 0);
  EXPECT_EQ(KWSETDOSRETRY(pd_, 1, 0, nullptr), 0);
  EXPECT_EQ(KWISAMLOCKRECORD(pd_, 0, 4, 0, 0, 0, nullptr), 0);
  EXPECT_EQ(KWISAMUNLOCKRECORD(pd_, 0, 4, 0, nullptr), 0);
}

TEST(ConstInfo, LimitsOfTheLibrary) {
  // Works without any ProcessData; written into an exact-size block.
  auto info = std::make_unique<IsamConstInfo>();
  // A field left unwritten would read 0xEEEE, or 0xEE for the one-byte fields at offsets 20 and
  // 21.
  std::memset(info.get(), 0xEE, sizeof(IsamConstInfo));
  EXPECT_EQ(KWGETISAMCONSTINFO(info.get()), 0);
  const auto* raw = reinterpret_cast<const uint8_t*>(info.get());
  struct Value {
    int offset;
    int width;
    uint16_t value;
  };
  // Goes by byte offset and not by member name, so a moved or resized member fails even when its
  // value is right. The entries cover bytes 0 to 25 without a gap.
  const Value values[] = {{0, 2, 848}, {2, 2, 21}, {4, 2, 8512}, {6, 2, 8500}, {8, 2, 62},
                          {10, 2, 62}, {12, 2, 8}, {14, 2, 4},   {16, 2, 128}, {18, 2, 254},
                          {20, 1, 0},  {21, 1, 0}, {22, 2, 3},   {24, 2, 1}};
  for (const Value& v : values) {
    // Two-byte values are put together low byte first: 848 is 0x0350, so byte 0 holds 0x50 and
    // byte 1 holds 0x03.
    const uint16_t got = v.width == 1
                             ? raw[v.offset]
                             : static_cast<uint16_t>(raw[v.offset] | raw[v.offset + 1] << 8);
    EXPECT_EQ(got, v.value) << "offset " << v.offset;
  }
  EXPECT_EQ(KWGETISAMCONSTINFO(nullptr), 0);
}

}  // namespace
}  // namespace tormeld::test
