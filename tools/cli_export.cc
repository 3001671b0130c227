// tormeld export NAME OUT --layout LAYOUT: the records of a fileblock as a
// dBASE file, a CSV file or a table of a new SQLite database.
#include <cstring>
#include <string>

#include "cli.h"
#include "cli_exchange.h"
#include "cli_layout.h"
#include "cli_tables.h"

namespace tormeld::cli {
namespace {

constexpr const char* kUsage =
    "usage: tormeld export NAME OUT --layout LAYOUT [OPTIONS]\n"
    "\n"
    "Writes the records in use of the fileblock NAME, their fields as LAYOUT\n"
    "describes them, to OUT:\n"
    "  dbf     a dBASE file OUT.DBF (the extension of OUT when it has one),\n"
    "          with a memo file OUT.DBT when the layout has memo fields\n"
    "  csv     RFC 4180 CSV: a header line of the field names, then a line a\n"
    "          record; numbers with the layout's decimals, dates as YYYY-MM-DD\n"
    "  sqlite  a table of a new SQLite database, a typed column per field and\n"
    "          an index per key whose fields the layout names\n"
    "\n"
    "options:\n"
    "  --layout FILE          the record layout: a layout file as 'tormeld import'\n"
    "                         writes it, or a declaration of 'tormeld decl'\n"
    "  --format dbf|csv|sqlite  what to write (default dbf)\n"
    "  --dbase4               a dBASE IV file (default dBASE III)\n"
    "  --key K                in the order of key K (default: record order)\n"
    "  --table NAME           the SQLite table (default: the fileblock's base name)\n"
    "  --replace              replace an existing SQLite database\n"
    "\n"
    "Fields that fail to convert are listed in the dump file of NAME (dbf) or\n"
    "left empty (csv, sqlite); the summary says so.\n";

// A key of 0 stands for record order. An empty table is filled in by parse from the fileblock
// name.
struct Options {
  std::string name, out, layout, format = "dbf", table;
  bool dbaseIV = false, replace = false;
  long long key = 0;
};

// Fills `o` from the arguments, options and names in any order. False means that the command ends
// here, after help as well as after an error, and *exitCode is then set; on true it is left alone.
bool parse(int argc, char** argv, Options* o, int* exitCode) {
  std::vector<std::string> positional;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // Takes the next argument and moves i past it, so that the loop does not see it again. The
    // argument is not examined: after --layout, even "--replace" is taken as the file name.
    auto value = [&](std::string* into) {
      if (i + 1 >= argc) {
        *exitCode = usageError("export", (a + " takes a value").c_str(), kUsage);
        return false;
      }
      *into = argv[++i];
      return true;
    };
    if (isHelp(argv[i])) {
      std::fputs(kUsage, stdout);
      *exitCode = kExitOk;
      return false;
    } else if (a == "--layout") {
      if (!value(&o->layout)) return false;
    } else if (a == "--format") {
      if (!value(&o->format)) return false;
      if (o->format != "dbf" && o->format != "csv" && o->format != "sqlite") {
        *exitCode = usageError("export", "--format is dbf, csv or sqlite", kUsage);
        return false;
      }
    } else if (a == "--table") {
      if (!value(&o->table)) return false;
    } else if (a == "--key") {
      std::string k;
      if (!value(&k)) return false;
      // The range comes from KW_MAX_KEYS but the message spells out 254, so the two have to be
      // changed together. The limit also lets the key fit the int16_t it is cast to later.
      if (!parseNumber(k.c_str(), 1, KW_MAX_KEYS, &o->key)) {
        *exitCode = usageError("export", "--key takes a key number of 1 to 254", kUsage);
        return false;
      }
    } else if (a == "--dbase4") {
      o->dbaseIV = true;
    } else if (a == "--replace") {
      o->replace = true;
    } else if (!a.empty() && a[0] == '-') {
      *exitCode = usageError("export", ("unknown option " + a).c_str(), kUsage);
      return false;
    } else {
      // An empty argument lands here too and counts as a name, whereas a lone "-" is refused above
      // as an unknown option.
      positional.push_back(a);
    }
  }
  if (positional.size() != 2) {
    *exitCode = usageError("export", "expects a fileblock name and an output file", kUsage);
    return false;
  }
  if (o->layout.empty()) {
    *exitCode = usageError("export", "needs --layout", kUsage);
    return false;
  }
  o->name = positional[0];
  o->out = positional[1];
  // A NAME of "data/cust.dat" gives the table "cust": the extension goes first, then everything up
  // to the last slash.
  if (o->table.empty()) {
    const std::string base = withoutExtension(o->name);
    const size_t slash = base.find_last_of("/\\");
    o->table = slash == std::string::npos ? base : base.substr(slash + 1);
  }
  return true;
}

// Writes the dBASE file, prints the summary and returns the exit status. The list stays open on
// every return, since runExport closes it.
int exportDbf(Session& session, DbaseSession& dbase, ListHeader* list, const Options& o) {
  // OUT "x/a" gets the extension DBF. With "x/a.dbf" the extension stays in lower case and the
  // memo file follows it as "x/a.dbt".
  const std::string ext = extensionOf(o.out).empty() ? "DBF" : extensionOf(o.out);
  const std::string base = withoutExtension(o.out);
  // The 4 added characters are the dot and an extension of up to 3. The check has to precede the
  // copy of base into the fixed buffer below.
  if (ext.size() > 3 || base.size() + 4 > KW_MAX_PATH) {
    return usageError("export", "the output name is too long or its extension", kUsage);
  }
  // The layer is given the name without an extension, so both extensions must be in the settings
  // before the export starts. The results need no test because the length of ext was checked
  // above.
  setExtension(dbase.settings()->extDbf, ext);
  setExtension(dbase.settings()->extMemo, inCaseOf("DBT", ext));
  char name[KW_PATH_BUFFER] = {};
  std::memcpy(name, base.data(), base.size());
  char dataName[KW_PATH_BUFFER] = {};
  // The dump file is named after the data file of NAME, not after OUT, so this name is fetched for
  // the summary.
  KWDATAFILENAME(session.pd(), list->isamFile->fileBlock, dataName);
  setProgressLabel("exporting records");
  const int32_t r = KWEDBASEEXPORT(dbase.dpd(), list, name, static_cast<int16_t>(o.key),
                                   progressBar, nullptr, KWESTDDECIDEWRITE, nullptr);
  const TransferCounts counts = lastTransfer();
  const bool memo = list->dbaseFile->memo != nullptr && (list->dbaseFile->header[0] & 0x8B) != 0x03;
  if (r != 0) return dbase.fail("export", o.name, r);
  dbase.printWarnings("export");
  std::printf("exported %lld records of %s to %s%s\n", counts.written, o.name.c_str(),
              (base + "." + ext).c_str(),
              memo ? (" and " + base + "." + inCaseOf("DBT", ext)).c_str() : "");
  // Fields that failed to convert are reported but do not make the command fail.
  if (counts.withErrors > 0) {
    std::printf("%lld records had fields that failed to convert: see %s\n", counts.withErrors,
                dumpNameOf(dataName).c_str());
  }
  return kExitOk;
}

}  // namespace

// Arguments and layout are checked before a session is opened, so mistakes in them end the command
// early. From isamListOf on, the list is owned here and has to be closed on each way out.
int runExport(int argc, char** argv) {
  Options o;
  int exitCode = kExitUsage;
  if (!parse(argc, argv, &o, &exitCode)) return exitCode;
  Layout layout;
  std::string error;
  if (!readLayout(o.layout, &layout, &error)) return usageError("export", error.c_str(), kUsage);
  Session session("export");
  if (!session.ok()) return kExitFailed;
  // Declared after session and therefore destroyed before it, as its record is built over the
  // ProcessData of the session.
  DbaseSession dbase(session);
  if (!dbase.ok()) return reportError(session.pd(), "export", "no memory", 0);
  ListHeader* list =
      isamListOf(dbase, "export", o.name, layout, o.dbaseIV ? KW_DBASE_IV : KW_DBASE_III);
  if (list == nullptr) return kExitFailed;
  // A length of 0 in the layout skips this test. Otherwise the lengths must agree, because the
  // offsets of a layout for 120 bytes would pick wrong fields out of records of 128.
  if (layout.recordLength != 0 && layout.recordLength != list->isamFile->recordLength) {
    std::fprintf(stderr, "tormeld export: %s: the layout is for records of %u bytes, not %u\n",
                 o.name.c_str(), layout.recordLength, list->isamFile->recordLength);
    closeList(dbase, &list);
    return kExitFailed;
  }
  int status = kExitOk;
  if (o.format == "dbf") {
    status = exportDbf(session, dbase, list, o);
  } else {
    // Both writers take the ProcessData of the session and the same list. They report failure by a
    // text in result.error; an empty text means success.
    const TableResult result =
        o.format == "csv" ? writeCsv(session.pd(), list, static_cast<int16_t>(o.key), o.out)
                          : writeSqlite(session.pd(), list, static_cast<int16_t>(o.key), o.out,
                                        o.table, layout, o.replace);
    if (!result.error.empty()) {
      std::fprintf(stderr, "tormeld export: %s: %s\n", o.out.c_str(), result.error.c_str());
      status = kExitFailed;
    } else {
      std::printf("exported %lld records of %s to %s\n", result.records, o.name.c_str(),
                  o.out.c_str());
      if (result.nullValues > 0) {
        std::printf("%lld values failed to convert and were left empty\n", result.nullValues);
      }
      for (const LayoutKey& k : layout.keys) {
        if (o.format == "sqlite") std::printf("index on key %d\n", k.number);
      }
    }
  }
  // Reached by all three formats, after success and failure alike.
  closeList(dbase, &list);
  return status;
}

}  // namespace tormeld::cli
