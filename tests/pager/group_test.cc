// Atomic groups: what the exports answer, what a commit keeps and a
// rollback undoes (in memory and on disk), how a failure ends a group, the
// slots a group does not reuse, close and exit inside a group, two groups
// at once, the journal a group leaves, and what a group costs in syncs.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "pager/fileblock_state.h"
#include "support/child_process.h"
#include "support/fault_platform.h"
#include "support/file_bytes.h"
#include "support/file_format.h"
#include "support/no_sync_platform.h"
#include "support/process_data_fixture.h"
#include "support/scoped_platform.h"
#include "tormeld.h"

namespace tormeld::test {
namespace {

using Fault = platform::FaultPlatform::Fault;

constexpr int32_t kRecordSize = 32;
const StateLayout kLayout{kRecordSize, {{8, 62}, {4, 62}}};

Bytes recordFor(int tag) {
  Bytes r(kRecordSize, static_cast<uint8_t>(tag));
  r[0] = r[1] = r[2] = r[3] = 0;
  return r;
}
std::string key1For(int tag) {
  char text[16];
  std::snprintf(text, sizeof text, "%08d", tag);
  return text;
}
std::string key2For(int tag) {
  char text[8];
  std::snprintf(text, sizeof text, "c%d", tag % 7);
  return text;
}

class GroupTest : public ProcessDataTest {
 protected:
  void SetUp() override {
    ProcessDataTest::SetUp();
    initialise(16);
    const KeyDefinition keys[] = {{8, 0}, {4, 1}};
    ASSERT_EQ(KWCREATEFILEBLOCK(pd_, "fb", kRecordSize, 2, keys), 0);
  }
  void TearDown() override {
    if (fb_ != nullptr) KWCLOSEFILEBLOCK(pd_, &fb_);
    ProcessDataTest::TearDown();
  }
  void openSaveMode(const char* name = "fb") {
    ASSERT_EQ(KWOPENFILEBLOCK(pd_, &fb_, name, 0, 0, 1, 0), 0);
  }
  // A record and its two keys; the record's number.
  int32_t addItem(FileBlock* fb, int tag) {
    const Bytes r = recordFor(tag);
    int32_t ref = 0;
    EXPECT_EQ(KWADDREC(pd_, fb, &ref, r.data()), 0) << "item " << tag;
    EXPECT_EQ(KWADDKEY(pd_, fb, 1, ref, key1For(tag).c_str()), 0) << "item " << tag;
    EXPECT_EQ(KWADDKEY(pd_, fb, 2, ref, key2For(tag).c_str()), 0) << "item " << tag;
    return ref;
  }
  void deleteItem(FileBlock* fb, int32_t ref, int tag) {
    EXPECT_EQ(KWDELETEKEY(pd_, fb, 2, ref, key2For(tag).c_str()), 0) << "item " << tag;
    EXPECT_EQ(KWDELETEKEY(pd_, fb, 1, ref, key1For(tag).c_str()), 0) << "item " << tag;
    EXPECT_EQ(KWDELETEREC(pd_, fb, ref), 0) << "item " << tag;
  }
  // What the open fileblock answers: its records and both keys, read
  // through the exports (so that the memory of a rollback is checked too).
  std::string contentsOf(FileBlock* fb) {
    std::string out;
    int32_t used = -1, next = -1;
    EXPECT_EQ(KWUSEDRECS(pd_, fb, &used), 0);
    EXPECT_EQ(KWGETNEXTUSEDADDRECREF(pd_, fb, &next), 0);
    out += "used " + std::to_string(used) + " next " + std::to_string(next) + "\n";
    for (int16_t k = 1; k <= 2; ++k) {
      EXPECT_EQ(KWCLEARKEY(pd_, fb, k), 0);
      char text[KW_MAX_KEY_LENGTH + 2] = {};
      int32_t ref = 0;
      while (KWNEXTKEY(pd_, fb, k, &ref, text) == 0) {
        Bytes r(kRecordSize);
        EXPECT_EQ(KWGETREC(pd_, fb, ref, r.data(), 0), 0);
        out += std::to_string(k) + " " + text + " " + std::to_string(ref) + " " +
               std::to_string(r[8]) + "\n";
      }
    }
    return out;
  }
  FileBlockState stateOnDisk() {
    if (fb_ != nullptr) {
      EXPECT_EQ(KWCLOSEFILEBLOCK(pd_, &fb_), 0);
    }
    return readState(pd_, "fb", kLayout, "on disk");
  }

  FileBlock* fb_ = nullptr;
};

// ---- What the exports answer ----------------------------------------------

TEST_F(GroupTest, ExportsAnswerTheStateOfTheGroup) {
  openSaveMode();
  EXPECT_EQ(KWXCOMMITGROUP(pd_, fb_), KW_ERR_NO_GROUP);
  EXPECT_EQ(KWXROLLBACKGROUP(pd_, fb_), KW_ERR_NO_GROUP);
  EXPECT_EQ(KWXBEGINGROUP(pd_, fb_), 0);
  const int32_t ref = addItem(fb_, 1);
  // A second begin is refused and leaves the group as it was.
  EXPECT_EQ(KWXBEGINGROUP(pd_, fb_), KW_ERR_GROUP_ACTIVE);
  addItem(fb_, 2);
  EXPECT_EQ(KWXCOMMITGROUP(pd_, fb_), 0);
  EXPECT_EQ(KWXCOMMITGROUP(pd_, fb_), KW_ERR_NO_GROUP);
  EXPECT_EQ(ref, 1);
  EXPECT_EQ(stateOnDisk().records.size(), 2u);
}

TEST_F(GroupTest, AGroupNeedsASaveModeFileBlockAndAHandle) {
  ASSERT_EQ(KWOPENFILEBLOCK(pd_, &fb_, "fb", 0, 0, 0, 0), 0);
  EXPECT_EQ(KWXBEGINGROUP(pd_, fb_), KW_ERR_GROUP_NEEDS_SAVE_MODE);
  EXPECT_EQ(KWXCOMMITGROUP(pd_, fb_), KW_ERR_NO_GROUP);
  EXPECT_EQ(KWXROLLBACKGROUP(pd_, fb_), KW_ERR_NO_GROUP);
  ASSERT_EQ(KWCLOSEFILEBLOCK(pd_, &fb_), 0);
  // Read-only (which clears save mode): refused as a change.
  ASSERT_EQ(KWOPENFILEBLOCK(pd_, &fb_, "fb", 1, 0, 1, 0), 0);
  EXPECT_EQ(KWXBEGINGROUP(pd_, fb_), KW_ERR_READ_ONLY);
  ASSERT_EQ(KWCLOSEFILEBLOCK(pd_, &fb_), 0);
  for (FileBlock* handle : {static_cast<FileBlock*>(nullptr), NO_FILEBLOCK}) {
    EXPECT_EQ(KWXBEGINGROUP(pd_, handle), KW_ERR_NO_FILEBLOCK);
    EXPECT_EQ(KWXCOMMITGROUP(pd_, handle), KW_ERR_NO_FILEBLOCK);
    EXPECT_EQ(KWXROLLBACKGROUP(pd_, handle), KW_ERR_NO_FILEBLOCK);
  }
  EXPECT_EQ(KWXBEGINGROUP(nullptr, fb_), KW_ERR_BAD_PROCESS_DATA);
}

TEST_F(GroupTest, NewCodesHaveMessagesAndClasses) {
  pd_->messageLanguage = 1;
  const struct {
    int32_t code;
    const char* message;
    int32_t errorClass;
  } cases[] = {
      {KW_ERR_SAVE_COMMIT_GROUP, "Schwerer IO-Fehler im Save-Modus", 3},
      {KW_ERR_SAVE_PUT_RECORD, "Schwerer IO-Fehler im Save-Modus", 3},
      {KW_ERR_GROUP_ACTIVE, "Gruppe bereits begonnen", 4},
      {KW_ERR_NO_GROUP, "Keine Gruppe begonnen", 4},
      {KW_ERR_GROUP_NEEDS_SAVE_MODE, "Gruppe erfordert einen Fileblock im Save-Modus", 4},
      {KW_ERR_GROUP_ROLLED_BACK, "Gruppe wegen eines Fehlers zurueckgesetzt", 3},
      {KW_ERR_GROUP_KEEPS_LOCK, "Unlock waehrend einer Gruppe nicht moeglich", 4},
  };
  for (const auto& c : cases) {
    EXPECT_STREQ(KWISAMERRORMESSAGE(pd_, c.code), c.message) << c.code;
    EXPECT_EQ(KWISAMERRORCLASS(c.code), c.errorClass) << c.code;
  }
}

// ---- Commit and rollback ----------------------------------------------------

TEST_F(GroupTest, ACommitKeepsAndARollbackUndoesEveryChangeOfTheGroup) {
  openSaveMode();
  std::map<int, int32_t> refs;
  for (int tag = 1; tag <= 40; ++tag) refs[tag] = addItem(fb_, tag);
  deleteItem(fb_, refs[5], 5);
  deleteItem(fb_, refs[9], 9);
  const std::string before = contentsOf(fb_);
  const FileBlockState beforeOnDisk = stateOnDisk();
  openSaveMode();

  // The group: additions (the first reuses a deleted record), deletions
  // of old items and of one it added, rewrites. Inside the group every
  // change is seen.
  ASSERT_EQ(KWXBEGINGROUP(pd_, fb_), 0);
  const int32_t reused = addItem(fb_, 41);
  EXPECT_EQ(reused, refs[9]);
  const int32_t added = addItem(fb_, 42);
  deleteItem(fb_, refs[1], 1);
  deleteItem(fb_, added, 42);
  const Bytes rewritten = recordFor(200);
  EXPECT_EQ(KWPUTREC(pd_, fb_, refs[2], rewritten.data(), 0), 0);
  EXPECT_EQ(KWPUTREC(pd_, fb_, refs[2], recordFor(201).data(), 0), 0);
  for (int tag = 43; tag <= 60; ++tag) addItem(fb_, tag);
  int32_t lastNumber = 0;
  ASSERT_EQ(KWFILELEN(pd_, fb_, &lastNumber), 0);
  --lastNumber;
  const std::string inside = contentsOf(fb_);
  EXPECT_NE(inside, before);
  Bytes read(kRecordSize);
  ASSERT_EQ(KWGETREC(pd_, fb_, refs[2], read.data(), 0), 0);
  EXPECT_EQ(read, recordFor(201));

  ASSERT_EQ(KWXROLLBACKGROUP(pd_, fb_), 0);
  EXPECT_EQ(contentsOf(fb_), before);
  EXPECT_EQ(stateOnDisk(), beforeOnDisk);

  // The same group committed: kept in memory and on disk.
  openSaveMode();
  ASSERT_EQ(KWXBEGINGROUP(pd_, fb_), 0);
  addItem(fb_, 41);
  const int32_t again = addItem(fb_, 42);
  deleteItem(fb_, refs[1], 1);
  deleteItem(fb_, again, 42);
  EXPECT_EQ(KWPUTREC(pd_, fb_, refs[2], rewritten.data(), 0), 0);
  EXPECT_EQ(KWPUTREC(pd_, fb_, refs[2], recordFor(201).data(), 0), 0);
  for (int tag = 43; tag <= 60; ++tag) addItem(fb_, tag);
  EXPECT_EQ(contentsOf(fb_), inside);
  ASSERT_EQ(KWXCOMMITGROUP(pd_, fb_), 0);
  // After the commit the records the group deleted are free for reuse: the
  // next addition takes the last one deleted.
  std::string committed = inside;
  const std::string next = "next " + std::to_string(lastNumber + 1) + "\n";
  ASSERT_NE(committed.find(next), std::string::npos);
  committed.replace(committed.find(next), next.size(), "next " + std::to_string(again) + "\n");
  EXPECT_EQ(contentsOf(fb_), committed);
  ASSERT_EQ(KWCLOSEFILEBLOCK(pd_, &fb_), 0);
  openSaveMode();
  EXPECT_EQ(contentsOf(fb_), committed);
}

TEST_F(GroupTest, ASlotFreedInAGroupIsReusedOnlyAfterTheCommit) {
  openSaveMode();
  for (int tag = 1; tag <= 5; ++tag) addItem(fb_, tag);
  ASSERT_EQ(KWXBEGINGROUP(pd_, fb_), 0);
  ASSERT_EQ(KWDELETEREC(pd_, fb_, 3), 0);
  int32_t next = 0, afterNext = 0;
  ASSERT_EQ(KWGETNEXTUSEDADDRECREF(pd_, fb_, &next), 0);
  ASSERT_EQ(KWGETAFTERNEXTUSEDADDRECREF(pd_, fb_, &afterNext), 0);
  EXPECT_EQ(next, 6);
  EXPECT_EQ(afterNext, 7);
  int32_t ref = 0;
  ASSERT_EQ(KWADDREC(pd_, fb_, &ref, recordFor(6).data()), 0);
  EXPECT_EQ(ref, 6);
  ASSERT_EQ(KWXCOMMITGROUP(pd_, fb_), 0);
  ASSERT_EQ(KWGETNEXTUSEDADDRECREF(pd_, fb_, &next), 0);
  EXPECT_EQ(next, 3);
  ASSERT_EQ(KWADDREC(pd_, fb_, &ref, recordFor(7).data()), 0);
  EXPECT_EQ(ref, 3);
}

TEST_F(GroupTest, ClosingInsideAGroupRollsItBack) {
  openSaveMode();
  addItem(fb_, 1);
  const FileBlockState before = stateOnDisk();
  openSaveMode();
  ASSERT_EQ(KWXBEGINGROUP(pd_, fb_), 0);
  for (int tag = 2; tag <= 30; ++tag) addItem(fb_, tag);
  EXPECT_EQ(KWPUTREC(pd_, fb_, 1, recordFor(99).data(), 0), 0);
  EXPECT_EQ(KWCLOSEFILEBLOCK(pd_, &fb_), 0);
  EXPECT_EQ(readState(pd_, "fb", kLayout, "after the close"), before);

  // KWEXITISAM closes every fileblock, and rolls their groups back.
  openSaveMode();
  ASSERT_EQ(KWXBEGINGROUP(pd_, fb_), 0);
  for (int tag = 2; tag <= 30; ++tag) addItem(fb_, tag);
  fb_ = nullptr;
  EXPECT_EQ(KWEXITISAM(pd_), 0);
  initialise(16);
  EXPECT_EQ(readState(pd_, "fb", kLayout, "after the exit"), before);
}

// ---- A failure inside a group ------------------------------------------------

// An operation whose write fails inside a group undoes the whole group and
// reports its save-mode code; the group is over: the fileblock takes no
// change until the caller ends it, and its commit (or rollback) reports
// the rollback once.
TEST_F(GroupTest, AFailedOperationRollsTheWholeGroupBack) {
  struct Case {
    const char* what;
    int32_t code;
  };
  const Case cases[] = {
      {"add record", KW_ERR_SAVE_ADD_RECORD},
      {"delete record", KW_ERR_SAVE_DELETE_RECORD},
      {"add key", KW_ERR_SAVE_ADD_KEY},
      {"delete key", KW_ERR_SAVE_DELETE_KEY},
      {"delete all keys", KW_ERR_SAVE_DELETE_ALL_KEYS},
      {"rewrite", KW_ERR_SAVE_PUT_RECORD},
      {"commit", KW_ERR_SAVE_COMMIT_GROUP},
  };
  // Enough items for trees of several pages: every operation under test
  // meets a page or record the group has not journalled yet.
  openSaveMode();
  for (int tag = 1; tag <= 150; ++tag) addItem(fb_, tag);
  ASSERT_EQ(KWCLOSEFILEBLOCK(pd_, &fb_), 0);
  const Snapshot base = Snapshot::take("fb");
  const FileBlockState before = readState(pd_, "fb", kLayout, "before");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    base.restore("fb");
    ScopedFaults faults;
    openSaveMode();
    const std::string contents = contentsOf(fb_);
    ASSERT_EQ(KWXBEGINGROUP(pd_, fb_), 0);
    addItem(fb_, 151);
    deleteItem(fb_, 2, 2);
    faults->arm(Fault::kFailWrite, 1);
    int32_t code = -1;
    const std::string what = c.what;
    if (what == "add record") {
      int32_t ref = 0;
      code = KWADDREC(pd_, fb_, &ref, recordFor(152).data());
    } else if (what == "delete record") {
      code = KWDELETEREC(pd_, fb_, 4);
    } else if (what == "add key") {
      code = KWADDKEY(pd_, fb_, 1, 3, "0000007a");
    } else if (what == "delete key") {
      code = KWDELETEKEY(pd_, fb_, 1, 70, key1For(70).c_str());
    } else if (what == "delete all keys") {
      code = KWDELETEALLKEYS(pd_, fb_, 2);
    } else if (what == "rewrite") {
      code = KWPUTREC(pd_, fb_, 6, recordFor(200).data(), 0);
    } else {
      code = KWXCOMMITGROUP(pd_, fb_);
    }
    EXPECT_TRUE(faults->injected());
    faults->disarm();
    EXPECT_EQ(code, c.code);
    // Undone in memory: the fileblock answers as before the group.
    EXPECT_EQ(contentsOf(fb_), contents);
    if (what != "commit") {
      int32_t ref = 0;
      EXPECT_EQ(KWADDREC(pd_, fb_, &ref, recordFor(153).data()), KW_ERR_GROUP_ROLLED_BACK);
      EXPECT_EQ(KWADDKEY(pd_, fb_, 1, 3, "yyyyyyyy"), KW_ERR_GROUP_ROLLED_BACK);
      EXPECT_EQ(KWXBEGINGROUP(pd_, fb_), KW_ERR_GROUP_ROLLED_BACK);
      EXPECT_EQ(KWXCOMMITGROUP(pd_, fb_), KW_ERR_GROUP_ROLLED_BACK);
    }
    EXPECT_EQ(KWXCOMMITGROUP(pd_, fb_), KW_ERR_NO_GROUP);
    // The fileblock takes changes again.
    int32_t ref = 0;
    EXPECT_EQ(KWADDREC(pd_, fb_, &ref, recordFor(154).data()), 0);
    EXPECT_EQ(KWDELETEREC(pd_, fb_, ref), 0);
    ASSERT_EQ(KWCLOSEFILEBLOCK(pd_, &fb_), 0);
    FileBlockState after = readState(pd_, "fb", kLayout, "after");
    // The record added and deleted after the group is the one difference.
    EXPECT_EQ(after.records, before.records);
    EXPECT_EQ(after.keys, before.keys);
  }
}

TEST_F(GroupTest, ARollbackOnRequestAfterAFailureReportsIt) {
  openSaveMode();
  addItem(fb_, 1);
  ScopedFaults faults;
  ASSERT_EQ(KWXBEGINGROUP(pd_, fb_), 0);
  addItem(fb_, 2);
  faults->arm(Fault::kFailWrite, 1);
  EXPECT_EQ(KWPUTREC(pd_, fb_, 1, recordFor(9).data(), 0), KW_ERR_SAVE_PUT_RECORD);
  EXPECT_TRUE(faults->injected());
  faults->disarm();
  EXPECT_EQ(KWXROLLBACKGROUP(pd_, fb_), KW_ERR_GROUP_ROLLED_BACK);
  EXPECT_EQ(KWXROLLBACKGROUP(pd_, fb_), KW_ERR_NO_GROUP);
  int32_t used = 0;
  EXPECT_EQ(KWUSEDRECS(pd_, fb_, &used), 0);
  EXPECT_EQ(used, 1);
}

// Operations refused before they change anything leave the group going.
TEST_F(GroupTest, ARefusedOperationLeavesTheGroupGoing) {
  openSaveMode();
  const int32_t ref = addItem(fb_, 1);
  ASSERT_EQ(KWXBEGINGROUP(pd_, fb_), 0);
  addItem(fb_, 2);
  EXPECT_EQ(KWADDKEY(pd_, fb_, 1, ref, key1For(1).c_str()), KW_ERR_DUPLICATE_KEY);
  EXPECT_EQ(KWDELETEKEY(pd_, fb_, 1, ref, "nothere"), KW_ERR_DELETE_KEY_NOT_FOUND);
  EXPECT_EQ(KWDELETEREC(pd_, fb_, 99), KW_ERR_RECORD_OUT_OF_RANGE);
  EXPECT_EQ(KWADDKEY(pd_, fb_, 1, ref, "muchtoolongakey"), KW_ERR_KEY_TOO_LONG);
  EXPECT_EQ(KWPUTREC(pd_, fb_, 0, recordFor(3).data(), 0), KW_ERR_RECORD_ZERO);
  addItem(fb_, 3);
  EXPECT_EQ(KWXCOMMITGROUP(pd_, fb_), 0);
  EXPECT_EQ(stateOnDisk().records.size(), 3u);
}

// ---- Two fileblocks ----------------------------------------------------------

TEST_F(GroupTest, GroupsOnTwoFileBlocksEndOnTheirOwn) {
  const KeyDefinition keys[] = {{8, 0}, {4, 1}};
  ASSERT_EQ(KWCREATEFILEBLOCK(pd_, "other", kRecordSize, 2, keys), 0);
  openSaveMode();
  FileBlock* other = nullptr;
  ASSERT_EQ(KWOPENFILEBLOCK(pd_, &other, "other", 0, 0, 1, 0), 0);
  ASSERT_EQ(KWXBEGINGROUP(pd_, fb_), 0);
  ASSERT_EQ(KWXBEGINGROUP(pd_, other), 0);
  for (int tag = 1; tag <= 30; ++tag) {
    addItem(fb_, tag);
    addItem(other, 100 + tag);
  }
  ASSERT_EQ(KWXCOMMITGROUP(pd_, fb_), 0);
  for (int tag = 31; tag <= 40; ++tag) addItem(other, 100 + tag);
  ASSERT_EQ(KWXROLLBACKGROUP(pd_, other), 0);
  ASSERT_EQ(KWCLOSEFILEBLOCK(pd_, &other), 0);
  EXPECT_EQ(readState(pd_, "other", kLayout, "other").records.size(), 0u);
  EXPECT_EQ(stateOnDisk().records.size(), 30u);
}

// ---- The journal a group leaves -----------------------------------------------

// Read by the rules of the format (header images 1000, page images 1 to
// 62, the end 2000, anything else damaged), the journal of an interrupted
// group is damaged at its first record: an implementation that knows only
// those records refuses it before it restores anything. The first record
// is the group's mark; a rewrite journals the record's bytes as they were.
TEST_F(GroupTest, TheJournalOfAGroupIsRefusedByTheFormatsRulesAtItsFirstRecord) {
  openSaveMode();
  addItem(fb_, 1);
  ASSERT_EQ(KWCLOSEFILEBLOCK(pd_, &fb_), 0);
  const ChildExit end = runInChildProcess([&] {
    CrashPlatform platform;
    FileBlock* fb = nullptr;
    if (KWOPENFILEBLOCK(pd_, &fb, "fb", 0, 0, 1, 0) != 0) return 3;
    if (KWXBEGINGROUP(pd_, fb) != 0) return 4;
    const Bytes r = recordFor(50);
    if (KWPUTREC(pd_, fb, 1, r.data(), 0) != 0) return 5;
    int32_t ref = 0;
    if (KWADDREC(pd_, fb, &ref, r.data()) != 0) return 6;
    platform.faults().arm(Fault::kCrashDrop, 1);
    KWXCOMMITGROUP(pd_, fb);
    return 7;
  });
  ASSERT_TRUE(end.exitedWith(platform::kCrashExitCode)) << end.describe();
  const Bytes dialog = readFile("fb.DIA");
  ASSERT_GT(dialog.size(), static_cast<size_t>(format::journal::kStart + 4));
  const int first = le16(dialog, format::journal::kStart);
  EXPECT_NE(first, format::journal::kHeaderImageCode);
  EXPECT_NE(first, format::journal::kEndCode);
  EXPECT_FALSE(first >= 1 && first <= 62);
  EXPECT_EQ(first, format::journal::kGroupMarkCode);
  // The record image: code, descriptor 0, record 1, its size, its bytes.
  const Bytes old = recordFor(1);
  bool found = false;
  for (size_t at = format::journal::kStart; at + 12 <= dialog.size(); ++at) {
    if (le16(dialog, at) == format::journal::kSlotImageCode && le16(dialog, at + 2) == 0 &&
        le32(dialog, at + 4) == 1 && le32(dialog, at + 8) == kRecordSize &&
        std::equal(old.begin(), old.end(), dialog.begin() + static_cast<long>(at + 12))) {
      found = true;
    }
  }
  EXPECT_TRUE(found) << "no image of record 1 as it was before the group";
  // This library replays it: the state before the group.
  const FileBlockState after = readState(pd_, "fb", kLayout, "after the crash");
  ASSERT_EQ(after.records.size(), 1u);
  EXPECT_EQ(after.records.begin()->second, old);
}

// ---- What a group costs ----------------------------------------------------------

// The syncs of a group do not grow with its length: the journal is made
// durable once before the pages and headers are written, the index and
// data files once, and the emptied journal once. Alone, each operation
// pays its own save-mode cycle.
TEST_F(GroupTest, AGroupCostsOneSaveModeCycleWhateverItsLength) {
  ASSERT_EQ(KWEXITISAM(pd_), 0);
  initialise(400);
  CrashPlatform platform;  // counts commits, and syncs nothing
  platform::FaultPlatform& counter = platform.faults();
  int commits = 0;
  counter.onCommit = [&](const std::string&) { ++commits; };
  openSaveMode();
  auto syncsOf = [&](int items, bool grouped, int firstTag) {
    commits = 0;
    if (grouped) {
      EXPECT_EQ(KWXBEGINGROUP(pd_, fb_), 0);
    }
    for (int i = 0; i < items; ++i) addItem(fb_, firstTag + i);
    if (grouped) {
      EXPECT_EQ(KWXCOMMITGROUP(pd_, fb_), 0);
    }
    return commits;
  };
  const int alone = syncsOf(1, false, 1);
  const int groupOfOne = syncsOf(1, true, 10);
  const int groupOfThousand = syncsOf(1000, true, 100);
  std::printf("syncs: one item alone %d, a group of one item %d, a group of 1000 items %d\n", alone,
              groupOfOne, groupOfThousand);
  EXPECT_EQ(groupOfOne, 4);
  EXPECT_EQ(groupOfThousand, groupOfOne);
  EXPECT_GT(alone, groupOfOne);
  ASSERT_EQ(KWCLOSEFILEBLOCK(pd_, &fb_), 0);
}

// The records a group appends reach the data file when the group ends, all
// at once: before, the file on disk does not have them, while every read
// inside the group does; after the commit (or a rollback, which keeps the
// file as long as writing each at once made it) the file has them.
TEST_F(GroupTest, RecordsAppendedInAGroupReachTheDataFileWhenItEnds) {
  for (const bool commit : {true, false}) {
    SCOPED_TRACE(commit ? "commit" : "rollback");
    openSaveMode();
    addItem(fb_, 1);
    const long before = fileSize("fb.DAT");
    ASSERT_EQ(KWXBEGINGROUP(pd_, fb_), 0);
    std::vector<int32_t> refs;
    for (int tag = 2; tag <= 21; ++tag) refs.push_back(addItem(fb_, tag));
    EXPECT_EQ(fileSize("fb.DAT"), before) << "the appended records wait";
    for (size_t i = 0; i < refs.size(); ++i) {
      Bytes read(kRecordSize, 0xEE);
      ASSERT_EQ(KWGETREC(pd_, fb_, refs[i], read.data(), 0), 0);
      EXPECT_EQ(read, recordFor(static_cast<int>(i) + 2)) << "record " << refs[i];
    }
    // The reads wrote what waited; later additions wait again.
    const long afterReads = fileSize("fb.DAT");
    EXPECT_EQ(afterReads, before + 20L * kRecordSize);
    addItem(fb_, 22);
    EXPECT_EQ(fileSize("fb.DAT"), afterReads);
    ASSERT_EQ(commit ? KWXCOMMITGROUP(pd_, fb_) : KWXROLLBACKGROUP(pd_, fb_), 0);
    EXPECT_EQ(fileSize("fb.DAT"), afterReads + kRecordSize);
    ASSERT_EQ(KWCLOSEFILEBLOCK(pd_, &fb_), 0);
    openSaveMode();
    int32_t used = -1;
    ASSERT_EQ(KWUSEDRECS(pd_, fb_, &used), 0);
    EXPECT_EQ(used, commit ? 22 : 1);
    ASSERT_EQ(KWCLOSEFILEBLOCK(pd_, &fb_), 0);
    const KeyDefinition keys[] = {{8, 0}, {4, 1}};
    ASSERT_EQ(KWCREATEFILEBLOCK(pd_, "fb", kRecordSize, 2, keys), 0);
  }
}

}  // namespace
}  // namespace tormeld::test
