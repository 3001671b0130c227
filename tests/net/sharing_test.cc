// Two or more workstations on one fileblock: between processes (each a
// forked child with its own ProcessData) and between two ProcessData
// records of one process, in the test's directory and, when
// scripts/netfs.sh has brought them up, through two mounts of one GlusterFS
// volume. Every case asserts codes and file contents; waits for locks are
// bounded by the workstations' small timeouts.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "net/workstation.h"
#include "support/test_dir.h"
#include "tormeld.h"

namespace tormeld::test {
namespace {

struct Setting {
  Kind kind;
  bool netfs;
};

std::string settingName(const testing::TestParamInfo<Setting>& info) {
  return std::string(info.param.kind == Kind::kProcesses ? "Processes" : "Records") +
         (info.param.netfs ? "OnGlusterFS" : "Here");
}

class SharingTest : public DirTest, public testing::WithParamInterface<Setting> {
 protected:
  void SetUp() override {
    if (GetParam().netfs) {
      if (netfsMount(1) == nullptr || netfsMount(2) == nullptr) {
        GTEST_SKIP() << "GlusterFS mounts not available: scripts/netfs.sh up did not run or "
                        "could not run here (TORMELD_NETFS_M1, TORMELD_NETFS_M2 unset)";
      }
      const std::string leaf = dir_.path().substr(dir_.path().rfind('/') + 1);
      ASSERT_EQ(::mkdir((std::string(netfsMount(1)) + "/" + leaf).c_str(), 0755), 0);
      firstDir_ = std::string(netfsMount(1)) + "/" + leaf + "/";
      secondDir_ = std::string(netfsMount(2)) + "/" + leaf + "/";
    }
    Station::maxWorkstations = 50;
  }
  void TearDown() override {
    stations_.clear();
    if (!firstDir_.empty()) {
      for (const char* ext : {"DAT", "IX", "DIA"}) {
        std::remove((firstDir_ + "SHARED." + ext).c_str());
      }
      ::rmdir(firstDir_.c_str());
    }
  }

  // Makes n workstations (before anything is opened here, so that no child
  // inherits an open description) and the fileblock.
  void start(int n = 2) {
    for (int i = 0; i < n; ++i) stations_.push_back(makeWorkstation(GetParam().kind));
    createFileBlock(name(0));
  }
  static void createFileBlock(const std::string& name) {
    ProcessData* pd = KWMAKEPROCESSDATA(nullptr, nullptr, nullptr);
    ASSERT_EQ(KWINITISAM(pd, KW_NET_NONE, 16, 0, nullptr), 0);
    const KeyDefinition keys[2] = {{kKeyLength1, 0}, {kKeyLength2, 1}};
    ASSERT_EQ(KWCREATEFILEBLOCK(pd, name.c_str(), kRecordSize, 2, keys), 0);
    KWEXITISAM(pd);
    KWFREEPROCESSDATA(&pd);
  }
  // Workstation i reaches the fileblock through the first mount when i is
  // even, through the second when odd.
  std::string name(int i) const { return (i % 2 == 0 ? firstDir_ : secondDir_) + "SHARED"; }
  std::string file(const char* ext) const { return firstDir_ + "SHARED." + ext; }
  Workstation& ws(int i) { return *stations_[static_cast<size_t>(i)]; }
  int32_t open(int i, int32_t flags = 0) {
    return ws(i).code(Op::kOpen, flags, 0, name(i).c_str());
  }
  // Adds a record with keys under the fileblock lock; returns its RecRef.
  int32_t addUnderLock(int i, int32_t value, const char* key1, const char* key2) {
    EXPECT_EQ(ws(i).code(Op::kLock), 0);
    const Reply added = ws(i).run(request(Op::kAddRecord, value, 0, key1));
    EXPECT_EQ(added.code, 0);
    EXPECT_EQ(ws(i).code(Op::kAddKey, 1, added.value, key1), 0);
    EXPECT_EQ(ws(i).code(Op::kAddKey, 2, added.value, key2), 0);
    EXPECT_EQ(ws(i).code(Op::kUnlock), 0);
    return added.value;
  }

  std::string firstDir_, secondDir_;
  std::vector<std::unique_ptr<Workstation>> stations_;
};

TEST_P(SharingTest, WritersExcludeEachOther) {
  start();
  ASSERT_EQ(open(0), 0);
  ASSERT_EQ(open(1), 0);
  ASSERT_EQ(ws(0).code(Op::kLock), 0);
  EXPECT_EQ(ws(1).code(Op::kLock), KW_ERR_FILEBLOCK_LOCK);
  EXPECT_EQ(ws(1).code(Op::kAddRecord, 1, 0, "refused"), KW_ERR_NEEDS_FILEBLOCK_LOCK);
  EXPECT_EQ(ws(0).code(Op::kAddRecord, 1, 0, "first"), 0);
  EXPECT_EQ(ws(0).code(Op::kUnlock), 0);
  ASSERT_EQ(ws(1).code(Op::kLock), 0);
  EXPECT_EQ(ws(0).code(Op::kLock), KW_ERR_FILEBLOCK_LOCK);
  EXPECT_EQ(ws(1).code(Op::kAddRecord, 2, 0, "second"), 0);
  EXPECT_EQ(ws(1).code(Op::kUnlock), 0);
  const Reply used = ws(0).run(request(Op::kUsedRecords));
  EXPECT_EQ(used.code, 0);
  EXPECT_EQ(used.value, 2) << "each sees the other's record";
  EXPECT_EQ(ws(0).code(Op::kClose), 0);
  EXPECT_EQ(ws(1).code(Op::kClose), 0);
}

TEST_P(SharingTest, ReadersWaitForTheWriterAndGiveUp) {
  start();
  ASSERT_EQ(open(0), 0);
  ASSERT_EQ(open(1), 0);
  const int32_t ref = addUnderLock(0, 7, "alpha", "a");
  ASSERT_EQ(ws(0).code(Op::kLock), 0);
  // Reading calls take the own slot, which the writer's slot area covers.
  EXPECT_EQ(ws(1).code(Op::kGetRecord, ref), KW_ERR_LOCKED_AT_ENTRY);
  EXPECT_EQ(ws(1).code(Op::kFindKey, 1, 0, "alpha"), KW_ERR_LOCKED_AT_ENTRY);
  EXPECT_EQ(ws(1).code(Op::kUsedRecords), KW_ERR_LOCKED_AT_ENTRY);
  EXPECT_EQ(ws(1).code(Op::kReadLock), KW_ERR_FILEBLOCK_READ_LOCK);
  ASSERT_EQ(ws(0).code(Op::kUnlock), 0);
  const Reply got = ws(1).run(request(Op::kGetRecord, ref));
  EXPECT_EQ(got.code, 0);
  EXPECT_EQ(got.value, 7);
  // A read lock keeps the writer out until it is released.
  ASSERT_EQ(ws(1).code(Op::kReadLock), 0);
  EXPECT_EQ(ws(0).code(Op::kLock), KW_ERR_FILEBLOCK_LOCK);
  EXPECT_EQ(ws(0).code(Op::kGetRecord, ref), 0) << "readers do not exclude readers";
  EXPECT_EQ(ws(1).code(Op::kUnlock), 0);
  EXPECT_EQ(ws(0).code(Op::kLock), 0);
  EXPECT_EQ(ws(0).code(Op::kUnlock), 0);
}

TEST_P(SharingTest, WorkstationNumbersAreDistinctUntilAllAreTaken) {
  Station::maxWorkstations = 3;
  start(4);
  std::vector<int32_t> ids;
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(open(i), 0);
    const Reply id = ws(i).run(request(Op::kWorkstationId));
    ASSERT_EQ(id.code, 0);
    EXPECT_GE(id.value, 1);
    EXPECT_LE(id.value, 3);
    for (int32_t other : ids) EXPECT_NE(other, id.value);
    ids.push_back(id.value);
  }
  EXPECT_EQ(open(3), KW_ERR_TOO_MANY_WORKSTATIONS);
  ASSERT_EQ(ws(1).code(Op::kClose), 0);
  EXPECT_EQ(open(3), 0) << "a number given back at close is free again";
  EXPECT_EQ(ws(3).run(request(Op::kWorkstationId)).value, ids[1]);
}

TEST_P(SharingTest, ADialogFileToRepairNeedsExclusiveUse) {
  start();
  ASSERT_EQ(open(0), 0);
  ASSERT_EQ(ws(0).code(Op::kClose), 0);
  struct Case {
    const char* what;
    std::vector<uint8_t> dialog;
  };
  const Case cases[] = {
      {"new (1 byte)", {0}},
      {"without marker", {0, 0xE8, 0x03, 0, 0, 0}},
      {"one slot only", {0, 0xD0, 0x07, 0xFF}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(open(0), 0);
    const std::vector<uint8_t> kept = readFile(file("DIA"));
    writeFile(file("DIA"), c.dialog);
    EXPECT_EQ(open(1), KW_ERR_REPAIR_NOT_EXCLUSIVE);
    writeFile(file("DIA"), kept);
    EXPECT_EQ(open(1), 0);
    EXPECT_EQ(ws(1).code(Op::kClose), 0);
    EXPECT_EQ(ws(0).code(Op::kClose), 0);
  }
  // Alone, an open lays a new file out (or rolls a damaged one back).
  writeFile(file("DIA"), {0});
  ASSERT_EQ(open(1), 0);
  const std::vector<uint8_t> laidOut = readFile(file("DIA"));
  ASSERT_EQ(laidOut.size(), 3u + 51u);
  EXPECT_EQ(laidOut[1], 0xD0);
  EXPECT_EQ(laidOut[2], 0x07);
  EXPECT_EQ(ws(1).code(Op::kClose), 0);
}

TEST_P(SharingTest, RecordLocks) {
  start();
  ASSERT_EQ(open(0), 0);
  ASSERT_EQ(open(1), 0);
  const int32_t ref = addUnderLock(0, 11, "locked", "l");
  const int32_t other = addUnderLock(0, 12, "free", "f");
  ASSERT_EQ(ws(0).code(Op::kLockRecord, ref), 0);
  EXPECT_EQ(ws(0).code(Op::kLockRecord, ref), 0) << "a second lock of a held record does nothing";
  EXPECT_EQ(ws(0).run(request(Op::kRecordIsLocked, ref)).value, 1);
  EXPECT_EQ(ws(1).run(request(Op::kRecordIsLocked, ref)).value, 0) << "the list is per workstation";
  EXPECT_EQ(ws(1).code(Op::kLockRecord, ref), KW_ERR_RECORD_LOCK);
  EXPECT_EQ(ws(1).code(Op::kLockRecord, other), 0);
  // The locked record's first bytes cannot be read elsewhere; read-only
  // reading delivers the rest and says so.
  EXPECT_EQ(ws(1).code(Op::kGetRecord, ref), KW_ERR_LOCKED_AT_EXIT);
  const Reply readOnly = ws(1).run(request(Op::kGetReadOnly, ref));
  EXPECT_EQ(readOnly.code, KW_ERR_RECORD_LOCKED);
  EXPECT_EQ(readOnly.value, 11);
  EXPECT_STREQ(readOnly.text, "locked");
  // The holder rewrites it without the fileblock lock.
  EXPECT_EQ(ws(0).run(request(Op::kPutLocked, ref, 21, "rewritten")).code, 0);
  EXPECT_EQ(ws(0).code(Op::kPutRecord, ref, 22, "no lock"), KW_ERR_NEEDS_FILEBLOCK_LOCK);
  EXPECT_EQ(ws(0).code(Op::kUnlockRecord, ref), 0);
  EXPECT_EQ(ws(0).code(Op::kUnlockRecord, ref), 0) << "unlocking a record not held does nothing";
  const Reply after = ws(1).run(request(Op::kGetRecord, ref));
  EXPECT_EQ(after.code, 0);
  EXPECT_EQ(after.value, 21);
  EXPECT_EQ(ws(1).code(Op::kUnlockAllRecords), 0);
  EXPECT_EQ(ws(0).code(Op::kLockRecord, other), 0);
  // Record 0 is the header: no workstation may hold it.
  EXPECT_EQ(ws(0).code(Op::kLockRecord, 0), KW_ERR_RECORD_ZERO);
  EXPECT_EQ(ws(0).code(Op::kLockRecord, -3), KW_ERR_RECORD_OUT_OF_RANGE);
}

TEST_P(SharingTest, LockOnReadLocksTheRecordForTheRead) {
  start();
  ASSERT_EQ(open(0), 0);
  ASSERT_EQ(open(1), 0);
  const int32_t ref = addUnderLock(0, 5, "five", "5");
  ASSERT_EQ(ws(1).code(Op::kSetLockOnRead, 1), 0);
  EXPECT_EQ(ws(1).code(Op::kGetRecord, ref), 0);
  EXPECT_EQ(ws(0).code(Op::kLockRecord, ref), 0) << "the read's lock was given back";
  EXPECT_EQ(ws(1).code(Op::kGetRecord, ref), KW_ERR_LOCKED_AT_EXIT);
  EXPECT_EQ(ws(1).run(request(Op::kGetReadOnly, ref)).code, KW_ERR_RECORD_LOCKED);
  EXPECT_EQ(ws(0).code(Op::kUnlockRecord, ref), 0);
  EXPECT_EQ(ws(1).code(Op::kLockRecord, ref), 0);
  EXPECT_EQ(ws(1).code(Op::kGetRecord, ref), 0) << "a record this workstation holds";
}

TEST_P(SharingTest, ChangesOfOneKeyAreSeenByTheOthers) {
  start();
  ASSERT_EQ(open(0), 0);
  ASSERT_EQ(open(1), 0);
  const int32_t first = addUnderLock(0, 1, "one", "x");
  EXPECT_EQ(ws(1).run(request(Op::kFindKey, 1, 0, "one")).value, first);
  EXPECT_EQ(ws(1).run(request(Op::kChangedKey, 1)).value, 0);
  // A changes key 2 only (the record and its entry under key 2).
  ASSERT_EQ(ws(0).code(Op::kLock), 0);
  const Reply added = ws(0).run(request(Op::kAddRecord, 2, 0, "two"));
  ASSERT_EQ(ws(0).code(Op::kAddKey, 2, added.value, "y"), 0);
  ASSERT_EQ(ws(0).code(Op::kUnlock), 0);
  EXPECT_EQ(ws(1).run(request(Op::kChangedKey, 2)).value, 1);
  EXPECT_EQ(ws(1).run(request(Op::kChangedKey, 1)).value, 0);
  EXPECT_EQ(ws(1).run(request(Op::kFindKey, 2, 0, "y")).value, added.value);
  EXPECT_EQ(ws(1).run(request(Op::kChangedKey, 2)).value, 0) << "applied and cleared";
  EXPECT_EQ(ws(1).run(request(Op::kUsedRecords)).value, 2);
}

TEST_P(SharingTest, TransactionAbortDropsEverything) {
  start();
  ASSERT_EQ(open(0), 0);
  ASSERT_EQ(open(1), 0);
  const int32_t ref = addUnderLock(0, 1, "kept", "k");
  ASSERT_EQ(ws(0).code(Op::kLockRecord, ref), 0);
  ASSERT_EQ(ws(0).code(Op::kLock), 0);
  ASSERT_EQ(ws(0).code(Op::kAddRecord, 2, 0, "aborted"), 0);
  std::vector<uint8_t> data = readFile(file("DAT"));
  EXPECT_EQ(data[20], 1) << "the writing mark is on the disk while the change is under way";
  ASSERT_EQ(ws(0).code(Op::kAbort), 0);
  // Nothing was announced, every lock is gone.
  EXPECT_EQ(ws(1).code(Op::kLock), 0);
  EXPECT_EQ(ws(1).code(Op::kLockRecord, ref), 0);
  EXPECT_EQ(ws(1).run(request(Op::kUsedRecords)).value, 1);
  EXPECT_EQ(ws(1).code(Op::kUnlock), 0);
  // The aborted change is forgotten: the next call reloads the headers.
  EXPECT_EQ(ws(0).run(request(Op::kUsedRecords)).value, 1);
  // The writing mark is written again at the next change and cleared when
  // it is announced.
  ASSERT_EQ(ws(0).code(Op::kLock), 0);
  data = readFile(file("DAT"));
  data[20] = 0;
  writeFile(file("DAT"), data);
  ASSERT_EQ(ws(0).code(Op::kAddRecord, 3, 0, "again"), 0);
  EXPECT_EQ(readFile(file("DAT"))[20], 1);
  ASSERT_EQ(ws(0).code(Op::kUnlock), 0);
  EXPECT_EQ(readFile(file("DAT"))[20], 0);
  EXPECT_EQ(ws(1).run(request(Op::kUsedRecords)).value, 2);
}

TEST_P(SharingTest, CloseReleasesEverything) {
  start();
  ASSERT_EQ(open(0), 0);
  ASSERT_EQ(open(1), 0);
  const int32_t ref = addUnderLock(0, 1, "held", "h");
  ASSERT_EQ(ws(0).code(Op::kLockRecord, ref), 0);
  ASSERT_EQ(ws(0).code(Op::kLock), 0);
  ASSERT_EQ(ws(0).code(Op::kAddRecord, 2, 0, "closing"), 0);
  ASSERT_EQ(ws(0).code(Op::kClose), 0);
  EXPECT_EQ(ws(1).code(Op::kLockRecord, ref), 0);
  EXPECT_EQ(ws(1).code(Op::kLock), 0);
  EXPECT_EQ(ws(1).run(request(Op::kUsedRecords)).value, 2) << "close announced the change";
  EXPECT_EQ(ws(1).code(Op::kUnlock), 0);
  EXPECT_EQ(ws(1).code(Op::kClose), 0);
  // Nobody holds a number any more: a dialog file to lay out is accepted.
  writeFile(file("DIA"), {0});
  EXPECT_EQ(open(0), 0);
}

TEST_P(SharingTest, AnOpenWaitsWhileASaveModeWriterHoldsTheLock) {
  start(3);
  ASSERT_EQ(open(0, kSaveMode), 0);
  ASSERT_EQ(ws(0).code(Op::kLock), 0);
  ASSERT_EQ(ws(0).code(Op::kAddRecord, 1, 0, "saved"), 0);
  // The writer's slot area covers the open mutex.
  EXPECT_EQ(open(1), KW_ERR_LOCKED_AT_OPEN);
  ASSERT_EQ(ws(0).code(Op::kUnlock), 0);
  ASSERT_EQ(open(1), 0);
  EXPECT_EQ(ws(1).run(request(Op::kUsedRecords)).value, 1);
}

TEST_P(SharingTest, AWriterKilledInSaveModeIsRolledBackByTheNextSynchronisation) {
  if (GetParam().kind != Kind::kProcesses) GTEST_SKIP() << "a crash ends the process";
  start();
  ASSERT_EQ(open(0, kSaveMode), 0);
  ASSERT_EQ(open(1, kSaveMode), 0);
  const int32_t ref = addUnderLock(0, 1, "before", "b");
  ASSERT_EQ(ws(0).code(Op::kLock), 0);
  // The second write of the key insertion: the journal is written, the
  // pages are not all.
  ASSERT_EQ(ws(0).code(Op::kArmCrash, 2), 0);
  const Reply crashed = ws(0).run(request(Op::kAddKey, 1, ref, "after"));
  EXPECT_EQ(crashed.code, -1) << "the writer died";
  ws(0).kill();
  EXPECT_GT(readFile(file("DIA")).size(), 1u);
  // B's next call finds the journal instead of the slot area and replays it.
  const Reply found = ws(1).run(request(Op::kFindKey, 1, 0, "after"));
  EXPECT_EQ(found.code, KW_ERR_KEY_NOT_FOUND);
  EXPECT_EQ(ws(1).run(request(Op::kFindKey, 1, 0, "before")).value, ref);
  ASSERT_EQ(ws(1).code(Op::kClose), 0);
  ProcessData* pd = KWMAKEPROCESSDATA(nullptr, nullptr, nullptr);
  ASSERT_EQ(KWINITISAM(pd, KW_NET_NONE, 16, 0, nullptr), 0);
  char report[512] = {};
  EXPECT_EQ(KWXCHECKFILEBLOCK(pd, name(0).c_str(), report, sizeof report), 0) << report;
  KWEXITISAM(pd);
  KWFREEPROCESSDATA(&pd);
}

// Workstations that open a fileblock without a dialog file all at once:
// one makes the file and lays it out, every other one joins.
TEST_P(SharingTest, FirstOpensAtOnceAllJoin) {
  if (GetParam().kind != Kind::kProcesses) GTEST_SKIP() << "needs workstations that run at once";
  start(6);
  std::remove(file("DIA").c_str());
  // Six opens one after another behind the open mutex take longer than the
  // small timeouts of the other cases on a network file system.
  for (int i = 0; i < 6; ++i) ASSERT_EQ(ws(i).code(Op::kSetTimeouts, 1000, 8), 0);
  for (int i = 0; i < 6; ++i) ws(i).start(request(Op::kOpen, 0, 0, name(i).c_str()));
  std::vector<int32_t> ids;
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(ws(i).finish().code, 0) << "workstation " << i;
    ids.push_back(ws(i).run(request(Op::kWorkstationId)).value);
  }
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(std::unique(ids.begin(), ids.end()), ids.end()) << "distinct numbers";
  EXPECT_EQ(ids.front() >= 1, true);
  addUnderLock(0, 1, "one", "1");
  EXPECT_EQ(ws(5).run(request(Op::kFindKey, 1, 0, "one")).code, 0);
}

// ---- Atomic groups on a shared fileblock -----------------------------------

// Adds an item (a record and its two keys) without taking the lock; returns
// its RecRef.
int32_t addItem(Workstation& w, int32_t value, const char* key1, const char* key2) {
  const Reply added = w.run(request(Op::kAddRecord, value, 0, key1));
  EXPECT_EQ(added.code, 0);
  EXPECT_EQ(w.code(Op::kAddKey, 1, added.value, key1), 0);
  EXPECT_EQ(w.code(Op::kAddKey, 2, added.value, key2), 0);
  return added.value;
}

TEST_P(SharingTest, AGroupHoldsTheFileBlockLockForItsWholeLength) {
  start();
  ASSERT_EQ(open(0, kSaveMode), 0);
  ASSERT_EQ(open(1, kSaveMode), 0);
  EXPECT_EQ(ws(0).code(Op::kBeginGroup), KW_ERR_NEEDS_FILEBLOCK_LOCK);
  ASSERT_EQ(ws(0).code(Op::kLock), 0);
  ASSERT_EQ(ws(0).code(Op::kBeginGroup), 0);
  addItem(ws(0), 1, "one", "x");
  addItem(ws(0), 2, "two", "x");
  // Giving the lock up would write the slot area over the group's journal.
  EXPECT_EQ(ws(0).code(Op::kUnlock), KW_ERR_GROUP_KEEPS_LOCK);
  EXPECT_EQ(ws(0).code(Op::kReadLock), KW_ERR_GROUP_KEEPS_LOCK);
  EXPECT_EQ(ws(0).code(Op::kUnlockAll), KW_ERR_GROUP_KEEPS_LOCK);
  EXPECT_EQ(ws(1).code(Op::kLock), KW_ERR_FILEBLOCK_LOCK);
  EXPECT_EQ(ws(1).code(Op::kUsedRecords), KW_ERR_LOCKED_AT_ENTRY);
  addItem(ws(0), 3, "three", "y");
  ASSERT_EQ(ws(0).code(Op::kCommitGroup), 0);
  ASSERT_EQ(ws(0).code(Op::kUnlock), 0);
  // The other workstation sees the whole group.
  EXPECT_EQ(ws(1).run(request(Op::kUsedRecords)).value, 3);
  EXPECT_EQ(ws(1).run(request(Op::kFindKey, 1, 0, "two")).code, 0);
  EXPECT_EQ(ws(1).run(request(Op::kFindKey, 2, 0, "y")).value, 3);
  EXPECT_EQ(ws(0).code(Op::kClose), 0);
  EXPECT_EQ(ws(1).code(Op::kClose), 0);
}

TEST_P(SharingTest, AGroupNeedsSaveModeOnASharedFileBlockToo) {
  start(1);
  ASSERT_EQ(open(0), 0);
  ASSERT_EQ(ws(0).code(Op::kLock), 0);
  EXPECT_EQ(ws(0).code(Op::kBeginGroup), KW_ERR_GROUP_NEEDS_SAVE_MODE);
  EXPECT_EQ(ws(0).code(Op::kCommitGroup), KW_ERR_NO_GROUP);
  EXPECT_EQ(ws(0).code(Op::kUnlock), 0);
}

// A group rolled back on request, by a transaction abort or by a close is
// never seen by the other workstation.
TEST_P(SharingTest, AGroupUndoneIsNeverSeen) {
  start();
  ASSERT_EQ(open(0, kSaveMode), 0);
  ASSERT_EQ(open(1, kSaveMode), 0);
  ASSERT_EQ(ws(0).code(Op::kLock), 0);
  addItem(ws(0), 1, "kept", "k");
  ASSERT_EQ(ws(0).code(Op::kUnlock), 0);
  for (Op end : {Op::kRollbackGroup, Op::kAbort, Op::kClose}) {
    ASSERT_EQ(ws(0).code(Op::kLock), 0);
    ASSERT_EQ(ws(0).code(Op::kBeginGroup), 0);
    addItem(ws(0), 2, "undone", "u");
    ASSERT_EQ(ws(0).code(Op::kPutRecord, 1, 99, "changed"), 0);
    ASSERT_EQ(ws(0).code(end), 0);
    if (end == Op::kRollbackGroup) {
      ASSERT_EQ(ws(0).code(Op::kUnlock), 0);
    }
    EXPECT_EQ(ws(1).run(request(Op::kUsedRecords)).value, 1);
    EXPECT_EQ(ws(1).run(request(Op::kFindKey, 1, 0, "undone")).code, KW_ERR_KEY_NOT_FOUND);
    EXPECT_EQ(ws(1).run(request(Op::kGetRecord, 1)).value, 1) << "the rewrite is undone too";
    if (end == Op::kClose) break;
    EXPECT_EQ(ws(0).run(request(Op::kUsedRecords)).value, 1);
  }
  EXPECT_EQ(ws(1).code(Op::kClose), 0);
}

// A workstation that dies inside a group, between its operations or at any
// write of its commit, leaves its journal in place of the slot area: the
// other workstation's next call replays it and finds the state before the
// group, or, once the commit emptied the journal, the state after it.
TEST_P(SharingTest, AWriterKilledInsideAGroupLeavesTheGroupWholeOrNotAtAll) {
  if (GetParam().kind != Kind::kProcesses) GTEST_SKIP() << "a crash ends the process";
  int before = 0, after = 0;
  for (int n = 0; n < 40; ++n) {
    SCOPED_TRACE(n == 0 ? "killed between operations" : "killed at write " + std::to_string(n));
    stations_.clear();
    start();
    ASSERT_EQ(open(0, kSaveMode), 0);
    ASSERT_EQ(open(1, kSaveMode), 0);
    ASSERT_EQ(ws(0).code(Op::kLock), 0);
    const int32_t ref = addItem(ws(0), 1, "before", "b");
    ASSERT_EQ(ws(0).code(Op::kUnlock), 0);
    ASSERT_EQ(ws(0).code(Op::kLock), 0);
    ASSERT_EQ(ws(0).code(Op::kBeginGroup), 0);
    for (int i = 0; i < 30; ++i) {
      addItem(ws(0), 10 + i, ("item" + std::to_string(i)).c_str(), "g");
    }
    ASSERT_EQ(ws(0).code(Op::kPutRecord, ref, 77, "rewritten"), 0);
    bool committed = false;
    if (n > 0) {
      ASSERT_EQ(ws(0).code(Op::kArmCrash, n), 0);
      committed = ws(0).code(Op::kCommitGroup) == 0;
    }
    ws(0).kill();
    // The call replays the journal when one is there.
    const Reply used = ws(1).run(request(Op::kUsedRecords));
    ASSERT_EQ(used.code, 0);
    ASSERT_TRUE(used.value == 1 || used.value == 31) << used.value << " records";
    const Reply first = ws(1).run(request(Op::kGetRecord, ref));
    if (used.value == 1) {
      ++before;
      EXPECT_FALSE(committed);
      EXPECT_EQ(first.value, 1);
      EXPECT_EQ(ws(1).run(request(Op::kFindKey, 1, 0, "item7")).code, KW_ERR_KEY_NOT_FOUND);
    } else {
      ++after;
      EXPECT_EQ(first.value, 77);
      EXPECT_EQ(ws(1).run(request(Op::kFindKey, 1, 0, "item7")).code, 0);
    }
    ASSERT_EQ(ws(1).code(Op::kClose), 0);
    ProcessData* pd = KWMAKEPROCESSDATA(nullptr, nullptr, nullptr);
    ASSERT_EQ(KWINITISAM(pd, KW_NET_NONE, 16, 0, nullptr), 0);
    char report[512] = {};
    EXPECT_EQ(KWXCHECKFILEBLOCK(pd, name(0).c_str(), report, sizeof report), 0) << report;
    KWEXITISAM(pd);
    KWFREEPROCESSDATA(&pd);
    if (committed) break;  // the crash came after the commit's last write
  }
  std::printf("killed inside a group: %d times the state before, %d times after\n", before, after);
  EXPECT_GT(before, 1);
  EXPECT_GT(after, 0);
}

TEST_P(SharingTest, LocalFileBlocksIgnoreEveryLock) {
  start(1);
  ASSERT_EQ(open(0, kLocal), 0);
  for (Op op : {Op::kLock, Op::kReadLock, Op::kUnlock, Op::kAbort}) {
    EXPECT_EQ(ws(0).code(op), 0);
  }
  const int32_t ref = ws(0).run(request(Op::kAddRecord, 1, 0, "local")).value;
  EXPECT_EQ(ws(0).code(Op::kLockRecord, ref), 0);
  EXPECT_EQ(ws(0).run(request(Op::kRecordIsLocked, ref)).value, 0);
  EXPECT_EQ(ws(0).run(request(Op::kChangedKey, 1)).value, 0);
  EXPECT_EQ(ws(0).run(request(Op::kWorkstationId)).value, 0);
}

INSTANTIATE_TEST_SUITE_P(Workstations, SharingTest,
                         testing::Values(Setting{Kind::kProcesses, false},
                                         Setting{Kind::kRecords, false},
                                         Setting{Kind::kProcesses, true},
                                         Setting{Kind::kRecords, true}),
                         settingName);

}  // namespace
}  // namespace tormeld::test
