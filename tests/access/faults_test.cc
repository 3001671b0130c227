// Fault loops: the Nth allocation or the Nth write of create, open, add,
// delete and close fails (N = 1, 2, ... until a run injects no fault). After
// each: the code, no leak, no half-made files, and the fileblock opens again.
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "access/fileblock_support.h"
#include "fileblock/descriptors.h"
#include "pager/page_cache.h"
#include "pager/page_format.h"
#include "support/fault_loop.h"
#include "support/file_format.h"

namespace tormeld::test {
namespace {

using FaultsTest = FileBlockTest;

// Slot 0 holds the header, so n records take (n + 1) * 30 bytes of data file.
constexpr int32_t kSize = 30;
// Two different lengths give the keys page slots of different sizes, so an offset computed with
// the wrong key's size shows up in the checks of the index file.
const std::vector<KeyDefinition> kKeys = {keyDef(3), keyDef(4)};

// The codes a failed write may give: a refused write is translated by the
// file layer into 10140, a write cut short is 10075.
int32_t writeCode(Fault f) {
  return f == Fault::kFailWrite ? KW_ERR_ACCESS_DENIED : KW_ERR_WRITE;
}

TEST_F(FaultsTest, CreateWithEveryAllocationRefused) {
  // The descriptor first (10090), then the key table and one record per
  // entry: the table, entry 0 and the two keys (10030).
  const std::vector<int32_t> expected = {
      KW_ERR_NO_MEMORY_CREATE, KW_ERR_NO_MEMORY_KEY_DESCRIPTORS, KW_ERR_NO_MEMORY_KEY_DESCRIPTORS,
      KW_ERR_NO_MEMORY_KEY_DESCRIPTORS, KW_ERR_NO_MEMORY_KEY_DESCRIPTORS};
  long outstanding = 0;
  int32_t code = 0;
  // Each round has three steps: the first sets up and arms fault n, the second runs the call and
  // reports whether the fault struck, the third checks the outcome. The round in which nothing
  // struck is the last.
  forEachFault(
      [&](int n) {
        // Bounds the loop at n = 8, so that a create which keeps meeting refusals fails the test
        // instead of running on.
        ASSERT_LE(static_cast<size_t>(n), expected.size() + 3);
        // An earlier fileblock and a dialog file are put in place so that the check can see a
        // refused create has removed all three files. The refusal is armed last, because this
        // setup allocates too.
        ASSERT_EQ(create("fb", kSize, kKeys), 0);
        writeFile("fb.DIA", {0});
        outstanding = AllocationCounter::outstanding();
        AllocationCounter::reset();
        AllocationCounter::failAt(n);
      },
      [&] {
        code = create("fb", kSize, kKeys);
        // Switched off at once, so that neither the checks nor the setup of the next round meet a
        // refusal.
        AllocationCounter::failAt(0);
        return AllocationCounter::refusedAny();
      },
      [&](int n, bool) {
        EXPECT_EQ(AllocationCounter::outstanding(), outstanding) << "leak";
        if (static_cast<size_t>(n) > expected.size()) {
          // Only the file layer's zero-fill buffer is left, which falls
          // back to a buffer of its own when refused.
          EXPECT_EQ(code, 0);
          EXPECT_EQ(dataHeaderOf("fb.DAT"), (DataHeader{-1, 0, 0, kSize, 2, 0}));
          // The new index file is one row with a slot per key: 6 + 62 * 12 = 750 bytes for length
          // 3 and 6 + 62 * 13 = 812 for length 4, 1562 in all.
          EXPECT_EQ(fileSize("fb.IX"), 750 + 812);
          return;
        }
        // n counts from 1 and the list from 0: n = 1 must give 10090, n = 2 to 5 must give 10030.
        EXPECT_EQ(code, expected[n - 1]);
        // The earlier fileblock is gone, and nothing of a new one was made.
        EXPECT_FALSE(fileExists("fb.DAT"));
        EXPECT_FALSE(fileExists("fb.IX"));
        EXPECT_FALSE(fileExists("fb.DIA"));
      });
}

TEST_F(FaultsTest, CreateWithEveryWriteFailing) {
  for (const Fault fault : {Fault::kFailWrite, Fault::kShortWrite}) {
    SCOPED_TRACE(fault == Fault::kFailWrite ? "failed" : "short");
    // Lives outside the functions because one arms the faults and another disarms them; emplace
    // ends the previous round's platform and starts a fresh one.
    std::optional<ScopedFaults> faults;
    int32_t code = 0;
    forEachFault(
        [&](int n) {
          ASSERT_LT(n, 40);
          faults.emplace();
          (*faults)->arm(fault, n, 31, 1);
        },
        [&] {
          code = create("fb", kSize, kKeys);
          const bool injected = (*faults)->injected();
          (*faults)->disarm();
          return injected;
        },
        [&](int, bool injected) {
          // Unlike a refused allocation, no failed write may be absorbed here: create succeeds
          // only in the round without a fault, and each other round must report the write's code
          // and leave neither file behind.
          if (!injected) {
            ASSERT_EQ(code, 0);
            return;
          }
          EXPECT_EQ(code, writeCode(fault));
          EXPECT_FALSE(fileExists("fb.DAT"));
          EXPECT_FALSE(fileExists("fb.IX"));
        });
    // A failed ASSERT inside a lambda leaves only that lambda, so the test itself has to stop
    // here.
    if (HasFatalFailure()) return;
  }
}

TEST_F(FaultsTest, OpenWithEveryAllocationRefused) {
  // The descriptor (10100), the key table with entry 0 and two keys (10030),
  // the node of the open list (10100).
  const std::vector<int32_t> expected = {KW_ERR_NO_MEMORY_OPEN,
                                         KW_ERR_NO_MEMORY_KEY_DESCRIPTORS,
                                         KW_ERR_NO_MEMORY_KEY_DESCRIPTORS,
                                         KW_ERR_NO_MEMORY_KEY_DESCRIPTORS,
                                         KW_ERR_NO_MEMORY_KEY_DESCRIPTORS,
                                         KW_ERR_NO_MEMORY_OPEN};
  for (const bool saveMode : {false, true}) {
    SCOPED_TRACE(saveMode ? "save mode" : "plain");
    // Created once per mode, not per round: an open that fails must leave the fileblock fit for
    // the next round's open.
    ASSERT_EQ(create("fb", kSize, kKeys), 0);
    long outstanding = 0;
    int32_t code = 0;
    FileBlock* fb = nullptr;
    forEachFault(
        [&](int n) {
          ASSERT_LE(static_cast<size_t>(n), expected.size() + 1);
          outstanding = AllocationCounter::outstanding();
          AllocationCounter::reset();
          AllocationCounter::failAt(n);
        },
        [&] {
          fb = nullptr;
          code = open(&fb, "fb", saveMode);
          AllocationCounter::failAt(0);
          return AllocationCounter::refusedAny();
        },
        [&](int n, bool injected) {
          if (!injected) {
            EXPECT_EQ(code, 0);
            // Six allocations are expected, so the first round without a refusal must be n = 7. An
            // allocation added to or dropped from open shows up here, and the list above has to
            // follow.
            EXPECT_EQ(static_cast<size_t>(n), expected.size() + 1);
            ASSERT_EQ(KWCLOSEFILEBLOCK(pd_, &fb), 0);
            return;
          }
          EXPECT_EQ(code, expected[n - 1]);
          EXPECT_EQ(fb, nullptr);
          EXPECT_TRUE(nothingOpen());
          EXPECT_EQ(AllocationCounter::outstanding(), outstanding) << "leak";
          EXPECT_FALSE(fileExists("fb.DIA")) << "the dialog file this open made is deleted";
        });
    if (HasFatalFailure()) return;
    ASSERT_EQ(KWDELETEFILEBLOCK(pd_, "fb"), 0);
  }
}

TEST_F(FaultsTest, OpenWithEveryWriteFailing) {
  // Writes of an open: creating the dialog file, and replaying a journal
  // (the placeholder, the header, the cut of the journal).
  for (const Fault fault : {Fault::kFailWrite, Fault::kShortWrite}) {
    for (const bool withJournal : {false, true}) {
      SCOPED_TRACE(std::string(fault == Fault::kFailWrite ? "failed" : "short") +
                   (withJournal ? ", replaying" : ", making the dialog file"));
      std::optional<ScopedFaults> faults;
      int32_t code = 0;
      long outstanding = 0;
      FileBlock* fb = nullptr;
      forEachFault(
          [&](int n) {
            ASSERT_LT(n, 40);
            // Made anew each round, since a replay changes the files and the journal case patches
            // them. The faults are installed only after this setup, so its writes are not counted.
            ASSERT_EQ(create("fb", kSize, kKeys), 0);
            if (withJournal) {
              // The header before an addition whose header is already written.
              Bytes data = readFile("fb.DAT");
              Bytes journal{0};
              append16(journal, 1000);
              append16(journal, 0);
              // The header must be copied before lastNumber is patched below, or the journal would
              // restore the patched value. The 21 header bytes are padded to 28, which makes the
              // journal 1 + 2 + 2 + 28 + 4 = 37 bytes long.
              journal.insert(journal.end(), data.begin(), data.begin() + 21);
              journal.resize(journal.size() + 7, 0);
              append32(journal, -2);
              writeFile("fb.DIA", journal);
              // Offset 8 is lastNumber: the data file now claims one record and, at 2 * 30 = 60
              // bytes, has room for it, while the header in the journal still says 0.
              put32(data, 8, 1);
              data.resize(2 * kSize, 0);
              writeFile("fb.DAT", data);
            }
            faults.emplace();
            (*faults)->arm(fault, n, 31, 0);
          },
          [&] {
            fb = nullptr;
            outstanding = AllocationCounter::outstanding();
            code = open(&fb, "fb", /*saveMode=*/true);
            const bool injected = (*faults)->injected();
            (*faults)->disarm();
            return injected;
          },
          [&](int, bool injected) {
            // Asks for the code and not for the fault, because an open may succeed although a
            // write failed. An error without an injected fault is still a failure of the test.
            if (code != 0) {
              EXPECT_TRUE(injected);
              EXPECT_TRUE(code == writeCode(fault) || (withJournal && code == KW_ERR_REPAIR_FAILED))
                  << code;
              EXPECT_TRUE(nothingOpen());
              EXPECT_EQ(AllocationCounter::outstanding(), outstanding) << "leak";
              // Without a journal the half-made dialog file must be gone. With one it may remain,
              // since the next open may still need the header it holds.
              EXPECT_TRUE(withJournal || !fileExists("fb.DIA"));
              // A later open succeeds, and finds the fileblock before the
              // interrupted addition.
              ASSERT_EQ(open(&fb, "fb", true), 0);
            }
            // With the patched header this would be 1; 0 shows that the journal was replayed. The
            // dialog file is then cut back to its single first byte.
            EXPECT_EQ(usedRecords(fb), 0);
            EXPECT_EQ(fileSize("fb.DIA"), 1);
            ASSERT_EQ(KWCLOSEFILEBLOCK(pd_, &fb), 0);
          });
      if (HasFatalFailure()) return;
    }
  }
}

// One record operation on an open plain fileblock with 3 records, of which
// record 2 is deleted.
struct RecordOp {
  const char* what;
  std::function<int32_t(FaultsTest*, FileBlock*)> run;
  int32_t usedAfter;  // records in use when it succeeded (3 - 1 before)
};

// The two operations are public because the lambdas of kRecordOps are not members and could not
// call add, which is protected in the base fixture.
class RecordFaultsTest : public FaultsTest {
 public:
  int32_t addRecord(FileBlock* fb) { return add(fb, 0x5E); }
  int32_t deleteRecord(FileBlock* fb, int32_t ref) { return KWDELETEREC(pd_, fb, ref); }

 protected:
  // Leaves lastNumber 3 with slot 2 on the free chain, so an add reuses slot 2 instead of
  // extending the file, and deleting record 3 puts a second slot on the chain. The fileblock is
  // closed again so that each test opens it under its own conditions.
  void prepare(bool saveMode) {
    ASSERT_EQ(create("fb", kSize, kKeys), 0);
    FileBlock* fb = nullptr;
    ASSERT_EQ(open(&fb, "fb", saveMode), 0);
    for (int i = 0; i < 3; ++i) ASSERT_EQ(add(fb, static_cast<uint8_t>(i + 1)), 0);
    ASSERT_EQ(KWDELETEREC(pd_, fb, 2), 0);
    ASSERT_EQ(KWCLOSEFILEBLOCK(pd_, &fb), 0);
  }
};

// The downcasts hold only because run is given the fixture of a RecordFaultsTest; a test of the
// plain FaultsTest must not use this table.
const RecordOp kRecordOps[] = {
    {"add",
     [](FaultsTest* t, FileBlock* fb) { return static_cast<RecordFaultsTest*>(t)->addRecord(fb); },
     3},
    {"delete",
     [](FaultsTest* t, FileBlock* fb) {
       return static_cast<RecordFaultsTest*>(t)->deleteRecord(fb, 3);
     },
     1},
};

TEST_F(RecordFaultsTest, AddAndDeleteWithEveryWriteFailing) {
  for (const RecordOp& op : kRecordOps) {
    for (const bool saveMode : {false, true}) {
      for (const Fault fault : {Fault::kFailWrite, Fault::kShortWrite}) {
        SCOPED_TRACE(std::string(op.what) + (saveMode ? ", save mode, " : ", plain, ") +
                     (fault == Fault::kFailWrite ? "failed" : "short") + " write");
        std::optional<ScopedFaults> faults;
        FileBlock* fb = nullptr;
        long outstanding = 0;
        int32_t code = 0;
        forEachFault(
            [&](int n) {
              ASSERT_LT(n, 40);
              prepare(saveMode);
              faults.emplace();
              fb = nullptr;
              // Opened with the fault platform in place but not yet armed, so that n counts the
              // writes of the record operation and not those of the open.
              ASSERT_EQ(open(&fb, "fb", saveMode), 0);
              outstanding = AllocationCounter::outstanding();
              (*faults)->arm(fault, n, 31, 1);
            },
            [&] {
              code = op.run(this, fb);
              const bool injected = (*faults)->injected();
              (*faults)->disarm();
              return injected;
            },
            [&](int, bool injected) {
              EXPECT_EQ(AllocationCounter::outstanding(), outstanding);
              // Save mode reports a code of the operation in place of the write's own. A usedAfter
              // of 3 marks the add, so another operation that ends at 3 would need a different
              // test here.
              const int32_t expectedFailure =
                  saveMode
                      ? (op.usedAfter == 3 ? KW_ERR_SAVE_ADD_RECORD : KW_ERR_SAVE_DELETE_RECORD)
                      : writeCode(fault);
              if (code != 0) {
                EXPECT_TRUE(injected);
                EXPECT_EQ(code, expectedFailure);
              }
              // A failed operation must leave the count where it was: after a failed delete 2
              // records are in use, not 1.
              const int32_t expectedUsed = code == 0 ? op.usedAfter : 2;
              EXPECT_EQ(usedRecords(fb), expectedUsed);
              // The fileblock takes further changes, and they are guarded by
              // the writing mark on the disk.
              ASSERT_EQ(add(fb, 0x99), 0);
              // Read while the fileblock is still open: a plain one carries the mark on the disk
              // until it is closed, one in save mode does not.
              EXPECT_EQ(dataHeaderOf("fb.DAT").writingMark, saveMode ? 0 : 1);
              ASSERT_EQ(KWCLOSEFILEBLOCK(pd_, &fb), 0);
              ASSERT_EQ(open(&fb, "fb", saveMode), 0);
              // The counts now come from the file. A failed delete followed by the add gives 2 + 1
              // = 3, a successful add gives 3 + 1 = 4.
              EXPECT_EQ(usedRecords(fb), expectedUsed + 1);
              ASSERT_EQ(KWCLOSEFILEBLOCK(pd_, &fb), 0);
              if (!injected) {
                EXPECT_EQ(code, 0);
              }
            });
        if (HasFatalFailure()) return;
      }
    }
  }
}

TEST_F(RecordFaultsTest, RecordOperationsAllocateNothing) {
  for (const RecordOp& op : kRecordOps) {
    SCOPED_TRACE(op.what);
    prepare(true);
    FileBlock* fb = nullptr;
    ASSERT_EQ(open(&fb, "fb", true), 0);
    AllocationCounter::reset();
    // Refuses all allocations from the first on. The code alone would not prove that none was
    // tried, since a refusal can be absorbed by a fallback, so refusedAny is checked as well.
    AllocationCounter::failFrom(1);
    EXPECT_EQ(op.run(this, fb), 0);
    AllocationCounter::failFrom(0);
    EXPECT_FALSE(AllocationCounter::refusedAny());
    AllocationCounter::failFrom(1);
    EXPECT_EQ(KWCLOSEFILEBLOCK(pd_, &fb), 0);
    AllocationCounter::failFrom(0);
    EXPECT_FALSE(AllocationCounter::refusedAny()) << "close";
  }
}

TEST_F(FaultsTest, CloseWithEveryWriteFailingKeepsTheFileBlockOpen) {
  for (const Fault fault : {Fault::kFailWrite, Fault::kShortWrite}) {
    SCOPED_TRACE(fault == Fault::kFailWrite ? "failed" : "short");
    std::optional<ScopedFaults> faults;
    FileBlock* fb = nullptr;
    int32_t code = 0;
    forEachFault(
        [&](int n) {
          ASSERT_LT(n, 60);
          ASSERT_EQ(create("fb", kSize, kKeys), 0);
          faults.emplace();
          fb = nullptr;
          ASSERT_EQ(open(&fb, "fb"), 0);
          ASSERT_EQ(add(fb, 1), 0);
          ASSERT_EQ(add(fb, 2), 0);
          // A dirty page of each key, so that close has pages and key headers
          // to write.
          for (int k = 1; k <= 2; ++k) {
            // The entries refer to 41 and 42, so that a page written to the other key's slot is
            // noticed. Without markDirty the close would have no reason to write these pages.
            pager::PageNode* node = pager::newPage(pd_, fb, k);
            ASSERT_NE(node, nullptr);
            std::memset(node->page, 0, pager::kPageAreaSize - 4);
            pager::setPageCount(node->page, 1);
            pager::setEntryRef(pager::entryAt(node->page, 0), 40 + k);
            pager::markDirty(node);
          }
          (*faults)->arm(fault, n, 31, 1);
        },
        [&] {
          code = KWCLOSEFILEBLOCK(pd_, &fb);
          const bool injected = (*faults)->injected();
          (*faults)->disarm();
          return injected;
        },
        [&](int, bool injected) {
          if (code != 0) {
            EXPECT_EQ(code, writeCode(fault));
            // The handle must survive a failed close, as the caller needs it to try again. The
            // mark stays 1 because the files are not yet complete, and the second close, now
            // without faults, has to write whatever the first one did not.
            ASSERT_NE(fb, nullptr);
            uint8_t isOpen = 0;
            EXPECT_EQ(KWFILEBLOCKISOPEN(pd_, fb, &isOpen), 0);
            EXPECT_EQ(isOpen, 1) << "a close that cannot write stays open";
            EXPECT_EQ(dataHeaderOf("fb.DAT").writingMark, 1);
            ASSERT_EQ(KWCLOSEFILEBLOCK(pd_, &fb), 0);
          }
          EXPECT_EQ(fb, nullptr);
          EXPECT_TRUE(nothingOpen());
          // Everything the close was to write is there.
          const Bytes ix = readFile("fb.IX");
          // Row 0 holds the key headers at 0 and 750, and row 1 starts at 750 + 812 = 1562 with
          // page 1 of each key at 1562 and 2312. Behind the 6-byte page head come the entry
          // references, 41 at 1568 and 42 at 2318.
          const size_t key2 = format::pageSlotSize(3);
          const size_t row = key2 + format::pageSlotSize(4);
          EXPECT_EQ(dataHeaderOf("fb.DAT"), (DataHeader{-1, 0, 2, kSize, 2, 0}));
          EXPECT_EQ(keyHeaderOf(ix, 0).lastNumber, 1);
          EXPECT_EQ(keyHeaderOf(ix, key2).lastNumber, 1);
          EXPECT_EQ(le32(ix, row + 6), 41);
          EXPECT_EQ(le32(ix, row + key2 + 6), 42);
          ASSERT_EQ(open(&fb, "fb"), 0);
          ASSERT_EQ(KWCLOSEFILEBLOCK(pd_, &fb), 0);
          if (!injected) {
            EXPECT_EQ(code, 0);
          }
        });
    if (HasFatalFailure()) return;
  }
}

}  // namespace
}  // namespace tormeld::test
