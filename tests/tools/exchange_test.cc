// The exchange commands run as a program: import of a dBASE file with keys,
// export back to dBASE, to CSV read by Python's csv module and to SQLite
// read by the sqlite3 shell, declarations as layouts, and bad calls.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dbase/dbase_support.h"
#include "support/test_dir.h"
#include "tools/tool_run.h"

namespace tormeld::test {
namespace {

// Sends a small dBASE table through the tool and compares what comes out with known values.
// SetUp() writes the table and its memo file, importPeople() turns them into the fileblock people
// and people.layout, and the tests export from those two to dBASE, CSV, SQLite or declarations.
// Each step is a separate process, so state passes between steps only through files in the test
// directory. A test that exports has to call importPeople() first.
constexpr const char* kPython = "/usr/bin/python3";

// The quote in X"Y is deliberate: the name has to survive the layout, the CSV header and a quoted
// SQL identifier.
const std::vector<DbfField> kFields = {{"NAME", 'C', 10},    {"CITY", 'C', 15}, {"QTY", 'N', 5},
                                       {"PRICE", 'N', 9, 2}, {"BORN", 'D', 8},  {"OK", 'L', 1},
                                       {"X\"Y", 'N', 3},     {"NOTES", 'M', 10}};
// The first note has a quote and a line feed inside it: 12 characters, the line feed as the 13th,
// then 8 more, 21 in all. The SQLite test relies on these numbers.
const std::vector<std::string> kNotes = {"He said \"hi\"\nand left", std::string(1500, 'n')};

class ExchangeToolTest : public DirTest {
 protected:
  void SetUp() override {
    std::vector<int> blocks;
    // The memo file comes first because this call fills blocks, which the rows below need for
    // their memo references.
    writeFile("people.DBT", dbt3Bytes(kNotes, &blocks));
    // Builds one record as fixed-width text. Only the padded columns are brought to their width
    // here, so flag, born and ok must be passed with exactly 1, 8 and 1 characters. A negative
    // memo means no note and leaves the column blank.
    auto row = [&](const std::string& flag, const std::string& name, const std::string& city,
                   const std::string& qty, const std::string& price, const std::string& born,
                   const std::string& ok, const std::string& xy, int memo) {
      return flag + leftAligned(name, 10) + leftAligned(city, 15) + rightAligned(qty, 5) +
             rightAligned(price, 9) + born + ok + rightAligned(xy, 3) +
             (memo < 0 ? std::string(10, ' ') : rightAligned(std::to_string(blocks[memo]), 10));
    };
    // The row flagged * counts as deleted, so the import takes 3 of the 4 records. The three that
    // stay have different QTY values (12, -7, 0), as the unique key needs.
    writeFile("people.DBF",
              dbfBytes(0x83, kFields,
                       {row(" ", "Anna", "Oslo, Norway", "12", "3.50", "19991231", "T", "1", 0),
                        row(" ", "Bert \"B\"", "Bergen", "-7", "-0.25", "20000229", "F", "2", -1),
                        row("*", "Gone", "Nowhere", "99", "1.00", "20010101", "T", "9", -1),
                        row(" ", "Cora", "  spaces", "0", "99999.99", "39991231", "T", "3", 1)}));
  }
  // The order of the key options sets the key numbers: NAME becomes key 1 and QTY key 2. The 2000
  // bytes for memos leave room for the note of 1500. A failed ASSERT returns from this helper
  // only, so the calling test still runs on.
  void importPeople() {
    const ToolRun r = runTool("import people.DBF people --memo 2000 --key NAME --unique-key QTY");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    ASSERT_TRUE(contains(r.out, "imported 3 of 4 records of people.DBF into people")) << r.out;
    ASSERT_TRUE(contains(r.out, "layout in people.layout")) << r.out;
  }
  std::string file(const std::string& path) {
    const Bytes b = readFile(path);
    return std::string(b.begin(), b.end());
  }
};

TEST_F(ExchangeToolTest, ImportWritesTheLayoutWithItsKeys) {
  importPeople();
  // Each offset is the previous offset plus its size: NAME at 4 with 11 bytes puts CITY at 15, and
  // NOTES at 50 with 2000 bytes ends at the record size 2050. Strings take one byte more than
  // their dBASE width. QTY with 5 digits can exceed 16 bits and becomes a LongInt, while 3 digits
  // fit an Integer.
  EXPECT_EQ(file("people.layout"),
            "# NAME TYPE OFFSET SIZE DECIMALS WIDTH ('-': the type's default)\n"
            "record 2050\n"
            "_DelMark Reserved 0 4 - -\n"
            "NAME AZString 4 11 - -\n"
            "CITY AZString 15 16 - -\n"
            "QTY LongInt 31 4 0 5\n"
            "PRICE Double 35 8 2 9\n"
            "BORN Date 43 4 - -\n"
            "OK Boolean 47 1 - -\n"
            "X\"Y Integer 48 2 0 3\n"
            "NOTES AZString 50 2000 - -\n"
            "key 1 NAME\n"
            "key 2 QTY\n");
  const ToolRun keys = runTool("keys people 1");
  ASSERT_EQ(keys.status, 0) << keys.err;
  EXPECT_TRUE(contains(keys.out, "\"Anna\"")) << keys.out;
  EXPECT_TRUE(contains(keys.out, "\"Bert \\\"B\\\"\"")) << keys.out;
  const ToolRun check = runTool("check people");
  EXPECT_EQ(check.status, 0) << check.out << check.err;
}

TEST_F(ExchangeToolTest, ExportToDbaseGivesTheRecordsAndMemosBack) {
  importPeople();
  const ToolRun r = runTool("export people copy.DBF --layout people.layout");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_TRUE(contains(r.out, "exported 3 records of people to copy.DBF and copy.DBT")) << r.out;
  const Bytes a = readFile("people.DBF"), b = readFile("copy.DBF");
  // Header and record length must agree before going on, because the offsets taken from the
  // original are used on the copy as well.
  ASSERT_EQ(le16(a, 8), le16(b, 8));
  ASSERT_EQ(le16(a, 10), le16(b, 10));
  EXPECT_EQ(le32(b, 4), 3);
  const int header = le16(a, 8), length = le16(a, 10);
  // The descriptors and the records that were not deleted, byte for byte.
  EXPECT_EQ(textAt(a, 32, header - 32), textAt(b, 32, header - 32));
  // Maps the copy's records to the original's: the last pair compares record 3 of people.DBF with
  // record 2 of copy.DBF, since the deleted record 2 was not imported.
  const std::vector<int> kept = {0, 1, 3};
  for (size_t i = 0; i < kept.size(); ++i) {
    EXPECT_EQ(textAt(a, header + kept[i] * length, length), textAt(b, header + i * length, length))
        << "record " << i;
  }
  // The deleted record had no note, so both notes are still in use and in the same order.
  EXPECT_TRUE(readFile("people.DBT") == readFile("copy.DBT"));
}

TEST_F(ExchangeToolTest, CsvIsReadBackByPythonsCsvModule) {
  importPeople();
  const ToolRun r = runTool("export people people.csv --layout people.layout --format csv");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  // The byte counts at the end tell line ends from data: four CR LF pairs for the header and three
  // records, and a single bare LF, the one inside Anna's note.
  const std::string script = R"(
import csv, sys
with open('people.csv', newline='') as f:
    rows = list(csv.reader(f))
expected = [
    ['NAME', 'CITY', 'QTY', 'PRICE', 'BORN', 'OK', 'X"Y', 'NOTES'],
    ['Anna', 'Oslo, Norway', '12', '3.50', '1999-12-31', 'T', '1', 'He said "hi"\nand left'],
    ['Bert "B"', 'Bergen', '-7', '-0.25', '2000-02-29', 'F', '2', ''],
    ['Cora', '  spaces', '0', '99999.99', '3999-12-31', 'T', '3', 'n' * 1500],
]
if rows != expected:
    print(rows)
    sys.exit(1)
raw = open('people.csv', 'rb').read()
if raw.count(b'\r\n') != 4 or raw.replace(b'\r\n', b'').count(b'\n') != 1:
    print('lines do not end in CR LF', raw[:200])
    sys.exit(1)
)";
  writeFile("check.py", Bytes(script.begin(), script.end()));
  const ToolRun check = runShell(std::string(kPython) + " check.py");
  EXPECT_EQ(check.status, 0) << check.out << check.err;
  // In key order: by name.
  ASSERT_EQ(runTool("export people byname.csv --layout people.layout --format csv --key 1").status,
            0);
  const std::string byName = file("byname.csv");
  EXPECT_LT(byName.find("Anna"), byName.find("Bert"));
  EXPECT_LT(byName.find("Bert"), byName.find("Cora"));
}

TEST_F(ExchangeToolTest, SqliteIsReadBackByTheSqliteShell) {
  importPeople();
  ToolRun r = runTool("export people people.db --layout people.layout --format sqlite");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_TRUE(contains(r.out, "index on key 1")) << r.out;
  // Quote mode prints text in quotes and numbers bare, so a value stored with the wrong type shows
  // up. PRICE goes through printf to fix its decimals and therefore prints as text; typeof(PRICE)
  // checks how it is really stored.
  const std::string query =
      "sqlite3 -batch -cmd '.mode quote' people.db "
      "'SELECT NAME, CITY, QTY, printf(\"%.2f\", PRICE), BORN, OK, \"X\"\"Y\", substr(NOTES, 1, "
      "12), "
      "instr(NOTES, char(10)), length(NOTES), typeof(QTY), typeof(PRICE), typeof(OK) FROM people "
      "ORDER BY rowid'";
  ToolRun shell = runShell(query);
  ASSERT_EQ(shell.status, 0) << shell.err;
  EXPECT_EQ(
      shell.out,
      "'Anna','Oslo, Norway',12,'3.50','1999-12-31',1,1,'He said \"hi\"',13,21,'integer',"
      "'real','integer'\n"
      "'Bert \"B\"','Bergen',-7,'-0.25','2000-02-29',0,2,'',0,0,'integer','real','integer'\n"
      "'Cora','  spaces',0,'99999.99','3999-12-31',1,3,'nnnnnnnnnnnn',0,1500,'integer','real',"
      "'integer'\n");
  shell = runShell(
      "sqlite3 -batch people.db "
      "\"SELECT name || ' ' || sql FROM sqlite_master WHERE type = 'index' ORDER BY name\"");
  // people.layout lists key 2 without saying that it is unique, yet its index must be UNIQUE.
  EXPECT_EQ(shell.out,
            "people_key1 CREATE INDEX \"people_key1\" ON \"people\" (\"NAME\")\n"
            "people_key2 CREATE UNIQUE INDEX \"people_key2\" ON \"people\" (\"QTY\")\n");
  // A second export does not replace the database unless asked to.
  r = runTool("export people people.db --layout people.layout --format sqlite");
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(contains(r.err, "exists (--replace replaces it)")) << r.err;
  // A table name is an identifier, never SQL.
  r = runTool(
      "export people other.db --layout people.layout --format sqlite "
      "--table 'p\"; DROP TABLE x; --'");
  ASSERT_EQ(r.status, 0) << r.err;
  shell = runShell(
      "sqlite3 -batch other.db "
      "\"SELECT name FROM sqlite_master WHERE type = 'table'\"");
  // The whole argument comes back as one table name, so its quote did not end the identifier. The
  // query below doubles that quote to address the table.
  EXPECT_EQ(shell.out, "p\"; DROP TABLE x; --\n");
  shell = runShell(
      "sqlite3 -batch other.db "
      "'SELECT count(*) FROM \"p\"\"; DROP TABLE x; --\"'");
  EXPECT_EQ(shell.out, "3\n") << shell.err;
}

TEST_F(ExchangeToolTest, DeclarationsServeAsLayouts) {
  importPeople();
  ToolRun r = runTool("decl people --c --layout people.layout");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(contains(r.out, "wrote PEOPLE.H")) << r.out;
  r = runTool("decl people --pascal --layout people.layout --out decl/pas.dat");
  EXPECT_EQ(r.status, 1) << "no directory decl";
  ASSERT_EQ(runTool("decl people --pascal --layout people.layout").status, 0);
  EXPECT_TRUE(contains(file("PEOPLE."), "PEOPLEDatSType = Record"));
  // The second pass writes over the d.csv of the first, so unlike the SQLite export this one must
  // accept an existing file.
  for (const char* declaration : {"PEOPLE.H", "PEOPLE."}) {
    SCOPED_TRACE(declaration);
    r = runTool(std::string("export people d.csv --format csv --layout ") + declaration);
    ASSERT_EQ(r.status, 0) << r.err;
    // Without widths and decimals in a declaration the reals get 4 decimals.
    EXPECT_TRUE(contains(file("d.csv"), "Anna,\"Oslo, Norway\",12,3.5000,1999-12-31,T,1,"))
        << file("d.csv");
  }
}

TEST_F(ExchangeToolTest, FieldsThatFailToConvertNameTheDumpFile) {
  // The first character of each record is the deletion flag, so the values are "abcd", which is no
  // number, and "  12". A field that fails to convert is reported but does not fail the import,
  // hence status 0.
  writeFile("bad.DBF", dbfBytes(0x03, {{"N", 'N', 4}}, {" abcd", "   12"}));
  const ToolRun r = runTool("import bad.DBF bad");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(contains(r.out, "1 records had fields that failed to convert: see BAD.DMP")) << r.out;
  EXPECT_EQ(file("BAD.DMP"), "Record number: 1\tNumber of errors: 1\r\nField name: N\r\n");
}

struct BadCall {
  const char* args;
  int status;
  const char* message;
};

TEST_F(ExchangeToolTest, BadCallsGiveAClearMessageAndAnErrorStatus) {
  importPeople();
  writeFile("broken.layout", Bytes{'A', ' ', 'L', 'o', 'n', 'g', '\n'});
  // Status 2 stands for arguments or a layout the tool cannot use, 1 for work that fails on the
  // files. The unique key on OK fails through the data: Anna and Cora both have T. Key 9 fails
  // because people has two keys.
  const BadCall cases[] = {
      {"import", 2, "expects a dBASE file and a fileblock name"},
      {"import missing.DBF x", 1, "(error 9903)"},
      {"import people.DBF x --memo 70000", 2, "--memo takes 0 to 65535 bytes"},
      {"import people.DBF x --key NOPE", 2, "no field NOPE"},
      {"import people.DBF x --unique-key OK", 1,
       "a second record with this OK for the unique key 1"},
      {"import people.DBF x --frob", 2, "unknown option --frob"},
      {"export people out", 2, "needs --layout"},
      {"export people out --layout people.layout --format xml", 2,
       "--format is dbf, csv or sqlite"},
      {"export people out --layout broken.layout", 2, "broken.layout:1: a field is NAME TYPE"},
      {"export people out --layout missing.layout", 2, "missing.layout: cannot be read"},
      {"export missing out --layout people.layout", 1, "(error 9903)"},
      {"export people out --layout people.layout --key 9", 1, "(error 10164)"},
      {"decl people --layout people.layout", 2, "needs --c or --pascal"},
      {"decl people --c --pascal --layout people.layout", 2, "takes one of --c and --pascal"},
  };
  for (const BadCall& c : cases) {
    SCOPED_TRACE(c.args);
    const ToolRun run = runTool(c.args);
    EXPECT_EQ(run.status, c.status) << run.out << run.err;
    EXPECT_TRUE(contains(run.err, c.message)) << run.err;
  }
  // Covers all the import rows above, which name x as their target, including the one that fails
  // only when it meets the second T.
  EXPECT_FALSE(fileExists("x.DAT")) << "a failed import leaves no fileblock";
}

TEST_F(ExchangeToolTest, EveryCommandHasHelp) {
  for (const char* command : {"import", "export", "decl"}) {
    SCOPED_TRACE(command);
    const ToolRun run = runTool(std::string(command) + " --help");
    // Help succeeds without the arguments a command otherwise insists on; a bare import gives
    // status 2.
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(contains(run.out, std::string("usage: tormeld ") + command)) << run.out;
  }
}

}  // namespace
}  // namespace tormeld::test
