// Damaged .DBF and .DBT files: each gives a clear code at the step that
// meets the damage, reads and writes nothing outside its buffers (the
// sanitizer build checks that), and leaves no fileblock or a consistent one
// with the records read before the damage.
#include <string>
#include <vector>

#include "dbase/dbase_support.h"

namespace tormeld::test {
namespace {

// Listed in calling order. The test records the last step it attempted, so a case that fails in
// the import ends at kImport, and kDone means that all three calls returned 0.
enum class Step { kOpen, kComplete, kImport, kDone };

struct Case {
  const char* what;
  Bytes dbf;
  Bytes dbt;  // written when not empty
  uint16_t maxMemo;
  Step failsAt;    // kDone: the import succeeds
  Report report;   // the first report ({} for none)
  size_t records;  // records in the fileblock afterwards
};

const std::vector<DbfField> kFields = {{"NAME", 'C', 8}, {"QTY", 'N', 4}};
// Each record is 1 + 8 + 4 = 13 bytes: a blank deletion flag, the name and the quantity. With two
// descriptors the header takes 97 bytes, so three records and the final 0x1A make a file of 137
// bytes.
Bytes good(int records = 3) {
  std::vector<std::string> lines;
  for (int i = 0; i < records; ++i) {
    lines.push_back(" " + leftAligned("item" + std::to_string(i), 8) + rightAligned("12", 4));
  }
  return dbfBytes(0x03, kFields, lines);
}
// Takes the bytes by value and overwrites them in place. The file keeps its length while the
// header claims something else: offset 8 holds the header length, 10 the record length and, for
// with32, 4 the record count.
Bytes with16(Bytes b, size_t at, int v) {
  put16(b, at, v);
  return b;
}
Bytes with32(Bytes b, size_t at, int32_t v) {
  put32(b, at, v);
  return b;
}
Bytes cut(Bytes b, size_t size) {
  b.resize(size);
  return b;
}

std::vector<Case> cases() {
  // The intact sizes for the two fields of good(): 97 bytes of header and 13 per record. Cutting
  // at header + 2 * record + 5 = 128 leaves two whole records and 5 bytes of the third.
  const size_t header = 32 + 2 * 32 + 1;
  const size_t record = 13;
  // A memo file of one block, the header, whose first number names block 1 as the next one. Memo
  // number 7 would start at byte 3584, far past its 512 bytes.
  Bytes memoFile(512, 0);
  put32(memoFile, 0, 1);
  // The expected step depends on what the damage contradicts. A header length of 32 * 20 + 33 =
  // 673 promises 20 descriptors where 64 bytes exist, so opening fails. A record length of 20
  // covers the fields and passes, but only 14 bytes follow the header of good(1), so the import
  // fails with no record. A count of 10 over three records fails after the third, and those three
  // stay.
  std::vector<Case> out = {
      {"empty file", {}, {}, 0, Step::kOpen, isamError(KW_ERR_READ), 0},
      {"header cut short", cut(good(), 10), {}, 0, Step::kOpen, isamError(KW_ERR_READ), 0},
      {"header length below one area",
       with16(good(), 8, 32),
       {},
       0,
       Step::kOpen,
       layerError(KW_ERR_DBASE_VERSION),
       0},
      {"more than 255 descriptors",
       with16(good(), 8, 32 * 300 + 33),
       {},
       0,
       Step::kOpen,
       layerError(KW_ERR_DBASE_VERSION),
       0},
      {"descriptors without end",
       with16(cut(good(0), 32 + 32), 8, 32 * 20 + 33),
       {},
       0,
       Step::kOpen,
       isamError(KW_ERR_READ),
       0},
      {"record length 0",
       with16(good(), 10, 0),
       {},
       0,
       Step::kOpen,
       layerError(KW_ERR_DBASE_VERSION),
       0},
      {"fields past the record length",
       with16(good(), 10, 9),
       {},
       0,
       Step::kOpen,
       layerError(KW_ERR_DBASE_VERSION),
       0},
      {"record length above the fields",
       with16(with16(good(1), 10, 20), 8, header),
       {},
       0,
       Step::kImport,
       isamError(KW_ERR_READ),
       0},
      {"record count beyond the file",
       with32(good(3), 4, 10),
       {},
       0,
       Step::kImport,
       isamError(KW_ERR_READ),
       3},
      {"last record cut short",
       cut(good(3), header + 2 * record + 5),
       {},
       0,
       Step::kImport,
       isamError(KW_ERR_READ),
       2},
      {"negative record count", with32(good(3), 4, INT32_MIN), {}, 0, Step::kDone, {}, 0},
      {"record count near 2^31",
       with16(with32(good(2), 4, INT32_MAX), 10, 13),
       {},
       0,
       Step::kImport,
       isamError(KW_ERR_READ),
       2},
      // The records then start one byte early: read, but shifted.
      {"header one byte short", with16(good(2), 8, header - 1), {}, 0, Step::kDone, {}, 2},
      {"unknown type",
       dbfBytes(0x03, {{"X", 'Y', 4}}, {"    1"}),
       {},
       0,
       Step::kComplete,
       layerError(KW_ERR_DBASE_BAD_CTYPE),
       0},
      {"number wider than 20",
       dbfBytes(0x03, {{"X", 'N', 30}}, {}),
       {},
       0,
       Step::kComplete,
       layerError(KW_ERR_DBASE_BAD_CTYPE),
       0},
      {"date of 4 characters",
       dbfBytes(0x03, {{"D", 'D', 4}}, {" 2001", " 1999"}),
       {},
       0,
       Step::kDone,
       layerWarning(KW_ERR_DBASE_CONVERSION),
       2},
      {"logical without a character",
       dbfBytes(0x03, {{"L", 'L', 0}, {"C", 'C', 1}}, {" x"}),
       {},
       0,
       Step::kDone,
       layerWarning(KW_ERR_DBASE_CONVERSION),
       1},
      {"memo file shorter than its header", dbfBytes(0x83, {{"M", 'M', 10}}, {}), Bytes(10, 0), 50,
       Step::kOpen, isamError(KW_ERR_READ), 0},
      {"memo block beyond the file", dbfBytes(0x83, {{"M", 'M', 10}}, {"          7"}), memoFile,
       50, Step::kImport, layerError(KW_ERR_DBASE_MEMO_FILE), 0},
      {"memo number not a number", dbfBytes(0x83, {{"M", 'M', 10}}, {"        x7"}), memoFile, 50,
       Step::kDone, layerWarning(KW_ERR_DBASE_CONVERSION), 1},
  };
  // A descriptor whose name fills all 11 bytes without a terminator.
  Bytes named = good(1);
  // Offset 32 is the first descriptor, and its type byte follows the 11 name bytes directly. Code
  // that took the name as a C string would run on into the 'C' of the type.
  std::memcpy(named.data() + 32, "ABCDEFGHIJK", 11);
  out.push_back({"name without terminator", named, {}, 0, Step::kDone, {}, 1});
  return out;
}

using DamagedFilesTest = DbaseTest;

TEST_F(DamagedFilesTest, EachDamageGivesAClearCode) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.what);
    // The report list is shared by the whole process. Without clearing it, reports()[0] would
    // belong to an earlier case.
    reports().clear();
    // Only cases with memo bytes write this file, so one left by an earlier case would otherwise
    // be found beside the new .DBF.
    std::remove("t.DBT");
    writeFile("t.DBF", c.dbf);
    if (!c.dbt.empty()) writeFile("t.DBT", c.dbt);
    char name[KW_PATH_BUFFER] = "t";
    ListHeader* list = nullptr;
    const int32_t opened = KWECREATELISTHEADERUSEDBASEFILES(dpd_, &list, name, c.maxMemo);
    Step reached = Step::kOpen;
    int32_t result = opened;
    // Each later call runs only if the one before it returned 0, and result keeps the first
    // nonzero code. reached moves on before the call, so it names the step that failed.
    if (opened == 0) {
      reached = Step::kComplete;
      result = KWECOMPLETEDBASELIST(dpd_, list, 0, 0, 0);
    }
    if (result == 0) {
      reached = Step::kImport;
      result = KWEDBASEIMPORT(dpd_, list, "fb", nullptr, nullptr, nullptr, nullptr, nullptr);
    }
    if (result == 0) reached = Step::kDone;
    EXPECT_EQ(static_cast<int>(reached), static_cast<int>(c.failsAt));
    // An empty report means silence is expected, warnings included. The streamed reports()[0] is
    // evaluated only when the expectation fails, so an empty list is not indexed.
    if (c.report == Report{}) {
      EXPECT_TRUE(reports().empty()) << reports()[0];
    } else {
      ASSERT_FALSE(reports().empty());
      EXPECT_EQ(reports()[0], c.report);
      // The warning must be tested first, because layerWarning sets dbaseCode too: {1, 0, code}
      // expects 0, while {0, 0, code} expects 4. A report with only an ISAM code expects the class
      // of that code.
      const int32_t expected = c.report.warning != 0     ? 0
                               : c.report.dbaseCode != 0 ? 4
                                                         : KWISAMERRORCLASS(c.report.isamCode);
      EXPECT_EQ(result, expected);
    }
    // Only a failed open must leave the list null. After a failure in a later step the list still
    // exists and is released at the end of the loop.
    if (opened != 0) {
      EXPECT_EQ(list, nullptr);
    }
    // A failed import must also leave a fileblock, even one without records. recordsOf closes it
    // again, which the integrity check needs.
    if (reached == Step::kImport || reached == Step::kDone) {
      EXPECT_EQ(recordsOf("fb").size(), c.records);
      expectConsistent("fb");
      // The next case imports into the same name, and a fileblock left here would also break the
      // check that none exists before the import. Hence the assertion that stops the test.
      ASSERT_EQ(KWDELETEFILEBLOCK(pd_, "fb"), 0);
    } else {
      EXPECT_FALSE(fileExists("fb.DAT")) << "no fileblock before the import";
    }
    // Accepts the null list of a failed open. Otherwise it closes the files still held, which the
    // descriptor count in TearDown relies on.
    dropList(&list);
  }
}

}  // namespace
}  // namespace tormeld::test
