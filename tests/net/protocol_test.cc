// The sharing protocol seen from inside one process: the lock regions a
// workstation asks its ProcessData's lock fields for, the reads that change
// detection costs, the record-lock list, the *ALLOPENFILEBLOCKS forms, the
// failures of lock releases and of memory, a damaged dialog file, and the
// sharing state read without joining.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "fileblock/descriptors.h"
#include "fileblock/net_state.h"
#include "net/dialog_format.h"
#include "net/workstation.h"
#include "support/fault_loop.h"
#include "support/platform_wrapper.h"
#include "support/process_data_fixture.h"
#include "support/scoped_platform.h"
#include "support/test_dir.h"
#include "tormeld.h"

namespace tormeld::test {
namespace {

namespace dialog = net::dialog;

// ---- a trace of the lock fields ----

struct Call {
  bool lock;
  int32_t offset;
  int32_t length;
  int16_t handle;
  int16_t timeout;
  int16_t step;
  bool granted;
};

std::vector<Call> gTrace;
KWLockRegion gLock = nullptr;
KWUnlockRegion gUnlock = nullptr;
int gUnlocks = 0;
int gFailUnlockAt = 0;  // the Nth unlock from the last reset reports failure

uint8_t traceLock(ProcessData* pd, int32_t offset, int32_t length, int16_t handle, int16_t timeout,
                  int16_t step) {
  const uint8_t granted = gLock(pd, offset, length, handle, timeout, step);
  gTrace.push_back({true, offset, length, handle, timeout, step, granted != 0});
  return granted;
}

uint8_t traceUnlock(ProcessData* pd, int32_t offset, int32_t length, int16_t handle) {
  const bool fail = ++gUnlocks == gFailUnlockAt;
  const uint8_t done = fail ? 0 : gUnlock(pd, offset, length, handle);
  gTrace.push_back({false, offset, length, handle, 0, 0, done != 0});
  return done;
}

void traceLocksOf(ProcessData* pd) {
  gLock = pd->lockRegion;
  gUnlock = pd->unlockRegion;
  pd->lockRegion = traceLock;
  pd->unlockRegion = traceUnlock;
  gTrace.clear();
  gUnlocks = 0;
  gFailUnlockAt = 0;
}

// ---- reads per file and offset ----

class ReadLog final : public platform::PlatformWrapper {
 public:
  ReadLog() : PlatformWrapper(platform::posix()) { previous_ = platform::install(this); }
  ~ReadLog() override { platform::install(previous_); }
  uint16_t seek(platform::Handle handle, int32_t offset, platform::SeekOrigin origin,
                uint32_t* position) override {
    uint32_t at = 0;
    const uint16_t code = base().seek(handle, offset, origin, &at);
    if (code == 0) positions_[handle] = at;
    if (position != nullptr) *position = at;
    return code;
  }
  uint16_t read(platform::Handle handle, void* buffer, uint16_t count, uint16_t* done) override {
    reads.push_back({handle, positions_[handle], count});
    uint16_t got = 0;
    const uint16_t code = base().read(handle, buffer, count, &got);
    positions_[handle] += got;
    if (done != nullptr) *done = got;
    return code;
  }
  struct Read {
    platform::Handle handle;
    uint32_t offset;
    uint16_t count;
  };
  std::vector<Read> reads;
  int count(platform::Handle handle) const {
    int n = 0;
    for (const Read& r : reads) n += r.handle == handle ? 1 : 0;
    return n;
  }

 private:
  std::map<platform::Handle, uint32_t> positions_;
  platform::Platform* previous_ = nullptr;
};

class ProtocolTest : public DirTest {
 protected:
  void SetUp() override {
    ProcessData* pd = KWMAKEPROCESSDATA(nullptr, nullptr, nullptr);
    ASSERT_EQ(KWINITISAM(pd, KW_NET_NONE, 16, 0, nullptr), 0);
    const KeyDefinition keys[2] = {{kKeyLength1, 0}, {kKeyLength2, 1}};
    ASSERT_EQ(KWCREATEFILEBLOCK(pd, "SHARED", kRecordSize, 2, keys), 0);
    ASSERT_EQ(KWCREATEFILEBLOCK(pd, "OTHER", kRecordSize, 2, keys), 0);
    KWEXITISAM(pd);
    KWFREEPROCESSDATA(&pd);
  }
  static int32_t addUnderLock(Station& s, int32_t value, const char* key1, const char* key2) {
    EXPECT_EQ(s.run(request(Op::kLock)).code, 0);
    const Reply added = s.run(request(Op::kAddRecord, value, 0, key1));
    EXPECT_EQ(added.code, 0);
    EXPECT_EQ(s.run(request(Op::kAddKey, 1, added.value, key1)).code, 0);
    EXPECT_EQ(s.run(request(Op::kAddKey, 2, added.value, key2)).code, 0);
    EXPECT_EQ(s.run(request(Op::kUnlock)).code, 0);
    return added.value;
  }
  static int16_t workstationOf(Station& s) {
    return static_cast<int16_t>(s.run(request(Op::kWorkstationId)).value);
  }

  Station a_, b_;
};

// The regions of open, a reading call, a writing cycle, a record lock and
// close, as the lock fields of the ProcessData see them.
TEST_F(ProtocolTest, LockTraceMatchesTheRegionTable) {
  ASSERT_EQ(b_.run(request(Op::kOpen, 0, 0, "SHARED")).code, 0);  // lays the file out
  const int32_t ref = addUnderLock(b_, 1, "one", "1");
  traceLocksOf(a_.pd());
  ASSERT_EQ(a_.run(request(Op::kOpen, 0, 0, "SHARED")).code, 0);
  FileBlock* fb = a_.fileBlock();
  const int16_t dialogHandle = fb->dialogFile.handle;
  const int16_t dataHandle = fb->dataFile.handle;
  const int w = workstationOf(a_);
  const int size = dialog::slotSize(2);
  const int32_t area = dialog::slotAreaLength(50, size);
  const int16_t record = a_.pd()->lockTimeout, step = a_.pd()->lockRetryStep;
  const int16_t fileBlock = static_cast<int16_t>(a_.pd()->fbLockFactor * record);

  // Open: the open mutex, the double-lock test (refused), workstation
  // numbers from a start downwards until one is granted, the mutex given
  // back. A valid file needs no exclusive-use test.
  ASSERT_GE(gTrace.size(), 4u);
  auto expect = [&](const Call& c, bool lock, int16_t handle, int32_t offset, int32_t length,
                    int16_t timeout, int16_t st, bool granted) {
    EXPECT_EQ(c.lock, lock);
    EXPECT_EQ(c.handle, handle);
    EXPECT_EQ(c.offset, offset);
    EXPECT_EQ(c.length, length);
    if (lock) {
      EXPECT_EQ(c.timeout, timeout);
      EXPECT_EQ(c.step, st);
    }
    EXPECT_EQ(c.granted, granted);
  };
  expect(gTrace[0], true, dialogHandle, 3, 1, fileBlock, step, true);
  expect(gTrace[1], true, dialogHandle, 3, 1, 0, 0, false);
  size_t i = 2;
  for (; i + 1 < gTrace.size() && !gTrace[i].granted; ++i) {
    EXPECT_EQ(gTrace[i].length, 1);
    EXPECT_EQ(gTrace[i].offset, dialog::workstationNumberOffset(workstationOf(b_)));
  }
  expect(gTrace[i], true, dialogHandle, INT32_MAX - w, 1, 0, 0, true);
  ASSERT_EQ(gTrace.size(), i + 2);
  expect(gTrace[i + 1], false, dialogHandle, 3, 1, 0, 0, true);

  // A reading call: the own slot with the record timing, for the call.
  gTrace.clear();
  ASSERT_EQ(a_.run(request(Op::kFindKey, 1, 0, "one")).code, 0);
  ASSERT_EQ(gTrace.size(), 2u);
  expect(gTrace[0], true, dialogHandle, 3 + w * size, size, record, step, true);
  expect(gTrace[1], false, dialogHandle, 3 + w * size, size, 0, 0, true);

  // A writing cycle: the slot area with the fileblock timing; nothing else.
  gTrace.clear();
  addUnderLock(a_, 2, "two", "2");
  ASSERT_EQ(gTrace.size(), 2u);
  expect(gTrace[0], true, dialogHandle, 3, area, fileBlock, step, true);
  expect(gTrace[1], false, dialogHandle, 3, area, 0, 0, true);

  // A record lock: its first 4 bytes with the record timing; a read with
  // lockOnRead: the same bytes, one attempt.
  gTrace.clear();
  ASSERT_EQ(a_.run(request(Op::kLockRecord, ref)).code, 0);
  ASSERT_EQ(a_.run(request(Op::kUnlockRecord, ref)).code, 0);
  ASSERT_EQ(a_.run(request(Op::kSetLockOnRead, 1)).code, 0);
  ASSERT_EQ(a_.run(request(Op::kGetRecord, ref)).code, 0);
  ASSERT_EQ(gTrace.size(), 6u);
  expect(gTrace[0], true, dataHandle, ref * kRecordSize, 4, record, step, true);
  expect(gTrace[1], false, dataHandle, ref * kRecordSize, 4, 0, 0, true);
  expect(gTrace[2], true, dialogHandle, 3 + w * size, size, record, step, true);
  expect(gTrace[3], true, dataHandle, ref * kRecordSize, 4, 0, 0, true);
  expect(gTrace[4], false, dataHandle, ref * kRecordSize, 4, 0, 0, true);
  expect(gTrace[5], false, dialogHandle, 3 + w * size, size, 0, 0, true);

  // Close: the workstation number.
  gTrace.clear();
  ASSERT_EQ(a_.run(request(Op::kClose)).code, 0);
  ASSERT_EQ(gTrace.size(), 1u);
  expect(gTrace[0], false, dialogHandle, INT32_MAX - w, 1, 0, 0, true);
}

TEST_F(ProtocolTest, ANewDialogFileIsLaidOutOnlyAfterTheExclusiveUseTest) {
  traceLocksOf(a_.pd());
  ASSERT_EQ(a_.run(request(Op::kOpen, 0, 0, "SHARED")).code, 0);
  const int16_t dialogHandle = a_.fileBlock()->dialogFile.handle;
  // mutex, double-lock test, exclusive-use test and its release, number, mutex
  ASSERT_EQ(gTrace.size(), 6u);
  EXPECT_EQ(gTrace[2].offset, dialog::kExclusiveUseOffset);
  EXPECT_EQ(gTrace[2].length, 65535);
  EXPECT_TRUE(gTrace[2].lock && gTrace[2].granted);
  EXPECT_EQ(gTrace[3].offset, dialog::kExclusiveUseOffset);
  EXPECT_FALSE(gTrace[3].lock);
  for (const Call& c : gTrace) EXPECT_EQ(c.handle, dialogHandle);
  // The marker and 51 slots, all but slot 0 and the own slot all ones.
  const std::vector<uint8_t> bytes = readFile("SHARED.DIA");
  ASSERT_EQ(bytes.size(), 3u + 51u);
  const int w = workstationOf(a_);
  for (int slot = 1; slot <= 50; ++slot) {
    EXPECT_EQ(bytes[static_cast<size_t>(3 + slot)], slot == w ? 0 : 0xFF) << "slot " << slot;
  }
}

// B keeps its cached pages of key 1 when A changes only key 2: its next
// call rereads the data header and key 2's header, and later only key 2's
// pages.
TEST_F(ProtocolTest, ChangeDetectionReloadsExactlyTheChangedDescriptors) {
  ASSERT_EQ(a_.run(request(Op::kOpen, 0, 0, "SHARED")).code, 0);
  ASSERT_EQ(b_.run(request(Op::kOpen, 0, 0, "SHARED")).code, 0);
  addUnderLock(a_, 1, "first", "f");
  FileBlock* fb = b_.fileBlock();
  ASSERT_EQ(b_.run(request(Op::kFindKey, 1, 0, "first")).code, 0);
  ASSERT_EQ(b_.run(request(Op::kFindKey, 2, 0, "f")).code, 0);
  ASSERT_EQ(a_.run(request(Op::kLock)).code, 0);
  const Reply added = a_.run(request(Op::kAddRecord, 2, 0, "second"));
  ASSERT_EQ(a_.run(request(Op::kAddKey, 2, added.value, "g")).code, 0);
  ASSERT_EQ(a_.run(request(Op::kUnlock)).code, 0);

  const int32_t rowSize = fb->rowSize;
  const int32_t key2At = fileblock::descriptor(fb, 2).rowOffset;
  auto pagesOf = [&](const ReadLog& log, int key) {
    int n = 0;
    for (const auto& r : log.reads) {
      if (r.handle != fb->indexFile.handle || r.offset < static_cast<uint32_t>(rowSize)) continue;
      const bool second = static_cast<int32_t>(r.offset % rowSize) >= key2At;
      n += (key == 2) == second ? 1 : 0;
    }
    return n;
  };
  {
    ReadLog log;
    ASSERT_EQ(b_.run(request(Op::kFindKey, 1, 0, "first")).code, 0);
    EXPECT_EQ(pagesOf(log, 1), 0) << "key 1's pages stayed in the cache";
    EXPECT_EQ(log.count(fb->dataFile.handle), 1) << "the data header, reread";
    int headers = 0;
    for (const auto& r : log.reads) {
      if (r.handle == fb->indexFile.handle && r.offset < static_cast<uint32_t>(rowSize)) {
        EXPECT_EQ(r.offset, static_cast<uint32_t>(key2At)) << "only key 2's header";
        ++headers;
      }
    }
    EXPECT_EQ(headers, 1);
  }
  {
    ReadLog log;
    ASSERT_EQ(b_.run(request(Op::kFindKey, 2, 0, "g")).value, added.value);
    EXPECT_GE(pagesOf(log, 2), 1) << "key 2's pages were dropped and are read again";
    EXPECT_EQ(log.count(fb->dataFile.handle), 0) << "nothing more to reload";
  }
  {
    ReadLog log;
    ASSERT_EQ(b_.run(request(Op::kFindKey, 1, 0, "first")).code, 0);
    ASSERT_EQ(b_.run(request(Op::kFindKey, 2, 0, "g")).code, 0);
    EXPECT_EQ(log.count(fb->indexFile.handle), 0);
    EXPECT_EQ(log.count(fb->dataFile.handle), 0);
    EXPECT_EQ(log.count(fb->dialogFile.handle), 2) << "one read of the own slot per call";
  }
}

TEST_F(ProtocolTest, TheRecordLockListKeepsEveryNodeButTheLastFull) {
  ASSERT_EQ(a_.run(request(Op::kOpen, 0, 0, "SHARED")).code, 0);
  for (int i = 1; i <= 9; ++i) addUnderLock(a_, i, ("r" + std::to_string(i)).c_str(), "r");
  for (int32_t ref = 1; ref <= 9; ++ref) ASSERT_EQ(a_.run(request(Op::kLockRecord, ref)).code, 0);
  const fileblock::RecLockNode* first = &a_.fileBlock()->netState->recLocks;
  ASSERT_NE(first->next, nullptr);
  ASSERT_NE(first->next->next, nullptr);
  EXPECT_EQ(first->used, 4);
  EXPECT_EQ(first->next->used, 4);
  EXPECT_EQ(first->next->next->used, 1);
  EXPECT_EQ(first->next->next->next, nullptr);
  ASSERT_EQ(a_.run(request(Op::kUnlockRecord, 1)).code, 0);
  EXPECT_EQ(first->refs[0], 9) << "the last entry moves into the freed place";
  EXPECT_EQ(first->next->next, nullptr) << "the emptied last node is freed";
  for (int32_t ref = 2; ref <= 9; ++ref)
    EXPECT_EQ(a_.run(request(Op::kRecordIsLocked, ref)).value, 1);
  EXPECT_EQ(a_.run(request(Op::kRecordIsLocked, 1)).value, 0);
  ASSERT_EQ(a_.run(request(Op::kUnlockAllRecords)).code, 0);
  EXPECT_EQ(first->used, 0);
  EXPECT_EQ(first->next, nullptr);
  // Every region was given back: B takes them all.
  ASSERT_EQ(b_.run(request(Op::kOpen, 0, 0, "SHARED")).code, 0);
  for (int32_t ref = 1; ref <= 9; ++ref) EXPECT_EQ(b_.run(request(Op::kLockRecord, ref)).code, 0);
}

TEST_F(ProtocolTest, LockingAllOpenFileBlocksTakesAllOrNone) {
  FileBlock* shared = nullptr;
  FileBlock* other = nullptr;
  ProcessData* pd = a_.pd();
  ASSERT_EQ(KWOPENFILEBLOCK(pd, &shared, "SHARED", 0, 0, 0, 1), 0);
  ASSERT_EQ(KWOPENFILEBLOCK(pd, &other, "OTHER", 0, 0, 0, 1), 0);
  ASSERT_EQ(b_.run(request(Op::kOpen, 0, 0, "OTHER")).code, 0);
  ASSERT_EQ(b_.run(request(Op::kReadLock)).code, 0);
  EXPECT_EQ(KWLOCKALLOPENFILEBLOCKS(pd), KW_ERR_FILEBLOCK_LOCK);
  uint8_t locked = 1;
  EXPECT_EQ(KWFILEBLOCKISLOCKED(pd, shared, &locked), 0);
  EXPECT_EQ(locked, 0) << "the first one was unlocked again";
  EXPECT_EQ(KWREADLOCKALLOPENFILEBLOCKS(pd), 0) << "readers do not exclude readers";
  EXPECT_EQ(KWFILEBLOCKISREADLOCKED(pd, other, &locked), 0);
  EXPECT_EQ(locked, 1);
  EXPECT_EQ(KWUNLOCKALLOPENFILEBLOCKS(pd), 0);
  ASSERT_EQ(b_.run(request(Op::kUnlock)).code, 0);
  EXPECT_EQ(KWLOCKALLOPENFILEBLOCKS(pd), 0);
  EXPECT_EQ(KWFILEBLOCKISLOCKED(pd, other, &locked), 0);
  EXPECT_EQ(locked, 1);
  EXPECT_EQ(b_.run(request(Op::kReadLock)).code, KW_ERR_FILEBLOCK_READ_LOCK);
  EXPECT_EQ(KWUNLOCKALLOPENFILEBLOCKS(pd), 0);
  // A failed unlock is reported, the others still happen.
  ASSERT_EQ(KWLOCKALLOPENFILEBLOCKS(pd), 0);
  traceLocksOf(pd);
  gFailUnlockAt = 1;
  EXPECT_EQ(KWUNLOCKALLOPENFILEBLOCKS(pd), KW_ERR_FILEBLOCK_UNLOCK);
  EXPECT_EQ(KWFILEBLOCKISLOCKED(pd, shared, &locked), 0);
  EXPECT_EQ(locked, 1) << "the one whose release failed stays locked";
  EXPECT_EQ(KWFILEBLOCKISLOCKED(pd, other, &locked), 0);
  EXPECT_EQ(locked, 0);
  EXPECT_EQ(KWUNLOCKFILEBLOCK(pd, shared), 0);
  EXPECT_EQ(KWCLOSEFILEBLOCK(pd, &shared), 0);
  EXPECT_EQ(KWCLOSEFILEBLOCK(pd, &other), 0);
}

// Each release of the protocol that fails is reported with its own code;
// what could not be released stays held (a failing unlock here releases
// nothing), and close stops before it gives up a lock it could not release.
TEST_F(ProtocolTest, FailedReleasesAreReported) {
  ASSERT_EQ(a_.run(request(Op::kOpen, 0, 0, "SHARED")).code, 0);
  const int32_t ref = addUnderLock(a_, 1, "one", "1");
  ProcessData* pd = a_.pd();
  FileBlock* fb = a_.fileBlock();
  traceLocksOf(pd);
  uint8_t flag = 0;
  auto failNextUnlock = [] { gFailUnlockAt = gUnlocks + 1; };

  ASSERT_EQ(a_.run(request(Op::kLock)).code, 0);
  failNextUnlock();
  EXPECT_EQ(a_.run(request(Op::kUnlock)).code, KW_ERR_FILEBLOCK_UNLOCK);
  EXPECT_EQ(KWFILEBLOCKISLOCKED(pd, fb, &flag), 0);
  EXPECT_EQ(flag, 1) << "still locked";
  EXPECT_EQ(a_.run(request(Op::kUnlock)).code, 0);

  ASSERT_EQ(a_.run(request(Op::kLockRecord, ref)).code, 0);
  failNextUnlock();
  EXPECT_EQ(a_.run(request(Op::kUnlockRecord, ref)).code, KW_ERR_RECORD_UNLOCK);
  EXPECT_EQ(a_.run(request(Op::kRecordIsLocked, ref)).value, 0) << "no longer in the list";

  // Close: a record lock that cannot be released stops it (10323), so does
  // a fileblock lock (10322); the fileblock stays open and a second close
  // goes through.
  ASSERT_EQ(a_.run(request(Op::kLockRecord, ref + 1)).code, 0);
  failNextUnlock();
  EXPECT_EQ(a_.run(request(Op::kClose)).code, KW_ERR_CLOSE_RECORD_LOCKS);
  ASSERT_EQ(a_.run(request(Op::kLock)).code, 0);
  failNextUnlock();
  EXPECT_EQ(a_.run(request(Op::kClose)).code, KW_ERR_CLOSE_FILEBLOCK_LOCK);
  EXPECT_EQ(KWFILEBLOCKISOPEN(pd, fb, &flag), 0);
  EXPECT_EQ(flag, 1);
  // The workstation number that cannot be given back: 10160, and the
  // fileblock is released all the same.
  gFailUnlockAt = gUnlocks + 2;  // the fileblock lock goes now, the number after it not
  EXPECT_EQ(a_.run(request(Op::kClose)).code, KW_ERR_NOT_CLOSED_CLEANLY);
  EXPECT_EQ(KWFILEBLOCKISOPEN(pd, fb, &flag), 0);
  EXPECT_EQ(flag, 0);
}

// The own slot taken for one call that cannot be given back: 10341.
TEST_F(ProtocolTest, AFailedReleaseAtTheEndOfACallIsReported) {
  ASSERT_EQ(a_.run(request(Op::kOpen, 0, 0, "SHARED")).code, 0);
  addUnderLock(a_, 1, "one", "1");
  traceLocksOf(a_.pd());
  gFailUnlockAt = 1;
  EXPECT_EQ(a_.run(request(Op::kFindKey, 1, 0, "missing")).code, KW_ERR_FILEBLOCK_UNLOCK_SLOT)
      << "also after a body that failed with another code";
}

TEST_F(ProtocolTest, EveryFailedAllocationOfASharedOpenLeavesNothingBehind) {
  ProcessData* pd = KWMAKEPROCESSDATA(nullptr, countingAlloc, countingFree);
  ASSERT_NE(pd, nullptr);
  ASSERT_EQ(KWINITISAM(pd, KW_NET_SHARE, 16, 0, nullptr), 0);
  ASSERT_EQ(b_.run(request(Op::kOpen, 0, 0, "SHARED")).code, 0);
  const std::vector<uint8_t> dialogBefore = readFile("SHARED.DIA");
  int32_t code = 0;
  FileBlock* fb = nullptr;
  long before = 0;
  forEachFault(
      [&](int n) {
        AllocationCounter::reset();
        AllocationCounter::failAt(n);
        before = AllocationCounter::outstanding();
      },
      [&] {
        code = KWOPENFILEBLOCK(pd, &fb, "SHARED", 0, 0, 0, 1);
        return AllocationCounter::refusedAny();
      },
      [&](int, bool injected) {
        if (!injected) {
          EXPECT_EQ(code, 0);
          // Nine record locks need two nodes of their own.
          AllocationCounter::reset();
          for (int32_t ref = 1; ref <= 9; ++ref) EXPECT_EQ(KWLOCKREC(pd, fb, ref), 0);
          EXPECT_EQ(KWUNLOCKALLRECS(pd, fb), 0);
          EXPECT_EQ(KWCLOSEFILEBLOCK(pd, &fb), 0);
          return;
        }
        EXPECT_TRUE(code == KW_ERR_NO_MEMORY_OPEN || code == KW_ERR_NO_MEMORY_KEY_DESCRIPTORS ||
                    code == KW_ERR_NO_MEMORY_NET)
            << code;
        EXPECT_EQ(fb, nullptr);
        EXPECT_EQ(AllocationCounter::outstanding(), before) << "the open leaked";
        EXPECT_EQ(+pd->openList, nullptr);
        EXPECT_EQ(readFile("SHARED.DIA"), dialogBefore);
        EXPECT_EQ(b_.run(request(Op::kLock)).code, 0) << "no region stayed locked";
        EXPECT_EQ(b_.run(request(Op::kUnlock)).code, 0);
      });
  // A record-lock node that cannot be had: 10337, the record is not held.
  ASSERT_EQ(KWOPENFILEBLOCK(pd, &fb, "SHARED", 0, 0, 0, 1), 0);
  for (int32_t ref = 1; ref <= 4; ++ref) ASSERT_EQ(KWLOCKREC(pd, fb, ref), 0);
  AllocationCounter::reset();
  AllocationCounter::failAt(1);
  EXPECT_EQ(KWLOCKREC(pd, fb, 5), KW_ERR_RECORD_LOCK_MEMORY);
  uint8_t held = 1;
  EXPECT_EQ(KWRECISLOCKED(pd, fb, 5, &held), 0);
  EXPECT_EQ(held, 0);
  EXPECT_EQ(b_.run(request(Op::kLockRecord, 5)).code, 0);
  EXPECT_EQ(KWCLOSEFILEBLOCK(pd, &fb), 0);
  KWEXITISAM(pd);
  KWFREEPROCESSDATA(&pd);
  EXPECT_EQ(AllocationCounter::outstanding(), 0);
}

// A dialog file that is damaged while the workstations have the fileblock
// open: the next call that synchronises tries to roll it back and reports
// why it cannot; nothing crashes and no slot stays locked.
TEST_F(ProtocolTest, ADamagedDialogFileGetsAClearCode) {
  ASSERT_EQ(a_.run(request(Op::kOpen, 0, 0, "SHARED")).code, 0);
  ASSERT_EQ(b_.run(request(Op::kOpen, 0, 0, "SHARED")).code, 0);
  addUnderLock(a_, 1, "one", "1");
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    int32_t code;  // of the next synchronising call
  };
  const Case cases[] = {
      {"cut to the placeholder (an empty journal)", {0}, 0},
      {"a header record cut short (the end of a journal)", {0, 0xE8, 0x03, 0x00}, 0},
      {"garbage codes", {0, 0x34, 0x12, 0x99, 0x99, 0x01}, KW_ERR_REPAIR_FAILED},
      {"a page record of a key that does not exist",
       {0, 0x01, 0x00, 0x09, 0x00, 0, 0},
       KW_ERR_REPAIR_FAILED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    writeFile("SHARED.DIA", c.bytes);
    EXPECT_EQ(b_.run(request(Op::kFindKey, 1, 0, "one")).code, c.code);
    // No slot stays locked: A meets the same file, not B's locks.
    EXPECT_EQ(a_.run(request(Op::kLock)).code, c.code == 0 ? 0 : c.code);
    if (c.code == 0) {
      EXPECT_EQ(a_.run(request(Op::kUnlock)).code, 0);
      EXPECT_EQ(readFile("SHARED.DIA").size(), 3u + 51u) << "laid out again";
    }
  }
}

TEST_F(ProtocolTest, TheSharingStateIsReadWithoutJoining) {
  ASSERT_EQ(a_.run(request(Op::kOpen, 0, 0, "SHARED")).code, 0);
  ASSERT_EQ(b_.run(request(Op::kOpen, 0, 0, "SHARED")).code, 0);
  const int32_t ref = addUnderLock(a_, 1, "one", "1");
  ASSERT_EQ(a_.run(request(Op::kLockRecord, ref)).code, 0);
  ASSERT_EQ(b_.run(request(Op::kReadLock)).code, 0);
  ProcessData* pd = KWMAKEPROCESSDATA(nullptr, nullptr, nullptr);
  ASSERT_EQ(KWINITISAM(pd, KW_NET_SHARE, 16, 0, nullptr), 0);
  KWXSharingState state{};
  KWXWorkstation list[8] = {};
  int32_t records[8] = {};
  ASSERT_EQ(KWXSHARINGSTATE(pd, "SHARED", &state, list, 8, records, 8), 0);
  EXPECT_EQ(state.slotAreaValid, 1);
  EXPECT_EQ(state.workstationSlots, 50);
  EXPECT_EQ(state.workstationsInUse, 2);
  EXPECT_EQ(state.slotsHeld, 1);
  EXPECT_EQ(state.fileBlockLocked, 0);
  EXPECT_EQ(state.recordsLocked, 1);
  EXPECT_EQ(records[0], ref);
  const int16_t wa = workstationOf(a_), wb = workstationOf(b_);
  for (int i = 0; i < 2; ++i) {
    EXPECT_TRUE(list[i].number == wa || list[i].number == wb);
    EXPECT_EQ(list[i].slotHeld, list[i].number == wb ? 1 : 0);
  }
  EXPECT_LT(list[0].number, list[1].number);
  ASSERT_EQ(b_.run(request(Op::kUnlock)).code, 0);
  ASSERT_EQ(a_.run(request(Op::kLock)).code, 0);
  ASSERT_EQ(KWXSHARINGSTATE(pd, "SHARED", &state, nullptr, 0, nullptr, 0), 0);
  EXPECT_EQ(state.fileBlockLocked, 1);
  EXPECT_EQ(state.slotsHeld, 0);
  // The look took no lock: the holder unlocks and B locks at once.
  ASSERT_EQ(a_.run(request(Op::kUnlock)).code, 0);
  EXPECT_EQ(b_.run(request(Op::kLock)).code, 0);
  KWEXITISAM(pd);
  KWFREEPROCESSDATA(&pd);
}

// The query variants leave the previous call's error state alone.
TEST_F(ProtocolTest, QueryVariantsKeepTheErrorState) {
  ASSERT_EQ(a_.run(request(Op::kOpen, 0, 0, "SHARED")).code, 0);
  ProcessData* pd = a_.pd();
  FileBlock* fb = a_.fileBlock();
  EXPECT_EQ(KWADDREC(pd, fb, nullptr, nullptr), KW_ERR_NEEDS_FILEBLOCK_LOCK);
  uint8_t flag = 7;
  EXPECT_EQ(KWPEEKFILEBLOCKISLOCKED(pd, fb, &flag), 0);
  EXPECT_EQ(KWPEEKFILEBLOCKISREADLOCKED(pd, fb, &flag), 0);
  EXPECT_EQ(KWPEEKISNETFILEBLOCK(pd, fb, &flag), 0);
  EXPECT_EQ(flag, 1);
  EXPECT_EQ(KWPEEKRECISLOCKED(pd, fb, 1, &flag), 0);
  EXPECT_EQ(KWPEEKARECISLOCKED(pd, fb, &flag), 0);
  EXPECT_EQ(flag, 0);
  EXPECT_EQ(+pd->errorCode, KW_ERR_NEEDS_FILEBLOCK_LOCK);
  EXPECT_EQ(KWPEEKFILEBLOCKISLOCKED(pd, nullptr, &flag), KW_ERR_NO_FILEBLOCK);
  EXPECT_EQ(flag, 0);
}

// The emulated NetWare driver (network mode 1) carries the same protocol.
TEST_F(ProtocolTest, TheNetWareDriverExcludesAsWell) {
  Station::netMode = KW_NET_NETWARE;
  Station c, d;
  Station::netMode = KW_NET_SHARE;
  ASSERT_EQ(c.run(request(Op::kOpen, 0, 0, "OTHER")).code, 0);
  ASSERT_EQ(d.run(request(Op::kOpen, 0, 0, "OTHER")).code, 0);
  const int32_t ref = addUnderLock(c, 3, "three", "3");
  ASSERT_EQ(c.run(request(Op::kLock)).code, 0);
  EXPECT_EQ(d.run(request(Op::kLock)).code, KW_ERR_FILEBLOCK_LOCK);
  EXPECT_EQ(d.run(request(Op::kGetRecord, ref)).code, KW_ERR_LOCKED_AT_ENTRY);
  ASSERT_EQ(c.run(request(Op::kUnlock)).code, 0);
  EXPECT_EQ(d.run(request(Op::kGetRecord, ref)).value, 3);
  EXPECT_NE(workstationOf(c), workstationOf(d));
}

// A workstation joins between another's making of the dialog file and its
// taking of the open mutex, and lays the file out: the maker must find the
// file as it is now, not as it made it.
class JoinInBetween final : public platform::PlatformWrapper {
 public:
  explicit JoinInBetween(std::function<void()> join)
      : PlatformWrapper(platform::posix()), join_(std::move(join)) {
    previous_ = platform::install(this);
  }
  ~JoinInBetween() override { platform::install(previous_); }
  uint16_t create(const char* path, platform::Handle* handle) override {
    const uint16_t code = base().create(path, handle);
    if (code == 0 && std::string(path).find(".DIA") != std::string::npos) made_ = *handle;
    return code;
  }
  uint16_t close(platform::Handle handle) override {
    const uint16_t code = base().close(handle);
    if (handle == made_) {
      made_ = -1;
      join_();
    }
    return code;
  }

 private:
  std::function<void()> join_;
  platform::Handle made_ = -1;
  platform::Platform* previous_ = nullptr;
};

TEST_F(ProtocolTest, AnOpenThatMadeTheDialogFileFindsItLaidOutByAnother) {
  int32_t joined = -1;
  {
    JoinInBetween between([&] { joined = b_.run(request(Op::kOpen, 0, 0, "SHARED")).code; });
    EXPECT_EQ(a_.run(request(Op::kOpen, 0, 0, "SHARED")).code, 0);
  }
  EXPECT_EQ(joined, 0);
  EXPECT_NE(workstationOf(a_), workstationOf(b_));
  addUnderLock(b_, 1, "one", "1");
  EXPECT_EQ(a_.run(request(Op::kFindKey, 1, 0, "one")).code, 0);
}

// Save mode on a shared fileblock: without writeThrough nothing is made
// durable by the cycle (the network's server keeps what it was sent), with
// it every journal and every change is; the others see the change either
// way once the lock is given up.
TEST_F(ProtocolTest, SaveModeFlushesOnlyWithWriteThrough) {
  for (const bool writeThrough : {false, true}) {
    SCOPED_TRACE(writeThrough ? "writeThrough" : "no writeThrough");
    Station writer, reader;
    ASSERT_EQ(writer.run(request(Op::kOpen, kSaveMode, 0, "SHARED")).code, 0);
    ASSERT_EQ(reader.run(request(Op::kOpen, 0, 0, "SHARED")).code, 0);
    ASSERT_EQ(KWFORCENETBUFFERWRITETHROUGH(writer.pd(), writeThrough ? 1 : 0), 0);
    const int32_t before = reader.run(request(Op::kUsedRecords)).value;
    int commits = 0;
    {
      ScopedFaults faults;
      faults->onCommit = [&](const std::string&) { ++commits; };
      addUnderLock(writer, 1, writeThrough ? "durable" : "sent", "s");
    }
    if (writeThrough) {
      EXPECT_GT(commits, 0);
    } else {
      EXPECT_EQ(commits, 0);
    }
    EXPECT_EQ(reader.run(request(Op::kUsedRecords)).value, before + 1);
    EXPECT_EQ(readFile("SHARED.DIA").size(), 3u + 51u) << "the slot area is back after the cycle";
  }
}

// A flush under the fileblock lock writes and announces the changes and the
// clean writing mark; the next change writes the mark again.
TEST_F(ProtocolTest, AFlushUnderTheLockWritesTheChangesAndTheCleanMark) {
  ASSERT_EQ(a_.run(request(Op::kOpen, 0, 0, "SHARED")).code, 0);
  ASSERT_EQ(b_.run(request(Op::kOpen, 0, 0, "SHARED")).code, 0);
  ASSERT_EQ(a_.run(request(Op::kFlush)).code, 0) << "nothing to do without the lock";
  ASSERT_EQ(a_.run(request(Op::kLock)).code, 0);
  ASSERT_EQ(a_.run(request(Op::kAddRecord, 1, 0, "one")).code, 0);
  EXPECT_EQ(readFile("SHARED.DAT")[20], 1);
  ASSERT_EQ(a_.run(request(Op::kFlush)).code, 0);
  const std::vector<uint8_t> data = readFile("SHARED.DAT");
  EXPECT_EQ(data[20], 0);
  EXPECT_EQ(data[8], 1) << "lastNumber on the disk";
  ASSERT_EQ(a_.run(request(Op::kAddRecord, 2, 0, "two")).code, 0);
  EXPECT_EQ(readFile("SHARED.DAT")[20], 1);
  ASSERT_EQ(a_.run(request(Op::kUnlock)).code, 0);
  EXPECT_EQ(readFile("SHARED.DAT")[20], 0);
  EXPECT_EQ(b_.run(request(Op::kUsedRecords)).value, 2);
}

}  // namespace
}  // namespace tormeld::test
