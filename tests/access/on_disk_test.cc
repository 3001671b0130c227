// The bytes that creating, changing, flushing and closing leave in the
// files, read straight from the disk.
#include <string>
#include <vector>

#include "access/fileblock_support.h"

namespace tormeld::test {
namespace {

using OnDiskTest = FileBlockTest;

// The data header a key has before its first entry. The page size comes from format::pageSlotSize,
// so tests that compare with freshKey check that creation uses the same formula, while literal
// sizes such as 626 and 8500 check the formula itself.
constexpr KeyHeader freshKey(int keyLength, bool duplicates) {
  return {-1, 0, 0, format::pageSlotSize(keyLength), 0, duplicates ? 1 : 0, 0, 0, 62};
}

// Slot 0 of the index holds the key headers one behind the other, in the order of the definitions.
// Each takes a whole page of its own key's size: 626 bytes for length 1, 8500 for length 128 and
// 1184 for length 10.
TEST_F(OnDiskTest, CreationWritesEveryHeaderField) {
  ASSERT_EQ(create("fb", 40, {keyDef(1, true), keyDef(128), keyDef(10)}), 0);
  const Bytes data = readFile("fb.DAT");
  ASSERT_EQ(data.size(), 40u);
  EXPECT_EQ(dataHeaderOf(data), (DataHeader{-1, 0, 0, 40, 3, 0}));
  // The header takes 21 bytes, 0 to 20, with the writing mark last. The rest of the 40-byte slot
  // has to be zero.
  for (size_t i = 21; i < data.size(); ++i) EXPECT_EQ(data[i], 0) << "byte " << i;

  const Bytes index = readFile("fb.IX");
  const size_t row = 626 + 8500 + 1184;
  ASSERT_EQ(index.size(), row);
  EXPECT_EQ(keyHeaderOf(index, 0), freshKey(1, true));
  EXPECT_EQ(keyHeaderOf(index, 626), freshKey(128, false));
  EXPECT_EQ(keyHeaderOf(index, 626 + 8500), freshKey(10, false));
  // 9126 is 626 + 8500, the start of the third header. The smallest page has 626 bytes, so the 100
  // bytes behind a 28-byte header still belong to the same key.
  for (size_t at : {size_t{0}, size_t{626}, size_t{9126}}) {
    for (size_t i = at + 28; i < at + 28 + 100 && i < index.size(); ++i) {
      ASSERT_EQ(index[i], 0) << "byte " << i << " behind the key header at " << at;
    }
  }
  EXPECT_FALSE(fileExists("fb.DIA"));
}

// The fileblock has a key, but no key entry is added, so the index file must keep the bytes it had
// after creation throughout the run.
TEST_F(OnDiskTest, HeadersAndWritingMarkFollowAddDeleteFlushClose) {
  ASSERT_EQ(create("fb", 30, {keyDef(4)}), 0);
  const Bytes indexAfterCreate = readFile("fb.IX");
  FileBlock* fb = nullptr;
  ASSERT_EQ(open(&fb, "fb"), 0);
  EXPECT_EQ(dataHeaderOf("fb.DAT").writingMark, 0);

  int32_t ref = 0;
  ASSERT_EQ(add(fb, 0x11, &ref), 0);
  EXPECT_EQ(ref, 1);
  // The first change sets the mark; the header itself lags in memory.
  EXPECT_EQ(dataHeaderOf("fb.DAT"), (DataHeader{-1, 0, 0, 30, 1, 1}));
  ASSERT_EQ(add(fb, 0x22, &ref), 0);
  ASSERT_EQ(add(fb, 0x33, &ref), 0);
  Bytes data = readFile("fb.DAT");
  // Slot 0 is the header, so record r starts at r * 30: three records make four slots, and record
  // 2 lies at bytes 60 to 89.
  ASSERT_EQ(data.size(), 4u * 30);
  EXPECT_EQ(Bytes(data.begin() + 60, data.begin() + 90), recordOf(30, 0x22));

  ASSERT_EQ(KWDELETEREC(pd_, fb, 2), 0);
  data = readFile("fb.DAT");
  // Record 2 is the first deletion, so it ends the free chain and its link is -1.
  EXPECT_EQ(le32(data, 60), -1) << "the deleted record links to the old head";
  EXPECT_EQ(data[64], 0x22) << "a deletion touches only the first 4 bytes";

  ASSERT_EQ(KWFLUSHFILEBLOCK(pd_, fb), 0);
  // The flush brings the header up to date: chain head 2, one free record, last number 3. It also
  // clears the mark.
  EXPECT_EQ(dataHeaderOf("fb.DAT"), (DataHeader{2, 1, 3, 30, 1, 0}));
  EXPECT_EQ(readFile("fb.IX"), indexAfterCreate);

  ASSERT_EQ(KWDELETEREC(pd_, fb, 3), 0);
  EXPECT_EQ(dataHeaderOf("fb.DAT").writingMark, 1) << "the first change after a flush";
  // Record 3, at byte 90, becomes the new head and links to the old one: 3, then 2, then -1.
  EXPECT_EQ(le32(readFile("fb.DAT"), 90), 2);
  // An addition takes the head of the chain before it extends the file. Record 3 is reused, the
  // head goes back to 2, and the file stays at four slots.
  ASSERT_EQ(add(fb, 0x44, &ref), 0);
  EXPECT_EQ(ref, 3);
  ASSERT_EQ(KWCLOSEFILEBLOCK(pd_, &fb), 0);
  EXPECT_EQ(fb, nullptr);
  data = readFile("fb.DAT");
  EXPECT_EQ(dataHeaderOf(data), (DataHeader{2, 1, 3, 30, 1, 0}));
  EXPECT_EQ(data.size(), 4u * 30);
  EXPECT_EQ(Bytes(data.begin() + 90, data.end()), recordOf(30, 0x44));
  EXPECT_EQ(readFile("fb.IX"), indexAfterCreate);
}

TEST_F(OnDiskTest, WritingMarkCostsOneWritePerFlushInterval) {
  ASSERT_EQ(create("fb", 25), 0);
  ScopedFaults faults;  // before the open, so that it knows the paths
  FileBlock* fb = nullptr;
  ASSERT_EQ(open(&fb, "fb"), 0);
  int markWrites = 0;
  // A mark being set is recognised as a single byte of value 1 at offset 20 of the data file.
  // Writes that clear the mark are not counted.
  faults->onWrite = [&](const platform::WriteEvent& e) {
    if (e.path.find("fb.DAT") != std::string::npos && e.offset == 20 && e.count == 1 &&
        *static_cast<const uint8_t*>(e.buffer) == 1) {
      ++markWrites;
    }
  };
  for (int round = 1; round <= 3; ++round) {
    for (int i = 0; i < 4; ++i) ASSERT_EQ(add(fb, static_cast<uint8_t>(i)), 0);
    // The record deleted is in use in each round. Round 1 deletes 2 of records 1 to 4; round 2
    // first reuses 2, adds 5 to 7 and deletes 3; round 3 does the same with 3 and deletes 4. Five
    // changes thus cost one mark.
    ASSERT_EQ(KWDELETEREC(pd_, fb, 1 + round), 0);
    EXPECT_EQ(markWrites, round);
    ASSERT_EQ(KWFLUSHFILEBLOCK(pd_, fb), 0);
    EXPECT_EQ(dataHeaderOf("fb.DAT").writingMark, 0);
  }
  // A flush without a change since the last one writes no mark.
  ASSERT_EQ(KWFLUSHFILEBLOCK(pd_, fb), 0);
  EXPECT_EQ(markWrites, 3);
  // The callback holds a reference to markWrites, which is declared after faults and so destroyed
  // before it. It is detached before the close can write again.
  faults->onWrite = nullptr;
  ASSERT_EQ(KWCLOSEFILEBLOCK(pd_, &fb), 0);
}

TEST_F(OnDiskTest, SaveModeNeverWritesTheMarkAndWritesTheHeaderAtOnce) {
  ASSERT_EQ(create("fb", 24), 0);
  FileBlock* fb = nullptr;
  ASSERT_EQ(open(&fb, "fb", /*saveMode=*/true), 0);
  // An idle journal is one byte long. The same size after the changes and after the close shows
  // that no finished operation is left in it.
  EXPECT_EQ(fileSize("fb.DIA"), 1);
  int32_t ref = 0;
  ASSERT_EQ(add(fb, 7, &ref), 0);
  ASSERT_EQ(add(fb, 8, &ref), 0);
  EXPECT_EQ(dataHeaderOf("fb.DAT"), (DataHeader{-1, 0, 2, 24, 0, 0}));
  ASSERT_EQ(KWDELETEREC(pd_, fb, 1), 0);
  // Deleting record 1 makes it the chain head but leaves the last number at 2, and the header
  // shows this without a flush or a close.
  EXPECT_EQ(dataHeaderOf("fb.DAT"), (DataHeader{1, 1, 2, 24, 0, 0}));
  EXPECT_EQ(fileSize("fb.DIA"), 1);
  ASSERT_EQ(KWCLOSEFILEBLOCK(pd_, &fb), 0);
  EXPECT_EQ(dataHeaderOf("fb.DAT"), (DataHeader{1, 1, 2, 24, 0, 0}));
  EXPECT_EQ(fileSize("fb.DIA"), 1);
}

// One creation attempt with the code it must return. The code also decides which files the test
// expects afterwards.
struct CreateCase {
  const char* what;
  int32_t recordSize;
  std::vector<KeyDefinition> keys;
  int32_t code;
};

// The accepted limits are tried next to the first refused values: record sizes 21 and 20, 254 and
// 255 keys, key lengths 128 (in other tests) and 129. 21 bytes is just enough for the data header
// in slot 0.
TEST_F(OnDiskTest, CreationArgumentTable) {
  const std::vector<KeyDefinition> k254(254, keyDef(1));
  const std::vector<KeyDefinition> k255(255, keyDef(1));
  const CreateCase cases[] = {
      {"record size 21", 21, {}, 0},
      {"record size 20", 20, {}, KW_ERR_BAD_RECORD_SIZE},
      {"negative record size", -5, {}, KW_ERR_BAD_RECORD_SIZE},
      {"most negative record size", INT32_MIN, {}, KW_ERR_BAD_RECORD_SIZE},
      {"254 keys", 21, k254, 0},
      {"255 keys", 21, k255, KW_ERR_BAD_NUMBER_OF_KEYS},
      {"both wrong: the key count wins", 3, k255, KW_ERR_BAD_NUMBER_OF_KEYS},
      {"key length 129 last", 50, {keyDef(5), keyDef(129)}, KW_ERR_BAD_KEY_LENGTH},
      {"key length 0 first", 50, {keyDef(0), keyDef(5)}, KW_ERR_BAD_KEY_LENGTH},
  };
  for (const CreateCase& c : cases) {
    SCOPED_TRACE(c.what);
    // An earlier fileblock of the name: argument errors leave it alone,
    // everything after them removes it.
    ASSERT_EQ(create("fb", 33, {keyDef(2)}), 0);
    // Creation makes no journal itself, so one is planted here to show whether the call removes
    // it.
    writeFile("fb.DIA", {0});
    EXPECT_EQ(create("fb", c.recordSize, c.keys), c.code);
    // A bad key length is not in this group: it is reported only after the earlier fileblock is
    // gone, so that none of the three files remains, even when the first key was valid.
    const bool argumentError =
        c.code == KW_ERR_BAD_RECORD_SIZE || c.code == KW_ERR_BAD_NUMBER_OF_KEYS;
    if (argumentError) {
      EXPECT_EQ(dataHeaderOf("fb.DAT").unitSize, 33);
      EXPECT_TRUE(fileExists("fb.IX"));
      EXPECT_TRUE(fileExists("fb.DIA"));
      continue;
    }
    EXPECT_FALSE(fileExists("fb.DIA"));
    if (c.code != 0) {
      EXPECT_FALSE(fileExists("fb.DAT"));
      EXPECT_FALSE(fileExists("fb.IX"));
      continue;
    }
    EXPECT_EQ(fileSize("fb.DAT"), c.recordSize);
    EXPECT_EQ(dataHeaderOf("fb.DAT"),
              (DataHeader{-1, 0, 0, c.recordSize, static_cast<int32_t>(c.keys.size()), 0}));
    if (c.keys.empty()) {
      EXPECT_FALSE(fileExists("fb.IX"));
    } else {
      // The accepted cases with keys use length 1 only, hence 626 bytes per key: 254 keys give
      // 159004 bytes.
      EXPECT_EQ(fileSize("fb.IX"), static_cast<long>(c.keys.size()) * 626);
    }
  }
}

// The page size is 564 + 62 * length: 626 for length 1, 688 for 2, 8438 for 127 and 8500 for 128.
TEST_F(OnDiskTest, PageSizeFollowsTheKeyLength) {
  const struct {
    uint8_t length;
    int32_t pageSize;
  } cases[] = {{1, 626}, {2, 688}, {127, 8438}, {128, 8500}};
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.length));
    ASSERT_EQ(create("fb", 21, {keyDef(c.length)}), 0);
    const Bytes index = readFile("fb.IX");
    EXPECT_EQ(index.size(), static_cast<size_t>(c.pageSize));
    EXPECT_EQ(keyHeaderOf(index, 0).unitSize, c.pageSize);
    FileBlock* fb = nullptr;
    ASSERT_EQ(open(&fb, "fb"), 0);
    int16_t length = 0;
    EXPECT_EQ(KWGETKEYLEN(pd_, fb, 1, &length), 0);
    EXPECT_EQ(length, c.length);
    int32_t rowSize = 0;
    // With a single key, a row of the index is one page, so both sizes agree.
    EXPECT_EQ(KWKEYRECORDSIZE(pd_, fb, &rowSize), 0);
    EXPECT_EQ(rowSize, c.pageSize);
    ASSERT_EQ(KWCLOSEFILEBLOCK(pd_, &fb), 0);
  }
}

TEST_F(OnDiskTest, CreatingOverAnOpenedFileBlockReplacesAllThreeFiles) {
  ASSERT_EQ(create("fb", 40, {keyDef(3)}), 0);
  FileBlock* fb = nullptr;
  ASSERT_EQ(open(&fb, "fb", /*saveMode=*/true), 0);
  ASSERT_EQ(add(fb, 1), 0);
  ASSERT_EQ(KWCLOSEFILEBLOCK(pd_, &fb), 0);
  ASSERT_TRUE(fileExists("fb.DIA"));

  ASSERT_EQ(create("fb", 22), 0);
  // The header bytes in order, low byte first: chain head -1, free count 0, last number 0, record
  // size 22 at offset 12, no keys, mark 0 at offset 20, and one zero byte that fills the slot.
  EXPECT_EQ(readFile("fb.DAT"),
            (Bytes{0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0, 22, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_FALSE(fileExists("fb.IX"));
  EXPECT_FALSE(fileExists("fb.DIA"));
}

// The result depends on the data file alone, but a missing data file does not stop the deletion of
// the index file.
TEST_F(OnDiskTest, DeleteFileBlockReportsOnlyTheDataFile) {
  ASSERT_EQ(create("fb", 40, {keyDef(3)}), 0);
  writeFile("fb.DIA", {0});
  EXPECT_EQ(KWDELETEFILEBLOCK(pd_, "fb"), 0);
  EXPECT_FALSE(fileExists("fb.DAT"));
  EXPECT_FALSE(fileExists("fb.IX"));
  EXPECT_FALSE(fileExists("fb.DIA"));

  writeFile("gone.IX", {1, 2, 3});
  EXPECT_EQ(KWDELETEFILEBLOCK(pd_, "gone"), KW_ERR_FILE_NOT_FOUND);
  EXPECT_FALSE(fileExists("gone.IX")) << "the index file is deleted all the same";
  EXPECT_EQ(KWDELETEFILEBLOCK(pd_, "gone"), KW_ERR_FILE_NOT_FOUND);
}

// Semicolons separate the names of the data, index and journal files. A part left out takes the
// name before it, so "d;i" puts the journal in i.DIA.
TEST_F(OnDiskTest, NameSplitting) {
  const struct {
    const char* name;
    const char* data;
    const char* index;
    const char* dialog;
  } cases[] = {
      {"one", "one.DAT", "one.IX", "one.DIA"},
      {"d;i", "d.DAT", "i.IX", "i.DIA"},
      {"d;i;g", "d.DAT", "i.IX", "g.DIA"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(create(c.name, 30, {keyDef(2)}), 0);
    EXPECT_TRUE(fileExists(c.data));
    EXPECT_TRUE(fileExists(c.index));
    FileBlock* fb = nullptr;
    // Save mode is needed here because the open in that mode is what creates the journal, whose
    // name is checked next.
    ASSERT_EQ(open(&fb, c.name, /*saveMode=*/true), 0);
    EXPECT_EQ(fileSize(c.dialog), 1);
    char name[KW_PATH_BUFFER];
    EXPECT_EQ(KWDATAFILENAME(pd_, fb, name), 0);
    EXPECT_STREQ(name, c.data);
    EXPECT_EQ(KWINDEXFILENAME(pd_, fb, name), 0);
    EXPECT_STREQ(name, c.index);
    ASSERT_EQ(KWCLOSEFILEBLOCK(pd_, &fb), 0);
    EXPECT_EQ(KWDELETEFILEBLOCK(pd_, c.name), 0);
    EXPECT_FALSE(fileExists(c.data));
    EXPECT_FALSE(fileExists(c.index));
    EXPECT_FALSE(fileExists(c.dialog));
  }
}

}  // namespace
}  // namespace tormeld::test
