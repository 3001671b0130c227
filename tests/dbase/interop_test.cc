// Interoperability with independent implementations of the file format, as
// black boxes, both ways: .DBF and .DBT files that this library writes are
// read by python3-dbfread, dbview, pgdbf and GDAL, value by value; files
// that python3-dbf, GDAL and shapelib write are imported. Where a peer
// cannot read a form, the test says so on its output and checks what the
// peer does instead. The peers are Debian packages that
// scripts/install_deps.sh installs; a missing one fails the test.
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "dbase/dbase_support.h"

namespace tormeld::test {
namespace {

// Debian's python with its dist-packages, whatever else PATH holds.
constexpr const char* kPython = "/usr/bin/python3";

// The result of one peer command: its exit code, or -1 when it could not be started or was ended
// by a signal, and its output with error messages mixed in.
struct PeerRun {
  int status;
  std::string out;
};

// Runs a fixed command line (no data of the test goes into it unquoted).
PeerRun run(const std::string& command) {
  // Starting from -1 makes a failed popen look like a failed peer, so the callers need only
  // compare the status with 0.
  PeerRun result{-1, ""};
  // The shell binds the added redirection to the last command of the line: in a chain joined by &&
  // only that one has its error output captured.
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return result;
  char buffer[4096];
  size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) result.out.append(buffer, n);
  // pclose waits for the peer and returns a wait status, not an exit code, hence the macros. The
  // pipe has been read to its end by then, so a peer with much output is not cut off while still
  // writing.
  const int raw = pclose(pipe);
  result.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  return result;
}

// The text goes to the console and into the test report. googletest keeps one value for each key,
// so a second note in the same test would replace the first in the report.
void note(const std::string& text) {
  std::cout << "[   NOTE   ] " << text << std::endl;
  ::testing::Test::RecordProperty("note", text);
}

// A final newline yields no extra empty line, and empty text yields an empty vector. A carriage
// return stays at the end of its line; csvFields drops it.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// One line of CSV as GDAL writes it (fields quoted when they need it).
std::vector<std::string> csvFields(const std::string& line) {
  // One empty field is there from the start, so an empty line counts as one field and "a,,b" as
  // three; each comma outside quotes opens the next.
  std::vector<std::string> out(1);
  bool quoted = false;
  for (size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (quoted) {
      // Within quotes a doubled quote stands for one quote character: "a""b" in quotes gives a"b.
      // The extra step of i skips the second of the pair, which would otherwise end the quoting.
      if (c == '"' && i + 1 < line.size() && line[i + 1] == '"') {
        out.back() += '"';
        ++i;
      } else if (c == '"') {
        quoted = false;
      } else {
        out.back() += c;
      }
    } else if (c == '"') {
      quoted = true;
    } else if (c == ',') {
      out.emplace_back();
    } else if (c != '\r') {
      out.back() += c;
    }
  }
  return out;
}

// The shell's own lookup gives 0 for a name on PATH as well as for a full path such as kPython.
// Nothing is run, so a peer that is present but broken passes here.
bool installed(const char* program) {
  return run(std::string("command -v ") + program + " >/dev/null").status == 0;
}

// The records this library writes for the peers.
struct Person {
  // born and bornIso are the same day in two forms and must be changed together. Day 0 is
  // 1600-01-01; 400 years are 146097 days, so 146097 is 2000-01-01 and 146096 the day before.
  int32_t id;
  std::string name;
  double price;
  int16_t qty;
  int32_t born;  // day number
  std::string bornIso;
  bool active;
  std::string notes;
  bool deleted;
};
// Longer than one 512-byte memo block, so the text has to run on across blocks, yet short enough
// for the 1600 bytes of the notes field. It must be defined before kPeople, which copies it during
// initialization.
const std::string kLongNote(1500, 'n');
// The rows cover the edges: a negative price and quantity, a leap day, a deleted record that has a
// memo, a record of zeros and an empty name, and a last one whose name fills the field (20
// characters and the terminating zero in 21 bytes). Tests use the position in this list as the
// record number in the file.
const std::vector<Person> kPeople = {
    {1, "Anna", 3.5, 12, 146096, "1999-12-31", true, "first memo", false},
    {2, "Bert Bertsen", -0.25, -7, 146156, "2000-02-29", false, "", false},
    {3, "Gone", 1, 1, 146097, "2000-01-01", true, "deleted memo", true},
    {4, "", 0, 0, 0, "1600-01-01", false, kLongNote, false},
    {5, std::string(20, 'Z'), 99999.99, 32767, 876581, "3999-12-31", true, "x", false},
};
// The offset of notes plus its length, the last entry of kLayout.
constexpr int32_t kSize = 44 + 1600;
// Each field gives its size, then its offset, and price also the width and decimals of its column.
// The fields lie without gaps: name starts at 8 and takes 21 bytes, so price starts at 29.
// exportPeople writes to the same offsets as plain numbers, so a change here must be made there
// too.
const std::vector<FieldDef> kLayout = {
    {"_DelMark", ReservedCType, 4, 0}, {"id", LongIntCType, 4, 4},
    {"name", AZStringCType, 21, 8},    {"price", DoubleCType, 8, 29, 10, 2},
    {"qty", IntegerCType, 2, 37},      {"born", DateCType, 4, 39},
    {"active", BooleanCType, 1, 43},   {"notes", AZStringCType, 1600, 44}};

// The callback answers 0 for each record, and the tests then expect all five in the file, the
// deleted one included.
int16_t writeAll(ListHeader*, uint16_t, void*, void*, int32_t) {
  return 0;
}

// A float as Python's repr writes the values of these tests.
std::string pythonFloat(double v) {
  // Whole numbers need the ".0" that Python prints: 1 becomes "1.0". The others get 15 significant
  // digits, enough for 99999.99, while 17 could bring out the rounding of the binary value.
  char text[32];
  if (v == static_cast<int64_t>(v)) {
    std::snprintf(text, sizeof text, "%.1f", v);
  } else {
    std::snprintf(text, sizeof text, "%.15g", v);
  }
  return text;
}

// Two decimals, as the price column is declared: 3.5 becomes "3.50" and 0 becomes "0.00".
std::string fixed(double v) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", v);
  return text;
}

// Both directions of the tests share this fixture: exportPeople with memoBlocks for files the
// peers read, importLowerCase for files they write. File names are relative, and the peers inherit
// the working directory of the test, so both sides see the same files.
class InteropTest : public DbaseTest {
 protected:
  void SetUp() override {
    DbaseTest::SetUp();
    // A fatal failure in SetUp keeps the test body from running, so a missing peer shows up as
    // this message and not as a puzzling mismatch later.
    for (const char* peer : {kPython, "dbview", "pgdbf", "ogr2ogr", "dbfcreate", "dbfadd"}) {
      ASSERT_TRUE(installed(peer)) << peer << " is missing: run scripts/install_deps.sh as root";
    }
    ASSERT_EQ(run(std::string(kPython) + " -c 'import dbfread, dbf'").status, 0)
        << "python3-dbfread and python3-dbf are missing: run scripts/install_deps.sh as root";
  }

  // people.DBF (and .DBT) in the version; deleted records written with '*'.
  void exportPeople(uint16_t version) {
    // The assertions here leave only this helper, not the calling test. Each call uses the same
    // names, so a second export replaces the files of the first.
    createFileBlock("people", kSize);
    FileBlock* fb = openFileBlock("people");
    for (const Person& p : kPeople) {
      RecordBuilder r(kSize);
      // The first four bytes are the deletion mark: 0 for a live record, and here 7 for a deleted
      // one.
      r.put<int32_t>(0, p.deleted ? 7 : 0).put<int32_t>(4, p.id).text(8, p.name);
      r.put<double>(29, p.price).put<int16_t>(37, p.qty).put<int32_t>(39, p.born);
      r.put<uint8_t>(43, p.active ? 1 : 0).text(44, p.notes);
      addRecord(fb, r.bytes());
    }
    ASSERT_EQ(KWCLOSEFILEBLOCK(pd_, &fb), 0);
    ListHeader* list = isamList("people", kLayout, version);
    ASSERT_NE(list, nullptr);
    char name[KW_PATH_BUFFER] = "people";
    ASSERT_EQ(KWEDBASEEXPORT(dpd_, list, name, 0, nullptr, nullptr, writeAll, nullptr), 0);
    // A result of 0 is not enough: the layer can succeed and still report values it could not
    // convert, as the import of plain.dbf below does.
    ASSERT_TRUE(reports().empty());
    dropList(&list);
  }
  // The records of `dbfName` with file extensions as the peers write them.
  ListHeader* importLowerCase(const std::string& dbfName, uint16_t maxMemo, const char* fileBlock) {
    // The defaults are DBF and DBT, which a case-sensitive file system keeps apart from the
    // lower-case names of the peers. The change lasts for the rest of the test.
    std::strcpy(settings()->extDbf, "dbf");
    std::strcpy(settings()->extMemo, "dbt");
    ListHeader* list = dbaseList(dbfName, maxMemo, true);
    // A function that returns a value cannot use the ASSERT macros, so the caller gets nullptr and
    // must check it. A list that is returned belongs to the caller, who drops it.
    if (list == nullptr) return nullptr;
    EXPECT_EQ(KWEDBASEIMPORT(dpd_, list, fileBlock, nullptr, nullptr, nullptr, nullptr, nullptr),
              0);
    return list;
  }
  // The first memo block of each person in people.DBF (0 for none).
  std::vector<int> memoBlocks() {
    const Bytes dbf = readFile("people.DBF");
    std::vector<int> out;
    // The file header holds the number of records at byte 4, its own length at byte 8 and the
    // length of a record at byte 10.
    const int header = le16(dbf, 8), length = le16(dbf, 10);
    for (int i = 0; i < le32(dbf, 4); ++i) {
      // The memo field is the last one and 10 characters wide, so it takes the last 10 bytes of
      // its record. Deleted records are counted too, which keeps the result in step with kPeople.
      const std::string field = textAt(dbf, header + i * length + length - 10, 10);
      // atoi skips leading blanks and gives 0 for a field of blanks only, which is how a record
      // without a memo comes out as 0.
      out.push_back(std::atoi(field.c_str()));
    }
    return out;
  }
};

// dbfread prints: the fields, then per record the values, deleted records
// apart.
constexpr const char* kDbfreadScript = R"(
import sys
from dbfread import DBF
t = DBF(sys.argv[1], load=True, char_decode_errors='replace')
for f in t.fields:
    print('FIELD', f.name, f.type, f.length, f.decimal_count, sep='\t')
def show(v):
    return v.isoformat() if hasattr(v, 'isoformat') else repr(v)
for kind, records in (('RECORD', t.records), ('DELETED', t.deleted)):
    for r in records:
        print(kind, *[show(v) for v in r.values()], sep='\t')
)";

TEST_F(InteropTest, DbfreadReadsDbaseIIIAndIV) {
  // The range ends before the terminating zero, which must not get into the Python source.
  writeFile("dump.py", Bytes(kDbfreadScript, kDbfreadScript + std::strlen(kDbfreadScript)));
  for (const uint16_t version : {KW_DBASE_III, KW_DBASE_IV}) {
    SCOPED_TRACE(version);
    exportPeople(version);
    const PeerRun r = run(std::string(kPython) + " dump.py people.DBF");
    ASSERT_EQ(r.status, 0) << r.out;
    const char real = version == KW_DBASE_IV ? 'F' : 'N';
    // The widths hold the longest value of each type: 11 characters for -2147483648 and 6 for
    // -32768. NAME is 20 wide because the terminating zero of the 21 bytes is not exported.
    std::vector<std::string> expected = {"FIELD\tID\tN\t11\t0",
                                         "FIELD\tNAME\tC\t20\t0",
                                         std::string("FIELD\tPRICE\t") + real + "\t10\t2",
                                         "FIELD\tQTY\tN\t6\t0",
                                         "FIELD\tBORN\tD\t8\t0",
                                         "FIELD\tACTIVE\tL\t1\t0",
                                         "FIELD\tNOTES\tM\t10\t0"};
    std::vector<std::string> deleted;
    for (const Person& p : kPeople) {
      std::string notes = p.notes.empty() ? "None" : "'" + p.notes + "'";
      if (version == KW_DBASE_IV && !p.notes.empty()) {
        // dbfread takes the length of a dBASE IV memo block as the length
        // of its text: the 8 bytes after the text (zeros here) come along.
        std::string tail;
        // Four visible characters, a backslash and x00, are added each time and not a zero byte,
        // because the script prints the repr of the text.
        for (int i = 0; i < 8; ++i) tail += "\\x00";
        notes = "'" + p.notes + tail + "'";
      }
      const std::string line = std::string(p.deleted ? "DELETED" : "RECORD") + "\t" +
                               std::to_string(p.id) + "\t'" + p.name + "'\t" +
                               pythonFloat(p.price) + "\t" + std::to_string(p.qty) + "\t" +
                               p.bornIso + "\t" + (p.active ? "True" : "False") + "\t" + notes;
      (p.deleted ? deleted : expected).push_back(line);
    }
    // The script prints the live records first and the deleted ones after them, so record 3 moves
    // to the end.
    expected.insert(expected.end(), deleted.begin(), deleted.end());
    if (version == KW_DBASE_IV) {
      note("python3-dbfread reads dBASE IV memo texts with 8 extra bytes");
    }
    EXPECT_EQ(lines(r.out), expected) << r.out;
  }
}

TEST_F(InteropTest, DbviewReadsDbaseIIIAndRefusesIV) {
  exportPeople(KW_DBASE_III);
  // Read now, because the export in version IV further down overwrites people.DBF.
  const std::vector<int> blocks = memoBlocks();
  // The delimiter is quoted, or the shell would take it as a pipe. None of the values contains it.
  const PeerRun r = run("dbview -b -t -d '|' people.DBF");
  ASSERT_EQ(r.status, 0) << r.out;
  std::vector<std::string> expected;
  for (size_t i = 0; i < kPeople.size(); ++i) {
    const Person& p = kPeople[i];
    if (p.deleted) continue;
    // The date as its eight digits, 19991231 for day 146096. The string is built with the length
    // 8, so it does not depend on a terminator.
    char day[9];
    KWDATE2CARR(day, p.born);
    // dbview shows a memo field as its block number.
    expected.push_back(std::to_string(p.id) + "|" + p.name + "|" + fixed(p.price) + "|" +
                       std::to_string(p.qty) + "|" + std::string(day, 8) + "|" +
                       (p.active ? "T" : "F") + "|" +
                       (blocks[i] == 0 ? "" : std::to_string(blocks[i])) + "|");
  }
  EXPECT_EQ(lines(r.out), expected) << r.out;

  exportPeople(KW_DBASE_IV);
  const PeerRun iv = run("dbview -b people.DBF");
  note("dbview does not read dBASE IV files: " + lines(iv.out).front());
  // The refusal is recognized by its message; the exit status is not looked at.
  EXPECT_NE(iv.out.find("not supported"), std::string::npos) << iv.out;
}

TEST_F(InteropTest, PgdbfReadsDbaseIIIMemosAndTheFieldsOfIV) {
  for (const uint16_t version : {KW_DBASE_III, KW_DBASE_IV}) {
    SCOPED_TRACE(version);
    exportPeople(version);
    const PeerRun r = run("pgdbf -m people.DBT people.DBF");
    ASSERT_EQ(r.status, 0) << r.out;
    std::vector<std::string> rows;
    // The order of the three tests in the loop keeps both marker lines out of the rows: the end
    // mark switches collecting off before the line could be added, and the \COPY line switches it
    // on only afterwards.
    bool inCopy = false;
    for (const std::string& line : lines(r.out)) {
      if (line == "\\.") inCopy = false;
      if (inCopy) rows.push_back(line);
      if (line.rfind("\\COPY", 0) == 0) inCopy = true;
    }
    std::vector<std::string> expected;
    for (const Person& p : kPeople) {
      if (p.deleted) continue;
      const std::string notes = version == KW_DBASE_III ? p.notes : "";
      expected.push_back(std::to_string(p.id) + "\t" + p.name + "\t" + fixed(p.price) + "\t" +
                         std::to_string(p.qty) + "\t" + p.bornIso + "\t" + (p.active ? "t" : "f") +
                         "\t" + notes);
    }
    if (version == KW_DBASE_IV) {
      note("pgdbf reads the fields of dBASE IV files but not their memo texts");
    }
    EXPECT_EQ(rows, expected) << r.out;
  }
}

TEST_F(InteropTest, GdalReadsTheFieldsAndShowsMemosAsBlockNumbers) {
  for (const uint16_t version : {KW_DBASE_III, KW_DBASE_IV}) {
    SCOPED_TRACE(version);
    exportPeople(version);
    const std::vector<int> blocks = memoBlocks();
    // /vsistdout/ is GDAL's name for standard output. Its warnings would arrive in the same text
    // and count as rows.
    const PeerRun r = run("ogr2ogr -f CSV /vsistdout/ people.DBF");
    ASSERT_EQ(r.status, 0) << r.out;
    const std::vector<std::string> got = lines(r.out);
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(csvFields(got[0]),
              (std::vector<std::string>{"ID", "NAME", "PRICE", "QTY", "BORN", "ACTIVE", "NOTES"}));
    std::vector<std::vector<std::string>> expected;
    // The index is needed for blocks, which has an entry for deleted records as well; skipping
    // them must not shift it.
    for (size_t i = 0; i < kPeople.size(); ++i) {
      const Person& p = kPeople[i];
      if (p.deleted) continue;
      std::string day = p.bornIso;
      // GDAL writes dates with slashes: 1999-12-31 is expected as 1999/12/31.
      for (char& c : day) c = c == '-' ? '/' : c;
      expected.push_back({std::to_string(p.id), p.name, fixed(p.price), std::to_string(p.qty), day,
                          p.active ? "T" : "F", blocks[i] == 0 ? "" : std::to_string(blocks[i])});
    }
    std::vector<std::vector<std::string>> rows;
    for (size_t i = 1; i < got.size(); ++i) rows.push_back(csvFields(got[i]));
    EXPECT_EQ(rows, expected) << r.out;
  }
  note("GDAL reads memo fields as their block numbers");
}

// Files the peers write, imported.
struct Expected {
  // What an imported record should hold; born is a day number as in Person.
  std::string name;
  int32_t qty;
  double price;
  int32_t born;
};

TEST_F(InteropTest, FilesOfPython3DbfAreImported) {
  const char* script = R"(
import dbf, datetime
t = dbf.Table('plain.dbf', 'name C(12); qty N(5,0); price N(9,2); born D; ok L', dbf_type='db3')
t.open(dbf.READ_WRITE)
t.append(('Anna', 12, 3.5, datetime.date(1999, 12, 31), True))
t.append(('Bert', -7, -0.25, datetime.date(2000, 2, 29), False))
t.append(('Carl', None, None, None, None))
t.close()
t = dbf.Table('memo.dbf', 'name C(12); notes M', dbf_type='db3')
t.open(dbf.READ_WRITE)
t.append(('Anna', 'a memo for anna'))
t.append(('Bert', 'x' * 1500))
t.append(('Carl', ''))
t.close()
)";
  writeFile("write.py", Bytes(script, script + std::strlen(script)));
  const PeerRun r = run(std::string(kPython) + " write.py");
  ASSERT_EQ(r.status, 0) << r.out;
  // The first byte tells the kind of file: 0x03 is dBASE III without memos, 0x83 with them. This
  // makes sure that the peer wrote the forms the test is about.
  ASSERT_EQ(readFile("plain.dbf")[0], 0x03);
  ASSERT_EQ(readFile("memo.dbf")[0], 0x83);

  ListHeader* list = importLowerCase("plain", 0, "plain");
  ASSERT_NE(list, nullptr);
  // A logical field that python3-dbf leaves undefined holds '?', which is
  // no logical value: the field fails to convert and is listed in the dump.
  EXPECT_EQ(reports(), std::vector<Report>{layerWarning(KW_ERR_DBASE_CONVERSION)});
  // Records are counted from 1 in the dump, so 3 is Carl. Only the DBF and DBT extensions were
  // changed, so the dump keeps its default one.
  EXPECT_EQ(contentsOf("PLAIN.DMP"), "Record number: 3\tNumber of errors: 1\r\nField name: OK\r\n");
  note("python3-dbf writes an undefined logical as '?': it fails to convert");
  const auto records = recordsOf("plain");
  // The record with the failed field is still stored.
  ASSERT_EQ(records.size(), 3u);
  // The fields that Carl leaves undefined arrive as zeros. The prices have exact binary values, so
  // they can be compared for equality.
  const std::vector<Expected> expected = {
      {"Anna", 12, 3.5, 146096}, {"Bert", -7, -0.25, 146156}, {"Carl", 0, 0, 0}};
  for (size_t i = 0; i < expected.size(); ++i) {
    const Bytes& rec = records[i];
    EXPECT_EQ(got(trimmedAz(rec, node(list, "NAME")->isamField->offset)), expected[i].name);
    EXPECT_EQ(got(valueAt<int32_t>(rec, node(list, "QTY")->isamField->offset)), expected[i].qty);
    EXPECT_EQ(got(valueAt<double>(rec, node(list, "PRICE")->isamField->offset)), expected[i].price);
    EXPECT_EQ(got(valueAt<int32_t>(rec, node(list, "BORN")->isamField->offset)), expected[i].born);
  }
  // Only the first two are checked, since the OK field of the third did not convert.
  EXPECT_EQ(got(records[0][node(list, "OK")->isamField->offset]), 1);
  EXPECT_EQ(got(records[1][node(list, "OK")->isamField->offset]), 0);
  dropList(&list);

  // The warning from plain.dbf would otherwise fail the check for no reports below.
  reports().clear();
  // The limit of 2000 leaves room for the memo of 1500 characters.
  list = importLowerCase("memo", 2000, "memo");
  ASSERT_NE(list, nullptr);
  EXPECT_TRUE(reports().empty());
  const auto memos = recordsOf("memo");
  ASSERT_EQ(memos.size(), 3u);
  const uint16_t at = node(list, "NOTES")->isamField->offset;
  EXPECT_EQ(azAt(memos[0], at), "a memo for anna");
  EXPECT_EQ(azAt(memos[1], at), std::string(1500, 'x'));
  EXPECT_EQ(azAt(memos[2], at), "");
  dropList(&list);
}

TEST_F(InteropTest, FilesOfGdalAndShapelibAreImported) {
  const std::string csv = "name,qty,price,born\nAnna,12,3.5,1999-12-31\nBert,-7,-0.25,2000-02-29\n";
  // GDAL takes the column types from this companion file of the CSV; without it the columns would
  // be read as text.
  const std::string csvt = "\"String(12)\",\"Integer(5)\",\"Real(9.2)\",\"Date\"\n";
  writeFile("in.csv", Bytes(csv.begin(), csv.end()));
  writeFile("in.csvt", Bytes(csvt.begin(), csvt.end()));
  PeerRun r = run("ogr2ogr -f 'ESRI Shapefile' gdal.dbf in.csv");
  ASSERT_EQ(r.status, 0) << r.out;
  // The chain stops at the first command that fails, and its status is the one checked. The date
  // goes in as a number of 8 digits, since born is created as a numeric column.
  r =
      run("dbfcreate shapelib.dbf -s name 12 -n qty 5 0 -n price 9 2 -n born 8 0 && "
          "dbfadd shapelib.dbf Anna 12 3.5 19991231 && dbfadd shapelib.dbf Bert -7 -0.25 20000229");
  ASSERT_EQ(r.status, 0) << r.out;
  for (const char* file : {"gdal", "shapelib"}) {
    SCOPED_TRACE(file);
    reports().clear();
    ListHeader* list = importLowerCase(file, 0, file);
    ASSERT_NE(list, nullptr);
    EXPECT_TRUE(reports().empty());
    const auto records = recordsOf(file);
    ASSERT_EQ(records.size(), 2u);
    const std::vector<Expected> expected = {{"Anna", 12, 3.5, 146096}, {"Bert", -7, -0.25, 146156}};
    // Only the file from GDAL has a real date column. In the other one born is the number
    // 19991231, which is not a day number, so the comparison is left out.
    const bool dateField = node(list, "born")->dbaseField->type == 'D';
    for (size_t i = 0; i < expected.size(); ++i) {
      const Bytes& rec = records[i];
      EXPECT_EQ(got(trimmedAz(rec, node(list, "name")->isamField->offset)), expected[i].name);
      EXPECT_EQ(got(valueAt<int32_t>(rec, node(list, "qty")->isamField->offset)), expected[i].qty);
      EXPECT_EQ(got(valueAt<double>(rec, node(list, "price")->isamField->offset)),
                expected[i].price);
      if (dateField) {
        EXPECT_EQ(got(valueAt<int32_t>(rec, node(list, "born")->isamField->offset)),
                  expected[i].born);
      }
    }
    dropList(&list);
  }
}

}  // namespace
}  // namespace tormeld::test
