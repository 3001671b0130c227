// Error codes: every code with its German message and its class, and the
// lookups for codes outside the table.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "tormeld.h"

namespace tormeld::test {
namespace {

// Two lookups are compared with tables written out here: the message for an error code and the
// class for that code. The message lookup takes the process record because its result depends on
// messageLanguage there, while the class lookup needs only the code. A code without an entry still
// gets a class, but its message is empty. The fixture builds a new record for each test, so a
// language or error state set in one does not reach the next.
struct Entry {
  int32_t code;
  const char* message;
  // The tables use 1 to 4; 0 is expected only for code 0, which has no entry.
  int32_t errorClass;
};

// The expected table, written down from the list of the system's codes.
const Entry kTable[] = {
    {9000, "Reorg(V)FileBlock erwartet eine Adresse ungleich NULL in ProcBuildKey", 1},
    {9001, "Reorg(V)FileBlock erwartet eine Adresse ungleich NULL in FuncChangeDatS", 1},
    {9900, "Falscher Pfadname", 2},
    {9901, "Zu viele offene Dateien", 4},
    {9902, "Momentanes Directory ist voll", 4},
    {9903, "Datei nicht gefunden", 1},
    {9904, "Falsche Dateikennzeichnung (Handle)", 4},
    {9908, "Falscher Zugriffscode (open handle)", 4},
    {10000, "Seitenpuffer ist kleiner als MaxHeight", 4},
    {10001, "Schwerer IO-Fehler im Save-Modus", 3},
    {10002, "Schwerer IO-Fehler im Save-Modus", 3},
    {10003, "Schwerer IO-Fehler im Save-Modus", 3},
    {10004, "Schwerer IO-Fehler im Save-Modus", 3},
    {10005, "Schwerer IO-Fehler im Save-Modus", 3},
    {10006, "Schwerer IO-Fehler im Save-Modus", 3},
    {10007, "Schwerer IO-Fehler im Save-Modus", 3},
    {10008, "Schwerer IO-Fehler im Save-Modus", 3},
    {10009, "Schwerer IO-Fehler im Save-Modus", 3},
    {10010, "Dateidefekt, der durch Rebuild zu beheben ist", 4},
    {10020, "Datensatz kleiner als 22 Bytes oder mehr als 2147483647 Bytes", 4},
    {10030, "Zu wenig Speicherplatz (Fileblock-Beschreiber)", 4},
    {10040, "Nicht genug Speicher vorhanden", 4},
    {10050, "Falsche Anzahl Keys", 4},
    {10055, "Key zu lang", 4},
    {10060, "Zu viele Keys oder Datei-Lesefehler", 4},
    {10065, "Schreibversuch in Nur-Lese-Fileblock", 2},
    {10070, "Datei-Lesefehler", 4},
    {10075, "Datei-Schreibfehler", 4},
    {10080, "Fileblock nicht offen", 4},
    {10090, "Zu wenig Speicherplatz (Fileblock)", 4},
    {10100, "Zu wenig Speicherplatz (Fileblock)", 4},
    {10110, "Laufwerk nicht bereit", 2},
    {10120, "PageSize nicht zutreffend", 4},
    {10121, "MaxKeyLen zu klein", 4},
    {10122, "MaxPageSize zu klein", 4},
    {10125, "Key zu lang", 4},
    {10130, "Record 0 darf nicht benutzt werden", 4},
    {10135, "Record 0 darf nicht benutzt werden", 4},
    {10140, "Zugriff verweigert, undefinierter Fehler", 4},
    {10150, "Zu wenig Handles (Flush im Netz)", 4},
    {10160, "Fileblock nicht korrekt geschlossen", 4},
    {10164, "Falsche Key-Nummer", 4},
    {10170, "Konsistenz des Fileblocks in Gefahr", 4},
    {10180, "Reparatur-Versuch des Fileblocks gescheitert", 4},
    {10190, "DOS-Version 3.3 notwendig", 4},
    {10191, "Zu wenig Speicher, um neue Dateitabelle anzulegen", 4},
    {10192, "Initialisierung der neuen Dateitabelle gescheitert", 4},
    {10200, "Kein passender Key gefunden", 1},
    {10205, "Datensatz momentan gesperrt", 1},
    {10210, "Dieser und kein nachfolgender Key vorhanden", 1},
    {10220, "Zu entfernender Key nicht gefunden", 1},
    {10230, "Doppelter Key kann nicht eingetragen werden", 1},
    {10240, "Kein nachfolgender Key gefunden", 1},
    {10245, "Kein kleinerer Key gefunden", 1},
    {10250, "Kein nachfolgender Key gefunden", 1},
    {10255, "Sequentieller Zugriff nicht erlaubt", 1},
    {10260, "Kein kleinerer Key gefunden", 1},
    {10265, "Sequentieller Zugriff nicht erlaubt", 1},
    {10270, "Keinen passenden Key mit dieser Datensatzreferenz gefunden", 1},
    {10275, "Keine passende Referenz gefunden", 1},
    {10280, "Index leer", 1},
    {10285, "Index leer", 1},
    {10306, "Zu viele Workstation-Nummern", 2},
    {10310, "Netz-Initialisierungs-Fehler", 4},
    {10315, "Netz-Deinitialisierungs-Fehler", 4},
    {10322, "Close des Fileblocks wegen nicht entfernbarem Lock fehlgeschlagen", 4},
    {10323, "Close des Fileblocks wegen nicht entfernbarem Lock fehlgeschlagen", 4},
    {10330, "Fileblock Lock-Versuch gescheitert", 2},
    {10332, "Fileblock Readlock-Versuch gescheitert", 2},
    {10335, "Datensatz Lock-Versuch gescheitert", 2},
    {10337, "Datensatz Lock-Versuch aus Speicherplatzmangel gescheitert", 4},
    {10340, "Fileblock Unlock-Versuch gescheitert", 4},
    {10341, "Fileblock Unlock-Versuch gescheitert", 4},
    {10342, "Fileblock Unlock-Versuch gescheitert", 4},
    {10345, "Datensatz Unlock-Versuch gescheitert", 4},
    {10355, "Ein Lock verhindert die Operation", 2},
    {10356, "Zu wenig Speicherplatz (Fileblock)", 4},
    {10360, "Reparatur beim Oeffnen nicht moeglich,da Fileblock nicht im alleinigen Zugriff", 2},
    {10390, "Ein Lock verhindert die Operation", 2},
    {10397, "Ein Lock verhindert die Operation", 2},
    {10398, "Operation erfordert einen Fileblock im Lock-Zustand", 4},
    {10399, "Ein Lock verhindert die Operation", 2},
    {10410, "Daten-Datei nicht gefunden", 4},
    {10411, "Puffer wegen zu wenig Heap nicht erstellt", 4},
    {10412, "Datensatz mehr als 64K Bytes", 4},
    {10415, "Datensatz-Anzahl zu hoch", 4},
    {10420, "Relative Position oder Scalierung falsch", 4},
    {10425, "Relative Position oder Scalierung falsch", 4},
    {10430, "Reparatur wegen \"read only\" gescheitert", 4},
    {10435, "Baumseite mehr als 16K", 4},
    {10440, "Dialogdatei anlegen wegen \"read only\" gescheitert", 4},
    {10445, "Kein Fileblock vorhanden", 4},
    {10446, "Rekursiver Aufruf der Korvat Isam", 4},
    {10450, "Initialisierung bereits geschehen", 4},
    {10455, "Initialisierung noch nicht geschehen", 4},
    {10460, "Reorganisation abgebrochen", 4},
    {10465, "Daten- und Sicherungsdatei gleichzeitig vorhanden", 4},
    {10480, "Netzmodus fuer diesen Fileblock nicht moeglich", 4},
    {10500, "Globale Variablen nicht oder fehlerhaft initialisert", 4},
};

// The fixture owns the storage in record_ and the library sets it up in place, so pd_ must be
// freed in TearDown, before record_ is destroyed with the fixture.
class ErrorTest : public ::testing::Test {
 protected:
  void SetUp() override { pd_ = KWMAKEPROCESSDATA(&record_, nullptr, nullptr); }
  void TearDown() override { KWFREEPROCESSDATA(&pd_); }
  ProcessData record_;
  ProcessData* pd_ = nullptr;
};

TEST_F(ErrorTest, EveryCodeHasItsMessageAndClass) {
  // The loop checks only the rows that are present, so a row lost from the table would shrink the
  // test silently. The fixed count prevents that. Codes added by this system are not included;
  // they have their own test at the end.
  EXPECT_EQ(std::size(kTable), 99u);
  for (const Entry& e : kTable) {
    SCOPED_TRACE(e.code);
    const char* text = KWISAMERRORMESSAGE(pd_, e.code);
    // This has to stop the test, because the character loop below dereferences the pointer. That
    // loop casts to unsigned char since plain char may be signed: a byte such as 0xFC would then
    // be negative and pass as less than 0x80.
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, e.message);
    EXPECT_EQ(KWISAMERRORCLASS(e.code), e.errorClass);
    // Messages are plain ASCII.
    for (const char* p = text; *p != '\0'; ++p) EXPECT_LT(static_cast<unsigned char>(*p), 0x80);
  }
}

TEST_F(ErrorTest, CodesWithoutAnEntry) {
  struct Case {
    int32_t code;
    int32_t errorClass;
  };
  // The class of an unlisted code follows its range: 10201, 10206 and 10299 give 1 like the listed
  // codes from 10200 to 10285, while the neighbours 10199 and 10300 give 4. The sums with 65536
  // catch a lookup that keeps only 16 bits: 65536 + 10230 = 75766 would turn into 10230 and return
  // its message and class 1, where an empty text and class 4 are expected.
  const Case cases[] = {
      {0, 0},         {10201, 1},     {10299, 1},         {10199, 4},         {10300, 4},
      {10206, 1},     {9100, 4},      {9116, 4},          {10470, 4},         {9011, 4},
      {9032, 4},      {-1, 4},        {65536 + 10500, 4}, {65536 + 10230, 4}, {65536 + 9903, 4},
      {INT32_MIN, 4}, {INT32_MAX, 4}, {10011, 4},         {10501, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    // The result must be an empty string and not a null pointer, which EXPECT_STREQ would not
    // accept as equal to "".
    EXPECT_STREQ(KWISAMERRORMESSAGE(pd_, c.code), "");
    EXPECT_EQ(KWISAMERRORCLASS(c.code), c.errorClass);
  }
}

TEST_F(ErrorTest, SaveModeCodesShareOneMessage) {
  // The text is copied into a string, so the comparisons in the loop do not depend on what later
  // lookups do with the returned pointer.
  const std::string shared = KWISAMERRORMESSAGE(pd_, 10001);
  EXPECT_EQ(shared, "Schwerer IO-Fehler im Save-Modus");
  // Both ends belong to the range. The neighbours 10000 and 10010 have messages of their own and
  // class 4, as the table shows.
  for (int32_t code = 10001; code <= 10009; ++code) {
    EXPECT_EQ(KWISAMERRORMESSAGE(pd_, code), shared) << code;
    EXPECT_EQ(KWISAMERRORCLASS(code), 3) << code;
  }
}

TEST_F(ErrorTest, OtherLanguagesGiveEmptyMessages) {
  // The record as created gives the German texts, which the other tests rely on. These four
  // values, among them a negative one and 32767, the largest an int16_t can hold, must all give
  // empty texts.
  for (int16_t language : {0, 2, -1, 0x7FFF}) {
    pd_->messageLanguage = language;
    for (const Entry& e : kTable) {
      EXPECT_STREQ(KWISAMERRORMESSAGE(pd_, e.code), "") << language << " " << e.code;
      // The class is the same whatever the language, so callers can still sort errors when no text
      // is available.
      EXPECT_EQ(KWISAMERRORCLASS(e.code), e.errorClass);
    }
  }
}

TEST_F(ErrorTest, LookupsChangeNoErrorState) {
  // The planted code differs from the one looked up. If a lookup stored its argument, errorCode
  // would change from 10230 to 10500, and a lookup that cleared the state would leave 0.
  pd_->errorCode = 10230;
  pd_->firstDosError = 2;
  EXPECT_STREQ(KWISAMERRORMESSAGE(pd_, 10500),
               "Globale Variablen nicht oder fehlerhaft initialisert");
  EXPECT_EQ(KWISAMERRORCLASS(10500), 4);
  // The unary plus yields a copy of the value, so the macro, which takes its arguments by
  // reference, does not bind to the field in the record.
  EXPECT_EQ(+pd_->errorCode, 10230);
  EXPECT_EQ(+pd_->firstDosError, 2);
}

// Codes this system adds to the table, for refusals the old one had no
// code for; each has its header name, its message and class 4.
TEST_F(ErrorTest, CodesOfThisSystem) {
  const Entry added[] = {
      {KW_ERR_RECORD_DELETED, "Datensatz ist geloescht", 4},
      {KW_ERR_RECORD_START_NOT_ZERO, "Die ersten 4 Bytes des Datensatzes sind nicht 0", 4},
      {KW_ERR_TREE_TOO_HIGH, "Key-Baum wuerde hoeher als MaxHeight", 4},
      {KW_ERR_NUMBER_RANGE, "Nummer oder Zaehler ausserhalb des 32-Bit-Bereichs", 4},
      {KW_ERR_JOURNAL_PENDING, "Journal wartet auf Reparatur durch Oeffnen mit Schreibzugriff", 4},
  };
  // The rows above use the header names, so they would follow if a constant were renumbered.
  // Comparing with literals here fixes the numbers that programs may have stored or compared.
  EXPECT_EQ(KW_ERR_RECORD_DELETED, 10520);
  EXPECT_EQ(KW_ERR_RECORD_START_NOT_ZERO, 10521);
  EXPECT_EQ(KW_ERR_TREE_TOO_HIGH, 10522);
  EXPECT_EQ(KW_ERR_NUMBER_RANGE, 10523);
  EXPECT_EQ(KW_ERR_JOURNAL_PENDING, 10524);
  // The highest code in the old table is 10500, so 10520 to 10524 are free. Collecting the old
  // codes in a set makes a later clash fail here instead of silently giving one code two meanings.
  std::set<int32_t> old;
  for (const Entry& e : kTable) old.insert(e.code);
  for (const Entry& e : added) {
    SCOPED_TRACE(e.code);
    EXPECT_EQ(old.count(e.code), 0u) << "a code of the old table keeps its meaning";
    // The record still has its initial language here, so the added codes must answer in German
    // like the old ones.
    EXPECT_STREQ(KWISAMERRORMESSAGE(pd_, e.code), e.message);
    EXPECT_EQ(KWISAMERRORCLASS(e.code), e.errorClass);
  }
}

}  // namespace
}  // namespace tormeld::test
