// ISAM lists: made from an open fileblock, fields added, completed with the
// dBASE side; what completion derives and refuses, and what a failure
// leaves behind.
#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "dbase/dbase_support.h"

namespace tormeld::test {
namespace {

// The tests build lists through two helpers. They share the fileblock name "fb", so a test that
// loops over cases deletes it at the end of each pass.
class FieldListsTest : public DbaseTest {
 protected:
  // A list over a fresh fileblock of `recordSize` bytes.
  ListHeader* openList(int32_t recordSize) {
    createFileBlock("fb", recordSize);
    ListHeader* list = KWECREATELISTHEADEROPENFILEBLOCK(dpd_, "fb");
    // A fatal assertion needs a function that returns void, so a failure is only noted here and
    // the null list is handed on to the caller.
    EXPECT_NE(list, nullptr);
    return list;
  }
  // The list is passed by address because a refused field can destroy it and set the caller's
  // pointer to null. The default of -1 for length and decimals leaves both to be derived at
  // completion.
  bool add(ListHeader** list, const char* name, CType ctype, uint16_t size, uint16_t offset,
           int16_t length = -1, int16_t decimals = -1) {
    return KWEADDFIELDNODE(dpd_, list, name, ctype, size, offset, length, decimals) != 0;
  }
};

TEST_F(FieldListsTest, AListHoldsItsOpenFileBlockAndRecordLength) {
  ListHeader* list = openList(44);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(got(list->kind), 0);
  EXPECT_EQ(got(list->firstField), nullptr);
  EXPECT_EQ(got(list->dbaseFile), nullptr);
  ASSERT_NE(got(list->isamFile), nullptr);
  EXPECT_EQ(got(list->isamFile->recordLength), 44);
  uint8_t open = 0;
  EXPECT_EQ(got(KWFILEBLOCKISOPEN(pd_, list->isamFile->fileBlock, &open)), 0);
  EXPECT_EQ(open, 1);
  // Closing clears the fileBlock pointer but keeps the list. That null is how the second call
  // finds nothing to close and returns 4.
  EXPECT_EQ(KWECLOSEISAMFILES(dpd_, list), 0);
  EXPECT_EQ(got(list->isamFile->fileBlock), nullptr);
  EXPECT_EQ(KWECLOSEISAMFILES(dpd_, list), 4) << "nothing left to close";
  KWEFREELISTHEADER(dpd_, &list);
  EXPECT_EQ(list, nullptr);
}

TEST_F(FieldListsTest, AMissingFileBlockGivesNoList) {
  EXPECT_EQ(KWECREATELISTHEADEROPENFILEBLOCK(dpd_, "missing"), nullptr);
  ASSERT_EQ(reports().size(), 1u);
  EXPECT_EQ(reports()[0].isamCode, KW_ERR_FILE_NOT_FOUND);
  // The failure shows in three places: the null result, the report, and the error code kept in the
  // process data.
  EXPECT_EQ(got(pd_->errorCode), KW_ERR_FILE_NOT_FOUND);
}

TEST_F(FieldListsTest, ARecordLongerThanSixteenBitsIsRefused) {
  // 70000 does not fit in 16 bits; cut down it would become 70000 - 65536 = 4464 and look like an
  // ordinary length. The check must therefore use the full value.
  createFileBlock("big", 70000);
  EXPECT_EQ(KWECREATELISTHEADEROPENFILEBLOCK(dpd_, "big"), nullptr);
  EXPECT_EQ(reports(), std::vector<Report>{layerError(KW_ERR_DBASE_RECORD_TOO_LONG)});
  // The fileblock was closed again.
  EXPECT_EQ(KWDELETEFILEBLOCK(pd_, "big"), 0);
}

TEST_F(FieldListsTest, NamesAreCutToTenCharactersInUpperCaseAndUnique) {
  ListHeader* list = openList(60);
  ASSERT_TRUE(add(&list, "price", LongIntCType, 4, 4));
  // The name has 17 characters and ten are kept, which is what a dBASE field descriptor holds
  // beside its closing zero.
  ASSERT_TRUE(add(&list, "averyverylongname", LongIntCType, 4, 8));
  EXPECT_EQ(names(list), (std::vector<std::string>{"PRICE", "AVERYVERYL"}));
  // Bytes 12 to 15 are free and lie inside the 60-byte record, so the name alone can be the
  // reason. "Price" meets "PRICE" because the comparison follows the change to upper case.
  EXPECT_FALSE(add(&list, "Price", LongIntCType, 4, 12));
  EXPECT_EQ(list, nullptr) << "a failure destroys the whole list";
  EXPECT_EQ(reports(), std::vector<Report>{layerError(KW_ERR_DBASE_DUPLICATE_FIELD)});
  EXPECT_EQ(KWDELETEFILEBLOCK(pd_, "fb"), 0) << "its fileblock was closed";
}

TEST_F(FieldListsTest, AFieldMustLieInTheRecordCountedWithoutWrapping) {
  struct Case {
    int32_t recordSize;
    uint16_t offset, size;
    bool accepted;
  };
  // The first two cases sit on either side of the limit: 40 + 4 = 44 needs a record of at least 44
  // bytes. The other two have sums that would look small if they wrapped at 65536.
  const Case cases[] = {
      {43, 40, 4, false},
      {44, 40, 4, true},
      {44, 65534, 2, false},  // 16-bit sum 0
      {44, 2, 65535, false},  // 16-bit sum 1
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.offset) + "+" + std::to_string(c.size));
    reports().clear();
    ListHeader* list = openList(c.recordSize);
    // Only the place of the field is judged at this point. A size that does not suit its type is
    // found later, at completion.
    EXPECT_EQ(add(&list, "F", LongIntCType, c.size, c.offset), c.accepted);
    if (c.accepted) {
      dropList(&list);
    } else {
      EXPECT_EQ(list, nullptr);
      EXPECT_EQ(reports(), std::vector<Report>{layerError(KW_ERR_DBASE_RECORD_TOO_LONG)});
    }
    // After a refusal this also shows that destroying the list closed its fileblock.
    ASSERT_EQ(KWDELETEFILEBLOCK(pd_, "fb"), 0);
  }
}

TEST_F(FieldListsTest, CompletionDerivesTheDbaseFields) {
  // A length or decimals of -1 asks for the derived value, and other numbers are taken where the
  // type allows a choice. Boolean does not: 5 and 5 still give width 1 and no decimals.
  struct Case {
    CType ctype;
    uint16_t size;
    int16_t length, decimals;
    uint16_t version;
    char type;
    int width, decimalsOut;
  };
  // Integer widths fit the longest value with its sign: -128 needs 4, -32768 needs 6, -2147483648
  // needs 11, while the unsigned 4294967295 needs 10. Strings lose one byte to the length or the
  // closing zero, so 31 gives 30. An AZ string of 300 is too wide for 'C' and becomes a memo,
  // stored as a 10-digit block number.
  const Case cases[] = {
      {ExtendedCType, 10, -1, -1, KW_DBASE_IV, 'F', 14, 4},
      {ExtendedCType, 10, -1, -1, KW_DBASE_III, 'N', 14, 4},
      {SingleCType, 4, -1, -1, KW_DBASE_III, 'N', 14, 4},
      {DoubleCType, 8, 12, 3, KW_DBASE_IV, 'F', 12, 3},
      {AZStringCType, 300, -1, -1, KW_DBASE_III, 'M', 10, 0},
      {AZStringCType, 31, -1, -1, KW_DBASE_III, 'C', 30, 0},
      {StringCType, 21, -1, -1, KW_DBASE_III, 'C', 20, 0},
      {BooleanCType, 1, 5, 5, KW_DBASE_III, 'L', 1, 0},
      {CharCType, 1, -1, -1, KW_DBASE_III, 'C', 1, 0},
      {ByteCType, 1, -1, -1, KW_DBASE_III, 'N', 3, 0},
      {ShortIntCType, 1, -1, -1, KW_DBASE_III, 'N', 4, 0},
      {IntegerCType, 2, -1, -1, KW_DBASE_III, 'N', 6, 0},
      {WordCType, 2, -1, -1, KW_DBASE_III, 'N', 5, 0},
      {LongIntCType, 4, -1, -1, KW_DBASE_III, 'N', 11, 0},
      {LongIntCType, 4, 5, 2, KW_DBASE_III, 'N', 5, 2},
      {DoubleWordCType, 4, -1, -1, KW_DBASE_III, 'N', 10, 0},
      {CompCType, 8, -1, -1, KW_DBASE_III, 'N', 19, 0},
      {RealCType, 6, -1, -1, KW_DBASE_IV, 'F', 14, 4},
      {DateCType, 4, -1, -1, KW_DBASE_III, 'D', 8, 0},
      {TimeCType, 4, -1, -1, KW_DBASE_III, 'C', 8, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ctype);
    // The largest case is a 300-byte field at offset 4, which ends exactly at the end of this
    // record.
    ListHeader* list = openList(4 + 300);
    ASSERT_TRUE(add(&list, "_DelMark", ReservedCType, 4, 0));
    ASSERT_TRUE(add(&list, "F", c.ctype, c.size, 4, c.length, c.decimals));
    // The last argument allows the Pascal types. Without it the Comp and Real cases would be
    // refused.
    ASSERT_EQ(KWECOMPLETEISAMLIST(dpd_, list, c.version, 1), 0);
    const DBaseFileInfo* file = list->dbaseFile;
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(got(file->dbaseVersion), c.version);
    EXPECT_EQ(got(file->currentRecord), 1);
    // The list has two nodes, but the deletion mark is not counted as a dBASE field.
    EXPECT_EQ(got(file->fieldCount), 1);
    EXPECT_EQ(got(file->dbfFile.handle), -1);
    // Bytes 10 and 11 of a .DBF header hold the record length, low byte first. It is the deletion
    // flag's one byte plus the field widths, so a width of 14 gives 15.
    EXPECT_EQ(got(le16(Bytes(file->header, file->header + 12), 10)), 1 + c.width);
    // The mark's node still gets a dBASE side: type 0, one byte at offset 0. This is why the first
    // real field starts at offset 1.
    const DBaseFieldInfo* mark = list->firstField->dbaseField;
    EXPECT_EQ(got(mark->type), 0);
    EXPECT_EQ(got(mark->width), 1);
    EXPECT_EQ(got(mark->offset), 0);
    const DBaseFieldInfo* d = list->firstField->next->dbaseField;
    EXPECT_EQ(got(d->present), 1);
    EXPECT_EQ(got(d->type), c.type);
    EXPECT_EQ(got(d->width), c.width);
    EXPECT_EQ(got(d->decimals), c.decimalsOut);
    EXPECT_EQ(got(d->offset), 1);
    dropList(&list);
    ASSERT_EQ(KWDELETEFILEBLOCK(pd_, "fb"), 0);
  }
  EXPECT_TRUE(reports().empty());
}

TEST_F(FieldListsTest, CompletionRefusesAndLeavesTheListAsItWas) {
  struct Case {
    const char* what;
    std::vector<FieldDef> fields;
    uint16_t version;
    bool pascalTypes;
    int32_t code;
  };
  // Each case has one thing wrong. The two for the mark show its conditions: offset 0 and size 4.
  // Comp and Real are refused here only because Pascal types are not allowed.
  const Case cases[] = {
      {"version", {{"A", LongIntCType, 4, 4}}, 0x0500, true, KW_ERR_DBASE_VERSION},
      {"comp", {{"A", CompCType, 8, 4}}, KW_DBASE_III, false, KW_ERR_DBASE_BAD_CTYPE},
      {"real", {{"A", RealCType, 6, 4}}, KW_DBASE_III, false, KW_ERR_DBASE_BAD_CTYPE},
      {"type 14", {{"A", 14, 4, 4}}, KW_DBASE_III, true, KW_ERR_DBASE_BAD_CTYPE},
      {"mark elsewhere", {{"A", ReservedCType, 4, 4}}, KW_DBASE_III, true, KW_ERR_DBASE_BAD_CTYPE},
      {"mark size", {{"A", ReservedCType, 2, 0}}, KW_DBASE_III, true, KW_ERR_DBASE_BAD_CTYPE},
      {"long in 2 bytes", {{"A", LongIntCType, 2, 4}}, KW_DBASE_III, true, KW_ERR_DBASE_BAD_CTYPE},
      {"empty string", {{"A", StringCType, 0, 4}}, KW_DBASE_III, true, KW_ERR_DBASE_BAD_CTYPE},
      {"string over 255", {{"A", StringCType, 300, 4}}, KW_DBASE_III, true, KW_ERR_DBASE_BAD_CTYPE},
      {"width over 255",
       {{"A", LongIntCType, 4, 4, 300}},
       KW_DBASE_III,
       true,
       KW_ERR_DBASE_FIELD_TOO_WIDE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    reports().clear();
    ListHeader* list = openList(4 + 300);
    for (const FieldDef& f : c.fields) {
      // Adding must succeed even for these fields, so that the refusal is known to come from the
      // completion.
      ASSERT_TRUE(add(&list, f.name.c_str(), f.ctype, f.size, f.offset, f.length, f.decimals));
    }
    EXPECT_EQ(KWECOMPLETEISAMLIST(dpd_, list, c.version, c.pascalTypes), 4);
    EXPECT_EQ(reports(), std::vector<Report>{layerError(c.code)});
    // The half-built dBASE side is gone: nothing can follow it.
    EXPECT_EQ(got(list->dbaseFile), nullptr);
    for (FieldNode* n = list->firstField; n != nullptr; n = n->next) {
      EXPECT_EQ(got(n->dbaseField), nullptr);
    }
    char name[KW_PATH_BUFFER] = "out";
    // An export needs the dBASE side, so the list is now refused as a bad one. The report is
    // looked up at the back because the completion's own report is still in front of it.
    EXPECT_EQ(KWEDBASEEXPORT(dpd_, list, name, 0, nullptr, nullptr, nullptr, nullptr), 4);
    EXPECT_EQ(reports().back(), layerError(KW_ERR_DBASE_BAD_LIST));
    // The fileblock side is whole: it can be declared (a type without a
    // declaration is refused).
    EXPECT_EQ(KWEWRITECTYPEDEF(dpd_, list, "out", 0), c.fields[0].ctype == 14 ? 4 : 0);
    dropList(&list);
    ASSERT_EQ(KWDELETEFILEBLOCK(pd_, "fb"), 0);
  }
}

TEST_F(FieldListsTest, FieldCountsAndRecordLengthAtTheirLimits) {
  struct Case {
    uint16_t version;
    int fields;      // 'C' fields of width 1
    int extraWidth;  // one more 'C' field of this width, or 0
    int32_t code;
  };
  // The limits are 128 fields for dBASE III and 255 for dBASE IV, each tried together with a count
  // one above it.
  const Case cases[] = {
      {KW_DBASE_III, 128, 0, 0},
      {KW_DBASE_III, 129, 0, KW_ERR_DBASE_TOO_MANY_FIELDS},
      {KW_DBASE_IV, 255, 0, 0},
      {KW_DBASE_IV, 256, 0, KW_ERR_DBASE_TOO_MANY_FIELDS},
      {KW_DBASE_IV, 15, 254 * 15 + 190 - 15, 0},  // 4000 bytes of fields
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fields);
    reports().clear();
    ListHeader* list = openList(4096);
    for (int i = 0; i < c.fields; ++i) {
      // One-byte fields from offset 4 upward reach byte 259 at most, well inside the 4096-byte
      // record. The field count is thus what decides.
      ASSERT_TRUE(add(&list, ("F" + std::to_string(i)).c_str(), CharCType, 1,
                      static_cast<uint16_t>(4 + i)));
    }
    EXPECT_EQ(KWECOMPLETEISAMLIST(dpd_, list, c.version, 1), c.code == 0 ? 0 : 4);
    if (c.code == 0) {
      EXPECT_EQ(got(list->dbaseFile->fieldCount), c.fields);
      EXPECT_TRUE(reports().empty());
    } else {
      EXPECT_EQ(reports(), std::vector<Report>{layerError(c.code)});
    }
    dropList(&list);
    ASSERT_EQ(KWDELETEFILEBLOCK(pd_, "fb"), 0);
  }
  // Widths that add up to 4000 (record length 4001) pass, 4001 fail.
  for (const int total : {4000, 4001}) {
    SCOPED_TRACE(total);
    reports().clear();
    ListHeader* list = openList(4096);
    int left = total, i = 0;
    while (left > 0) {
      // Pieces of 254 are the widest character fields. For 4000 that makes 15 * 254 = 3810 and a
      // last piece of 190; for 4001 the last piece is 191.
      const int width = left > 254 ? 254 : left;
      // The extra byte holds the Pascal string's length. With fields 256 apart, the sixteenth
      // starts at 4 + 15 * 256 = 3844 and still ends inside 4096, so the fileblock record is not
      // what gets refused.
      ASSERT_TRUE(add(&list, ("S" + std::to_string(i)).c_str(), StringCType,
                      static_cast<uint16_t>(width + 1), static_cast<uint16_t>(4 + 256 * i)));
      left -= width;
      ++i;
    }
    if (total == 4000) {
      EXPECT_EQ(KWECOMPLETEISAMLIST(dpd_, list, KW_DBASE_III, 1), 0);
      // The stored length is one more than the sum of the widths, for the deletion flag.
      EXPECT_EQ(got(le16(Bytes(list->dbaseFile->header, list->dbaseFile->header + 12), 10)), 4001);
    } else {
      EXPECT_EQ(KWECOMPLETEISAMLIST(dpd_, list, KW_DBASE_III, 1), 4);
      // This is the code KWEADDFIELDNODE gives for a field outside the fileblock record. Here the
      // dBASE record is the one that is too long.
      EXPECT_EQ(reports(), std::vector<Report>{layerError(KW_ERR_DBASE_RECORD_TOO_LONG)});
    }
    dropList(&list);
    ASSERT_EQ(KWDELETEFILEBLOCK(pd_, "fb"), 0);
  }
}

TEST_F(FieldListsTest, ListsOfTheWrongKindOrStateAreRefused) {
  ListHeader* list = openList(40);
  ASSERT_TRUE(add(&list, "A", LongIntCType, 4, 4));
  ASSERT_EQ(KWECOMPLETEISAMLIST(dpd_, list, KW_DBASE_III, 0), 0);
  reports().clear();
  // Completed: no more fields, no second completion, no import.
  EXPECT_FALSE(add(&list, "B", LongIntCType, 4, 8));
  ASSERT_NE(list, nullptr) << "a list in the wrong state is not destroyed";
  EXPECT_EQ(KWECOMPLETEISAMLIST(dpd_, list, KW_DBASE_III, 0), 4);
  EXPECT_EQ(KWECOMPLETEDBASELIST(dpd_, list, 0, 0, 0), 4);
  EXPECT_EQ(KWEDBASEIMPORT(dpd_, list, "x", nullptr, nullptr, nullptr, nullptr, nullptr), 4);
  // Exactly four reports means one for each refused call. The null list comes after this
  // comparison, so the test settles its result but not whether it reports.
  EXPECT_EQ(reports(), std::vector<Report>(4, layerError(KW_ERR_DBASE_BAD_LIST)));
  EXPECT_EQ(KWEADDFIELDNODE(dpd_, nullptr, "A", LongIntCType, 4, 4, -1, -1), 0);
  dropList(&list);
}

TEST_F(FieldListsTest, ClosingANeverExportedListClosesNoDescriptor) {
  // Descriptor 0 stands for the one a zeroed handle would name.
  const int saved = dup(0);
  ASSERT_GE(saved, 0);
  const int file = open("witness", O_CREAT | O_RDWR, 0600);
  ASSERT_GE(file, 0);
  // The witness file now sits at descriptor 0. Its first number can be closed, since the duplicate
  // keeps the file open.
  ASSERT_EQ(dup2(file, 0), 0);
  close(file);
  ListHeader* list = openList(40);
  ASSERT_TRUE(add(&list, "A", LongIntCType, 4, 4));
  ASSERT_EQ(KWECOMPLETEISAMLIST(dpd_, list, KW_DBASE_III, 0), 0);
  // Completion set the handle to -1 and no export followed, so there is no .DBF to close and the
  // call succeeds without doing anything.
  EXPECT_EQ(KWECLOSEDBASEFILES(dpd_, list), 0);
  EXPECT_EQ(KWECLOSEDBASEFILES(dpd_, list), 0) << "already closed: nothing to do";
  // Asking for the flags of a closed descriptor gives -1, so this shows whether 0 is still open.
  EXPECT_NE(fcntl(0, F_GETFD), -1) << "descriptor 0 was closed";
  // Descriptor 0 has to be restored before the test ends, or later code in the process would find
  // the witness file there.
  dup2(saved, 0);
  close(saved);
  dropList(&list);
  EXPECT_TRUE(reports().empty());
}

TEST_F(FieldListsTest, TheStandardFilter) {
  // The filter picks its rule by `kind`: 0 looks at the fileblock record, 1 at the dBASE record.
  // The one not looked at may be null.
  ListHeader isam{};
  isam.kind = 0;
  ListHeader dbase{};
  dbase.kind = 1;
  const uint8_t used[4] = {0, 0, 0, 0};
  // The set bit is in the third byte on purpose. A filter that tested only the first byte or the
  // low 16 bits would take this record for a live one.
  const uint8_t deleted[4] = {0, 0, 1, 0};
  char valid[] = " rest";
  char starred[] = "*rest";
  // A result of 1 skips the record and 0 writes it. A dBASE record is deleted when its first byte
  // is '*'.
  EXPECT_EQ(KWESTDDECIDEWRITE(&dbase, 0, nullptr, starred, 0), 1);
  EXPECT_EQ(KWESTDDECIDEWRITE(&dbase, 3, nullptr, valid, 0), 0) << "errors are not looked at";
  EXPECT_EQ(KWESTDDECIDEWRITE(&isam, 0, const_cast<uint8_t*>(deleted), nullptr, 0), 1);
  EXPECT_EQ(KWESTDDECIDEWRITE(&isam, 0, const_cast<uint8_t*>(used), nullptr, 0), 0);
}

// Every allocation of building a list refused in turn: a clear code, no
// leak, and either no list or the list as it was.
TEST_F(FieldListsTest, BuildingWithEveryAllocationRefused) {
  // The fileblock is made before the loop, so that N counts the allocations of building the list
  // and not those of creating the file.
  createFileBlock("fb", 40);
  RefusedAllocation allocation;
  ListHeader* list = nullptr;
  // The -1 stands for a completion that was never reached, as opposed to 0 for success and 4 for a
  // refusal.
  int32_t completed = -1;
  const int runs =
      forEachFault([&](int n) { allocation.arm(n); },
                   [&] {
                     list = KWECREATELISTHEADEROPENFILEBLOCK(dpd_, "fb");
                     // The chain stops at the first failure. That matters because a refused add
                     // leaves `list` null, and the next call must not go on with it.
                     const bool added = list != nullptr && add(&list, "A", LongIntCType, 4, 4) &&
                                        add(&list, "B", AZStringCType, 20, 8);
                     completed = added ? KWECOMPLETEISAMLIST(dpd_, list, KW_DBASE_III, 0) : -1;
                     return allocation.refused();
                   },
                   [&](int, bool refused) {
                     // A list that is still here without being complete means the refusal fell
                     // into the completion. Refused adds have destroyed theirs by now.
                     if (list != nullptr && completed != 0) {
                       // A refused completion leaves a list that can be completed again.
                       EXPECT_EQ(got(list->dbaseFile), nullptr);
                       EXPECT_EQ(KWECOMPLETEISAMLIST(dpd_, list, KW_DBASE_III, 0), 0);
                     }
                     if (list != nullptr) {
                       EXPECT_EQ(names(list), (std::vector<std::string>{"A", "B"}));
                       // The list must go before the blocks are counted, or its own memory would
                       // look like a leak.
                       dropList(&list);
                     }
                     EXPECT_EQ(AllocationCounter::outstanding(), allocation.blocks) << "leak";
                     if (!refused) {
                       EXPECT_EQ(completed, 0);
                       return;
                     }
                     ASSERT_FALSE(reports().empty());
                     const Report& r = reports().front();
                     // Opening the fileblock belongs to the ISAM layer, so a refusal there carries
                     // an ISAM code instead of the dBASE layer's own.
                     EXPECT_TRUE(r == layerError(KW_ERR_DBASE_NO_MEMORY) || r.isamCode != 0) << r;
                   });
  EXPECT_GT(runs, 6);
}

}  // namespace
}  // namespace tormeld::test
