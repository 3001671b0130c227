// Opening with its header checks, the dialog file's life cycle, close,
// close all and exit.
#include <string>
#include <vector>

#include "access/fileblock_support.h"
#include "fileblock/descriptors.h"
#include "support/refused_writes.h"
#include "support/scoped_platform.h"

namespace tormeld::test {
namespace {

using OpenCloseTest = FileBlockTest;

// A change of the files of a fresh fileblock "fb" (record size 30, keys of
// length 4, 5 and 6 with page sizes 812, 874, 936) and the code the next
// open must give.
struct DamageCase {
  const char* what;
  std::function<void()> damage;
  int32_t code;
};

void patchData(size_t at, const Bytes& bytes) {
  Bytes f = readFile("fb.DAT");
  std::copy(bytes.begin(), bytes.end(), f.begin() + at);
  writeFile("fb.DAT", f);
}
void patchKey32(size_t keyAt, size_t field, int32_t v) {
  Bytes f = readFile("fb.IX");
  put32(f, keyAt + field, v);
  writeFile("fb.IX", f);
}
void patchKey16(size_t keyAt, size_t field, int v) {
  Bytes f = readFile("fb.IX");
  put16(f, keyAt + field, v);
  writeFile("fb.IX", f);
}
void truncateTo(const char* path, size_t size) {
  Bytes f = readFile(path);
  f.resize(size);
  writeFile(path, f);
}

TEST_F(OpenCloseTest, EveryHeaderCheck) {
  const size_t key2 = 812, key3 = 812 + 874;
  const DamageCase cases[] = {
      {"255 keys in the low byte",
       [] {
         patchData(16, {255, 0, 0, 0});
       },
       KW_ERR_TOO_MANY_KEYS_OR_READ},
      {"writing mark set", [] { patchData(20, {1}); }, KW_ERR_NEEDS_REBUILD},
      {"any non-zero writing mark", [] { patchData(20, {0x80}); }, KW_ERR_NEEDS_REBUILD},
      {"index file missing", [] { ::unlink("fb.IX"); }, KW_ERR_NEEDS_REBUILD},
      {"data file missing", [] { ::unlink("fb.DAT"); }, KW_ERR_FILE_NOT_FOUND},
      {"data header cut short", [] { truncateTo("fb.DAT", 20); }, KW_ERR_READ},
      {"third key header cut short", [=] { truncateTo("fb.IX", key3 + 27); }, KW_ERR_READ},
      {"capacity 63", [=] { patchKey16(key2, 26, 63); }, KW_ERR_MAX_PAGE_SIZE},
      {"capacity 0xFFFF", [=] { patchKey16(key2, 26, 0xFFFF); }, KW_ERR_MAX_PAGE_SIZE},
      {"page size 8501", [=] { patchKey32(key3, 12, 8501); }, KW_ERR_MAX_KEY_LEN},
      {"page size one more", [=] { patchKey32(0, 12, 813); }, KW_ERR_MAX_KEY_LEN},
      {"key length 0", [=] { patchKey32(0, 12, format::pageSlotSize(0)); }, KW_ERR_PAGE_SIZE},
      {"key length 129", [=] { patchKey32(0, 12, format::pageSlotSize(129)); }, KW_ERR_PAGE_SIZE},
      {"page size 0", [=] { patchKey32(0, 12, 0); }, KW_ERR_MAX_KEY_LEN},
      {"negative page size", [=] { patchKey32(0, 12, 6 - 62); }, KW_ERR_PAGE_SIZE},
      {"huge page size", [=] { patchKey32(0, 12, INT32_MAX); }, KW_ERR_MAX_KEY_LEN},
      {"capacity 1, length 129",
       [=] {
         patchKey16(0, 26, 1);
         patchKey32(0, 12, 6 + 138);
       },
       KW_ERR_PAGE_SIZE},
      // A page of one entry would split into an empty half.
      {"capacity 1, key length 1",
       [=] {
         patchKey16(key3, 26, 1);
         patchKey32(key3, 12, 16);
       },
       KW_ERR_MAX_PAGE_SIZE},
      // The slot of a key in row 0 must hold its 28-byte header.
      {"capacity 2, key length 1",
       [=] {
         patchKey16(key3, 26, 2);
         patchKey32(key3, 12, 26);
       },
       KW_ERR_PAGE_SIZE},
  };
  for (const DamageCase& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(create("fb", 30, {keyDef(4), keyDef(5), keyDef(6)}), 0);
    c.damage();
    FileBlock* fb = reinterpret_cast<FileBlock*>(uintptr_t{0x1234});
    EXPECT_EQ(open(&fb, "fb"), c.code);
    EXPECT_EQ(fb, reinterpret_cast<FileBlock*>(uintptr_t{0x1234})) << "handle written on failure";
    EXPECT_TRUE(nothingOpen());
    // Nothing was left open: the files can be deleted and made again.
    EXPECT_EQ(create("fb", 30), 0);
  }
}

TEST_F(OpenCloseTest, HeaderValuesThatOpen) {
  struct Case {
    const char* what;
    std::function<void()> damage;
    int16_t keys;
    int16_t key;  // the key looked at
    uint8_t keyLength;
    uint16_t capacity;
  };
  const Case cases[] = {
      {"256 + 3 keys reads the low byte",
       [] {
         patchData(16, {3, 1, 0, 0});
       },
       3, 1, 4, 62},
      {"capacity 0 reads as 62", [] { patchKey16(0, 26, 0); }, 3, 1, 4, 62},
      // The last key, so that the other keys' row offsets stay.
      {"page size 8500 is key length 128", [] { patchKey32(812 + 874, 12, 8500); }, 3, 3, 128, 62},
      {"capacity 2, key length 2",
       [] {
         patchKey16(812 + 874, 26, 2);
         patchKey32(812 + 874, 12, 28);
       },
       3, 3, 2, 2},
      {"capacity 10, key length 7",
       [] {
         patchKey16(812 + 874, 26, 10);
         patchKey32(812 + 874, 12, 166);
       },
       3, 3, 7, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(create("fb", 30, {keyDef(4), keyDef(5), keyDef(6)}), 0);
    c.damage();
    FileBlock* fb = nullptr;
    ASSERT_EQ(open(&fb, "fb"), 0);
    int16_t keys = 0;
    EXPECT_EQ(KWNROFKEYS(pd_, fb, &keys), 0);
    EXPECT_EQ(keys, c.keys);
    int16_t length = 0;
    EXPECT_EQ(KWGETKEYLEN(pd_, fb, c.key, &length), 0);
    EXPECT_EQ(length, c.keyLength);
    EXPECT_EQ(fileblock::descriptor(fb, c.key).pageCapacity, c.capacity);
    ASSERT_EQ(KWCLOSEFILEBLOCK(pd_, &fb), 0);
  }
}

TEST_F(OpenCloseTest, WithoutKeysNoIndexFileIsTouched) {
  ASSERT_EQ(create("fb", 30), 0);
  writeFile("fb.IX", {9, 9, 9});  // not a valid index file at all
  FileBlock* fb = nullptr;
  ASSERT_EQ(open(&fb, "fb"), 0);
  ASSERT_EQ(add(fb, 1), 0);
  ASSERT_EQ(KWCLOSEFILEBLOCK(pd_, &fb), 0);
  EXPECT_EQ(readFile("fb.IX"), (Bytes{9, 9, 9}));
}

TEST_F(OpenCloseTest, ReadOnlyRules) {
  ASSERT_EQ(create("fb", 30, {keyDef(4)}), 0);
  FileBlock* fb = nullptr;
  // Save mode is ignored for a read-only open: no dialog file is made.
  ASSERT_EQ(open(&fb, "fb", /*saveMode=*/true, /*readOnly=*/true), 0);
  EXPECT_FALSE(fileExists("fb.DIA"));
  EXPECT_EQ(add(fb, 1), KW_ERR_READ_ONLY);
  EXPECT_EQ(KWDELETEREC(pd_, fb, 1), KW_ERR_READ_ONLY);
  ASSERT_EQ(KWCLOSEFILEBLOCK(pd_, &fb), 0);

  // An empty dialog file is left as it is by a read-only open.
  writeFile("fb.DIA", {0});
  ASSERT_EQ(open(&fb, "fb", false, /*readOnly=*/true), 0);
  ASSERT_EQ(KWCLOSEFILEBLOCK(pd_, &fb), 0);
  EXPECT_EQ(fileSize("fb.DIA"), 1);

  // A journal cannot be replayed through a read-only open.
  Bytes journal{0};
  append16(journal, 1000);
  append16(journal, 0);
  Bytes image(28, 0);
  put32(image, 0, -1);
  put32(image, 12, 30);
  put32(image, 16, 1);
  journal.insert(journal.end(), image.begin(), image.end());
  append32(journal, -2);
  writeFile("fb.DIA", journal);
  EXPECT_EQ(open(&fb, "fb", false, /*readOnly=*/true), KW_ERR_DIALOG_READ_ONLY);
  EXPECT_TRUE(nothingOpen());
  EXPECT_EQ(readFile("fb.DIA"), journal);
}

TEST_F(OpenCloseTest, DialogFileLifeCycle) {
  ASSERT_EQ(create("fb", 30), 0);
  FileBlock* fb = nullptr;
  ASSERT_EQ(open(&fb, "fb", /*saveMode=*/true), 0);
  EXPECT_EQ(fileSize("fb.DIA"), 1);
  ASSERT_EQ(add(fb, 1), 0);
  ASSERT_EQ(KWCLOSEFILEBLOCK(pd_, &fb), 0);
  EXPECT_EQ(fileSize("fb.DIA"), 1);
  // A read-only open keeps it, a plain one deletes it.
  ASSERT_EQ(open(&fb, "fb", false, /*readOnly=*/true), 0);
  ASSERT_EQ(KWCLOSEFILEBLOCK(pd_, &fb), 0);
  EXPECT_TRUE(fileExists("fb.DIA"));
  ASSERT_EQ(open(&fb, "fb"), 0);
  EXPECT_FALSE(fileExists("fb.DIA"));
  ASSERT_EQ(KWCLOSEFILEBLOCK(pd_, &fb), 0);
  // A plain open without a dialog file does not make one.
  ASSERT_EQ(open(&fb, "fb"), 0);
  EXPECT_FALSE(fileExists("fb.DIA"));
  ASSERT_EQ(KWCLOSEFILEBLOCK(pd_, &fb), 0);
}

TEST_F(OpenCloseTest, FailedSaveModeOpenRemovesTheDialogFileItMade) {
  ASSERT_EQ(create("fb", 30), 0);
  patchData(20, {1});
  FileBlock* fb = nullptr;
  EXPECT_EQ(open(&fb, "fb", /*saveMode=*/true), KW_ERR_NEEDS_REBUILD);
  EXPECT_FALSE(fileExists("fb.DIA"));
  EXPECT_TRUE(nothingOpen());
  // One it found stays.
  writeFile("fb.DIA", {0});
  EXPECT_EQ(open(&fb, "fb", /*saveMode=*/true), KW_ERR_NEEDS_REBUILD);
  EXPECT_EQ(fileSize("fb.DIA"), 1);
}

TEST_F(OpenCloseTest, LeftoverJournalIsReplayedInAnyModeAndThenDeletedWhenUnused) {
  for (const bool saveMode : {false, true}) {
    SCOPED_TRACE(saveMode ? "save-mode open" : "plain open");
    ASSERT_EQ(create("fb", 30), 0);
    // The journal holds the header before an addition that extended the
    // file; the header on disk already counts the new record.
    Bytes journal{0};
    append16(journal, 1000);
    append16(journal, 0);
    Bytes image(28, 0);
    put32(image, 0, -1);
    put32(image, 4, 0);
    put32(image, 8, 0);
    put32(image, 12, 30);
    put32(image, 16, 0);
    journal.insert(journal.end(), image.begin(), image.end());
    append32(journal, -2);
    writeFile("fb.DIA", journal);
    Bytes data = readFile("fb.DAT");
    put32(data, 8, 1);
    Bytes record = recordOf(30, 5);
    data.insert(data.end(), record.begin(), record.end());
    writeFile("fb.DAT", data);

    FileBlock* fb = nullptr;
    ASSERT_EQ(open(&fb, "fb", saveMode), 0);
    EXPECT_EQ(usedRecords(fb), 0);
    EXPECT_EQ(dataHeaderOf("fb.DAT"), (DataHeader{-1, 0, 0, 30, 0, 0}));
    if (saveMode) {
      EXPECT_EQ(fileSize("fb.DIA"), 1);
    } else {
      EXPECT_FALSE(fileExists("fb.DIA"));
    }
    ASSERT_EQ(KWCLOSEFILEBLOCK(pd_, &fb), 0);
  }
}

// Without a network mode the network option gives the fileblock its
// network state and a dialog file with slot 0 only: the lock rules hold,
// with nobody else to exclude.
TEST_F(OpenCloseTest, NetworkOpenWithoutANetworkModeWorksAlone) {
  ASSERT_EQ(create("fb", 30), 0);
  FileBlock* fb = nullptr;
  ASSERT_EQ(KWOPENFILEBLOCK(pd_, &fb, "fb", 0, 0, 0, 1), 0);
  uint8_t network = 0;
  EXPECT_EQ(KWISNETFILEBLOCK(pd_, fb, &network), 0);
  EXPECT_EQ(network, 1);
  std::vector<uint8_t> record(30, 0);
  int32_t ref = 0;
  EXPECT_EQ(KWADDREC(pd_, fb, &ref, record.data()), KW_ERR_NEEDS_FILEBLOCK_LOCK);
  ASSERT_EQ(KWLOCKFILEBLOCK(pd_, fb), 0);
  EXPECT_EQ(KWADDREC(pd_, fb, &ref, record.data()), 0);
  ASSERT_EQ(KWUNLOCKFILEBLOCK(pd_, fb), 0);
  int16_t id = -1;
  EXPECT_EQ(KWGETINTERNALDIALOGID(pd_, fb, &id), 0);
  EXPECT_EQ(id, 0) << "no workstation number without the protocol";
  EXPECT_EQ(KWCLOSEFILEBLOCK(pd_, &fb), 0);
  EXPECT_TRUE(nothingOpen());
  // Marker 2000 and one slot.
  EXPECT_EQ(readFile("fb.DIA"), (std::vector<uint8_t>{0, 0xD0, 0x07, 0}));
}

TEST_F(OpenCloseTest, CloseTwiceReportsNotOpen) {
  ASSERT_EQ(create("fb", 30), 0);
  FileBlock* fb = nullptr;
  ASSERT_EQ(open(&fb, "fb"), 0);
  FileBlock* copy = fb;
  ASSERT_EQ(KWCLOSEFILEBLOCK(pd_, &fb), 0);
  EXPECT_EQ(fb, nullptr);
  EXPECT_EQ(KWCLOSEFILEBLOCK(pd_, &fb), KW_ERR_NOT_OPEN);
  // The stale address itself is refused without being read.
  EXPECT_EQ(KWCLOSEFILEBLOCK(pd_, &copy), KW_ERR_NOT_OPEN);
  EXPECT_EQ(KWADDREC(pd_, copy, nullptr, nullptr), KW_ERR_NO_FILEBLOCK);
  uint8_t isOpen = 1;
  EXPECT_EQ(KWFILEBLOCKISOPEN(pd_, copy, &isOpen), 0);
  EXPECT_EQ(isOpen, 0);
}

TEST_F(OpenCloseTest, CloseAllKeepsTheOneThatCannotWriteItsHeaders) {
  ScopedFaults faults;
  const char* names[] = {"a", "b", "c"};
  FileBlock* fbs[3] = {};
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(create(names[i], 30, {keyDef(3)}), 0);
    ASSERT_EQ(open(&fbs[i], names[i]), 0);
    ASSERT_EQ(add(fbs[i], static_cast<uint8_t>(i)), 0);
  }
  faults->setPathFilter("b.DAT");
  faults->arm(Fault::kFailWrite, 1, 5);
  EXPECT_EQ(KWCLOSEALLFILEBLOCKS(pd_), KW_ERR_ACCESS_DENIED);
  EXPECT_TRUE(faults->injected());
  faults->disarm();
  faults->setPathFilter("");
  for (int i = 0; i < 3; ++i) {
    uint8_t isOpen = 2;
    EXPECT_EQ(KWFILEBLOCKISOPEN(pd_, fbs[i], &isOpen), 0);
    EXPECT_EQ(isOpen, i == 1 ? 1 : 0) << names[i];
  }
  EXPECT_EQ(dataHeaderOf("a.DAT"), (DataHeader{-1, 0, 1, 30, 1, 0}));
  EXPECT_EQ(dataHeaderOf("c.DAT"), (DataHeader{-1, 0, 1, 30, 1, 0}));
  EXPECT_EQ(dataHeaderOf("b.DAT").writingMark, 1);
  // The second one can be closed once its file can be written again.
  EXPECT_EQ(KWCLOSEALLFILEBLOCKS(pd_), 0);
  EXPECT_EQ(dataHeaderOf("b.DAT"), (DataHeader{-1, 0, 1, 30, 1, 0}));
  EXPECT_TRUE(nothingOpen());
}

TEST_F(OpenCloseTest, ExitClosesEverything) {
  FileBlock* a = nullptr;
  FileBlock* b = nullptr;
  ASSERT_EQ(create("a", 30), 0);
  ASSERT_EQ(create("b", 40, {keyDef(8)}), 0);
  ASSERT_EQ(open(&a, "a"), 0);
  ASSERT_EQ(open(&b, "b", /*saveMode=*/true), 0);
  for (int i = 0; i < 3; ++i) ASSERT_EQ(add(a, 1), 0);
  ASSERT_EQ(add(b, 2), 0);
  EXPECT_EQ(dataHeaderOf("a.DAT").writingMark, 1);
  ASSERT_EQ(KWEXITISAM(pd_), 0);
  EXPECT_TRUE(nothingOpen());
  EXPECT_EQ(dataHeaderOf("a.DAT"), (DataHeader{-1, 0, 3, 30, 0, 0}));
  EXPECT_EQ(dataHeaderOf("b.DAT"), (DataHeader{-1, 0, 1, 40, 1, 0}));
  EXPECT_EQ(fileSize("b.DIA"), 1);
}

TEST_F(OpenCloseTest, FlushAllStopsAtNothingWhenAllSucceed) {
  FileBlock* a = nullptr;
  FileBlock* b = nullptr;
  ASSERT_EQ(create("a", 30), 0);
  ASSERT_EQ(create("b", 30), 0);
  ASSERT_EQ(open(&a, "a"), 0);
  ASSERT_EQ(open(&b, "b"), 0);
  ASSERT_EQ(add(a, 1), 0);
  ASSERT_EQ(add(b, 1), 0);
  ASSERT_EQ(add(b, 1), 0);
  EXPECT_EQ(KWFLUSHALLFILEBLOCKS(pd_), 0);
  EXPECT_EQ(dataHeaderOf("a.DAT"), (DataHeader{-1, 0, 1, 30, 0, 0}));
  EXPECT_EQ(dataHeaderOf("b.DAT"), (DataHeader{-1, 0, 2, 30, 0, 0}));
}

// The second of three changed fileblocks cannot be written: the flush of
// all stops there with its error, the first is flushed, and neither the
// second nor the third (never tried) has its header on the disk.
TEST_F(OpenCloseTest, FlushAllStopsAtTheFirstFileBlockThatFails) {
  RefusedWrites platform(platform::posix());
  ScopedPlatform installed(&platform);
  const char* names[] = {"a", "b", "c"};
  FileBlock* fbs[3] = {};
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(create(names[i], 30), 0);
    ASSERT_EQ(open(&fbs[i], names[i]), 0);
    for (int n = 0; n <= i; ++n) ASSERT_EQ(add(fbs[i], 1), 0);
  }
  platform.text = "b.DAT";
  EXPECT_EQ(KWFLUSHALLFILEBLOCKS(pd_), KW_ERR_ACCESS_DENIED);
  platform.text.clear();
  EXPECT_EQ(dataHeaderOf("a.DAT"), (DataHeader{-1, 0, 1, 30, 0, 0})) << "flushed";
  EXPECT_EQ(dataHeaderOf("b.DAT"), (DataHeader{-1, 0, 0, 30, 0, 1})) << "failed";
  EXPECT_EQ(dataHeaderOf("c.DAT"), (DataHeader{-1, 0, 0, 30, 0, 1})) << "not tried";
  // Once the files can be written, the flush of all completes.
  EXPECT_EQ(KWFLUSHALLFILEBLOCKS(pd_), 0);
  EXPECT_EQ(dataHeaderOf("b.DAT"), (DataHeader{-1, 0, 2, 30, 0, 0}));
  EXPECT_EQ(dataHeaderOf("c.DAT"), (DataHeader{-1, 0, 3, 30, 0, 0}));
}

}  // namespace
}  // namespace tormeld::test
