// Journals left by real save-mode operations that a crash interrupted,
// then damaged byte by byte. The replay at the next open either refuses the
// journal (10180) before it writes anything, or replays it into headers
// that the files hold: the fileblock then closes, opens again and takes
// changes. Never a header outside the files, never a close that keeps
// failing.
#include <cstdio>
#include <string>
#include <vector>

#include "access/fileblock_support.h"
#include "platform/platform.h"
#include "support/no_sync_platform.h"
#include "support/scoped_platform.h"
#include "support/small_pages.h"

namespace tormeld::test {
namespace {

const std::vector<std::string> kFiles = {"fb.DAT", "fb.IX", "fb.DIA"};

class JournalDamageTest : public FileBlockTest {
 protected:
  // "fb": records of 30 bytes, 6 of them with 2 deleted, and a key of
  // length 4 with 4 entries per page and 20 entries, so that an insertion
  // splits pages.
  void makeFileBlock() {
    createSmallPageFileBlock(pd_, "fb", 30, {{4, 4}});
    FileBlock* fb = nullptr;
    ASSERT_EQ(open(&fb, "fb", /*saveMode=*/true), 0);
    for (int i = 1; i <= 6; ++i) ASSERT_EQ(add(fb, static_cast<uint8_t>(i)), 0);
    ASSERT_EQ(KWDELETEREC(pd_, fb, 2), 0);
    ASSERT_EQ(KWDELETEREC(pd_, fb, 5), 0);
    for (int i = 0; i < 20; ++i) {
      char key[8];
      std::snprintf(key, sizeof key, "%04d", i * 10);
      ASSERT_EQ(KWADDKEY(pd_, fb, 1, 1, key), 0);
    }
    ASSERT_EQ(KWCLOSEFILEBLOCK(pd_, &fb), 0);
  }

  // Runs `op` in save mode in a child that dies before its write number
  // `n` to `file`, and returns the journal it left.
  Bytes journalOf(const char* file, int n,
                  const std::function<bool(ProcessData*, FileBlock*)>& op) {
    const ChildEnd end = runInChild([&](ProcessData* pd, platform::FaultPlatform& faults) {
      FileBlock* fb = nullptr;
      if (KWOPENFILEBLOCK(pd, &fb, "fb", 0, 0, 1, 0) != 0) return false;
      faults.setPathFilter(file);
      faults.arm(Fault::kCrashDrop, n);
      op(pd, fb);
      return false;
    });
    EXPECT_EQ(end, ChildEnd::kCrashed);
    return readFile("fb.DIA");
  }

  // Opens with the journal `damaged` in place; checks what the issue is
  // about and leaves the files as the open left them.
  void openWithJournal(const Bytes& damaged, const std::string& what) {
    SCOPED_TRACE(what);
    writeFile("fb.DIA", damaged);
    const Snapshot before = Snapshot::take(kFiles);
    FileBlock* fb = nullptr;
    const int32_t code = open(&fb, "fb", /*saveMode=*/true);
    ASSERT_TRUE(code == 0 || code == KW_ERR_REPAIR_FAILED) << code;
    if (code == KW_ERR_REPAIR_FAILED) {
      EXPECT_TRUE(nothingOpen());
      const Snapshot after = Snapshot::take(kFiles);
      EXPECT_EQ(after.contents, before.contents) << "a refused journal writes nothing";
      ++refused_;
      return;
    }
    ++replayed_;
    // What the replay restored lies within the files: the fileblock takes a
    // change, closes, and opens again.
    int32_t ref = 0;
    const int32_t added = add(fb, 0x77, &ref);
    EXPECT_TRUE(added == 0 || added == KW_ERR_CONSISTENCY || added == KW_ERR_SAVE_ADD_RECORD)
        << added;
    EXPECT_EQ(KWCLOSEFILEBLOCK(pd_, &fb), 0);
    ASSERT_EQ(open(&fb, "fb", true), 0) << "the headers the replay wrote open again";
    EXPECT_EQ(KWCLOSEFILEBLOCK(pd_, &fb), 0);
    char report[4096];
    const int32_t check = KWXCHECKFILEBLOCK(pd_, "fb", report, sizeof report);
    EXPECT_TRUE(check == 0 || check == KW_ERR_CONSISTENCY) << check;
  }

  int refused_ = 0;
  int replayed_ = 0;
};

TEST_F(JournalDamageTest, EveryByteOfARealJournalFlipped) {
  pd_->useDosCommit = 1;  // the commits of the no-sync platform return at once
  NoSyncPlatform noSync;
  ScopedPlatform installed(&noSync);
  // The crash comes when the journal is whole on disk: before the second
  // write to the index file (the first extends it by a row for the split,
  // or writes the changed page), before the record write.
  struct Source {
    const char* what;
    const char* crashIn;
    int write;
    std::function<bool(ProcessData*, FileBlock*)> op;
  };
  const Source sources[] = {
      {"an insertion", "fb.IX", 2,
       [](ProcessData* pd, FileBlock* fb) { return KWADDKEY(pd, fb, 1, 3, "0055") == 0; }},
      {"an addition that reuses a deleted record", "fb.DAT", 1,
       [](ProcessData* pd, FileBlock* fb) {
         Bytes r = recordOf(30, 0x42);
         int32_t ref = 0;
         return KWADDREC(pd, fb, &ref, r.data()) == 0;
       }},
  };
  for (const Source& source : sources) {
    SCOPED_TRACE(source.what);
    makeFileBlock();
    const Snapshot clean = Snapshot::take({"fb.DAT", "fb.IX"});
    const Bytes journal = journalOf(source.crashIn, source.write, source.op);
    ASSERT_GT(journal.size(), 1u);
    std::printf("journal of %s: %zu bytes\n", source.what, journal.size());
    // The journal as it is replays.
    const int replayedBefore = replayed_;
    openWithJournal(journal, "undamaged");
    EXPECT_EQ(replayed_, replayedBefore + 1);
    for (size_t at = 1; at < journal.size(); ++at) {
      for (const uint8_t flip : {uint8_t{0x01}, uint8_t{0x80}, uint8_t{0xFF}}) {
        clean.restore();
        Bytes damaged = journal;
        damaged[at] ^= flip;
        openWithJournal(damaged, "byte " + std::to_string(at) + " ^ " + std::to_string(flip));
        if (HasFatalFailure()) return;
      }
    }
    ASSERT_EQ(KWDELETEFILEBLOCK(pd_, "fb"), 0);
  }
  std::printf("damaged journals: %d refused, %d replayed\n", refused_, replayed_);
  EXPECT_GT(refused_, 0);
}

TEST_F(JournalDamageTest, HeaderImagesBeyondTheFilesAreRefused) {
  makeFileBlock();
  const Snapshot clean = Snapshot::take({"fb.DAT", "fb.IX"});
  const Bytes journal = journalOf("fb.IX", 2, [](ProcessData* pd, FileBlock* fb) {
    return KWADDKEY(pd, fb, 1, 3, "0055") == 0;
  });
  // The key header image: the first record with code 1000.
  size_t at = 1;
  while (at + 36 <= journal.size() && le16(journal, at) != 1000) {
    const int count = le16(journal, at);
    ASSERT_TRUE(count >= 1 && count <= 4) << "a page image record";
    at += 6 + static_cast<size_t>(count) * 13 + 8;
  }
  ASSERT_LE(at + 36, journal.size());
  struct Case {
    const char* what;
    size_t field;  // offset in the 28-byte image
    int32_t value;
  };
  const Case cases[] = {
      {"lastNumber 3014657 in a small index", 8, 3014657},
      {"lastNumber -1", 8, -1},
      {"freeCount above lastNumber", 4, 1000},
      {"keyCount above what the pages hold", 22, 100000},
      {"chain link beyond lastNumber", 28, 1 << 20},
  };
  for (const Case& c : cases) {
    clean.restore();
    Bytes damaged = journal;
    put32(damaged, at + 4 + c.field, c.value);
    openWithJournal(damaged, c.what);
  }
  EXPECT_EQ(replayed_, 0);
  EXPECT_EQ(refused_, static_cast<int>(std::size(cases)));
}

}  // namespace
}  // namespace tormeld::test
