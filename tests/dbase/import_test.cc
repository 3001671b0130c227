// The import: records of a .DBF (with memo texts) into a new fileblock, with
// the callbacks, the dump file and the way it stops.
#include <cmath>
#include <string>
#include <vector>

#include "dbase/dbase_support.h"

namespace tormeld::test {
namespace {

// What the callbacks saw.
struct Seen {
  std::vector<std::vector<int32_t>> progress;  // phase, three counters, user value
  std::vector<std::string> texts;
  std::vector<int32_t> textValues;
  std::vector<uint16_t> failedFields;
  std::vector<std::string> typeDefNames;
  int16_t answerAt = 0;  // the record (from 1) that gets `answer`, 0 = none
  int16_t answer = 0;
  int16_t decided = 0;
  int32_t typeDefResult = 0;
};
// The callbacks are plain functions with no object of their own, so they share this one global.
// SetUp resets it, and a test that imports several times with `answerAt` set must reset it too.
Seen seen;

int32_t progress(int16_t phase, ListHeader*, int32_t a, int32_t b, int32_t c, void*,
                 int32_t value) {
  seen.progress.push_back({phase, a, b, c, value});
  return 0;
}
void upperText(char* text, uint16_t length, int32_t value) {
  // The text is copied before it is changed. The test can therefore see both what the import
  // handed over and, in the record, what the callback made of it.
  seen.texts.emplace_back(text, length);
  seen.textValues.push_back(value);
  for (uint16_t i = 0; i < length; ++i) {
    if (text[i] >= 'a' && text[i] <= 'z') text[i] = static_cast<char>(text[i] - 32);
  }
}
int16_t decide(ListHeader* list, uint16_t failed, void* isam, void* dbase, int32_t value) {
  seen.failedFields.push_back(failed);
  EXPECT_EQ(value, 8008);
  // The count goes up with each call, so the first record is 1 and an `answerAt` of 0 never
  // matches. Other records get the standard filter's answer.
  if (++seen.decided == seen.answerAt) return seen.answer;
  return KWESTDDECIDEWRITE(list, failed, isam, dbase, value);
}
int32_t typeDef(DBaseProcessData*, ListHeader*, const char* name, int32_t value) {
  seen.typeDefNames.push_back(name);
  EXPECT_EQ(value, 1212);
  return seen.typeDefResult;
}

// The values go to progress, text, decide and type declaration, in that order. All four differ, so
// a callback given its neighbour's value is noticed.
const CallbackUserValues kValues = {4004, 4040, 8008, 1212};

class ImportTest : public DbaseTest {
 protected:
  void SetUp() override {
    DbaseTest::SetUp();
    seen = Seen{};
  }
  // All four callbacks are passed on each import. Tests steer them through `seen` rather than by
  // passing others.
  int32_t import(ListHeader* list, const char* name = "fb") {
    return KWEDBASEIMPORT(dpd_, list, name, typeDef, progress, upperText, decide, &kValues);
  }
};

TEST_F(ImportTest, ValuesOfEveryMappedType) {
  const std::vector<DbfField> fields = {
      {"CH", 'C', 1},      {"STR", 'C', 6},       {"TINY", 'N', 2},     {"SMALL", 'N', 4},
      {"LONG", 'N', 9},    {"SINGLE", 'N', 7, 2}, {"REAL", 'N', 11, 3}, {"DOUBLE", 'F', 15, 5},
      {"EXT", 'N', 20, 6}, {"DAY", 'D', 8},       {"FLAG", 'L', 1},
  };
  // The leading blank marks a live record. Each piece after it is exactly as wide as its field, 84
  // characters in all, because a .DBF record has no separators and one wrong width would shift the
  // fields behind it.
  const std::string record = std::string(" x") + "abc de" + "-7" + " 300" + "-12345678" +
                             "  -1.25" + "   1234.125" + "    -3.14159   " +
                             "      1234567.123456" + "20000229" + "j";
  writeFile("t.DBF", dbfBytes(0x03, fields, {record}));
  ListHeader* list = nullptr;
  char name[KW_PATH_BUFFER] = "t";
  ASSERT_EQ(KWECREATELISTHEADERUSEDBASEFILES(dpd_, &list, name, 0), 0);
  ASSERT_EQ(KWECOMPLETEDBASELIST(dpd_, list, 0, 0, 1), 0);
  ASSERT_EQ(import(list), 0);
  EXPECT_TRUE(reports().empty());
  const auto records = recordsOf("fb");
  ASSERT_EQ(records.size(), 1u);
  const Bytes& r = records[0];
  // Offsets are taken from the list, so the test does not depend on how the fields are laid out.
  // The list must stay alive until the last use.
  auto at = [&](const char* field) { return node(list, field)->isamField->offset; };
  EXPECT_EQ(valueAt<int32_t>(r, 0), 0);
  EXPECT_EQ(r[at("CH")], 'X') << "the text callback changed it";
  // The text is stored as a Pascal string: a length byte of 6, then the characters.
  EXPECT_EQ(r[at("STR")], 6);
  EXPECT_EQ(textAt(r, at("STR") + 1, 6), "ABC DE");
  EXPECT_EQ(valueAt<int8_t>(r, at("TINY")), -7);
  EXPECT_EQ(valueAt<int16_t>(r, at("SMALL")), 300);
  EXPECT_EQ(valueAt<int32_t>(r, at("LONG")), -12345678);
  EXPECT_EQ(valueAt<float>(r, at("SINGLE")), -1.25f);
  // C++ has no 6-byte real, so the bytes are copied out and turned back into text with the field's
  // own width and decimals. The 10-byte type below is handled the same way.
  KWReal real;
  std::memcpy(real.bytes, r.data() + at("REAL"), 6);
  char text[12] = {};
  ASSERT_EQ(KWREAL2CARR(text, real, 11, 3), 0);
  EXPECT_EQ(std::string(text, 11), "   1234.125");
  EXPECT_EQ(valueAt<double>(r, at("DOUBLE")), -3.14159);
  KWExtended ext;
  std::memcpy(ext.bytes, r.data() + at("EXT"), 10);
  char wide[21] = {};
  ASSERT_EQ(KWLONGDOUBLE2CARR(wide, ext, 20, 6), 0);
  EXPECT_EQ(std::string(wide, 20), "      1234567.123456");
  // The date is a count of days from 1 January 1600. The 400 years to 2000 have 146097 days, and
  // 29 February is 59 days further on: 146156.
  EXPECT_EQ(valueAt<int32_t>(r, at("DAY")), 146156);
  // A lower-case 'j' counts as true.
  EXPECT_EQ(r[at("FLAG")], 1);
  // The callbacks: the text callback for CH and STR with their widths and
  // user value 4; the type declaration with the data file's name.
  EXPECT_EQ(seen.texts, (std::vector<std::string>{"x", "abc de"}));
  EXPECT_EQ(seen.textValues, (std::vector<int32_t>{4040, 4040}));
  EXPECT_EQ(seen.typeDefNames, (std::vector<std::string>{"fb.DAT"}));
  // Phase 0 comes once at the start with the record length, phase 1 after a record, phase 2 at the
  // end. In phases 1 and 2 the counters are records read, records written, and records with failed
  // fields.
  EXPECT_EQ(
      seen.progress,
      got((std::vector<std::vector<int32_t>>{
          {0, 1, list->isamFile->recordLength, 0, 4004}, {1, 1, 1, 0, 4004}, {2, 1, 1, 0, 4004}})));
  // The fileblock is closed, the .DBF is open and past its end: a second
  // import copies nothing.
  EXPECT_EQ(got(list->isamFile->fileBlock), nullptr);
  // The fileblock "fb2" is still created, but stays empty because reading goes on from where the
  // first import stopped.
  ASSERT_EQ(import(list, "fb2"), 0);
  EXPECT_TRUE(recordsOf("fb2").empty());
  dropList(&list);
  expectConsistent("fb");
}

TEST_F(ImportTest, AnEmptyDbfMakesAnEmptyFileBlock) {
  writeFile("t.DBF", dbfBytes(0x03, {{"A", 'C', 3}}, {}));
  ListHeader* list = dbaseList("t");
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(import(list), 0);
  // Only the start and the end are reported, since there is no record for phase 1.
  EXPECT_EQ(seen.progress.size(), 2u);
  EXPECT_EQ(seen.progress.front()[0], 0);
  EXPECT_EQ(seen.progress.back(), (std::vector<int32_t>{2, 0, 0, 0, 4004}));
  EXPECT_TRUE(recordsOf("fb").empty());
  dropList(&list);
}

TEST_F(ImportTest, AutoRelCountsEveryRecordReadAndDeletedRecordsAreSkipped) {
  // Numbering starts at 1000. The four deleted records use up 1000 to 1003 although they are not
  // written, so the first live one gets 1004.
  settings()->firstAutoRel = 1000;
  writeFile("t.DBF",
            dbfBytes(0x03, {{"A", 'N', 3}}, {"*  1", "*  2", "*  3", "*  4", "   5", "   6"}));
  ListHeader* list = dbaseList("t", 0, false, true);
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(import(list), 0);
  const auto records = recordsOf("fb");
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(valueAt<int32_t>(records[0], 4), 1004);
  // The number takes four bytes behind the deletion mark, which puts field A at 4 + 4 = 8. Three
  // digits fit a 16-bit integer.
  EXPECT_EQ(valueAt<int16_t>(records[0], 8), 5);
  EXPECT_EQ(valueAt<int32_t>(records[1], 4), 1005);
  EXPECT_EQ(seen.progress.back(), (std::vector<int32_t>{2, 6, 2, 0, 4004}));
  dropList(&list);
}

TEST_F(ImportTest, AFieldThatFailsIsAWarningAndADumpEntry) {
  std::vector<std::string> records;
  for (int i = 1; i <= 9; ++i) {
    // Only record 7 is bad, and in two fields: letters in the numeric QTY and an 'x' in the
    // logical OK.
    records.push_back(" " + rightAligned(std::to_string(i), 5) + (i == 7 ? "  abc" : "   42") +
                      (i == 7 ? "x" : "T"));
  }
  writeFile("t.DBF", dbfBytes(0x03, {{"ID", 'N', 5}, {"QTY", 'N', 5}, {"OK", 'L', 1}}, records));
  ListHeader* list = dbaseList("t");
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(import(list), 0);
  // There is one warning for each failed field, but the dump has one entry for the record and
  // names both fields under it.
  EXPECT_EQ(reports(), std::vector<Report>(2, layerWarning(KW_ERR_DBASE_CONVERSION)));
  EXPECT_EQ(seen.failedFields, (std::vector<uint16_t>{0, 0, 0, 0, 0, 0, 2, 0, 0}));
  const auto dump = readFile("T.DMP");
  EXPECT_EQ(std::string(dump.begin(), dump.end()),
            "Record number: 7\tNumber of errors: 2\r\nField name: QTY\r\nField name: OK\r\n");
  // The standard filter writes it all the same.
  EXPECT_EQ(recordsOf("fb").size(), 9u);
  // The last counter is 1, not 2: it counts records with failures, not fields.
  EXPECT_EQ(seen.progress.back(), (std::vector<int32_t>{2, 9, 9, 1, 4004}));
  dropList(&list);
}

TEST_F(ImportTest, TheDecideCallbackStopsTheImport) {
  struct Case {
    int16_t answer;
    std::vector<Report> reports;
  };
  // Answer 2 stops the import quietly, while 3 also reports a programming error. Both make it
  // return 4.
  const Case cases[] = {{2, {}}, {3, {layerError(KW_ERR_DBASE_PROGRAMMING)}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    seen = Seen{};
    // Stopping at the third record means that the first two have already been written and must
    // still be there afterwards.
    seen.answerAt = 3;
    seen.answer = c.answer;
    reports().clear();
    writeFile("t.DBF", dbfBytes(0x03, {{"A", 'N', 3}}, {"   1", "   2", "   3", "   4"}));
    ListHeader* list = dbaseList("t");
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(import(list), 4);
    EXPECT_EQ(reports(), c.reports);
    EXPECT_EQ(got(list->isamFile->fileBlock), nullptr) << "the fileblock is closed";
    EXPECT_EQ(recordsOf("fb").size(), 2u) << "what was written stays";
    expectConsistent("fb");
    dropList(&list);
  }
}

TEST_F(ImportTest, ATypeDeclarationThatFailsIsAWarning) {
  // A result other than 0 from the callback becomes a warning. The data is imported all the same
  // and the import returns 0.
  seen.typeDefResult = 1;
  writeFile("t.DBF", dbfBytes(0x03, {{"A", 'N', 3}}, {"   1"}));
  ListHeader* list = dbaseList("t");
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(import(list), 0);
  EXPECT_EQ(reports(), std::vector<Report>{layerWarning(KW_ERR_DBASE_TYPEDEF_FILE)});
  EXPECT_EQ(recordsOf("fb").size(), 1u);
  dropList(&list);
}

TEST_F(ImportTest, MemoTexts) {
  struct Case {
    uint8_t version;
    std::vector<std::string> texts;
    uint16_t maxMemo;
    std::vector<std::string> expected;
    bool cut;
  };
  const std::string longText(700, 'q');
  // The memo size includes the closing zero, so 11 bytes hold ten characters. The 700-character
  // text is cut to ten and reported, while "exactly10!" just fits and is not.
  const Case cases[] = {
      {0x83, {"first memo", longText}, 1000, {"first memo", longText}, false},
      {0x8B, {"first memo", longText}, 1000, {"first memo", longText}, false},
      {0x83, {"first memo", longText}, 11, {"first memo", longText.substr(0, 10)}, true},
      {0x8B, {"first memo", longText}, 11, {"first memo", longText.substr(0, 10)}, true},
      {0x8B, {"abc", "exactly10!"}, 11, {"abc", "exactly10!"}, false},
      {0x83, {"abc", "exactly10!"}, 11, {"abc", "exactly10!"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.version) + " " + std::to_string(c.maxMemo));
    reports().clear();
    std::vector<int> blocks;
    // 0x83 and 0x8B are dBASE III and IV tables with memos. Their memo files are built
    // differently, but the expected results are the same.
    writeFile("t.DBT",
              c.version == 0x83 ? dbt3Bytes(c.texts, &blocks) : dbt4Bytes(c.texts, &blocks));
    std::vector<std::string> records;
    // A memo field holds the number of its first block as right-aligned digits. Ten blanks, as in
    // the third record, mean that there is no memo.
    for (int b : blocks) records.push_back(" " + rightAligned(std::to_string(b), 10) + "n");
    records.push_back(" " + std::string(10, ' ') + "e");  // no memo
    writeFile("t.DBF", dbfBytes(c.version, {{"NOTE", 'M', 10}, {"C", 'C', 1}}, records));
    ListHeader* list = dbaseList("t", c.maxMemo, true);
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(import(list), 0);
    const auto stored = recordsOf("fb");
    ASSERT_EQ(stored.size(), 3u);
    const uint16_t at = node(list, "NOTE")->isamField->offset;
    for (size_t i = 0; i < 2; ++i) {
      EXPECT_EQ(azAt(stored[i], at), c.expected[i]) << i;
      // Nothing after the text's end: the field holds the text and zeros.
      for (size_t k = at + c.expected[i].size(); k < at + c.maxMemo; ++k) {
        ASSERT_EQ(stored[i][k], 0) << i << " at " << k;
      }
    }
    // A record without a memo gets a field of zeros, with nothing left over from the record before
    // it.
    for (size_t k = at; k < at + c.maxMemo; ++k) EXPECT_EQ(stored[2][k], 0);
    if (c.cut) {
      // A memo cut to the field's size is reported in the dump.
      EXPECT_EQ(reports(), std::vector<Report>{layerWarning(KW_ERR_DBASE_CONVERSION)});
      const auto dump = readFile("T.DMP");
      EXPECT_EQ(std::string(dump.begin(), dump.end()),
                "Record number: 2\tNumber of errors: 1\r\nField name: NOTE\r\n");
    } else {
      EXPECT_TRUE(reports().empty());
      EXPECT_FALSE(fileExists("T.DMP"));
    }
    // The dump has to go, or a later case that expects none would find this one.
    std::remove("T.DMP");
    dropList(&list);
  }
}

TEST_F(ImportTest, MemoDataThatCannotBeReadStopsTheImport) {
  struct Case {
    const char* what;
    uint8_t version;
    Bytes dbt;
    std::string block;
  };
  // Block 0 is the header, so the text in block 1 starts at byte 512. It runs to the end of the
  // file at 812 without an end mark.
  Bytes noEnd(512, 0);
  const std::string text(300, 'z');
  noEnd.insert(noEnd.end(), text.begin(), text.end());  // no 0x1A to the end of the file
  Bytes badSignature(1024, 0);
  // A dBASE IV memo must begin with FF FF 08 00. Here the second byte is wrong.
  badSignature[512] = 0xFF, badSignature[513] = 0xFE;
  Bytes shortLength(1024, 0);
  shortLength[20] = 0, shortLength[21] = 2;
  // The signature is right this time, but the length at byte 516 is 4. That length includes the 8
  // bytes of the memo's own header, so nothing below 8 can be true.
  shortLength[512] = 0xFF, shortLength[513] = 0xFF, shortLength[514] = 8;
  shortLength[516] = 4;
  Bytes sizeZero(1024, 0);  // dBASE IV block size 0
  // Block numbers are tried against the file's size too: 99 * 512 = 50688 lies far beyond 812
  // bytes, and 999999999 * 512 no longer fits in 32 bits.
  const Case cases[] = {
      {"no 0x1A", 0x83, noEnd, "1"},
      {"beyond the file III", 0x83, noEnd, "99"},
      {"signature", 0x8B, badSignature, "1"},
      {"length below 8", 0x8B, shortLength, "1"},
      {"beyond the file IV", 0x8B, badSignature, "9"},
      {"block size 0", 0x8B, sizeZero, "1"},
      {"negative block", 0x83, noEnd, "-3"},
      {"block beyond 2^31", 0x83, noEnd, "999999999"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    reports().clear();
    writeFile("t.DBT", c.dbt);
    if (c.version == 0x8B) {
      // A dBASE IV header with 512-byte blocks, except where the case says.
      Bytes dbt = c.dbt;
      // The block size is in bytes 20 and 21, low byte first, so 0 and 2 make 512. One excluded
      // case needs its zero and the other has set the size itself.
      if (std::string(c.what) != "block size 0" && std::string(c.what) != "length below 8") {
        dbt[20] = 0, dbt[21] = 2;
      }
      writeFile("t.DBT", dbt);
    }
    // The first record has a blank memo field and imports normally, so the test can see that only
    // the second one stops the import.
    writeFile("t.DBF", dbfBytes(c.version, {{"NOTE", 'M', 10}},
                                {"           ", " " + rightAligned(c.block, 10)}));
    // With 400 bytes the field is larger than the 300-character text. Reading therefore reaches
    // the end of the file before the field is full.
    ListHeader* list = dbaseList("t", 400);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(import(list), 4);
    EXPECT_EQ(reports(), std::vector<Report>{layerError(KW_ERR_DBASE_MEMO_FILE)});
    EXPECT_EQ(recordsOf("fb").size(), 1u) << "the record before stays";
    expectConsistent("fb");
    dropList(&list);
  }
}

TEST_F(ImportTest, ADumpThatCannotBeCreatedIsAWarning) {
  writeFile("t.DBF", dbfBytes(0x03, {{"A", 'N', 3}}, {" abc", " xyz"}));
  // A directory in the way of the dump file.
  ASSERT_EQ(mkdir("T.DMP", 0700), 0);
  ListHeader* list = dbaseList("t");
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(import(list), 0);
  // The pair of warnings comes twice: after the first failure the import tries the dump again for
  // the next bad record.
  EXPECT_EQ(reports(),
            (std::vector<Report>{
                layerWarning(KW_ERR_DBASE_CONVERSION), layerWarning(KW_ERR_DBASE_DUMP_OPEN),
                layerWarning(KW_ERR_DBASE_CONVERSION), layerWarning(KW_ERR_DBASE_DUMP_OPEN)}));
  EXPECT_EQ(recordsOf("fb").size(), 2u);
  dropList(&list);
  rmdir("T.DMP");
}

TEST_F(ImportTest, AnExistingFileBlockIsReplaced) {
  // The old fileblock differs from the new one in record length and in record count, so either
  // would show if it were kept or added to.
  createFileBlock("fb", 30);
  FileBlock* fb = openFileBlock("fb");
  addRecord(fb, Bytes(30, 0));
  addRecord(fb, Bytes(30, 0));
  ASSERT_EQ(KWCLOSEFILEBLOCK(pd_, &fb), 0);
  writeFile("t.DBF", dbfBytes(0x03, {{"A", 'N', 3}}, {"   7"}));
  ListHeader* list = dbaseList("t");
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(import(list), 0);
  const auto records = recordsOf("fb");
  ASSERT_EQ(records.size(), 1u);
  // The fields need only 4 + 2 = 6 bytes, so the rest of the 21 is filler. What matters is that it
  // is no longer 30.
  EXPECT_EQ(records[0].size(), 21u);
  dropList(&list);
}

}  // namespace
}  // namespace tormeld::test
