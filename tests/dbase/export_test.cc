// The export: the header and its rules, records in physical and key order,
// memo files of dBASE III and IV, the dump file and the callbacks.
#include <string>
#include <vector>

#include "dbase/dbase_support.h"

namespace tormeld::test {
namespace {

// What the callbacks saw and what they are to answer. They are plain functions, so the tests reach
// them through this one global object.
struct Seen {
  std::vector<std::vector<int32_t>> progress;
  // answerAt counts decisions from 1. Its default of 0 never matches, because the count is raised
  // before it is compared.
  int16_t answerAt = 0, answer = 0, decided = 0;
};
Seen seen;

// Notes the phase and the three numbers of each call for comparison. The answer 0 lets the export
// go on.
int32_t progress(int16_t phase, ListHeader*, int32_t a, int32_t b, int32_t c, void*, int32_t) {
  seen.progress.push_back({phase, a, b, c});
  return 0;
}
// Answers with the test's own value at one chosen decision and leaves the others to the standard
// filter, so an export can be stopped at a known record.
int16_t decide(ListHeader* list, uint16_t failed, void* isam, void* dbase, int32_t value) {
  if (++seen.decided == seen.answerAt) return seen.answer;
  return KWESTDDECIDEWRITE(list, failed, isam, dbase, value);
}
// Answers 0, write the record, whatever state it is in, deleted or not.
int16_t writeAll(ListHeader*, uint16_t, void*, void*, int32_t) {
  return 0;
}

// Records of this layout: the deletion mark, a number, a name, a memo.
constexpr int32_t kSize = 4 + 4 + 11 + 700;
// Offsets follow from the sizes: 4, 4 + 4 = 8 and 8 + 11 = 19, with 719 bytes in all. The text
// sizes include the zero byte, so name holds 10 characters.
const std::vector<FieldDef> kFields = {{"_DelMark", ReservedCType, 4, 0},
                                        {"num", LongIntCType, 4, 4},
                                        {"name", AZStringCType, 11, 8},
                                        {"notes", AZStringCType, 700, 19}};

// Builds one record at the offsets of kFields. The name may have at most 10 characters, or its
// zero byte would fall into the notes.
Bytes record(int32_t number, const std::string& name, const std::string& notes = "") {
  RecordBuilder r(kSize);
  r.put<int32_t>(4, number).text(8, name).text(19, notes);
  return r.bytes();
}

// Fixture for exports. A test fills a fileblock through fileBlockWith, runs exportTo, and then
// compares the files made, the reports, and what the callbacks stored in seen.
class ExportTest : public DbaseTest {
 protected:
  // The global seen outlives a test, so it is reset here; otherwise counts from the test before
  // would shift answerAt.
  void SetUp() override {
    DbaseTest::SetUp();
    seen = Seen{};
  }
  // A fileblock "fb" with the records; the list over it.
  ListHeader* fileBlockWith(const std::vector<Bytes>& records, uint16_t version = KW_DBASE_III,
                            std::vector<KeyDefinition> keys = {}) {
    // The keys must be given when the fileblock is made. The records are added through a handle of
    // its own, which is closed before the list is made over the same files.
    createFileBlock("fb", kSize, keys);
    FileBlock* fb = openFileBlock("fb");
    for (const Bytes& r : records) {
      const int32_t ref = addRecord(fb, r);
      if (!keys.empty()) {
        // The key is the first three characters of the name at offset 8, which fits the key length
        // of 3 in the tests. Only key 1 is filled.
        const std::string key = textAt(r, 8, 3);
        EXPECT_EQ(KWADDKEY(pd_, fb, 1, ref, key.c_str()), 0);
      }
    }
    EXPECT_EQ(KWCLOSEFILEBLOCK(pd_, &fb), 0);
    return isamList("fb", kFields, version);
  }
  int32_t exportTo(ListHeader* list, const char* name, int16_t key = 0,
                   KWEDecideWriteCallback filter = decide) {
    // The export writes the name of a file it made back into the buffer, so it is a member that
    // tests can read afterwards. strncpy fills the rest with zeros, which removes a longer name
    // left by an earlier export.
    std::strncpy(buffer_, name, sizeof buffer_ - 1);
    return KWEDBASEEXPORT(dpd_, list, buffer_, key, progress, nullptr, filter, nullptr);
  }
  char buffer_[KW_PATH_BUFFER] = {};
};

// The records of a .DBF as the file holds them.
std::vector<std::string> dbfRecords(const Bytes& dbf) {
  // Takes count, header length and record length from the header itself, so the result also
  // depends on these being right. The first character of each string is the deletion mark.
  const int count = le32(dbf, 4), header = le16(dbf, 8), length = le16(dbf, 10);
  std::vector<std::string> out;
  for (int i = 0; i < count; ++i) out.push_back(textAt(dbf, header + i * length, length));
  return out;
}

// The deletion mark gets no descriptor, as the .DBF has its own mark byte: four fields in the
// list, three in the file.
TEST_F(ExportTest, AnEmptyFileBlockGivesHeaderDescriptorsAndTheEndMark) {
  ListHeader* list = fileBlockWith({});
  ASSERT_EQ(exportTo(list, "out"), 0);
  EXPECT_EQ(std::string(buffer_), "out.DBT") << "the name of the last file made";
  const Bytes dbf = readFile("out.DBF");
  // 32 + 96 + 1 + 1 = 130 bytes; the last two are the mark after the descriptors at 128 and the
  // end mark at 129.
  ASSERT_EQ(dbf.size(), 32u + 3 * 32 + 1 + 1);
  EXPECT_EQ(dbf[0], 0x83);
  EXPECT_EQ(le32(dbf, 4), 0);
  EXPECT_EQ(le16(dbf, 8), 32 + 3 * 32 + 1);
  EXPECT_EQ(le16(dbf, 10), 1 + 11 + 10 + 10);
  // The explicit length keeps the zero byte in the comparison, so a longer name beginning with NUM
  // would fail.
  EXPECT_EQ(textAt(dbf, 32, 4), std::string("NUM\0", 4));
  EXPECT_EQ(dbf[32 + 11], 'N');
  EXPECT_EQ(dbf[32 + 16], 11);
  EXPECT_EQ(textAt(dbf, 64, 5), std::string("NAME\0", 5));
  EXPECT_EQ(dbf[64 + 11], 'C');
  EXPECT_EQ(dbf[64 + 16], 10);
  EXPECT_EQ(dbf[96 + 11], 'M');
  EXPECT_EQ(dbf[96 + 16], 10);
  EXPECT_EQ(dbf[128], 0x0D);
  EXPECT_EQ(dbf[129], 0x1A);
  // One block, the memo header, even though no text was written.
  EXPECT_EQ(readFile("out.DBT").size(), 512u);
  // One call at the start with the record size and one at the end with both counts 0; without
  // records there is nothing in between.
  EXPECT_EQ(seen.progress, (std::vector<std::vector<int32_t>>{{0, 0, kSize, 0}, {2, 0, 0, 0}}));
  dropList(&list);
}

TEST_F(ExportTest, RecordsInPhysicalOrderWithTheStandardFilter) {
  ListHeader* list = fileBlockWith(
      {record(1, "one"), record(2, "two"), record(3, "three"), record(2147483647, "max")});
  // The deletion goes through the handle that the list already holds, not through a second one.
  FileBlock* fb = list->isamFile->fileBlock;
  ASSERT_EQ(KWDELETEREC(pd_, fb, 2), 0);
  ASSERT_EQ(exportTo(list, "out"), 0);
  const Bytes dbf = readFile("out.DBF");
  const std::string noMemo(10, ' ');
  // Each line is the mark, a number of 11 right-aligned, a name of 10 left-aligned and the memo of
  // 10. The largest number has 10 digits, so it shows two blanks in front: the mark and one of
  // padding.
  EXPECT_EQ(dbfRecords(dbf), (std::vector<std::string>{"           1one       " + noMemo,
                                                       "           3three     " + noMemo,
                                                       "  2147483647max       " + noMemo}));
  EXPECT_EQ(dbf.back(), 0x1A);
  // The 97 is three descriptors of 32 and their end byte. With 32 for the header, 96 for the
  // records and 1 for the end mark the file has 226 bytes.
  EXPECT_EQ(dbf.size(), 32u + 97 + 3 * 32 + 1);
  // The closing call counts 4 records gone through and 3 written.
  EXPECT_EQ(seen.progress.back(), (std::vector<int32_t>{2, 4, 3, 0}));
  EXPECT_TRUE(reports().empty());
  // A filter that writes everything writes the deleted slot with '*'.
  seen = Seen{};
  // The same list can be exported again, under a new name.
  ASSERT_EQ(exportTo(list, "all", 0, writeAll), 0);
  const auto all = dbfRecords(readFile("all.DBF"));
  ASSERT_EQ(all.size(), 4u);
  EXPECT_EQ(all[1][0], '*');
  dropList(&list);
}

// The names are stored as ccc, aaa, bbb, so physical order would give a different result. The name
// starts at 12 in a record, after the mark and the 11 of the number.
TEST_F(ExportTest, RecordsInKeyOrder) {
  ListHeader* list = fileBlockWith({record(1, "ccc"), record(2, "aaa"), record(3, "bbb")},
                                   KW_DBASE_III, {KeyDefinition{3, 0}});
  ASSERT_EQ(exportTo(list, "out", 1), 0);
  const auto records = dbfRecords(readFile("out.DBF"));
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0].substr(12, 3), "aaa");
  EXPECT_EQ(records[1].substr(12, 3), "bbb");
  EXPECT_EQ(records[2].substr(12, 3), "ccc");
  dropList(&list);
}

TEST_F(ExportTest, KeyOrderOverAnEmptyIndexFailsAtTheFirstSearch) {
  createFileBlock("fb", kSize, {KeyDefinition{3, 0}});
  FileBlock* fb = openFileBlock("fb");
  // The record is added without KWADDKEY: the data file has one record, the index none.
  addRecord(fb, record(1, "one"));
  ASSERT_EQ(KWCLOSEFILEBLOCK(pd_, &fb), 0);
  ListHeader* list = isamList("fb", kFields);
  const int32_t code = exportTo(list, "out", 1);
  ASSERT_EQ(reports().size(), 1u);
  // The exact code is not fixed here, just that there is one and that the return value is its
  // class.
  EXPECT_NE(reports()[0].isamCode, 0);
  EXPECT_EQ(code, KWISAMERRORCLASS(reports()[0].isamCode));
  EXPECT_EQ(got(pd_->errorCode), reports()[0].isamCode) << "the code stays in the process data";
  // The file was begun before the search failed, so it exists and must still be a complete, empty
  // .DBF.
  const Bytes dbf = readFile("out.DBF");
  EXPECT_EQ(le32(dbf, 4), 0) << "closed with 0 records";
  EXPECT_EQ(got(list->dbaseFile->dbfFile.handle), -1);
  dropList(&list);
}

// Limits of width and decimals that differ between dBASE III and IV. A string of size 256 has 255
// characters, one more than the 254 accepted; a number 20 wide, or 19 wide with 16 decimals, is
// accepted for IV alone.
TEST_F(ExportTest, HeaderRules) {
  struct Case {
    const char* what;
    FieldDef field;
    uint16_t version;
    int32_t code;
  };
  const Case cases[] = {
      {"C 255", {"S", StringCType, 256, 4}, KW_DBASE_III, KW_ERR_DBASE_FIELD_TOO_WIDE},
      {"C 254", {"S", StringCType, 255, 4}, KW_DBASE_III, 0},
      {"N 20 IV", {"N", LongIntCType, 4, 4, 20, 0}, KW_DBASE_IV, 0},
      {"N 20 III", {"N", LongIntCType, 4, 4, 20, 0}, KW_DBASE_III, KW_ERR_DBASE_FIELD_TOO_WIDE},
      {"N 10,9", {"N", DoubleCType, 8, 4, 10, 9}, KW_DBASE_IV, KW_ERR_DBASE_TOO_MANY_DECIMALS},
      {"N 19,16 III",
       {"N", DoubleCType, 8, 4, 19, 16},
       KW_DBASE_III,
       KW_ERR_DBASE_TOO_MANY_DECIMALS},
      {"N 19,16 IV", {"N", DoubleCType, 8, 4, 19, 16}, KW_DBASE_IV, 0},
      {"single III", {"N", SingleCType, 4, 4}, KW_DBASE_III, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    reports().clear();
    // 300 bytes hold even the largest case, 4 + 256 = 260. It is made anew for each case, since
    // the fields differ.
    createFileBlock("fb", 300);
    ListHeader* list = isamList("fb", {{"_DelMark", ReservedCType, 4, 0}, c.field}, c.version);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(exportTo(list, "out"), c.code == 0 ? 0 : 4);
    if (c.code == 0) {
      EXPECT_TRUE(reports().empty());
    } else {
      EXPECT_EQ(reports(), std::vector<Report>{layerError(c.code)});
      EXPECT_FALSE(fileExists("out.DBF")) << "refused before the file is made";
    }
    dropList(&list);
    ASSERT_EQ(KWDELETEFILEBLOCK(pd_, "fb"), 0);
    // Without this the file of an accepted case would still be there and the check that a refused
    // one makes no file would fail.
    std::remove("out.DBF");
  }
  // An 'F' field in a list whose version is dBASE III.
  createFileBlock("fb", 300);
  reports().clear();
  ListHeader* list = isamList("fb", {{"F", DoubleCType, 8, 4}}, KW_DBASE_IV);
  // Changed after the list is made, because a list made for dBASE III takes a floating field
  // without complaint, as the case "single III" shows.
  list->dbaseFile->dbaseVersion = KW_DBASE_III;
  EXPECT_EQ(exportTo(list, "out"), 4);
  EXPECT_EQ(reports(), std::vector<Report>{layerError(KW_ERR_DBASE_TYPE_VERSION)});
  dropList(&list);
}

// The deletion mark doesn't count as a field to export, so a list with nothing else is empty.
TEST_F(ExportTest, ListsWithoutFieldsOrWithAutoRelAreRefused) {
  createFileBlock("fb", 30);
  ListHeader* list = isamList("fb", {{"_DelMark", ReservedCType, 4, 0}});
  EXPECT_EQ(exportTo(list, "out"), 4);
  EXPECT_EQ(reports(), std::vector<Report>{layerError(KW_ERR_DBASE_NO_FIELDS)});
  dropList(&list);
  reports().clear();
  list = isamList("fb", {{"A", LongIntCType, 4, 4}, {"B", LongIntCType, 4, 8}});
  // A field with present 0 is what completion with _AutoRel leaves as the second node; here it is
  // set by hand on B.
  list->firstField->next->dbaseField->present = 0;
  EXPECT_EQ(exportTo(list, "out"), 4);
  EXPECT_EQ(reports(), std::vector<Report>{layerError(KW_ERR_DBASE_AUTOREL)});
  dropList(&list);
}

TEST_F(ExportTest, ANumberThatDoesNotFitIsAWarningABlankFieldAndADumpEntry) {
  createFileBlock("fb", 30);
  FileBlock* fb = openFileBlock("fb");
  addRecord(fb, RecordBuilder(30).put<int32_t>(4, 2147483647).bytes());
  addRecord(fb, RecordBuilder(30).put<int32_t>(4, 42).bytes());
  ASSERT_EQ(KWCLOSEFILEBLOCK(pd_, &fb), 0);
  // The column is 5 wide, too narrow for the ten digits of the first record, while 42 fits.
  ListHeader* list =
      isamList("fb", {{"_DelMark", ReservedCType, 4, 0}, {"N", LongIntCType, 4, 4, 5, -1}});
  // A value that doesn't convert is no failure: the export goes on and returns 0.
  ASSERT_EQ(exportTo(list, "out"), 0);
  EXPECT_EQ(reports(), std::vector<Report>{layerWarning(KW_ERR_DBASE_CONVERSION)});
  // Six characters each, the mark and five of the number. The first record is still written, with
  // the number blank.
  EXPECT_EQ(dbfRecords(readFile("out.DBF")), (std::vector<std::string>{"      ", "    42"}));
  // The dump is named after the fileblock, not after the export file, and lists only the record
  // with the error.
  const auto dump = readFile("FB.DMP");
  EXPECT_EQ(std::string(dump.begin(), dump.end()),
            "Record number: 1\tNumber of errors: 1\r\nField name: N\r\n");
  dropList(&list);
}

// The same three texts for both versions. The block numbers come out equal, but III ends a text
// with a mark byte and IV puts a header with the length in front.
TEST_F(ExportTest, MemoBlocksOfDbaseIIIAndIV) {
  // Too long for one block of 512 in both formats: 601 bytes with the end mark of III, 608 with
  // the 8 bytes in front of IV.
  const std::string text(600, 'm');
  for (const uint16_t version : {KW_DBASE_III, KW_DBASE_IV}) {
    SCOPED_TRACE(version);
    ListHeader* list =
        fileBlockWith({record(1, "a", text), record(2, "b", ""), record(3, "c", "short")}, version);
    ASSERT_EQ(exportTo(list, "custdata"), 0);
    const Bytes dbt = readFile("custdata.DBT");
    ASSERT_EQ(dbt.size(), 4u * 512) << "header, two blocks, one block";
    // The number of the next free block: 0 is the header, 1 and 2 hold the long text, 3 the short
    // one.
    EXPECT_EQ(le32(dbt, 0), 4);
    const auto records = dbfRecords(readFile("custdata.DBF"));
    ASSERT_EQ(records.size(), 3u);
    // The memo column starts at 1 + 11 + 10 = 22 and holds the block number right-aligned.
    EXPECT_EQ(records[0].substr(22, 10), "         1");
    EXPECT_EQ(records[1].substr(22, 10), "          ") << "an empty text writes no block";
    EXPECT_EQ(records[2].substr(22, 10), "         3");
    if (version == KW_DBASE_III) {
      EXPECT_EQ(readFile("custdata.DBF")[0], 0x83);
      EXPECT_EQ(std::string(buffer_), "custdata.DBT");
      EXPECT_EQ(textAt(dbt, 512, 600), text);
      EXPECT_EQ(dbt[512 + 600], 0x1A);
      for (size_t i = 512 + 601; i < 1536; ++i) ASSERT_EQ(dbt[i], 0) << i;
    } else {
      EXPECT_EQ(readFile("custdata.DBF")[0], 0x8B);
      EXPECT_EQ(std::string(buffer_), "CUSTDATA") << "the buffer served for the base name";
      EXPECT_EQ(textAt(dbt, 8, 8), "CUSTDATA");
      EXPECT_EQ(le16(dbt, 18), 0x0102);
      EXPECT_EQ(le16(dbt, 20), 512);
      EXPECT_EQ(textAt(dbt, 512, 4), std::string("\xFF\xFF\x08\x00", 4));
      // The length includes the 8 bytes in front: 8 + 600.
      EXPECT_EQ(le32(dbt, 516), 608);
      EXPECT_EQ(textAt(dbt, 520, 600), text);
      for (size_t i = 512 + 608; i < 1536; ++i) ASSERT_EQ(dbt[i], 0) << i;
      // Block 3 starts at 3 * 512 = 1536, and "short" gives 8 + 5 = 13.
      EXPECT_EQ(le32(dbt, 1536 + 4), 13);
    }
    dropList(&list);
    // The next round makes "fb" again, so it must be gone; the list that holds it open is dropped
    // first.
    ASSERT_EQ(KWDELETEFILEBLOCK(pd_, "fb"), 0);
  }
}

TEST_F(ExportTest, TextFieldsWithoutAZeroByteEndAtTheirSize) {
  // The name field fills its 11 bytes; the memo field its 700 bytes: neither
  // is read past its end (into the next field, past the record).
  Bytes r = record(5, "");
  // Overwrites the zero bytes too: the name runs from 8 to 18 and the notes from 19 to 718, the
  // last byte of the record.
  std::memset(r.data() + 8, 'n', 11);
  std::memset(r.data() + 19, 'm', 700);
  ListHeader* list = fileBlockWith({r});
  // The name field is declared wider than it is.
  node(list, "NAME")->dbaseField->width = 20;
  // The stored record length has to follow the wider column: 1 + 11 + 20 + 10 = 42, which fits the
  // low byte at 10.
  list->dbaseFile->header[10] = 1 + 11 + 20 + 10;
  ASSERT_EQ(exportTo(list, "out"), 0);
  const auto records = dbfRecords(readFile("out.DBF"));
  ASSERT_EQ(records.size(), 1u);
  // 11 characters from the field and 9 blanks. Reading on would show the m's of the notes instead
  // of the blanks.
  EXPECT_EQ(records[0].substr(12, 20), std::string(11, 'n') + std::string(9, ' '));
  const Bytes dbt = readFile("out.DBT");
  EXPECT_EQ(textAt(dbt, 512, 700), std::string(700, 'm'));
  EXPECT_EQ(dbt[512 + 700], 0x1A);
  dropList(&list);
}

TEST_F(ExportTest, AnAnswerOutsideTheCallbacksRangeIsAWarningThatStops) {
  ListHeader* list = fileBlockWith({record(1, "a", "x"), record(2, "b"), record(3, "c")});
  // The first record is written as usual, with its memo, before the second decision answers 3.
  seen.answerAt = 2;
  seen.answer = 3;
  EXPECT_EQ(exportTo(list, "out"), 4);
  EXPECT_EQ(reports(), std::vector<Report>{layerWarning(KW_ERR_DBASE_PROGRAMMING)});
  // Both files must be closed after a stop as well, not just at a normal end.
  EXPECT_EQ(got(list->dbaseFile->dbfFile.handle), -1);
  EXPECT_EQ(got(list->dbaseFile->memo->dbtFile.handle), -1);
  const Bytes dbf = readFile("out.DBF");
  EXPECT_EQ(le32(dbf, 4), 1) << "the header counts what was written";
  // Block 1 holds the "x" of the first record, so the next free one is 2: the memo header is
  // brought up to date too.
  EXPECT_EQ(le32(readFile("out.DBT"), 0), 2);
  // Stop without a report.
  reports().clear();
  // Resets the count of decisions; without it, answerAt 1 would never be met again.
  seen = Seen{};
  seen.answerAt = 1;
  // An answer of 2 is the regular way to stop: the same return code 4, but no warning.
  seen.answer = 2;
  EXPECT_EQ(exportTo(list, "out"), 4);
  EXPECT_TRUE(reports().empty());
  EXPECT_EQ(le32(readFile("out.DBF"), 4), 0);
  dropList(&list);
}

TEST_F(ExportTest, TheHeaderCarriesTodaysDate) {
  ListHeader* list = fileBlockWith({record(1, "a")});
  ASSERT_EQ(exportTo(list, "out"), 0);
  const Bytes dbf = readFile("out.DBF");
  const time_t now = time(nullptr);
  struct tm local;
  localtime_r(&now, &local);
  // The year is stored as years since 1900, just as tm_year counts them, so 2024 is 124. The month
  // needs the + 1 because tm_mon starts at 0.
  EXPECT_EQ(dbf[1], local.tm_year);
  EXPECT_EQ(dbf[2], local.tm_mon + 1);
  EXPECT_EQ(dbf[3], local.tm_mday);
  dropList(&list);
}

}  // namespace
}  // namespace tormeld::test
