// The library's error codes with their German messages. Codes 10001 to 10009
// share one message; several other pairs share a text and are told apart by
// number only. Codes without an entry (9100, 9116, 10470, the exchange
// layer's 9011 to 9032, 10201 ...) have the empty message.
#include "frame/errors.h"

#include <algorithm>
#include <array>
#include <iterator>

namespace tormeld::frame {
namespace {

// One table entry. The texts are string literals, so a pointer handed to a caller stays valid for
// the whole run and must not be freed or written to.
struct Message {
  int32_t code;
  const char* text;
};

// Sorted by code, so that lookup is a binary search.
constexpr Message kMessages[] = {
    {9000, "Reorg(V)FileBlock erwartet eine Adresse ungleich NULL in ProcBuildKey"},
    {9001, "Reorg(V)FileBlock erwartet eine Adresse ungleich NULL in FuncChangeDatS"},
    {9900, "Falscher Pfadname"},
    {9901, "Zu viele offene Dateien"},
    {9902, "Momentanes Directory ist voll"},
    {9903, "Datei nicht gefunden"},
    {9904, "Falsche Dateikennzeichnung (Handle)"},
    {9908, "Falscher Zugriffscode (open handle)"},
    {10000, "Seitenpuffer ist kleiner als MaxHeight"},
    {10001, "Schwerer IO-Fehler im Save-Modus"},
    {10002, "Schwerer IO-Fehler im Save-Modus"},
    {10003, "Schwerer IO-Fehler im Save-Modus"},
    {10004, "Schwerer IO-Fehler im Save-Modus"},
    {10005, "Schwerer IO-Fehler im Save-Modus"},
    {10006, "Schwerer IO-Fehler im Save-Modus"},
    {10007, "Schwerer IO-Fehler im Save-Modus"},
    {10008, "Schwerer IO-Fehler im Save-Modus"},
    {10009, "Schwerer IO-Fehler im Save-Modus"},
    {10010, "Dateidefekt, der durch Rebuild zu beheben ist"},
    {10020, "Datensatz kleiner als 22 Bytes oder mehr als 2147483647 Bytes"},
    {10030, "Zu wenig Speicherplatz (Fileblock-Beschreiber)"},
    {10040, "Nicht genug Speicher vorhanden"},
    {10050, "Falsche Anzahl Keys"},
    {10055, "Key zu lang"},
    {10060, "Zu viele Keys oder Datei-Lesefehler"},
    {10065, "Schreibversuch in Nur-Lese-Fileblock"},
    {10070, "Datei-Lesefehler"},
    {10075, "Datei-Schreibfehler"},
    {10080, "Fileblock nicht offen"},
    {10090, "Zu wenig Speicherplatz (Fileblock)"},
    {10100, "Zu wenig Speicherplatz (Fileblock)"},
    {10110, "Laufwerk nicht bereit"},
    {10120, "PageSize nicht zutreffend"},
    {10121, "MaxKeyLen zu klein"},
    {10122, "MaxPageSize zu klein"},
    {10125, "Key zu lang"},
    {10130, "Record 0 darf nicht benutzt werden"},
    {10135, "Record 0 darf nicht benutzt werden"},
    {10140, "Zugriff verweigert, undefinierter Fehler"},
    {10150, "Zu wenig Handles (Flush im Netz)"},
    {10160, "Fileblock nicht korrekt geschlossen"},
    {10164, "Falsche Key-Nummer"},
    {10170, "Konsistenz des Fileblocks in Gefahr"},
    {10180, "Reparatur-Versuch des Fileblocks gescheitert"},
    {10190, "DOS-Version 3.3 notwendig"},
    {10191, "Zu wenig Speicher, um neue Dateitabelle anzulegen"},
    {10192, "Initialisierung der neuen Dateitabelle gescheitert"},
    {10200, "Kein passender Key gefunden"},
    {10205, "Datensatz momentan gesperrt"},
    {10210, "Dieser und kein nachfolgender Key vorhanden"},
    {10220, "Zu entfernender Key nicht gefunden"},
    {10230, "Doppelter Key kann nicht eingetragen werden"},
    {10240, "Kein nachfolgender Key gefunden"},
    {10245, "Kein kleinerer Key gefunden"},
    {10250, "Kein nachfolgender Key gefunden"},
    {10255, "Sequentieller Zugriff nicht erlaubt"},
    {10260, "Kein kleinerer Key gefunden"},
    {10265, "Sequentieller Zugriff nicht erlaubt"},
    {10270, "Keinen passenden Key mit dieser Datensatzreferenz gefunden"},
    {10275, "Keine passende Referenz gefunden"},
    {10280, "Index leer"},
    {10285, "Index leer"},
    {10306, "Zu viele Workstation-Nummern"},
    {10310, "Netz-Initialisierungs-Fehler"},
    {10315, "Netz-Deinitialisierungs-Fehler"},
    {10322, "Close des Fileblocks wegen nicht entfernbarem Lock fehlgeschlagen"},
    {10323, "Close des Fileblocks wegen nicht entfernbarem Lock fehlgeschlagen"},
    {10330, "Fileblock Lock-Versuch gescheitert"},
    {10332, "Fileblock Readlock-Versuch gescheitert"},
    {10335, "Datensatz Lock-Versuch gescheitert"},
    {10337, "Datensatz Lock-Versuch aus Speicherplatzmangel gescheitert"},
    {10340, "Fileblock Unlock-Versuch gescheitert"},
    {10341, "Fileblock Unlock-Versuch gescheitert"},
    {10342, "Fileblock Unlock-Versuch gescheitert"},
    {10345, "Datensatz Unlock-Versuch gescheitert"},
    {10355, "Ein Lock verhindert die Operation"},
    {10356, "Zu wenig Speicherplatz (Fileblock)"},
    {10360, "Reparatur beim Oeffnen nicht moeglich,da Fileblock nicht im alleinigen Zugriff"},
    {10390, "Ein Lock verhindert die Operation"},
    {10397, "Ein Lock verhindert die Operation"},
    {10398, "Operation erfordert einen Fileblock im Lock-Zustand"},
    {10399, "Ein Lock verhindert die Operation"},
    {10410, "Daten-Datei nicht gefunden"},
    {10411, "Puffer wegen zu wenig Heap nicht erstellt"},
    {10412, "Datensatz mehr als 64K Bytes"},
    {10415, "Datensatz-Anzahl zu hoch"},
    {10420, "Relative Position oder Scalierung falsch"},
    {10425, "Relative Position oder Scalierung falsch"},
    {10430, "Reparatur wegen \"read only\" gescheitert"},
    {10435, "Baumseite mehr als 16K"},
    {10440, "Dialogdatei anlegen wegen \"read only\" gescheitert"},
    {10445, "Kein Fileblock vorhanden"},
    {10446, "Rekursiver Aufruf der Korvat Isam"},
    {10450, "Initialisierung bereits geschehen"},
    {10455, "Initialisierung noch nicht geschehen"},
    {10460, "Reorganisation abgebrochen"},
    {10465, "Daten- und Sicherungsdatei gleichzeitig vorhanden"},
    {10480, "Netzmodus fuer diesen Fileblock nicht moeglich"},
    {10500, "Globale Variablen nicht oder fehlerhaft initialisert"},
    {10520, "Datensatz ist geloescht"},
    {10521, "Die ersten 4 Bytes des Datensatzes sind nicht 0"},
    {10522, "Key-Baum wuerde hoeher als MaxHeight"},
    {10523, "Nummer oder Zaehler ausserhalb des 32-Bit-Bereichs"},
    {10524, "Journal wartet auf Reparatur durch Oeffnen mit Schreibzugriff"},
    {10530, "Gruppe bereits begonnen"},
    {10531, "Keine Gruppe begonnen"},
    {10532, "Gruppe erfordert einen Fileblock im Save-Modus"},
    {10533, "Gruppe wegen eines Fehlers zurueckgesetzt"},
    {10534, "Unlock waehrend einer Gruppe nicht moeglich"},
    {10535, "Datensaetze werden in diesem Fileblock sofort geschrieben"},
};

// Compares each entry with the one before it. The test is >= and not >, so a code entered twice is
// rejected as well as one out of order. The loop starts at 1 because the first entry has no
// predecessor.
constexpr bool sortedByCode() {
  for (size_t i = 1; i < std::size(kMessages); ++i) {
    if (kMessages[i - 1].code >= kMessages[i].code) return false;
  }
  return true;
}
// Checked while compiling: a new message put in the wrong place stops the build. Without this, the
// binary search could miss entries that are present and return the empty text for them.
static_assert(sortedByCode(), "the message table must stay sorted by code");

// The codes of class 2 that follow no range. They are searched one by one, so their order does not
// matter to the lookup, and a code needs no message to be listed here.
constexpr int32_t kClass2Codes[] = {9900,  10065, 10110, 10306, 10330, 10332,
                                    10335, 10355, 10360, 10390, 10397, 10399};

}  // namespace

// Finds the message by binary search. The result is never null: an unknown code, 0 included, gives
// the empty string, so a caller can print it without a test but must compare with "" to learn
// whether a text exists.
const char* errorMessage(int32_t code) {
  const auto* end = std::end(kMessages);
  // Yields the first entry whose code is not below the wanted one, which need not be a match:
  // 10201 lands on 10205, and a code above 10535 lands on the end.
  const auto* it = std::lower_bound(std::begin(kMessages), end, code,
                                    [](const Message& m, int32_t c) { return m.code < c; });
  // The end must be tested first, because it points past the table and has no code to read. The
  // second test turns a near miss such as 10205 for 10201 into the empty text.
  if (it == end || it->code != code) return "";
  return it->text;
}

// Sorts a code into class 0 (no error) or 1 to 4 by fixed lists and ranges, independently of the
// message table. Codes without a message are therefore classified too: 10201 has no text but is
// class 1. Classes 1, 2 and 3 share no code, so the order of the tests does not affect the result;
// a new code must keep them disjoint or the earlier test wins.
int32_t errorClass(int32_t code) {
  if (code == 0) return 0;
  // The range covers every number from 10200 to 10299, so a code added there becomes class 1
  // without a change here. Of the path and file codes only 9903 belongs to it: 9900 is class 2 and
  // 9901 falls through to 4.
  if (code == 9000 || code == 9001 || code == 9903 || (code >= 10200 && code <= 10299)) return 1;
  // Neighbouring numbers can differ: 10330 and 10335 are listed, while 10340 and 10345 are not and
  // end in class 4.
  if (std::find(std::begin(kClass2Codes), std::end(kClass2Codes), code) != std::end(kClass2Codes)) {
    return 2;
  }
  // A group undone after such a failure is one as well.
  if ((code >= 10001 && code <= 10009) || code == 10533) return 3;
  // Everything not named above, including negative and unknown numbers. 10010 lies just past the
  // range of class 3 and ends here, as do the group codes other than 10533.
  return 4;
}

}  // namespace tormeld::frame
