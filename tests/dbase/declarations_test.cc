// The declaration writers: the Pascal text exactly, the C header compiled by
// the C compiler with its sizeof and every offset checked, the file names,
// and what a failed write leaves.
#include <sys/stat.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "dbase/dbase_support.h"
#include "support/fault_platform.h"
#include "support/scoped_platform.h"

namespace tormeld::test {
namespace {

// The file as raw bytes, so carriage returns stay visible to the comparisons.
std::string contents(const std::string& path) {
  const Bytes b = readFile(path);
  return std::string(b.begin(), b.end());
}

// "\n" as the file has it.
std::string crlf(const std::string& text) {
  // Puts a carriage return before each newline: "A\nB" becomes "A\r\nB". The text passed in must
  // not contain "\r\n" already, or the return would be doubled.
  std::string out;
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

// Fixture for the declaration writers, which are run in two ways: as a callback of a real import
// through importCustomers, or called directly on a list over a fileblock.
class DeclarationsTest : public DbaseTest {
 protected:
  // A .DBF with a character field, a memo field, a one-character field and
  // a number, imported through the writers as the type declaration
  // callback.
  ListHeader* importCustomers(uint16_t maxMemo, KWETypeDefCallback writer) {
    // In the fileblock NAME takes 21 bytes, CODE 1 and QTY 4, as five digits may exceed 32767.
    // With the deletion mark that is 30 bytes, and NOTES adds maxMemo bytes at the end.
    const std::vector<DbfField> fields = {
        {"NAME", 'C', 20}, {"NOTES", 'M', 10}, {"CODE", 'C', 1}, {"QTY", 'N', 5}};
    writeFile("CUSTOMER.DBF", dbfBytes(0x83, fields, {}));
    std::vector<int> blocks;
    writeFile("CUSTOMER.DBT", dbt3Bytes({}, &blocks));
    // The import gets a path with a directory, which must exist first. It also shows that the
    // directory part keeps its lower case while the file name becomes CUST.
    mkdir("data", 0700);
    ListHeader* list = dbaseList("CUSTOMER", maxMemo, false);
    // The checks in here don't stop the test, so the list is returned even after a failed import
    // and the caller can still drop it.
    EXPECT_EQ(KWEDBASEIMPORT(dpd_, list, "data/cust", writer, nullptr, nullptr, nullptr, nullptr),
              0);
    EXPECT_TRUE(reports().empty());
    return list;
  }
};

// NOTES is second in the .DBF but declared last, at offset 30, as memo fields end the chain. Its
// 512 bytes give the bounds 0 to 511 and the record length 30 + 512 = 542. String [20] covers 21
// bytes because Pascal puts a length byte in front.
TEST_F(DeclarationsTest, PascalTextOfAnImport) {
  ListHeader* list = importCustomers(512, KWEWRITEPASCALTYPEDEF);
  // The default Pascal extension is empty: the name ends in a dot.
  EXPECT_EQ(contents("data/CUST."),
            crlf("{\n  Record type description of file data/CUST.DAT\n}\n\n"
                 "Const\n  CUSTDatSLen : Word = 542;\n\n"
                 "Type\n  CUSTDatSType = Record\n"
                 "    _DelMark\t : LongInt;\n      { ReservedCType; offset = 0 }\n"
                 "    NAME\t : String [20];\n      { StringCType; offset = 4 }\n"
                 "    CODE\t : Char;\n    { CharCType; offset = 25 }\n"
                 "    QTY\t : LongInt;\n      { LongIntCType; offset = 26 }\n"
                 "    NOTES\t : Array [0 .. 511] Of Char;\n      { AZStringCType; offset = 30 }\n"
                 "  End;\n"));
  dropList(&list);
}

// Covers the types that the import above doesn't produce. Several of them share LongInt as their
// Pascal type, so the comment line after each field is what tells a date from a time or a reserved
// field.
TEST_F(DeclarationsTest, PascalTextOfEveryType) {
  // The last field starts at 59 and takes 21 bytes, so the fields fill the 80 bytes exactly.
  createFileBlock("PARTS", 80);
  // A list made from a fileblock has its names in upper case, hence _DELMARK in the text, where
  // the list opened from a .DBF kept _DelMark.
  ListHeader* list = isamList("PARTS", {{"_DelMark", ReservedCType, 4, 0},
                                        {"B", BooleanCType, 1, 4},
                                        {"BY", ByteCType, 1, 5},
                                        {"SI", ShortIntCType, 1, 6},
                                        {"I", IntegerCType, 2, 7},
                                        {"W", WordCType, 2, 9},
                                        {"C", CompCType, 8, 11},
                                        {"R", RealCType, 6, 19},
                                        {"S", SingleCType, 4, 25},
                                        {"D", DoubleCType, 8, 29},
                                        {"E", ExtendedCType, 10, 37},
                                        {"DA", DateCType, 4, 47},
                                        {"T", TimeCType, 4, 51},
                                        {"DW", DoubleWordCType, 4, 55},
                                        {"AZ", AZStringCType, 21, 59}});
  // The extension is set without its dot, and the zero byte ends it. The file is then PARTS.PAS
  // instead of the "PARTS." of the empty default.
  settings()->extPascalDecl[0] = 'P', settings()->extPascalDecl[1] = 'A';
  settings()->extPascalDecl[2] = 'S', settings()->extPascalDecl[3] = 0;
  // The name has no extension, so the heading in the text names plain PARTS, where the import gave
  // data/CUST.DAT.
  ASSERT_EQ(KWEWRITEPASCALTYPEDEF(dpd_, list, "PARTS", 0), 0);
  EXPECT_EQ(contents("PARTS.PAS"),
            crlf("{\n  Record type description of file PARTS\n}\n\n"
                 "Const\n  PARTSDatSLen : Word = 80;\n\n"
                 "Type\n  PARTSDatSType = Record\n"
                 "    _DELMARK\t : LongInt;\n      { ReservedCType; offset = 0 }\n"
                 "    B\t : Boolean;\n      { BooleanCType; offset = 4 }\n"
                 "    BY\t : Byte;\n      { ByteCType; offset = 5 }\n"
                 "    SI\t : ShortInt;\n      { ShortIntCType; offset = 6 }\n"
                 "    I\t : Integer;\n      { IntegerCType; offset = 7 }\n"
                 "    W\t : Word;\n      { WordCType; offset = 9 }\n"
                 "    C\t : Comp;\n      { CompCType; offset = 11 }\n"
                 "    R\t : Real;\n      { RealCType; offset = 19 }\n"
                 "    S\t : Single;\n      { SingleCType; offset = 25 }\n"
                 "    D\t : Double;\n      { DoubleCType; offset = 29 }\n"
                 "    E\t : Extended;\n      { ExtendedCType; offset = 37 }\n"
                 "    DA\t : LongInt;\n      { DateCType; offset = 47 }\n"
                 "    T\t : LongInt;\n      { TimeCType; offset = 51 }\n"
                 "    DW\t : LongInt;\n      { DoubleWordCType; offset = 55 }\n"
                 "    AZ\t : Array [0 .. 20] Of Char;\n      { AZStringCType; offset = 59 }\n"
                 "  End;\n"));
  dropList(&list);
}

// With a memo length of 0 the field has size 0, and standard C has no array of zero elements, so
// the writer must leave the field out.
TEST_F(DeclarationsTest, AMemoFieldWithoutMemoLengthGetsNoLine) {
  ListHeader* list = importCustomers(0, KWEWRITECTYPEDEF);
  const std::string text = contents("data/CUST.H");
  // Searches the whole text, so the name may not turn up in a comment either.
  EXPECT_EQ(text.find("NOTES"), std::string::npos) << text;
  EXPECT_NE(text.find("  char\t\tNAME [21];\r\n\t/*StringCType; offset = 4*/\r\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("/*\r\n * Record type description of file data/CUST.DAT\r\n */"),
            std::string::npos);
  // 4 + 21 + 1 + 4 = 30: the memo field adds nothing to the length.
  EXPECT_NE(text.find("#define CUSTDatSLen 30U\r\n"), std::string::npos) << text;
  EXPECT_NE(text.find("  int32_t\t_DelMark;\r\n\t/*ReservedCType; offset = 0*/\r\n"),
            std::string::npos);
  EXPECT_NE(text.find("} CUSTDatSType;"), std::string::npos);
  dropList(&list);
}

// The C header of every CType, with gaps, compiled and checked by a program
// that the C compiler builds: sizeof is the record length and every field
// lies at its offset.
TEST_F(DeclarationsTest, TheCHeaderCompilesWithTheRecordsLayout) {
  // The layout is hard for a C compiler on purpose of the check: the Double at 34 and the Single
  // at 30 are not on their natural boundaries, 3 bytes are free between 42 and 45, and the last
  // field ends at 523 of 530. Names such as "int" are keywords in lower case, and "9 odd" is no
  // identifier at all.
  const std::vector<FieldDef> fields = {
      {"_DelMark", ReservedCType, 4, 0}, {"bool", BooleanCType, 1, 4},
      {"ch", CharCType, 1, 5},           {"by", ByteCType, 1, 6},
      {"si", ShortIntCType, 1, 7},       {"int", IntegerCType, 2, 8},
      {"w", WordCType, 2, 10},           {"l", LongIntCType, 4, 12},
      {"comp", CompCType, 8, 16},        {"r", RealCType, 6, 24},
      {"s", SingleCType, 4, 30},         {"d", DoubleCType, 8, 34},
      {"e", ExtendedCType, 10, 45},      {"str", StringCType, 21, 55},
      {"az", AZStringCType, 31, 76},     {"memo", AZStringCType, 400, 107},
      {"day", DateCType, 4, 507},        {"t", TimeCType, 4, 511},
      {"dw", DoubleWordCType, 4, 515},   {"9 odd", LongIntCType, 4, 519},
  };
  createFileBlock("every", 530);
  ListHeader* list = isamList("every", fields, KW_DBASE_IV);
  // Stops here on failure, because the writer and the checks below need the list.
  ASSERT_NE(list, nullptr);
  // The extension .dat is replaced by .H and the name goes to upper case, which gives the EVERY.H
  // that the program includes.
  ASSERT_EQ(KWEWRITECTYPEDEF(dpd_, list, "every.dat", 0), 0);
  dropList(&list);
  const std::string header = contents("EVERY.H");
  EXPECT_NE(header.find("_9_ODD;"), std::string::npos) << "names become identifiers";
  // EVERYDatSType's fields in C: the names as the list stores them.
  std::string program =
      "#include <stddef.h>\n#include <stdio.h>\n#include \"EVERY.H\"\n"
      "int main(void) {\n  int bad = 0;\n"
      "  if (sizeof(EVERYDatSType) != EVERYDatSLen) { printf(\"sizeof %u\\n\", "
      "(unsigned)sizeof(EVERYDatSType)); bad = 1; }\n";
  // Adds one offsetof check for each field. A wrong offset prints the field's name and sets bad,
  // so that one run shows all the wrong fields.
  for (const FieldDef& f : fields) {
    std::string id;
    // Upper case by hand for plain letters: 'a' is 97 and becomes 65, 'A'. Digits, blanks and
    // underscores pass through.
    for (char c : f.name) id += c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c;
    // The blank becomes an underscore, and another goes in front because an identifier can't begin
    // with a digit.
    if (id == "9 ODD") id = "_9_ODD";
    program += "  if (offsetof(EVERYDatSType, " + id + ") != " + std::to_string(f.offset) +
               ") { printf(\"" + id + "\\n\"); bad = 1; }\n";
  }
  // The exit status of the program carries the result back to the test.
  program += "  return bad;\n}\n";
  // Written beside EVERY.H, where the quoted include finds it.
  writeFile("check.c", Bytes(program.begin(), program.end()));
  const std::string compile = std::string(TORMELD_C_COMPILER) +
                              " -std=c99 -Wall -Werror -o check check.c >compile.out 2>&1";
  // With -Werror a mere warning about the header fails the test too. The compiler's messages and
  // the header are shown then.
  ASSERT_EQ(std::system(compile.c_str()), 0) << contents("compile.out") << header;
  // Zero means that the program ran and found nothing wrong; otherwise check.out lists the size or
  // the fields that differ.
  EXPECT_EQ(std::system("./check >check.out 2>&1"), 0) << contents("check.out");
}

TEST_F(DeclarationsTest, FileNames) {
  createFileBlock("fb", 30);
  // One field at 4 to 7 in a record of 30 bytes. The length in the header must come from the
  // fileblock, since the fields alone would give 8.
  ListHeader* list = isamList("fb", {{"A", LongIntCType, 4, 4}});
  // The fileblock is "fb", but file name and prefix follow the name that is passed in.
  ASSERT_EQ(KWEWRITECTYPEDEF(dpd_, list, "PARTS", 0), 0);
  EXPECT_NE(contents("PARTS.H").find("#define PARTSDatSLen 30U"), std::string::npos);
  mkdir("lower", 0700);
  ASSERT_EQ(KWEWRITECTYPEDEF(dpd_, list, "lower/a-long-file.dat", 0), 0);
  // Only the last component goes to upper case; the prefix is an identifier
  // of at most 8 characters of the base name.
  const std::string text = contents("lower/A-LONG-FILE.H");
  // A-LONG-FILE is cut to its first 8 characters, A-LONG-F, and each hyphen becomes an underscore.
  // The file name itself is not shortened.
  EXPECT_NE(text.find("#define A_LONG_FDatSLen 30U"), std::string::npos) << text;
  EXPECT_NE(text.find("of file lower/A-LONG-FILE.DAT\r\n"), std::string::npos) << text;
  ASSERT_EQ(KWEWRITEPASCALTYPEDEF(dpd_, list, "lower/p.x", 0), 0);
  // The extension .x is dropped for the empty default, and the dot stays.
  EXPECT_TRUE(fileExists("lower/P."));
  // A file that cannot be made.
  EXPECT_EQ(KWEWRITECTYPEDEF(dpd_, list, "missing/x", 0), 4);
  // Longer than a path may be; the writer answers with the same 4 as for a directory that doesn't
  // exist.
  EXPECT_EQ(KWEWRITECTYPEDEF(dpd_, list, std::string(KW_MAX_PATH + 5, 'a').c_str(), 0), 4);
  EXPECT_TRUE(reports().empty()) << "the writers report nothing";
  dropList(&list);
}

// A writer that fails halfway must not leave a partial declaration that a later build could pick
// up.
TEST_F(DeclarationsTest, AWriteThatFailsDeletesTheFile) {
  createFileBlock("fb", 30);
  ListHeader* list = isamList("fb", {{"A", LongIntCType, 4, 4}});
  for (const bool c : {true, false}) {
    SCOPED_TRACE(c ? "C" : "Pascal");
    // Made anew in each round, so the fault of the C round doesn't reach the Pascal round.
    ScopedFaults faults;
    // Matches both OUT.H and "OUT.", and keeps the fault away from the files of the fileblock.
    faults->setPathFilter("OUT.");
    faults->arm(platform::FaultPlatform::Fault::kFailWrite, 1);
    EXPECT_EQ(
        c ? KWEWRITECTYPEDEF(dpd_, list, "out", 0) : KWEWRITEPASCALTYPEDEF(dpd_, list, "out", 0),
        4);
    // Proves that the 4 came from the refused write and not from an earlier failure.
    EXPECT_TRUE(faults->injected());
    EXPECT_FALSE(fileExists(c ? "OUT.H" : "OUT."));
  }
  EXPECT_EQ(got(pd_->errorCode), 0) << "the writers leave the error state alone";
  dropList(&list);
}

// A C struct places its members in the order of declaration, so A at 4 can't follow B at 8. The C
// writer has to refuse instead of declaring a wrong layout.
TEST_F(DeclarationsTest, FieldsOutOfOrderCannotBeDeclaredInC) {
  createFileBlock("fb", 30);
  ListHeader* list = isamList("fb", {{"B", LongIntCType, 4, 8}, {"A", LongIntCType, 4, 4}});
  EXPECT_EQ(KWEWRITECTYPEDEF(dpd_, list, "out", 0), 4);
  EXPECT_FALSE(fileExists("OUT.H"));
  EXPECT_EQ(KWEWRITEPASCALTYPEDEF(dpd_, list, "out", 0), 0) << "Pascal declares them in order";
  dropList(&list);
}

}  // namespace
}  // namespace tormeld::test
