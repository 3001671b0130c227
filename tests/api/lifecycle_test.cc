// Life cycle of a ProcessData: making and freeing it, its field defaults at
// their byte offsets, initialisation and exit, and the page buffer ring.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "pager/page_ring.h"
#include "support/process_data_fixture.h"
#include "tormeld.h"

namespace tormeld::test {
namespace {

// ---- layout -------------------------------------------------------------

// The fields of the record in interface order with their widths; a width of
// 0 stands for a pointer (native width). The expected offsets follow from
// packing these end to end.
struct Field {
  const char* name;
  size_t width;
  // Taken from offsetof, so it is where the compiler really puts the field; the layout test holds
  // it against the running sum of the widths before it.
  size_t actualOffset;
};

// The field's name is also kept as text, for the lookup by name in packedOffsetOf and for the
// failure messages.
#define KW_FIELD(name, width)                 \
  Field {                                     \
#name, width, offsetof(ProcessData, name) \
  }
// The order of the entries is part of the expectation: a field moved, added or widened in the
// record must be changed here at the same place, or the sums of the fields behind it no longer
// fit.
const Field kFields[] = {
    KW_FIELD(magicLow, 2),           KW_FIELD(magicHigh, 2),        KW_FIELD(ownsMemory, 1),
    KW_FIELD(writeThrough, 1),       KW_FIELD(layoutVersion, 2),    KW_FIELD(varRecBuffer, 0),
    KW_FIELD(varRecBufferSize, 2),   KW_FIELD(errorCode, 4),        KW_FIELD(firstDosError, 2),
    KW_FIELD(dosFunction, 2),        KW_FIELD(extData, 4),          KW_FIELD(extIndex, 4),
    KW_FIELD(extDialog, 4),          KW_FIELD(extSave, 4),          KW_FIELD(extMessage, 4),
    KW_FIELD(zeroTermNames, 1),      KW_FIELD(zeroTermKeys, 1),     KW_FIELD(zeroTermIndexKeys, 1),
    KW_FIELD(lockOnRead, 1),         KW_FIELD(forceWritingMark, 1), KW_FIELD(initialised, 1),
    KW_FIELD(checkNetPresent, 1),    KW_FIELD(defaultSeqSearch, 1), KW_FIELD(useDosCommit, 1),
    KW_FIELD(reorgOption, 1),        KW_FIELD(maxWorkstations, 2),  KW_FIELD(fbLockFactor, 2),
    KW_FIELD(lockTimeout, 2),        KW_FIELD(lockRetryStep, 2),    KW_FIELD(messageLanguage, 2),
    KW_FIELD(pageRing, 0),           KW_FIELD(openList, 0),         KW_FIELD(pageCount, 2),
    KW_FIELD(netMaxWorkstations, 2), KW_FIELD(netMode, 2),          KW_FIELD(lockRegion, 0),
    KW_FIELD(unlockRegion, 0),       KW_FIELD(netExit, 0),          KW_FIELD(delayCalibration, 4),
    KW_FIELD(driveNotReady, 1),      KW_FIELD(accessFault, 1),      KW_FIELD(allocHook, 0),
    KW_FIELD(freeHook, 0),           KW_FIELD(checkWord, 4),
};
#undef KW_FIELD

// Adds up the widths of the fields in front of the named one. For errorCode that is 2 + 2 + 1 + 1
// + 2 = 8, then the pointer varRecBuffer, then 2: offset 18 with 8-byte pointers, 14 with 4-byte
// ones.
size_t packedOffsetOf(const char* name, size_t pointerWidth) {
  size_t offset = 0;
  for (const Field& f : kFields) {
    if (std::string(f.name) == name) return offset;
    offset += f.width == 0 ? pointerWidth : f.width;
  }
  // ADD_FAILURE does not end the test, so a misspelt name is reported and the caller goes on with
  // offset 0.
  ADD_FAILURE() << "no field " << name;
  return 0;
}

// Keeps two sums in one pass: native uses this build's pointer width and is checked at each field,
// while narrow counts pointers as 4 bytes, so the 106-byte form is checked on a 64-bit build too.
TEST(ProcessDataLayout, FieldsArePackedInInterfaceOrder) {
  size_t narrow = 0;
  size_t native = 0;
  for (const Field& f : kFields) {
    EXPECT_EQ(f.actualOffset, native) << f.name;
    narrow += f.width == 0 ? 4 : f.width;
    native += f.width == 0 ? sizeof(void*) : f.width;
  }
  EXPECT_EQ(narrow, 106u) << "with 4-byte pointers the record is 106 bytes";
  // The last field's end must also be the end of the record, which rules out padding behind
  // checkWord.
  EXPECT_EQ(sizeof(ProcessData), native);
  if (sizeof(void*) == 8) {
    // Eight of the fields are pointers, and each takes 4 bytes more than in the narrow form: 106 +
    // 8 * 4 = 138.
    EXPECT_EQ(sizeof(ProcessData), 138u);
    EXPECT_EQ(offsetof(ProcessData, checkWord), 134u);
    // Six of the eight pointers lie in front of this field, so its narrow offset 88 becomes 88 + 6
    // * 4 = 112.
    EXPECT_EQ(offsetof(ProcessData, delayCalibration), 112u);
  }
}

// ---- defaults -----------------------------------------------------------

uint32_t loadLE(const uint8_t* p, size_t width) {
  uint32_t v = 0;
  // Goes from the last byte down to the first; the test before the decrement lets the unsigned
  // counter end after index 0. The bytes EF BE give 0xBE, then 0xBEEF. The result holds 4 bytes,
  // so width must not exceed 4.
  for (size_t i = width; i-- > 0;) v = (v << 8) | p[i];
  return v;
}

// This hook and allocA serve as addresses to compare. The test that passes them supplies the
// record's memory itself and allocates nothing.
void hookA(void*, uint16_t) {}
void* allocA(uint16_t) {
  return nullptr;
}

TEST(ProcessDataDefaults, EveryByteOfANewRecord) {
  // Caller memory filled with garbage: every byte must be set by the make.
  auto memory = std::make_unique<uint8_t[]>(sizeof(ProcessData));
  // None of the expected bytes below is 0xC3, so a byte the make leaves alone shows up as a
  // mismatch.
  std::memset(memory.get(), 0xC3, sizeof(ProcessData));
  ProcessData* pd = KWMAKEPROCESSDATA(memory.get(), nullptr, nullptr);
  ASSERT_EQ(pd, reinterpret_cast<ProcessData*>(memory.get()));
  // The checks read raw bytes at the packed offsets instead of the struct's members, so they test
  // the record as it lies in memory.
  const uint8_t* raw = memory.get();
  const size_t pw = sizeof(void*);

  struct Expected {
    const char* field;
    size_t width;  // 0 = pointer
    uint32_t value;
  };
  // Together with the pointers and the extensions below, this table covers all the fields of the
  // record; a new field needs an entry in one of the three.
  const Expected numbers[] = {
      {"magicLow", 2, 0xBEEF},
      {"magicHigh", 2, 0xDEAD},
      {"ownsMemory", 1, 0},
      {"writeThrough", 1, 0},
      {"layoutVersion", 2, 3},
      {"varRecBufferSize", 2, 0},
      {"errorCode", 4, 0},
      {"firstDosError", 2, 0},
      {"dosFunction", 2, 0},
      {"zeroTermNames", 1, 1},
      {"zeroTermKeys", 1, 1},
      {"zeroTermIndexKeys", 1, 1},
      {"lockOnRead", 1, 0},
      {"forceWritingMark", 1, 0},
      {"initialised", 1, 0},
      {"checkNetPresent", 1, 1},
      {"defaultSeqSearch", 1, 1},
      {"useDosCommit", 1, 0},
      {"reorgOption", 1, 1},
      {"maxWorkstations", 2, 50},
      {"fbLockFactor", 2, 4},
      {"lockTimeout", 2, 768},
      {"lockRetryStep", 2, 64},
      {"messageLanguage", 2, 1},
      {"pageCount", 2, 0},
      {"netMaxWorkstations", 2, 0},
      {"netMode", 2, 0},
      {"delayCalibration", 4, 0xFFFFFFFF},
      {"driveNotReady", 1, 0},
      {"accessFault", 1, 0},
      {"checkWord", 4, 0x21524111},
  };
  for (const Expected& e : numbers) {
    EXPECT_EQ(loadLE(raw + packedOffsetOf(e.field, pw), e.width), e.value) << e.field;
  }
  // Pointers are compared byte by byte because loadLE returns at most 4 bytes and a pointer may
  // have 8. The two hooks are null here because null was passed for them.
  for (const char* pointer : {"varRecBuffer", "pageRing", "openList", "lockRegion", "unlockRegion",
                              "netExit", "allocHook", "freeHook"}) {
    const uint8_t* p = raw + packedOffsetOf(pointer, pw);
    for (size_t i = 0; i < pw; ++i) EXPECT_EQ(p[i], 0) << pointer << " byte " << i;
  }
  struct Extension {
    const char* field;
    uint8_t bytes[4];
  };
  // Extensions shorter than four characters are filled up with zero bytes, and the filling is
  // compared too.
  const Extension extensions[] = {{"extData", {'D', 'A', 'T', 0}},
                                  {"extIndex", {'I', 'X', 0, 0}},
                                  {"extDialog", {'D', 'I', 'A', 0}},
                                  {"extSave", {'S', 'A', 'V', 0}},
                                  {"extMessage", {'M', 'S', 'G', 0}}};
  for (const Extension& e : extensions) {
    EXPECT_EQ(std::memcmp(raw + packedOffsetOf(e.field, pw), e.bytes, 4), 0) << e.field;
  }
  // The signature words plus the check word sum to zero.
  EXPECT_EQ(
      static_cast<uint32_t>(loadLE(raw, 4) + loadLE(raw + packedOffsetOf("checkWord", pw), 4)), 0u);
  EXPECT_EQ(KWISAMCHECKIPD(pd), 1);
  EXPECT_EQ(KWFREEPROCESSDATA(&pd), 0);
}

TEST(ProcessDataDefaults, HooksAreStoredExactlyAsPassed) {
  struct Case {
    KWAllocHook alloc;
    KWFreeHook free;
  };
  // A hook without its partner is stored as well, although the library does not use it;
  // OneHookAloneIsNeverUsed checks that side.
  const Case cases[] = {{allocA, nullptr}, {nullptr, hookA}, {allocA, hookA}, {nullptr, nullptr}};
  for (const Case& c : cases) {
    ProcessData record;
    ProcessData* pd = KWMAKEPROCESSDATA(&record, c.alloc, c.free);
    ASSERT_NE(pd, nullptr);
    // The unary plus yields a copy of the value. EXPECT_EQ takes its arguments by reference, and a
    // reference cannot be bound to a packed field that may lie misaligned.
    EXPECT_EQ(+pd->allocHook, c.alloc);
    EXPECT_EQ(+pd->freeHook, c.free);
    // The free also wipes the record. The next pass may get the same stack memory, and a record
    // still valid there would not be made again.
    EXPECT_EQ(KWFREEPROCESSDATA(&pd), 0);
  }
}

// ---- make and free ------------------------------------------------------

class MakeFreeTest : public DirTest {
 protected:
  void SetUp() override { AllocationCounter::reset(); }
  // Runs after each test of this fixture, so a block taken through the counting hooks and not
  // given back fails the test that took it.
  void TearDown() override { EXPECT_EQ(AllocationCounter::outstanding(), 0); }
};

TEST_F(MakeFreeTest, CallerMemoryIsWipedNotReleased) {
  auto memory = std::make_unique<uint8_t[]>(sizeof(ProcessData));
  ProcessData* pd = KWMAKEPROCESSDATA(memory.get(), countingAlloc, countingFree);
  ASSERT_NE(pd, nullptr);
  EXPECT_EQ(+pd->ownsMemory, 0);
  EXPECT_EQ(AllocationCounter::allocations(), 0) << "caller memory needs no allocation";
  // A second pointer goes to the free, so that pd keeps the address to compare with afterwards.
  ProcessData* handle = pd;
  EXPECT_EQ(KWFREEPROCESSDATA(&handle), 0);
  EXPECT_EQ(handle, pd) << "the caller's pointer stays";
  for (size_t i = 0; i < sizeof(ProcessData); ++i) ASSERT_EQ(memory[i], 0) << "byte " << i;
  EXPECT_EQ(KWISAMCHECKIPD(pd), 0);
  EXPECT_EQ(AllocationCounter::releases(), 0);
  // A wiped record can be made again.
  EXPECT_EQ(KWMAKEPROCESSDATA(memory.get(), nullptr, nullptr), pd);
  // handle still holds the record's address, since the first free left it alone, and so it can
  // free the record just made again in the same memory.
  EXPECT_EQ(KWFREEPROCESSDATA(&handle), 0);
}

TEST_F(MakeFreeTest, LiveRecordIsNotMadeAgain) {
  auto memory = std::make_unique<uint8_t[]>(sizeof(ProcessData));
  ProcessData* pd = KWMAKEPROCESSDATA(memory.get(), nullptr, nullptr);
  ASSERT_NE(pd, nullptr);
  pd->lockTimeout = 5;  // options the caller set
  pd->errorCode = 10230;
  // The copy is taken after the options are set, so the comparison shows that the refused make
  // resets neither them nor the error code.
  std::vector<uint8_t> before(memory.get(), memory.get() + sizeof(ProcessData));
  // Other hooks are passed than at the first make; had the call stored them before refusing, the
  // bytes would differ.
  EXPECT_EQ(KWMAKEPROCESSDATA(memory.get(), countingAlloc, countingFree), nullptr);
  EXPECT_EQ(std::memcmp(before.data(), memory.get(), sizeof(ProcessData)), 0);
  EXPECT_EQ(KWFREEPROCESSDATA(&pd), 0);
}

TEST_F(MakeFreeTest, LibraryMemoryComesFromBothHooksAndGoesBack) {
  ProcessData* pd = KWMAKEPROCESSDATA(nullptr, countingAlloc, countingFree);
  ASSERT_NE(pd, nullptr);
  EXPECT_EQ(+pd->ownsMemory, 1);
  EXPECT_EQ(AllocationCounter::allocations(), 1);
  EXPECT_EQ(AllocationCounter::bytesOutstanding(), static_cast<long>(sizeof(ProcessData)));
  EXPECT_EQ(KWFREEPROCESSDATA(&pd), 0);
  // Memory the library allocated is gone after the free, so the caller's pointer is cleared; with
  // caller memory it stays.
  EXPECT_EQ(pd, nullptr);
  EXPECT_EQ(AllocationCounter::releases(), 1);
}

TEST_F(MakeFreeTest, OneHookAloneIsNeverUsed) {
  // Only the allocation hook, then only the release hook: the record comes
  // from the global heap, the hook is stored, and nothing calls it.
  const std::pair<KWAllocHook, KWFreeHook> cases[] = {{countingAlloc, nullptr},
                                                      {nullptr, countingFree}};
  for (const auto& [alloc, release] : cases) {
    // Counts start again for each pair of hooks, so the zeros expected at the end of the pass
    // belong to this pair alone.
    AllocationCounter::reset();
    ProcessData* pd = KWMAKEPROCESSDATA(nullptr, alloc, release);
    ASSERT_NE(pd, nullptr);
    EXPECT_EQ(+pd->ownsMemory, 1);
    EXPECT_EQ(+pd->allocHook, alloc);
    EXPECT_EQ(+pd->freeHook, release);
    void* block = KWISAMALLOC(pd, 100);
    ASSERT_NE(block, nullptr);
    KWISAMFREE(pd, block, 100);
    int32_t obtained = 0;
    // With both hooks counting, 8 buffers would take 2 * 8 + 1 = 17 allocations; the zero counts
    // below show that the ring and its index pass the lone hook by as well.
    EXPECT_EQ(KWINITISAM(pd, KW_NET_NONE, 8, 0, &obtained), 0);
    EXPECT_EQ(KWEXITISAM(pd), 0);
    EXPECT_EQ(KWFREEPROCESSDATA(&pd), 0);
    EXPECT_EQ(pd, nullptr);
    EXPECT_EQ(AllocationCounter::allocations(), 0);
    EXPECT_EQ(AllocationCounter::releases(), 0);
  }
}

void* refuseAll(uint16_t) {
  return nullptr;
}

TEST_F(MakeFreeTest, NoMemoryGivesNull) {
  // A release hook must go with refuseAll: an allocation hook alone is ignored, the record would
  // come from the global heap and the make would succeed.
  EXPECT_EQ(KWMAKEPROCESSDATA(nullptr, refuseAll, countingFree), nullptr);
}

TEST_F(MakeFreeTest, FreeRefusesWhatIsNotAValidRecord) {
  // Two different nulls are refused: here there is no handle at all, below there is a handle that
  // holds a null record pointer.
  EXPECT_EQ(KWFREEPROCESSDATA(nullptr), KW_ERR_BAD_PROCESS_DATA);
  ProcessData* none = nullptr;
  EXPECT_EQ(KWFREEPROCESSDATA(&none), KW_ERR_BAD_PROCESS_DATA);
  auto garbage = std::make_unique<uint8_t[]>(sizeof(ProcessData));
  std::memset(garbage.get(), 0x5A, sizeof(ProcessData));
  auto* pd = reinterpret_cast<ProcessData*>(garbage.get());
  ProcessData* handle = pd;
  EXPECT_EQ(KWFREEPROCESSDATA(&handle), KW_ERR_BAD_PROCESS_DATA);
  EXPECT_EQ(handle, pd);
  for (size_t i = 0; i < sizeof(ProcessData); ++i) ASSERT_EQ(garbage[i], 0x5A);
  // Magic words right but the check word wrong: not valid either.
  ProcessData record;
  ProcessData* made = KWMAKEPROCESSDATA(&record, nullptr, nullptr);
  // Flipping the lowest bit makes the check word 0x21524110. Added to the signature 0xDEADBEEF it
  // gives 0xFFFFFFFF instead of wrapping to 0, so the record is no longer valid.
  made->checkWord ^= 1;
  EXPECT_EQ(KWISAMCHECKIPD(made), 0);
  EXPECT_EQ(KWFREEPROCESSDATA(&made), KW_ERR_BAD_PROCESS_DATA);
  // The signature word is still there, so the refused free did not wipe the record.
  EXPECT_EQ(+made->magicLow, 0xBEEF);
}

// ---- initialisation and exit ---------------------------------------------

class InitTest : public ProcessDataTest {};

TEST_F(InitTest, InitExitInitAgain) {
  int32_t obtained = -5;
  // Left-over values in these three fields show that initialisation itself resets them.
  pd_->forceWritingMark = 1;
  pd_->errorCode = 777;
  pd_->firstDosError = 3;
  ASSERT_EQ(KWINITISAM(pd_, KW_NET_NONE, 10, 0, &obtained), 0);
  EXPECT_EQ(obtained, 10);
  EXPECT_EQ(+pd_->initialised, 1);
  EXPECT_EQ(+pd_->forceWritingMark, 0);
  EXPECT_EQ(+pd_->errorCode, 0);
  EXPECT_EQ(+pd_->firstDosError, 0);
  EXPECT_EQ(+pd_->openList, nullptr);
  EXPECT_EQ(+pd_->writeThrough, 1);
  EXPECT_EQ(+pd_->netMode, 0);
  EXPECT_EQ(+pd_->netMaxWorkstations, 0);
  EXPECT_EQ(+pd_->pageCount, 10);
  EXPECT_NE(+pd_->pageRing, nullptr);
  EXPECT_GT(+pd_->delayCalibration, 0) << "initialisation calibrates the delay";

  // A second initialisation changes nothing but the error code.
  std::vector<uint8_t> before(reinterpret_cast<uint8_t*>(pd_),
                              reinterpret_cast<uint8_t*>(pd_) + sizeof(ProcessData));
  obtained = -5;
  // Mode and buffer count differ from the first call, so a field written before the refusal would
  // show in the comparison below.
  EXPECT_EQ(KWINITISAM(pd_, KW_NET_SHARE, 20, 0, &obtained), KW_ERR_ALREADY_INITIALISED);
  EXPECT_EQ(obtained, 0);
  EXPECT_EQ(+pd_->errorCode, KW_ERR_ALREADY_INITIALISED);
  // errorCode was 0 when the copy was taken; with it put back, the comparison covers the whole
  // record and any other change fails.
  pd_->errorCode = 0;
  EXPECT_EQ(std::memcmp(before.data(), pd_, sizeof(ProcessData)), 0);

  const long blocks = AllocationCounter::outstanding();
  EXPECT_EQ(blocks, 1 + 2 * 10 + 1)
      << "the record, a node and a page area per buffer, the ring's lookup index";
  EXPECT_EQ(KWEXITISAM(pd_), 0);
  EXPECT_EQ(+pd_->initialised, 0);
  EXPECT_EQ(+pd_->pageRing, nullptr);
  EXPECT_EQ(AllocationCounter::outstanding(), 1);
  EXPECT_EQ(KWEXITISAM(pd_), KW_ERR_NOT_INITIALISED);
  EXPECT_EQ(+pd_->errorCode, KW_ERR_NOT_INITIALISED);

  // The pointer for the number of buffers obtained may be null; the count can then still be read
  // from pageCount.
  EXPECT_EQ(KWINITISAM(pd_, KW_NET_NONE, 8, 0, nullptr), 0);
  EXPECT_EQ(+pd_->pageCount, 8);
}

TEST_F(InitTest, InvalidRecordsAreRefusedUntouched) {
  int32_t obtained = 99;
  EXPECT_EQ(KWINITISAM(nullptr, KW_NET_NONE, 8, 0, &obtained), KW_ERR_BAD_PROCESS_DATA);
  // The count is set to 0 even when there is no record to report an error in.
  EXPECT_EQ(obtained, 0);
  EXPECT_EQ(KWEXITISAM(nullptr), KW_ERR_BAD_PROCESS_DATA);
  auto garbage = std::make_unique<uint8_t[]>(sizeof(ProcessData));
  std::memset(garbage.get(), 0x77, sizeof(ProcessData));
  auto* bad = reinterpret_cast<ProcessData*>(garbage.get());
  EXPECT_EQ(KWINITISAM(bad, KW_NET_NONE, 8, 0, nullptr), KW_ERR_BAD_PROCESS_DATA);
  EXPECT_EQ(KWEXITISAM(bad), KW_ERR_BAD_PROCESS_DATA);
  for (size_t i = 0; i < sizeof(ProcessData); ++i) ASSERT_EQ(garbage[i], 0x77);
}

TEST_F(InitTest, NetworkModes) {
  struct Case {
    int16_t mode;
    int32_t code;
    uint8_t writeThrough;
  };
  const Case cases[] = {{KW_NET_NONE, 0, 1},      {KW_NET_NETWARE, 0, 0},
                        {KW_NET_SHARE, 0, 0},     {3, KW_ERR_NET_INIT, 0},
                        {-1, KW_ERR_NET_INIT, 0}, {0x7FFF, KW_ERR_NET_INIT, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    // 17 is not the default of 50, so finding it in netMaxWorkstations shows that the caller's
    // setting was taken over.
    pd_->maxWorkstations = 17;
    // A pass without a network sets this to 1; starting from 0 each time, the value found
    // afterwards comes from this pass's initialisation.
    pd_->writeThrough = 0;
    int32_t obtained = -1;
    EXPECT_EQ(KWINITISAM(pd_, c.mode, 8, 0, &obtained), c.code);
    if (c.code == 0) {
      EXPECT_EQ(obtained, 8);
      EXPECT_EQ(+pd_->netMode, c.mode);
      EXPECT_EQ(+pd_->writeThrough, c.writeThrough);
      EXPECT_EQ(+pd_->netMaxWorkstations, c.mode == KW_NET_NONE ? 0 : 17);
      // The three network functions are set without a network too.
      EXPECT_NE(+pd_->lockRegion, nullptr);
      EXPECT_NE(+pd_->unlockRegion, nullptr);
      EXPECT_NE(+pd_->netExit, nullptr);
      EXPECT_EQ(KWEXITISAM(pd_), 0);
    } else {
      EXPECT_EQ(obtained, 0);
      EXPECT_EQ(+pd_->errorCode, c.code);
      EXPECT_EQ(+pd_->initialised, 0);
      EXPECT_EQ(+pd_->pageRing, nullptr);
      EXPECT_EQ(AllocationCounter::outstanding(), 1) << "no page buffers were made";
      EXPECT_EQ(KWISAMCHECKIPD(pd_), 1) << "the record stays made";
    }
  }
}

TEST_F(InitTest, BufferCounts) {
  struct Case {
    uint16_t asked;
    int32_t code;
    int32_t reported;
  };
  // A count below 8 fails but still reports the buffers that were obtained before they were given
  // back. The counts from 0x8000 up, which would be negative as signed 16-bit numbers, give the
  // smallest ring of 8.
  const Case cases[] = {{0, KW_ERR_TOO_FEW_PAGE_BUFFERS, 0},
                        {1, KW_ERR_TOO_FEW_PAGE_BUFFERS, 1},
                        {7, KW_ERR_TOO_FEW_PAGE_BUFFERS, 7},
                        {8, 0, 8},
                        {9, 0, 9},
                        {40, 0, 40},
                        {0x8000, 0, 8},
                        {0x8001, 0, 8},
                        {0xFFFF, 0, 8}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.asked);
    int32_t obtained = -1;
    // The counter runs on from pass to pass, so the allocations of one pass are a difference: 7
    // asked gives 14 and no index, 9 asked gives 2 * 9 + 1 = 19.
    const long before = AllocationCounter::allocations();
    EXPECT_EQ(KWINITISAM(pd_, KW_NET_NONE, c.asked, 0, &obtained), c.code);
    EXPECT_EQ(obtained, c.reported);
    // A node and a page area per buffer; a complete ring also takes one
    // block for its lookup index.
    EXPECT_EQ(AllocationCounter::allocations() - before, 2 * c.reported + (c.code == 0 ? 1 : 0));
    if (c.code == 0) {
      EXPECT_EQ(+pd_->pageCount, c.reported);
      EXPECT_EQ(AllocationCounter::outstanding(), 1 + 2 * c.reported + 1);
      // Strictly more than the record, nodes and page areas together, because the index block
      // comes on top; its size is left open here.
      EXPECT_GT(AllocationCounter::bytesOutstanding(),
                static_cast<long>(sizeof(ProcessData) +
                                  c.reported * (sizeof(pager::PageNode) + KW_PAGE_BUFFER_SIZE)));
      EXPECT_EQ(KWEXITISAM(pd_), 0);
    } else {
      EXPECT_EQ(+pd_->initialised, 0);
      EXPECT_EQ(+pd_->pageRing, nullptr);
      EXPECT_EQ(+pd_->errorCode, KW_ERR_TOO_FEW_PAGE_BUFFERS);
    }
    EXPECT_EQ(AllocationCounter::outstanding(), 1) << "everything but the record is released";
  }
}

TEST_F(InitTest, RingIsCircularAndDoublyLinked) {
  for (uint16_t count : {8, 9, 13}) {
    SCOPED_TRACE(count);
    ASSERT_EQ(KWINITISAM(pd_, KW_NET_NONE, count, 0, nullptr), 0);
    auto* head = static_cast<pager::PageNode*>(pd_->pageRing);
    ASSERT_NE(head, nullptr);
    std::set<const pager::PageNode*> seen;
    // Collects the page areas, so that two nodes sharing one area are found.
    std::set<const uint8_t*> pages;
    const pager::PageNode* node = head;
    for (int i = 0; i < count; ++i) {
      // insert reports false for a node already in the set, which catches a ring that closes
      // before count nodes have been met.
      ASSERT_TRUE(seen.insert(node).second) << "node " << i << " met twice";
      ASSERT_EQ(node->next->prev, node);
      ASSERT_EQ(node->prev->next, node);
      EXPECT_EQ(node->owner, nullptr);
      EXPECT_EQ(node->dirty, 0);
      EXPECT_EQ(node->imageSaved, 0);
      EXPECT_EQ(node->spare, 0);
      ASSERT_NE(node->page, nullptr);
      EXPECT_TRUE(pages.insert(node->page).second);
      // The hooks hand out garbage-filled blocks: the area must be cleared.
      for (int b = 0; b < pager::kBackReference; ++b) {
        ASSERT_EQ(node->page[b], 0) << "page byte " << b;
      }
      node = node->next;
    }
    // As no node was met twice, being back at the head after count steps means that the ring has
    // exactly count nodes.
    EXPECT_EQ(node, head) << "pageCount steps forward lead back to the head";
    node = head;
    for (int i = 0; i < count; ++i) node = node->prev;
    EXPECT_EQ(node, head);
    // The next count needs the exit first, because a record that is still initialised refuses
    // another initialisation.
    ASSERT_EQ(KWEXITISAM(pd_), 0);
  }
}

}  // namespace
}  // namespace tormeld::test
