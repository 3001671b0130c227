// Opening .DBF files as dBASE lists and completing them with the fileblock
// side: version bytes, memo files, the order of the chain, the mapping of
// dBASE fields to CTypes.
#include <string>
#include <vector>

#include "dbase/dbase_support.h"

namespace tormeld::test {
namespace {

// Receives the block numbers of dbt3Bytes in tests that don't look at them. No test reads it, so
// it may be shared between them.
std::vector<int> unused;

// Fixture for opening a .DBF as a list. The tests mostly call open() first, then
// KWECOMPLETEDBASELIST for the fileblock side, and dropList at the end; the two steps are separate
// so that each can fail on its own.
class DbfReaderTest : public DbaseTest {
 protected:
  // Opens `name` with maxMemo; the result code, the list in *list.
  int32_t open(const std::string& name, uint16_t maxMemo, ListHeader** list,
               std::string* after = nullptr) {
    // The call rewrites the name in place, for example "t" becomes "t.DBT", so it gets a writable
    // buffer of full path size instead of name.c_str(). The zero fill and the copy of one byte
    // less keep it terminated.
    char buffer[KW_PATH_BUFFER] = {};
    std::strncpy(buffer, name.c_str(), sizeof buffer - 1);
    const int32_t code = KWECREATELISTHEADERUSEDBASEFILES(dpd_, list, buffer, maxMemo);
    // Copied back whatever the result code is; a caller that passes nothing doesn't see the
    // rewritten name.
    if (after != nullptr) *after = buffer;
    return code;
  }
};

// The memo field stands second here but is moved to the end of the chain when opened, which the
// allocation test at the end of these tests relies on.
const std::vector<DbfField> kPeople = {
    {"NAME", 'C', 12}, {"NOTES", 'M', 10}, {"AGE", 'N', 3}, {"BORN", 'D', 8}, {"OK", 'L', 1}};

// Each version byte is tried on the same fields: a known one yields the dBASE version and says
// whether a memo file belongs to it, an unknown one must leave no list behind.
TEST_F(DbfReaderTest, VersionBytes) {
  struct Case {
    uint8_t version;
    uint16_t dbaseVersion;  // 0: refused
    bool memo;
  };
  const Case cases[] = {
      {0x03, KW_DBASE_III, false},
      {0x43, KW_DBASE_III, false},
      {0x63, KW_DBASE_III, false},
      {0x83, KW_DBASE_III, true},
      {0x8B, KW_DBASE_IV, true},
      {0xFB, KW_DBASE_III, true},
      {0xF5, 0, false},
      {0x30, 0, false},
      {0x04, 0, false},
  };
  // Written once for all cases. With a memo length of 100 the three versions that have a memo need
  // it; for the others its presence must change nothing.
  writeFile("people.DBT", dbt3Bytes({}, &unused));
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.version));
    reports().clear();
    writeFile("people.DBF", dbfBytes(c.version, kPeople, {}));
    // Starts as a non-null junk pointer, so the nullptr expected after a refusal proves that the
    // call itself cleared it.
    ListHeader* list = reinterpret_cast<ListHeader*>(8);
    const int32_t code = open("people", 100, &list);
    if (c.dbaseVersion == 0) {
      EXPECT_EQ(code, 4);
      EXPECT_EQ(list, nullptr);
      EXPECT_EQ(reports(), std::vector<Report>{layerError(KW_ERR_DBASE_VERSION)});
      continue;
    }
    ASSERT_EQ(code, 0);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(got(list->kind), 1);
    EXPECT_EQ(got(list->dbaseFile->dbaseVersion), c.dbaseVersion);
    EXPECT_EQ(got(list->dbaseFile->fieldCount), 5);
    // The current record counts from 1, even right after opening.
    EXPECT_EQ(got(list->dbaseFile->currentRecord), 1);
    EXPECT_EQ(got(list->dbaseFile->memo != nullptr), c.memo);
    // Opening builds the dBASE side alone; isamFile stays null until KWECOMPLETEDBASELIST.
    EXPECT_EQ(got(list->isamFile), nullptr);
    dropList(&list);
  }
}

// Two memo fields are mixed in among the others, so chain order and file order differ and a mix-up
// of the two shows in the offsets.
TEST_F(DbfReaderTest, TheChainPutsMemoFieldsLastWithTheirFileOffsets) {
  const std::vector<DbfField> fields = {
      {"M1", 'M', 10}, {"A", 'C', 5}, {"M2", 'M', 10}, {"B", 'N', 4}, {"C", 'D', 8}};
  writeFile("t.DBF", dbfBytes(0x83, fields, {}));
  std::vector<int> blocks;
  writeFile("t.DBT", dbt3Bytes({}, &blocks));
  ListHeader* list = nullptr;
  std::string after;
  ASSERT_EQ(open("t", 64, &list, &after), 0);
  EXPECT_EQ(after, "t.DBT") << "the name of the last file opened";
  EXPECT_EQ(names(list), (std::vector<std::string>{"_DelMark", "A", "B", "C", "M1", "M2"}));
  // Offsets in the .DBF record, listed in chain order. Byte 0 is the deletion mark, then in file
  // order M1 at 1, A at 1 + 10 = 11, M2 at 11 + 5 = 16, B at 16 + 10 = 26 and C at 26 + 4 = 30.
  const std::vector<int> offsets = {0, 11, 26, 30, 1, 16};
  int i = 0;
  for (FieldNode* n = list->firstField; n != nullptr; n = n->next, ++i) {
    EXPECT_EQ(got(n->dbaseField->offset), offsets[i]) << n->name;
    EXPECT_EQ(got(n->dbaseField->present), 1);
    EXPECT_EQ(got(n->isamField), nullptr);
  }
  ASSERT_EQ(KWECOMPLETEDBASELIST(dpd_, list, 1, 0, 0), 0);
  // Packed from 0 in chain order; memo fields take maxMemoLength.
  const std::vector<std::pair<CType, int>> isam = {{ReservedCType, 4},  {AZStringCType, 6},
                                                   {IntegerCType, 2},   {DateCType, 4},
                                                   {AZStringCType, 64}, {AZStringCType, 64}};
  // Running sum of the sizes. A takes 5 characters and a zero byte, so the offsets are 0, 4, 10,
  // 12, 16 and 80, unlike the file offsets above.
  int at = 0;
  i = 0;
  for (FieldNode* n = list->firstField; n != nullptr; n = n->next, ++i) {
    EXPECT_EQ(got(n->isamField->ctype), isam[i].first) << n->name;
    EXPECT_EQ(got(n->isamField->size), isam[i].second) << n->name;
    EXPECT_EQ(got(n->isamField->offset), at) << n->name;
    at += isam[i].second;
  }
  // 4 + 6 + 2 + 4 + 64 + 64 = 144, with no padding after the last field.
  EXPECT_EQ(got(list->isamFile->recordLength), at);
  dropList(&list);
}

// The version byte 0x83 announces a memo file, but a maxMemo of 0 means that it is neither needed
// nor looked for.
TEST_F(DbfReaderTest, WithoutMemoLengthTheMemoFileIsNotOpened) {
  writeFile("t.DBF", dbfBytes(0x83, kPeople, {}));  // and no .DBT at all
  ListHeader* list = nullptr;
  std::string after;
  // The extension given is replaced, not kept: "t.xyz" opens t.DBF.
  ASSERT_EQ(open("t.xyz", 0, &list, &after), 0);
  EXPECT_EQ(after, "t.DBF");
  EXPECT_EQ(got(list->dbaseFile->memo), nullptr);
  ASSERT_EQ(KWECOMPLETEDBASELIST(dpd_, list, 0, 0, 0), 0);
  // The memo field stays in the list with size 0, so it takes no room in the record.
  EXPECT_EQ(got(node(list, "NOTES")->isamField->size), 0);
  dropList(&list);
  // With a memo length the missing .DBT is an error of the file layer.
  reports().clear();
  // t.DBF still exists, so the file not found is the .DBT. The return value is the class of the
  // error, while the report holds the error code itself.
  EXPECT_EQ(open("t", 10, &list), KWISAMERRORCLASS(KW_ERR_FILE_NOT_FOUND));
  EXPECT_EQ(list, nullptr);
  EXPECT_EQ(reports(), std::vector<Report>{isamError(KW_ERR_FILE_NOT_FOUND)});
}

TEST_F(DbfReaderTest, MissingFilesAndLongNames) {
  ListHeader* list = nullptr;
  EXPECT_EQ(open("missing", 0, &list), KWISAMERRORCLASS(KW_ERR_FILE_NOT_FOUND));
  EXPECT_EQ(list, nullptr);
  // A name whose forced extension does not fit a path buffer is refused.
  reports().clear();
  // Shorter than KW_MAX_PATH by itself; with the four characters of ".DBF" it comes to KW_MAX_PATH
  // + 2.
  const std::string longName(KW_MAX_PATH - 2, 'n');
  EXPECT_EQ(open(longName, 0, &list), KWISAMERRORCLASS(KW_ERR_BAD_PATH));
  EXPECT_EQ(reports(), std::vector<Report>{isamError(KW_ERR_BAD_PATH)});
}

// Without decimals the width picks the smallest integer that holds all digits: 99 fits one byte,
// 9999 two, 999999999 four, while ten digits may pass 2147483647 and go to a floating type.
// useReal turns that Double into a Real, and az picks between the two string types from two
// characters up.
TEST_F(DbfReaderTest, TheImportMapping) {
  struct Case {
    char type;
    uint8_t width, decimals;
    bool az, useReal;
    CType ctype;  // -1: refused
    int size;
  };
  const Case cases[] = {
      {'N', 2, 0, false, false, ShortIntCType, 1},
      {'N', 4, 0, false, false, IntegerCType, 2},
      {'N', 9, 0, false, false, LongIntCType, 4},
      {'N', 10, 0, false, false, DoubleCType, 8},
      {'N', 10, 0, false, true, RealCType, 6},
      {'N', 7, 2, false, true, SingleCType, 4},
      {'N', 12, 2, false, true, DoubleCType, 8},
      {'N', 16, 2, false, false, ExtendedCType, 10},
      {'F', 20, 4, false, false, ExtendedCType, 10},
      {'N', 21, 0, false, false, -1, 0},
      {'C', 1, 0, true, false, CharCType, 1},
      {'C', 1, 0, false, false, CharCType, 1},
      {'C', 20, 0, false, false, StringCType, 21},
      {'C', 20, 0, true, false, AZStringCType, 21},
      {'D', 8, 0, false, false, DateCType, 4},
      {'L', 1, 0, false, false, BooleanCType, 1},
      {'X', 4, 0, false, false, -1, 0},
      {'T', 8, 0, false, false, -1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(1, c.type) + std::to_string(c.width) + "," +
                 std::to_string(c.decimals));
    reports().clear();
    writeFile("t.DBF", dbfBytes(0x03, {{"F", c.type, c.width, c.decimals}}, {}));
    ListHeader* list = nullptr;
    // Opening succeeds for the unmappable types too; they are refused at completion.
    ASSERT_EQ(open("t", 0, &list), 0);
    const int32_t code = KWECOMPLETEDBASELIST(dpd_, list, c.az, 0, c.useReal);
    if (c.ctype == -1) {
      EXPECT_EQ(code, 4);
      EXPECT_EQ(reports(), std::vector<Report>{layerError(KW_ERR_DBASE_BAD_CTYPE)});
      // A failed completion must take back all it attached, so neither the list nor any node keeps
      // a fileblock side.
      EXPECT_EQ(got(list->isamFile), nullptr);
      for (FieldNode* n = list->firstField; n != nullptr; n = n->next) {
        EXPECT_EQ(got(n->isamField), nullptr);
      }
      // The list can still be completed no further, and is closed cleanly.
      EXPECT_EQ(KWEDBASEIMPORT(dpd_, list, "fb", nullptr, nullptr, nullptr, nullptr, nullptr), 4);
    } else {
      ASSERT_EQ(code, 0);
      const IsamFieldInfo* f = node(list, "F")->isamField;
      EXPECT_EQ(got(f->ctype), c.ctype);
      // Size is in bytes of the fileblock field, length and decimals keep the dBASE figures: a
      // number of width 10 stored as Double has size 8 and length 10.
      EXPECT_EQ(got(f->size), c.size);
      // The field follows the 4 bytes of _DelMark.
      EXPECT_EQ(got(f->offset), 4);
      EXPECT_EQ(got(f->length), c.width);
      EXPECT_EQ(got(f->decimals), c.decimals);
      // Fields of 12 bytes or fewer give the smallest record.
      EXPECT_EQ(got(list->isamFile->recordLength), 4 + c.size < 21 ? 21 : 4 + c.size);
    }
    dropList(&list);
  }
}

TEST_F(DbfReaderTest, AutoRelIsTheSecondNodeAndGoesWithAFailedCompletion) {
  // A number 30 wide has no CType, so completion fails at the second field, after _AutoRel was
  // asked for.
  writeFile("t.DBF", dbfBytes(0x03, {{"A", 'N', 5}, {"BAD", 'N', 30}}, {}));
  ListHeader* list = nullptr;
  ASSERT_EQ(open("t", 0, &list), 0);
  EXPECT_EQ(KWECOMPLETEDBASELIST(dpd_, list, 0, 1, 0), 4);
  // No _AutoRel is left over: the chain is as it was after opening.
  EXPECT_EQ(names(list), (std::vector<std::string>{"_DelMark", "A", "BAD"}));
  dropList(&list);
  writeFile("t.DBF", dbfBytes(0x03, {{"A", 'N', 5}}, {}));
  // The start value is taken from the settings and must be set before the completion that makes
  // the node.
  settings()->firstAutoRel = 1000;
  ASSERT_EQ(open("t", 0, &list), 0);
  ASSERT_EQ(KWECOMPLETEDBASELIST(dpd_, list, 0, 1, 0), 0);
  EXPECT_EQ(names(list), (std::vector<std::string>{"_DelMark", "_AutoRel", "A"}));
  const FieldNode* autoRel = list->firstField->next;
  // Marks a field that the .DBF doesn't have; the export refuses a list with such a node.
  EXPECT_EQ(got(autoRel->dbaseField->present), 0);
  // For this node the bytes of the dBASE field hold the start value, a 32-bit number beginning at
  // byte 1, so the first six bytes are copied and read raw.
  EXPECT_EQ(got(le32(Bytes(reinterpret_cast<const uint8_t*>(autoRel->dbaseField),
                           reinterpret_cast<const uint8_t*>(autoRel->dbaseField) + 6),
                     1)),
            1000);
  EXPECT_EQ(got(autoRel->isamField->ctype), LongIntCType);
  EXPECT_EQ(got(autoRel->isamField->offset), 4);
  // _DelMark takes 4 bytes and _AutoRel another 4, which moves A to 8.
  EXPECT_EQ(got(node(list, "A")->isamField->offset), 8);
  // Completed once: a second completion is refused.
  EXPECT_EQ(KWECOMPLETEDBASELIST(dpd_, list, 0, 1, 0), 4);
  dropList(&list);
}

TEST_F(DbfReaderTest, ARecordLongerThanSixteenBitsIsRefusedAtCompletion) {
  // 255 character fields of 255 (64000 bytes as Strings of 256), plus 6 memo
  // fields of 1000 bytes each: beyond 65535.
  std::vector<DbfField> fields;
  // Fifteen fields of 254 characters take 255 bytes each with the zero byte, 3825 in all.
  for (int i = 0; i < 15; ++i) fields.push_back({"C" + std::to_string(i), 'C', 254});
  fields.push_back({"M", 'M', 10});
  writeFile("t.DBF", dbfBytes(0x83, fields, {}));
  writeFile("t.DBT", dbt3Bytes({}, &unused));
  ListHeader* list = nullptr;
  // Opening accepts the largest memo length. The sum 4 + 3825 + 65535 = 69364 no longer fits 16
  // bits, which matters once the fileblock record is laid out.
  ASSERT_EQ(open("t", 65535, &list), 0);
  EXPECT_EQ(KWECOMPLETEDBASELIST(dpd_, list, 0, 0, 0), 4);
  EXPECT_EQ(reports(), std::vector<Report>{layerError(KW_ERR_DBASE_RECORD_TOO_LONG)});
  EXPECT_EQ(got(list->isamFile), nullptr);
  dropList(&list);
}

// Repeats open and completion with one allocation refused at a time, and checks that each failure
// is reported once, leaves a consistent list and leaks nothing.
TEST_F(DbfReaderTest, OpeningWithEveryAllocationRefused) {
  writeFile("t.DBF", dbfBytes(0x83, kPeople, {}));
  writeFile("t.DBT", dbt3Bytes({}, &unused));
  RefusedAllocation allocation;
  ListHeader* list = nullptr;
  int32_t code = 0, completed = 0;
  const int runs = forEachFault(
      [&](int n) { allocation.arm(n); },
      [&] {
        // These variables outlive a run, so the list is reset before each one.
        list = nullptr;
        code = open("t", 20, &list);
        // The -1 tells a completion that was not tried from one that failed with 4.
        completed = code == 0 ? KWECOMPLETEDBASELIST(dpd_, list, 1, 1, 0) : -1;
        return allocation.refused();
      },
      [&](int, bool refused) {
        if (!refused) {
          EXPECT_EQ(completed, 0);
        } else {
          EXPECT_EQ(reports(), std::vector<Report>{layerError(KW_ERR_DBASE_NO_MEMORY)});
        }
        // Two kinds of failure: a refused open gives no list at all, a refused completion leaves
        // the opened list intact.
        if (code != 0) {
          EXPECT_EQ(list, nullptr);
        } else if (refused) {
          EXPECT_EQ(completed, 4);
          EXPECT_EQ(got(list->isamFile), nullptr);
          // Completion was asked for _AutoRel, yet the node must be gone again after the failure.
          EXPECT_EQ(names(list),
                    (std::vector<std::string>{"_DelMark", "NAME", "AGE", "BORN", "OK", "NOTES"}));
        }
        // Also reached with a null list, after a failed open. It must come before the leak check,
        // since an open list still holds its blocks.
        dropList(&list);
        EXPECT_EQ(AllocationCounter::outstanding(), allocation.blocks) << "leak";
      });
  // Guards against a loop that ends early and so checks next to nothing.
  EXPECT_GT(runs, 10);
}

}  // namespace
}  // namespace tormeld::test
