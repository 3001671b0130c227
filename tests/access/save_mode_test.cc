// Save mode and crashes: a child process runs an operation and dies at its
// Nth write (before it, after it, or in the middle of it); the parent then
// opens the fileblock and finds it exactly as before the operation or, when
// the operation had completed, exactly as after it. Outside save mode a
// change that did not complete makes the next open fail with 10010.
//
// The journals of the last tests are written by hand, byte for byte as the
// journal layout defines them.
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "access/fileblock_support.h"
#include "fileblock/descriptors.h"
#include "support/fault_loop.h"

namespace tormeld::test {
namespace {

constexpr int32_t kSize = 30;
constexpr int32_t kPage = 812;  // key length 4

class SaveModeTest : public FileBlockTest {
 protected:
  // A fileblock "fb" with one key (whose index file no record operation may
  // touch), `records` records tagged 1, 2, ... and then `deleted` deleted in
  // that order. `withDialog` leaves an empty dialog file behind.
  void makeFileBlock(int records, std::vector<int32_t> deleted, bool withDialog) {
    ASSERT_EQ(create("fb", kSize, {keyDef(4)}), 0);
    FileBlock* fb = nullptr;
    ASSERT_EQ(open(&fb, "fb", withDialog), 0);
    for (int i = 1; i <= records; ++i) ASSERT_EQ(add(fb, static_cast<uint8_t>(i)), 0);
    for (int32_t r : deleted) ASSERT_EQ(KWDELETEREC(pd_, fb, r), 0);
    ASSERT_EQ(KWCLOSEFILEBLOCK(pd_, &fb), 0);
  }
};

const std::vector<std::string> kFiles = {"fb.DAT", "fb.IX", "fb.DIA"};

// The operation a child runs. It opens the fileblock, arms the fault (so
// that only the operation's own writes and those of the close are counted),
// runs the operation, and closes.
using Operation = std::function<bool(ProcessData*, FileBlock*)>;

bool addOne(ProcessData* pd, FileBlock* fb) {
  Bytes r = recordOf(kSize, 0xAD);
  int32_t ref = 0;
  return KWADDREC(pd, fb, &ref, r.data()) == 0 && ref > 0;
}
Operation deleteOne(int32_t ref) {
  return [ref](ProcessData* pd, FileBlock* fb) { return KWDELETEREC(pd, fb, ref) == 0; };
}

ChildEnd runOperation(bool saveMode, const Operation& op, Fault fault, int n, uint16_t partial) {
  return runInChild([&](ProcessData* pd, platform::FaultPlatform& faults) {
    FileBlock* fb = nullptr;
    if (KWOPENFILEBLOCK(pd, &fb, "fb", 0, 0, saveMode, 0) != 0) return false;
    if (n > 0) faults.arm(fault, n, 31, partial);
    if (!op(pd, fb)) return false;
    return KWCLOSEFILEBLOCK(pd, &fb) == 0;
  });
}

struct CrashCase {
  const char* what;
  int records;
  std::vector<int32_t> deleted;
  Operation op;
};

const char* faultName(Fault f) {
  switch (f) {
    case Fault::kCrashDrop:
      return "crash before the write";
    case Fault::kCrashAfter:
      return "crash after the write";
    default:
      return "crash in the middle of the write";
  }
}

TEST_F(SaveModeTest, CrashAtEveryWriteOfARecordOperation) {
  const CrashCase cases[] = {
      {"addition that extends the file", 3, {}, addOne},
      {"addition that reuses a deleted record", 4, {2, 4}, addOne},
      {"deletion with an empty free chain", 4, {}, deleteOne(3)},
      {"deletion onto a free chain", 5, {1, 4}, deleteOne(2)},
      {"deletion of the last record", 2, {}, deleteOne(2)},
  };
  struct Mode {
    Fault fault;
    uint16_t partial;
  };
  const Mode modes[] = {{Fault::kCrashDrop, 0},
                        {Fault::kCrashAfter, 0},
                        {Fault::kCrashPartial, 3},
                        {Fault::kCrashPartial, 20}};
  for (const bool saveMode : {true, false}) {
    for (const CrashCase& c : cases) {
      makeFileBlock(c.records, c.deleted, saveMode);
      const Snapshot before = Snapshot::take(kFiles);
      ASSERT_EQ(runOperation(saveMode, c.op, Fault::kNone, 0, 0), ChildEnd::kCompleted) << c.what;
      const Snapshot after = Snapshot::take(kFiles);
      ASSERT_NE(dataContent(after.contents[0]), dataContent(before.contents[0])) << c.what;
      for (const Mode& m : modes) {
        SCOPED_TRACE(std::string(saveMode ? "save mode, " : "plain, ") + c.what + ", " +
                     faultName(m.fault) + " (" + std::to_string(m.partial) + " bytes)");
        int crashes = 0;
        int write = 0;  // the write the child crashes at
        ChildEnd end = ChildEnd::kFailed;
        forEachFault(
            [&](int n) {
              ASSERT_LT(n, 40) << "the operation never completed";
              before.restore();
              write = n;
            },
            [&] {
              end = runOperation(saveMode, c.op, m.fault, write, m.partial);
              return end != ChildEnd::kCompleted;
            },
            [&](int n, bool) {
              ASSERT_NE(end, ChildEnd::kFailed);
              const Bytes data = readFile("fb.DAT");
              if (end == ChildEnd::kCompleted) {
                ASSERT_GT(crashes, 0);
                EXPECT_EQ(data, after.contents[0]);
                return;
              }
              ++crashes;
              const bool journalLeft = fileSize("fb.DIA") > 1;
              // Reopened alternately in save mode and plainly: the journal is
              // replayed either way.
              const bool reopenSaving = saveMode && n % 2 == 1;
              FileBlock* fb = nullptr;
              const int32_t code = open(&fb, "fb", reopenSaving);
              if (!saveMode) {
                EXPECT_FALSE(journalLeft);
                if (data == before.contents[0]) {
                  EXPECT_EQ(code, 0) << "nothing was changed yet";
                } else if (dataHeaderOf(data).writingMark != 0) {
                  EXPECT_EQ(code, KW_ERR_NEEDS_REBUILD);
                  EXPECT_TRUE(nothingOpen());
                } else {
                  // The clean mark vouches for everything before it.
                  EXPECT_EQ(code, 0);
                  EXPECT_EQ(dataContent(data), dataContent(after.contents[0]));
                }
                EXPECT_EQ(readFile("fb.IX"), before.contents[1]);
              } else {
                ASSERT_EQ(code, 0);
                const Bytes now = readFile("fb.DAT");
                if (journalLeft) {
                  EXPECT_EQ(dataContent(now), dataContent(before.contents[0]));
                } else {
                  const Bytes content = dataContent(now);
                  EXPECT_TRUE(content == dataContent(before.contents[0]) ||
                              content == dataContent(after.contents[0]))
                      << "neither whole nor not at all";
                }
                EXPECT_EQ(readFile("fb.IX"), before.contents[1]);
                if (reopenSaving) {
                  EXPECT_EQ(fileSize("fb.DIA"), 1);
                } else {
                  EXPECT_FALSE(fileExists("fb.DIA")) << "replayed, then deleted as unused";
                }
                // The replayed fileblock works: the operation can be done now.
                EXPECT_EQ(usedRecords(fb),
                          dataHeaderOf(now).lastNumber - dataHeaderOf(now).freeCount);
              }
              if (fb != nullptr) {
                ASSERT_EQ(KWCLOSEFILEBLOCK(pd_, &fb), 0);
              }
            });
        if (HasFatalFailure()) return;
      }
    }
  }
}

TEST_F(SaveModeTest, DialogFileIsOneByteAfterEveryOperation) {
  ASSERT_EQ(create("fb", kSize, {keyDef(4)}), 0);
  FileBlock* fb = nullptr;
  ASSERT_EQ(open(&fb, "fb", /*saveMode=*/true), 0);
  const std::function<int32_t()> steps[] = {
      [&] { return add(fb, 1); },
      [&] { return add(fb, 2); },
      [&] { return add(fb, 3); },
      [&] { return KWDELETEREC(pd_, fb, 2); },
      [&] { return KWDELETEREC(pd_, fb, 1); },
      [&] { return add(fb, 4); },
      [&] {
        Bytes r = recordOf(kSize, 9);
        return KWPUTREC(pd_, fb, 3, r.data(), 0);
      },
      [&] { return KWFLUSHFILEBLOCK(pd_, fb); },
      [&] { return KWDELETEREC(pd_, fb, 99); },
  };
  int i = 0;
  for (const auto& step : steps) {
    SCOPED_TRACE(i++);
    const int32_t code = step();
    EXPECT_TRUE(code == 0 || code == KW_ERR_RECORD_OUT_OF_RANGE) << code;
    EXPECT_EQ(fileSize("fb.DIA"), 1);
  }
  ASSERT_EQ(KWCLOSEFILEBLOCK(pd_, &fb), 0);
  EXPECT_EQ(fileSize("fb.DIA"), 1);
  EXPECT_EQ(dataHeaderOf("fb.DAT"), (DataHeader{2, 1, 3, kSize, 1, 0}));
}

TEST_F(SaveModeTest, FailedWriteIsRolledBackAndReported) {
  // A write that fails (instead of a crash) at each write of the
  // operation: the operation reports its save-mode code, nothing of it
  // stays, and the fileblock works on.
  struct Case {
    const char* what;
    int records;
    std::vector<int32_t> deleted;
    std::function<int32_t(FileBlock*)> op;
    int32_t code;
  };
  const Case cases[] = {
      {"addition", 2, {}, [&](FileBlock* fb) { return add(fb, 0x77); }, KW_ERR_SAVE_ADD_RECORD},
      {"addition from the chain",
       3,
       {2},
       [&](FileBlock* fb) { return add(fb, 0x77); },
       KW_ERR_SAVE_ADD_RECORD},
      {"deletion",
       3,
       {},
       [&](FileBlock* fb) { return KWDELETEREC(pd_, fb, 2); },
       KW_ERR_SAVE_DELETE_RECORD},
  };
  for (const Case& c : cases) {
    for (const Fault fault : {Fault::kFailWrite, Fault::kShortWrite}) {
      SCOPED_TRACE(std::string(c.what) + (fault == Fault::kFailWrite ? ", failed" : ", short") +
                   " write");
      std::optional<ScopedFaults> faults;
      FileBlock* fb = nullptr;
      Bytes before;
      int32_t code = 0;
      forEachFault(
          [&](int n) {
            ASSERT_LT(n, 40);
            makeFileBlock(c.records, c.deleted, true);
            before = readFile("fb.DAT");
            faults.emplace();
            fb = nullptr;
            ASSERT_EQ(open(&fb, "fb", true), 0);
            (*faults)->arm(fault, n, 31, 2);
          },
          [&] {
            code = c.op(fb);
            const bool injected = (*faults)->injected();
            (*faults)->disarm();
            return injected;
          },
          [&](int, bool injected) {
            if (!injected) {
              EXPECT_EQ(code, 0);
              ASSERT_EQ(KWCLOSEFILEBLOCK(pd_, &fb), 0);
              return;
            }
            if (code != 0) {
              EXPECT_EQ(code, c.code);
              EXPECT_EQ(dataContent(readFile("fb.DAT")), dataContent(before));
              EXPECT_EQ(usedRecords(fb),
                        dataHeaderOf(before).lastNumber - dataHeaderOf(before).freeCount);
            }
            EXPECT_EQ(fileSize("fb.DIA"), 1);
            // What memory says is what the disk says.
            const DataHeader memory = dataHeaderOf(readFile("fb.DAT"));
            EXPECT_EQ(memory.lastNumber, fileblock::descriptor(fb, 0).lastNumber);
            EXPECT_EQ(memory.freeHead, fileblock::descriptor(fb, 0).freeHead);
            EXPECT_EQ(memory.freeCount, fileblock::descriptor(fb, 0).freeCount);
            // The fileblock works on.
            EXPECT_EQ(add(fb, 0x12), 0);
            ASSERT_EQ(KWCLOSEFILEBLOCK(pd_, &fb), 0);
            ASSERT_EQ(open(&fb, "fb", true), 0);
            ASSERT_EQ(KWCLOSEFILEBLOCK(pd_, &fb), 0);
          });
      if (HasFatalFailure()) return;
    }
  }
}

// ---- Journals written by hand -------------------------------------------

// A header image record: code 1000, key number, the 28-byte image, link.
void appendHeaderRecord(Bytes& journal, int key, const Bytes& image, int32_t chainLink) {
  append16(journal, 1000);
  append16(journal, key);
  journal.insert(journal.end(), image.begin(), image.end());
  append32(journal, chainLink);
}

Bytes keyImage(int32_t freeHead, int32_t freeCount, int32_t lastNumber, int32_t rootPage,
               int32_t keyCount) {
  Bytes image(28, 0);
  put32(image, 0, freeHead);
  put32(image, 4, freeCount);
  put32(image, 8, lastNumber);
  put32(image, 12, kPage);
  put32(image, 16, rootPage);
  put32(image, 22, keyCount);
  put16(image, 26, 62);
  return image;
}

Bytes dataImage(int32_t freeHead, int32_t freeCount, int32_t lastNumber, int32_t keys) {
  Bytes image(28, 0x5A);  // bytes 21 .. 27 carry no meaning
  put32(image, 0, freeHead);
  put32(image, 4, freeCount);
  put32(image, 8, lastNumber);
  put32(image, 12, kSize);
  put32(image, 16, keys);
  image[20] = 0;
  return image;
}

class HandJournalTest : public SaveModeTest {
 protected:
  // "fb" with one key of length 4 whose index file has `rows` page rows and
  // whose key header is (freeHead, freeCount, lastNumber, root, keyCount).
  void makeIndex(int rows, int32_t freeHead, int32_t freeCount, int32_t lastNumber, int32_t root,
                 int32_t keyCount) {
    ASSERT_EQ(create("fb", kSize, {keyDef(4)}), 0);
    Bytes ix = readFile("fb.IX");
    ix.resize(static_cast<size_t>(rows + 1) * kPage, 0xC3);
    const Bytes image = keyImage(freeHead, freeCount, lastNumber, root, keyCount);
    std::copy(image.begin(), image.end(), ix.begin());
    writeFile("fb.IX", ix);
  }
  KeyHeader keyHeader() { return keyHeaderOf(readFile("fb.IX"), 0); }
  int32_t slotLink(int page) { return le32(readFile("fb.IX"), static_cast<size_t>(page) * kPage); }
};

TEST_F(HandJournalTest, KeyCountIsRestoredFromTheImage) {
  makeIndex(1, -1, 0, 1, 1, 8);  // the operation had stored the 8th entry
  Bytes journal{0};
  appendHeaderRecord(journal, 1, keyImage(-1, 0, 1, 1, 7), -2);
  writeFile("fb.DIA", journal);
  FileBlock* fb = nullptr;
  ASSERT_EQ(open(&fb, "fb"), 0);
  int32_t used = -1;
  EXPECT_EQ(KWUSEDKEYS(pd_, fb, 1, &used), 0);
  EXPECT_EQ(used, 7);
  EXPECT_EQ(keyHeader(), (KeyHeader{-1, 0, 1, kPage, 1, 0, 0, 7, 62}));
  ASSERT_EQ(KWCLOSEFILEBLOCK(pd_, &fb), 0);
  EXPECT_EQ(keyHeader().keyCount, 7);
}

TEST_F(HandJournalTest, SeveralRecordsOfOneDescriptorCompose) {
  // Before: pages 1 .. 3, free chain 2 -> 3, root 1, 5 entries. The
  // operation took page 2 (the head became 3), then page 3 (the head
  // became -1), wrote both pages and the header.
  makeIndex(3, -1, 0, 3, 2, 9);
  Bytes journal{0};
  appendHeaderRecord(journal, 1, keyImage(2, 2, 3, 1, 5), 3);
  appendHeaderRecord(journal, 1, keyImage(3, 1, 3, 1, 5), -1);
  writeFile("fb.DIA", journal);
  FileBlock* fb = nullptr;
  ASSERT_EQ(open(&fb, "fb", /*saveMode=*/true), 0);
  EXPECT_EQ(keyHeader(), (KeyHeader{2, 2, 3, kPage, 1, 0, 0, 5, 62}))
      << "the header comes from the first record of the descriptor";
  EXPECT_EQ(slotLink(2), 3);
  EXPECT_EQ(slotLink(3), -1);
  EXPECT_EQ(slotLink(1), static_cast<int32_t>(0xC3C3C3C3)) << "no other slot is touched";
  EXPECT_EQ(fileSize("fb.DIA"), 1);
  EXPECT_EQ(fileblock::descriptor(fb, 1).freeHead, 2);
  EXPECT_EQ(fileblock::descriptor(fb, 1).keyCount, 5);
  ASSERT_EQ(KWCLOSEFILEBLOCK(pd_, &fb), 0);
}

TEST_F(HandJournalTest, DataAndKeyRecordsTogetherAndTheEndMarker) {
  makeIndex(2, -1, 0, 2, 1, 4);
  Bytes data = readFile("fb.DAT");
  put32(data, 8, 2);  // two records after the operation
  data.resize(3 * kSize, 0);
  writeFile("fb.DAT", data);
  Bytes journal{0};
  appendHeaderRecord(journal, 0, dataImage(-1, 0, 1, 1), -2);
  appendHeaderRecord(journal, 1, keyImage(-1, 0, 1, 1, 3), -2);
  append16(journal, 2000);
  // Behind the marker nothing is replayed, not even a damaged record.
  appendHeaderRecord(journal, 1, keyImage(-1, 0, 9, 9, 9), -2);
  append16(journal, 4242);
  writeFile("fb.DIA", journal);
  FileBlock* fb = nullptr;
  ASSERT_EQ(open(&fb, "fb"), 0);
  EXPECT_EQ(dataHeaderOf("fb.DAT"), (DataHeader{-1, 0, 1, kSize, 1, 0}));
  EXPECT_EQ(keyHeader(), (KeyHeader{-1, 0, 1, kPage, 1, 0, 0, 3, 62}));
  EXPECT_FALSE(fileExists("fb.DIA"));
  ASSERT_EQ(KWCLOSEFILEBLOCK(pd_, &fb), 0);
}

TEST_F(HandJournalTest, RecordCutShortEndsTheJournal) {
  for (size_t cut : {size_t{1}, size_t{2}, size_t{20}, size_t{35}}) {
    SCOPED_TRACE(cut);
    makeIndex(1, -1, 0, 1, 1, 6);
    Bytes journal{0};
    appendHeaderRecord(journal, 1, keyImage(-1, 0, 1, 1, 5), -2);
    Bytes second{};
    appendHeaderRecord(second, 0, dataImage(-1, 0, 0, 1), -2);
    journal.insert(journal.end(), second.begin(), second.begin() + static_cast<long>(cut));
    writeFile("fb.DIA", journal);
    const Bytes dataBefore = readFile("fb.DAT");
    FileBlock* fb = nullptr;
    ASSERT_EQ(open(&fb, "fb", /*saveMode=*/true), 0);
    EXPECT_EQ(keyHeader().keyCount, 5);
    EXPECT_EQ(readFile("fb.DAT"), dataBefore) << "the cut record is not replayed";
    EXPECT_EQ(fileSize("fb.DIA"), 1);
    ASSERT_EQ(KWCLOSEFILEBLOCK(pd_, &fb), 0);
  }
}

TEST_F(HandJournalTest, PageImageIsWrittenBackToItsSlot) {
  makeIndex(2, -1, 0, 2, 2, 2);
  // Page 2 had two entries (ref 11 and 12, keys "ab" and "cd") and
  // leftChild 0x01020304 before the operation.
  Bytes journal{0};
  append16(journal, 2);
  append16(journal, 1);
  append16(journal, 0x0102);  // upper half of leftChild, without meaning
  Bytes entries;
  for (int i = 0; i < 2; ++i) {
    append32(entries, 11 + i);
    append32(entries, 0);
    const char key[5] = {static_cast<char>('a' + 2 * i), static_cast<char>('b' + 2 * i), 0, 0, 0};
    entries.insert(entries.end(), key, key + 5);
  }
  journal.insert(journal.end(), entries.begin(), entries.end());
  append32(journal, 2);
  append32(journal, 0x01020304);
  writeFile("fb.DIA", journal);
  FileBlock* fb = nullptr;
  ASSERT_EQ(open(&fb, "fb"), 0);
  const Bytes ix = readFile("fb.IX");
  const size_t at = 2 * kPage;
  EXPECT_EQ(le16(ix, at), 2);
  EXPECT_EQ(le32(ix, at + 2), 0x01020304);
  EXPECT_EQ(Bytes(ix.begin() + at + 6, ix.begin() + at + 6 + 26), entries);
  EXPECT_EQ(ix[at + 6 + 26], 0xC3) << "only the used part of the slot is written";
  EXPECT_EQ(le32(ix, kPage), static_cast<int32_t>(0xC3C3C3C3)) << "page 1 untouched";
  ASSERT_EQ(KWCLOSEFILEBLOCK(pd_, &fb), 0);
}

TEST_F(HandJournalTest, DamagedJournalsAreRefused) {
  struct Case {
    const char* what;
    std::function<void(Bytes&)> journal;
  };
  const Case cases[] = {
      {"unknown code", [](Bytes& j) { append16(j, 999); }},
      {"code 0", [](Bytes& j) { append16(j, 0); }},
      {"code 63", [](Bytes& j) { append16(j, 63); }},
      {"key number beyond the keys",
       [](Bytes& j) { appendHeaderRecord(j, 2, keyImage(-1, 0, 1, 1, 1), -2); }},
      {"negative key number",
       [](Bytes& j) { appendHeaderRecord(j, -1, keyImage(-1, 0, 1, 1, 1), -2); }},
      {"page image of key 0",
       [](Bytes& j) {
         append16(j, 1);
         append16(j, 0);
         j.resize(j.size() + 2 + 13 + 8, 0);
       }},
      {"page image of a page beyond the file",
       [](Bytes& j) {
         append16(j, 1);
         append16(j, 1);
         j.resize(j.size() + 2 + 13, 0);
         append32(j, 5);
         append32(j, 0);
       }},
      {"page image of page 0",
       [](Bytes& j) {
         append16(j, 1);
         append16(j, 1);
         j.resize(j.size() + 2 + 13, 0);
         append32(j, 0);
         append32(j, 0);
       }},
      // An image that changes what no operation changes would make every
      // later slot address wrong, or a page larger than its buffer.
      {"data image naming another number of keys",
       [](Bytes& j) { appendHeaderRecord(j, 0, dataImage(-1, 0, 0, 2), -2); }},
      {"data image with another record size",
       [](Bytes& j) {
         Bytes image = dataImage(-1, 0, 0, 1);
         put32(image, 12, 64000);
         appendHeaderRecord(j, 0, image, -2);
       }},
      {"key image with another page size",
       [](Bytes& j) {
         Bytes image = keyImage(-1, 0, 1, 1, 1);
         put32(image, 12, 100000);
         appendHeaderRecord(j, 1, image, -2);
       }},
      // A chain link restored into a slot that was never on the chain.
      {"chain link for a slot beyond lastNumber",
       [](Bytes& j) { appendHeaderRecord(j, 1, keyImage(1000, 1, 1, 1, 1), 5); }},
      {"chain link for slot -1",
       [](Bytes& j) { appendHeaderRecord(j, 0, dataImage(-1, 0, 0, 1), 5); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    makeIndex(1, -1, 0, 1, 1, 1);
    const Bytes dataBefore = readFile("fb.DAT");
    const long indexSize = fileSize("fb.IX");
    Bytes journal{0};
    c.journal(journal);
    writeFile("fb.DIA", journal);
    FileBlock* fb = nullptr;
    EXPECT_EQ(open(&fb, "fb"), KW_ERR_REPAIR_FAILED);
    EXPECT_EQ(fb, nullptr);
    EXPECT_TRUE(nothingOpen());
    EXPECT_GT(fileSize("fb.DIA"), 1) << "the journal is kept for a later repair";
    EXPECT_EQ(readFile("fb.DAT"), dataBefore);
    EXPECT_EQ(fileSize("fb.IX"), indexSize);
  }
}

}  // namespace
}  // namespace tormeld::test
