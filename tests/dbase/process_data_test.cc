// The layer's records: making, sharing and freeing them, the validity test
// that every export applies, and the messages.
#include <cstring>
#include <string>

#include "dbase/dbase_support.h"

namespace tormeld::test {
namespace {

using ProcessDataRecordsTest = DbaseTest;

// The fixture's record and its settings both own their memory, unlike the record that the next
// test places in a buffer of its own.
TEST_F(ProcessDataRecordsTest, NewSettingsHoldTheDefaults) {
  const DBaseSettings* s = settings();
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(got(s->magicLow), 0xBEEF);
  EXPECT_EQ(got(s->magicHigh), 0xDEAD);
  EXPECT_EQ(got(s->ownsMemory), 1);
  EXPECT_STREQ(s->extDbf, "DBF");
  EXPECT_STREQ(s->extMemo, "DBT");
  EXPECT_STREQ(s->extDump, "DMP");
  EXPECT_STREQ(s->extCDecl, "H");
  EXPECT_STREQ(s->extPascalDecl, "");
  EXPECT_EQ(got(s->firstAutoRel), 1);
  EXPECT_EQ(got(s->checkWord), 0x21524111u);
  EXPECT_EQ(got(dpd_->ownsMemory), 1);
  EXPECT_EQ(got(dpd_->recordKind), 1);
  EXPECT_EQ(got(dpd_->processData), pd_);
}

TEST_F(ProcessDataRecordsTest, ARecordInTheCallersMemoryIsMadeOnceAndWiped) {
  // A plain byte array has no alignment to rely on, while the record holds pointers.
  alignas(8) uint8_t memory[sizeof(DBaseProcessData)];
  // The nonzero fill shows that making a record does not need cleared memory, and that the zeros
  // found after the free come from the free.
  std::memset(memory, 0x5A, sizeof memory);
  DBaseProcessData* mine = KWEMAKEDBASEPROCESSDATA(memory, pd_, nullptr);
  ASSERT_EQ(static_cast<void*>(mine), static_cast<void*>(memory));
  EXPECT_EQ(got(mine->ownsMemory), 0);
  // A live record is never made again.
  EXPECT_EQ(KWEMAKEDBASEPROCESSDATA(memory, pd_, nullptr), nullptr);
  // The free wipes the whole record but does not release it or clear the pointer, because the
  // memory is the caller's.
  EXPECT_EQ(KWEFREEDBASEPROCESSDATA(&mine), 0);
  EXPECT_EQ(static_cast<void*>(mine), static_cast<void*>(memory)) << "the caller's pointer stays";
  for (uint8_t byte : memory) EXPECT_EQ(byte, 0);
  // Wiped, it can be made anew.
  mine = KWEMAKEDBASEPROCESSDATA(memory, pd_, nullptr);
  ASSERT_NE(mine, nullptr);
  EXPECT_EQ(KWEFREEDBASEPROCESSDATA(&mine), 0);
}

TEST_F(ProcessDataRecordsTest, SharedSettingsAreWipedByTheFirstFreeAndReleasedByTheLast) {
  // Kept in a local variable, because the first free below sets dpd_ to nullptr and the settings
  // can then no longer be reached through it.
  DBaseSettings* shared = settings();
  DBaseProcessData* second = KWEMAKEDBASEPROCESSDATA(nullptr, pd_, shared);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(got(shared->users), 2);
  EXPECT_EQ(KWEGETDBASEPROCESSDATAADDR(second), shared);
  // Counted with both records alive, so the differences below are exact: 1 block less after the
  // first free, 3 less after the second (two records and the settings).
  const long blocks = AllocationCounter::outstanding();
  EXPECT_EQ(KWEFREEDBASEPROCESSDATA(&dpd_), 0);
  EXPECT_EQ(dpd_, nullptr);
  // The second record now fails the validity test everywhere, and nothing
  // it touches is freed memory (the sanitizer build would see it).
  EXPECT_EQ(KWEGETDBASEPROCESSDATAADDR(second), nullptr);
  EXPECT_STREQ(KWEDBASEERRORMESSAGE(second, KW_ERR_DBASE_NO_MEMORY), "");
  char name[KW_PATH_BUFFER] = "X";
  // Address 1 is no list, so the call has to refuse the record before it follows this pointer.
  ListHeader* list = reinterpret_cast<ListHeader*>(1);
  EXPECT_EQ(KWECREATELISTHEADERUSEDBASEFILES(second, &list, name, 0), 4);
  EXPECT_EQ(KWECREATELISTHEADEROPENFILEBLOCK(second, "X"), nullptr);
  EXPECT_EQ(KWECOMPLETEISAMLIST(second, nullptr, KW_DBASE_III, 0), 4);
  EXPECT_EQ(KWEMAKEDBASEPROCESSDATA(nullptr, pd_, shared), nullptr) << "wiped settings";
  EXPECT_EQ(AllocationCounter::outstanding(), blocks - 1) << "only the first record went";
  // Freeing the second gives back its record and, as the last user, the
  // settings; the record failed the validity test, so the result is 4.
  EXPECT_EQ(KWEFREEDBASEPROCESSDATA(&second), 4);
  EXPECT_EQ(second, nullptr);
  EXPECT_EQ(AllocationCounter::outstanding(), blocks - 3);
  EXPECT_TRUE(reports().empty());
}

TEST_F(ProcessDataRecordsTest, MakingFailsCleanlyWithoutMemory) {
  // The first round fails the first allocation, the second round the next one. In the second round
  // the block already obtained has to be given back, or the count would be one too high.
  for (long n = 1; n <= 2; ++n) {
    SCOPED_TRACE(n);
    const long blocks = AllocationCounter::outstanding();
    // The reset restarts the counting, so that n refers to the allocations of the call under test
    // and not to earlier ones.
    AllocationCounter::reset();
    AllocationCounter::failAt(n);
    EXPECT_EQ(KWEMAKEDBASEPROCESSDATA(nullptr, pd_, nullptr), nullptr);
    // Switched off at once, before other code allocates.
    AllocationCounter::failAt(0);
    EXPECT_EQ(AllocationCounter::outstanding(), blocks);
  }
  // Shared settings need no memory of their own.
  AllocationCounter::reset();
  // The failure is set for a second allocation, which does not come when the settings are shared,
  // so making the record succeeds.
  AllocationCounter::failAt(2);
  DBaseProcessData* second = KWEMAKEDBASEPROCESSDATA(nullptr, pd_, settings());
  AllocationCounter::failAt(0);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(KWEFREEDBASEPROCESSDATA(&second), 0);
  // Freeing either of two sharers wipes the settings for the other.
  EXPECT_EQ(KWEFREEDBASEPROCESSDATA(&dpd_), 4);
  EXPECT_EQ(dpd_, nullptr);
}

TEST_F(ProcessDataRecordsTest, BadArgumentsOfMakeAndFree) {
  EXPECT_EQ(KWEMAKEDBASEPROCESSDATA(nullptr, nullptr, nullptr), nullptr);
  // The one buffer of 0x33 bytes serves first as invalid settings and later as an invalid record.
  uint8_t garbage[sizeof(DBaseSettings)];
  std::memset(garbage, 0x33, sizeof garbage);
  EXPECT_EQ(KWEMAKEDBASEPROCESSDATA(nullptr, pd_, reinterpret_cast<DBaseSettings*>(garbage)),
            nullptr);
  EXPECT_EQ(KWEFREEDBASEPROCESSDATA(nullptr), 4);
  // Freeing has three bad cases: no address of a pointer, the address of a null pointer, and a
  // pointer to something that is no record. Each gives 4.
  DBaseProcessData* none = nullptr;
  EXPECT_EQ(KWEFREEDBASEPROCESSDATA(&none), 4);
  DBaseProcessData* bad = reinterpret_cast<DBaseProcessData*>(garbage);
  EXPECT_EQ(KWEFREEDBASEPROCESSDATA(&bad), 4);
}

// Every export given a record that fails the validity test returns its
// failure value and reports nothing.
TEST_F(ProcessDataRecordsTest, EveryExportRefusesAnInvalidRecord) {
  // All zeros is also what a freed record in the caller's memory looks like, so this stands for
  // use after the free.
  uint8_t garbage[64];
  std::memset(garbage, 0, sizeof garbage);
  for (DBaseProcessData* bad :
       {static_cast<DBaseProcessData*>(nullptr), reinterpret_cast<DBaseProcessData*>(garbage)}) {
    char name[KW_PATH_BUFFER] = "X";
    ListHeader* list = nullptr;
    EXPECT_EQ(KWEGETDBASEPROCESSDATAADDR(bad), nullptr);
    EXPECT_STREQ(KWEDBASEERRORMESSAGE(bad, KW_ERR_DBASE_NO_MEMORY), "");
    EXPECT_EQ(KWECREATELISTHEADERUSEDBASEFILES(bad, &list, name, 0), 4);
    EXPECT_EQ(KWECOMPLETEDBASELIST(bad, list, 0, 0, 0), 4);
    EXPECT_EQ(KWEDBASEIMPORT(bad, list, "X", nullptr, nullptr, nullptr, nullptr, nullptr), 4);
    EXPECT_EQ(KWECLOSEDBASEFILES(bad, list), 4);
    EXPECT_EQ(KWECREATELISTHEADEROPENFILEBLOCK(bad, "X"), nullptr);
    // Here the failure value is 0, while the exports that return a status give 4 and those that
    // return a pointer give nullptr or an empty text.
    EXPECT_EQ(KWEADDFIELDNODE(bad, &list, "A", LongIntCType, 4, 4, -1, -1), 0);
    EXPECT_EQ(KWECOMPLETEISAMLIST(bad, list, KW_DBASE_III, 0), 4);
    EXPECT_EQ(KWEDBASEEXPORT(bad, list, name, 0, nullptr, nullptr, nullptr, nullptr), 4);
    EXPECT_EQ(KWECLOSEISAMFILES(bad, list), 4);
    KWEFREELISTHEADER(bad, &list);
    EXPECT_EQ(KWEWRITECTYPEDEF(bad, list, "X", 0), 4);
    EXPECT_EQ(KWEWRITEPASCALTYPEDEF(bad, list, "X", 0), 4);
    // The refusal must come before a file is created: neither the export nor the C declaration may
    // leave one behind.
    EXPECT_FALSE(fileExists("X.DBF"));
    EXPECT_FALSE(fileExists("X.H"));
  }
  EXPECT_TRUE(reports().empty());
}

TEST_F(ProcessDataRecordsTest, MessagesOfTheLayer) {
  struct Case {
    int32_t code;
    std::string message;
  };
  // The texts hold single bytes above 0x7F, not UTF-8, and are compared byte for byte. Some
  // literals are split because a hex escape swallows every hex digit after it: \x99 followed by f
  // would be read as one number. The last entry is 9012 in its low 16 bits, so a code cut to 16
  // bits would wrongly find a text.
  const Case cases[] = {
      {9011, "Dateiende erreicht"},
      {9012, "Nicht gen\x81gend Speicher frei"},
      {9013, "Falsche Version oder es ist keine dBASE III/VI Datei"},
      {9015, "Datensatz ist zu gro\xE1"},
      {9022, "Feldl\x84nge zu gro\xE1"},
      {9024, "Feldtyp pa\xE1t nicht zur dBASE-Version"},
      {9026, "Datei enth\x84lt keine Memofelder"},
      {9027,
       "Fehler beim \x99"
       "ffnen der Dumpdatei"},
      {9029,
       "Fehler beim Schlie\xE1"
       "en der Dumpdatei"},
      {9030, "Programmierfehler"},
      {9032, "Kein Feld definiert"},
      {9010, ""},
      {9033, ""},
      {0, ""},
      {-1, ""},
      {65536 + 9012, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(std::string(KWEDBASEERRORMESSAGE(dpd_, c.code)), c.message);
  }
  // All 22 codes from 9011 to 9032 have a text, also those missing from the table above; 9010 and
  // 9033 just outside have none.
  for (int32_t code = 9011; code <= 9032; ++code) {
    EXPECT_STRNE(KWEDBASEERRORMESSAGE(dpd_, code), "") << code;
  }
  // The texts exist for language 1 only; the values on either side of it give an empty string, not
  // a null pointer.
  for (int16_t language : {0, 2}) {
    pd_->messageLanguage = language;
    EXPECT_STREQ(KWEDBASEERRORMESSAGE(dpd_, 9012), "");
  }
  pd_->messageLanguage = 1;
}

}  // namespace
}  // namespace tormeld::test
