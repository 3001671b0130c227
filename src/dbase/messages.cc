#include "dbase/messages.h"

#include "dbase/exchange.h"

namespace tormeld::dbase {
namespace {

constexpr int32_t kFirstCode = KW_ERR_DBASE_END_OF_FILE;
constexpr int32_t kLastCode = KW_ERR_DBASE_NO_FIELDS;

// Indexed by code - 9011. Code page 437: \x81 u-umlaut, \x84 a-umlaut,
// \x99 O-umlaut, \xE1 sharp s. A string break follows every escape, so that
// no letter after it is read as a hex digit.
constexpr const char* kMessages[kLastCode - kFirstCode + 1] = {
    "Dateiende erreicht",
    "Nicht gen\x81"
    "gend Speicher frei",
    "Falsche Version oder es ist keine dBASE III/VI Datei",
    "Format der Memo-Datei stimmt nicht oder die Datei ist korrumpiert",
    "Datensatz ist zu gro\xE1",
    "Falscher CType",
    "Fehler beim Schreiben der Typdefinitionsdatei",
    "Feld konnte nicht konvertiert werden",
    "ListHeader ist nicht initialisiert oder der falsche Teil",
    "Zu viele Felder",
    "Falscher Feldtyp",
    "Feldl\x84"
    "nge zu gro\xE1",
    "Zuviele Dezimalstellen",
    "Feldtyp pa\xE1"
    "t nicht zur dBASE-Version",
    "Autorelationen sind an dieser Stelle nicht erlaubt",
    "Datei enth\x84"
    "lt keine Memofelder",
    "Fehler beim \x99"
    "ffnen der Dumpdatei",
    "Fehler beim Schreiben der Dumpdatei",
    "Fehler beim Schlie\xE1"
    "en der Dumpdatei",
    "Programmierfehler",
    "Feldname existiert schon",
    "Kein Feld definiert",
};

}  // namespace

const char* errorMessage(const DBaseProcessData* dpd, int32_t code) {
  if (!isValid(dpd) || code < kFirstCode || code > kLastCode) return "";
  if (dpd->processData->messageLanguage != 1) return "";
  return kMessages[code - kFirstCode];
}

}  // namespace tormeld::dbase
