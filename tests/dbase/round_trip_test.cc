// Round trips: a fileblock with a field of every CType exported to .DBF and
// .DBT and imported back, value by value; and the .DBF written from the
// imported fileblock, which is byte for byte the first one.
#include <cfloat>
#include <cmath>
#include <string>
#include <vector>

#include "dbase/dbase_support.h"

namespace tormeld::test {
namespace {

// Builds records from Values structs, adds them to a fileblock, exports that to dBASE files,
// imports them into another fileblock and compares the fields that come back. recordOf encodes a
// struct at the offsets of kLayout, samples supplies the structs, and number and text decode an
// imported field by the CType the import gave it. One test starts from a fileblock, the other from
// a hand-built .DBF. Both turn the import's field list into a FieldDef layout before dropping the
// list, then export with that layout so that two files can be compared. writeAll is the callback
// passed to each import and export, and it answers 0 each time.
int16_t writeAll(ListHeader*, uint16_t, void*, void*, int32_t) {
  return 0;
}

// Every CType, the string types at their widest.
const std::vector<FieldDef> kLayout = {
    {"_DelMark", ReservedCType, 4, 0},
    {"BOOL", BooleanCType, 1, 4},
    {"CH", CharCType, 1, 5},
    {"BYTE", ByteCType, 1, 6},
    {"SHORT", ShortIntCType, 1, 7},
    {"INT", IntegerCType, 2, 8},
    {"WORD", WordCType, 2, 10},
    {"LONG", LongIntCType, 4, 12},
    {"COMP", CompCType, 8, 16},
    {"REAL", RealCType, 6, 24},
    {"SINGLE", SingleCType, 4, 30},
    {"DOUBLE", DoubleCType, 8, 34},
    {"EXT", ExtendedCType, 10, 42},
    {"STR", StringCType, 21, 52},
    {"WIDEST", StringCType, 255, 73},
    {"AZ", AZStringCType, 31, 328},
    {"DAY", DateCType, 4, 359},
    {"TIME", TimeCType, 4, 363},
    {"DWORD", DoubleWordCType, 4, 367},
    {"MEMO", AZStringCType, 1000, 371},
};
// The last field starts at 371 and takes 1000 bytes, so a record has 371 + 1000 = 1371 bytes.
// Resizing a field in kLayout shifts the offsets behind it, this sum and the literal offsets in
// recordOf.
constexpr int32_t kSize = 1371;

// The expected content of one record in plain C++ types; the defaults describe the empty record.
// Strings must leave room inside their kLayout size: STR and WIDEST spend one byte on the length
// (21 bytes hold 20 characters), AZ and MEMO one on the closing zero (1000 bytes hold 999).
struct Values {
  bool deleted = false;
  uint8_t boolean = 0;
  char ch = ' ';
  uint8_t byte = 0;
  int8_t shortInt = 0;
  int16_t integer = 0;
  uint16_t word = 0;
  int32_t longInt = 0;
  int64_t comp = 0;
  std::string real = "0";  // decimal text, 4 decimals at most
  float single = 0;
  double dbl = 0;
  std::string ext = "0";
  std::string str, widest, az;
  int32_t day = 0, time = 0;
  uint32_t dword = 0;
  std::string memo;
};

// Each member goes to the literal offset its field has in kLayout, so the two must change
// together. Real and Extended are made from decimal text by the library's own conversions; a
// refused text marks the test as failed, but the record is still returned.
Bytes recordOf(const Values& v) {
  RecordBuilder r(kSize);
  r.put<int32_t>(0, v.deleted ? -1 : 0).put<uint8_t>(4, v.boolean).put<char>(5, v.ch);
  r.put<uint8_t>(6, v.byte).put<int8_t>(7, v.shortInt).put<int16_t>(8, v.integer);
  r.put<uint16_t>(10, v.word).put<int32_t>(12, v.longInt).put<int64_t>(16, v.comp);
  KWReal real;
  EXPECT_EQ(KWCARR2REAL(&real, v.real.c_str(), static_cast<uint16_t>(v.real.size())), 0);
  r.raw(24, real.bytes, 6).put<float>(30, v.single).put<double>(34, v.dbl);
  KWExtended ext;
  EXPECT_EQ(KWCARR2LONGDOUBLE(&ext, v.ext.c_str(), static_cast<uint16_t>(v.ext.size())), 0);
  r.raw(42, ext.bytes, 10).lbstr(52, v.str).lbstr(73, v.widest).text(328, v.az);
  r.put<int32_t>(359, v.day).put<int32_t>(363, v.time).put<uint32_t>(367, v.dword);
  r.text(371, v.memo);
  return r.bytes();
}

// The second record sits at the limits: its strings fill 20, 254, 30 and 999 characters, day
// 876581 is 31 December 3999 and time 86399 is 23:59:59. In the third, day 146097 is one 400-year
// calendar cycle after 1 January 1600, hence 1 January 2000. The last repeats the third as a
// deleted record, with a memo longer than one 512-byte block.
std::vector<Values> samples() {
  std::vector<Values> out;
  out.push_back({});  // every field empty
  Values full;
  full.boolean = 1, full.ch = 'Z', full.byte = 255, full.shortInt = -128;
  full.integer = -32768, full.word = 65535, full.longInt = INT32_MIN;
  full.comp = 999999999999999999, full.real = "-12345.5", full.single = 0.5f;
  full.dbl = -98765.4321, full.ext = "123456789.1234";
  full.str = std::string(20, 's'), full.widest = std::string(254, 'w');
  full.az = std::string(30, 'a'), full.day = 876581, full.time = 86399;
  full.dword = 4294967295u, full.memo = std::string(999, 'M');
  out.push_back(full);
  Values some;
  some.boolean = 0, some.ch = 'q', some.byte = 7, some.shortInt = 99, some.integer = 12345;
  some.word = 1, some.longInt = 2147483647, some.comp = -42, some.real = "3.25";
  some.single = -1024.25f, some.dbl = 1e8, some.ext = "-0.0001", some.str = "short";
  some.widest = "x", some.az = "Zero-terminated", some.day = 146097, some.time = 3661;
  some.dword = 17, some.memo = "A memo text of a few words.";
  out.push_back(some);
  Values gone = some;
  gone.deleted = true;
  gone.memo = std::string(600, 'd');
  out.push_back(gone);
  return out;
}

// Strings can come back filled up with blanks, so these are cut before comparing. A sample string
// that itself ended in a blank would no longer compare equal.
std::string trimmed(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

class RoundTripTest : public DbaseTest {
 protected:
  // The imported record's field `name` as a number (any numeric CType).
  static long double number(ListHeader* list, const Bytes& r, const char* name) {
    // Type and offset come from the list built for the import, not from kLayout, because a field
    // may return with another CType than it left with.
    const IsamFieldInfo* f = node(list, name)->isamField;
    const uint8_t* p = r.data() + f->offset;
    switch (f->ctype) {
      case ShortIntCType:
        return static_cast<int8_t>(*p);
      case IntegerCType:
        return valueAt<int16_t>(r, f->offset);
      case LongIntCType:
        return valueAt<int32_t>(r, f->offset);
      case SingleCType:
        return valueAt<float>(r, f->offset);
      case DoubleCType:
        return valueAt<double>(r, f->offset);
      case RealCType:
      case ExtendedCType: {
        // The conversions below write 40 characters without a terminator. The array is zeroed and
        // longer than that, so strtold finds an end, and it skips the blanks in front of the
        // right-aligned number.
        char text[64] = {};
        KWExtended e;
        if (f->ctype == RealCType) {
          KWReal real;
          std::memcpy(real.bytes, p, 6);
          EXPECT_EQ(KWREAL2CARR(text, real, 40, 6), 0);
        } else {
          std::memcpy(e.bytes, p, 10);
          EXPECT_EQ(KWLONGDOUBLE2CARR(text, e, 40, 6), 0);
        }
        return std::strtold(text, nullptr);
      }
      default:
        // The 0 returned below would match the first sample, whose numbers are all 0, so the
        // failure has to be recorded here. Byte, Word, Comp and DoubleWord land here too: the
        // import is expected to replace them with one of the types above.
        ADD_FAILURE() << name << " has CType " << f->ctype;
        return 0;
    }
  }
  static std::string text(ListHeader* list, const Bytes& r, const char* name) {
    const IsamFieldInfo* f = node(list, name)->isamField;
    // A StringCType field keeps its length in the first byte and its characters from the second
    // on. CharCType is a single byte, and whatever is left is read as zero-terminated text.
    if (f->ctype == StringCType) return textAt(r, f->offset + 1, r[f->offset]);
    if (f->ctype == CharCType) return textAt(r, f->offset, 1);
    return azAt(r, f->offset);
  }
};

TEST_F(RoundTripTest, EveryCTypeOutAndBackInDbaseIIIAndIV) {
  const std::vector<Values> values = samples();
  createFileBlock("fb", kSize);
  FileBlock* fb = openFileBlock("fb");
  for (const Values& v : values) {
    // A deleted record is added as a record whose mark is not 0.
    addRecord(fb, recordOf(v));
  }
  ASSERT_EQ(KWCLOSEFILEBLOCK(pd_, &fb), 0);
  for (const uint16_t version : {KW_DBASE_III, KW_DBASE_IV}) {
    SCOPED_TRACE(version);
    // Emptied for each version, so that a message found by the checks below belongs to this pass.
    reports().clear();
    ListHeader* out = isamList("fb", kLayout, version);
    ASSERT_NE(out, nullptr);
    char name[KW_PATH_BUFFER] = "first";
    ASSERT_EQ(KWEDBASEEXPORT(dpd_, out, name, 0, nullptr, nullptr, writeAll, nullptr), 0);
    // If the export left FB.DMP behind, its content becomes the failure message of the next check.
    const Bytes dump = fileExists("FB.DMP") ? readFile("FB.DMP") : Bytes{};
    ASSERT_TRUE(reports().empty()) << std::string(dump.begin(), dump.end());
    dropList(&out);

    ListHeader* in = dbaseList("first", 1000, false, false, false);
    ASSERT_NE(in, nullptr);
    ASSERT_EQ(KWEDBASEIMPORT(dpd_, in, "back", nullptr, nullptr, nullptr, writeAll, nullptr), 0);
    ASSERT_TRUE(reports().empty()) << reports()[0];
    const auto records = recordsOf("back");
    ASSERT_EQ(records.size(), values.size());
    for (size_t i = 0; i < values.size(); ++i) {
      SCOPED_TRACE(i);
      const Values& v = values[i];
      const Bytes& r = records[i];
      EXPECT_EQ(valueAt<int32_t>(r, 0), v.deleted ? -1 : 0);
      EXPECT_EQ(got(r[node(in, "BOOL")->isamField->offset]), v.boolean);
      EXPECT_EQ(text(in, r, "CH"), std::string(1, v.ch));
      // The sample values force wider types on the way back: 255 does not fit a signed byte, 65535
      // does not fit int16_t, and 4294967295 does not fit int32_t.
      EXPECT_EQ(number(in, r, "BYTE"), v.byte);
      EXPECT_EQ(number(in, r, "SHORT"), v.shortInt);
      EXPECT_EQ(number(in, r, "INT"), v.integer);
      EXPECT_EQ(number(in, r, "WORD"), v.word);
      EXPECT_EQ(number(in, r, "LONG"), v.longInt);
      // An exact match for 999999999999999999 needs the 64-bit mantissa of Extended; a double has
      // 53 bits and would round it to 1000000000000000000.
      EXPECT_EQ(number(in, r, "COMP"), v.comp);
      // Exact equality works here because the samples -12345.5 and 3.25 are sums of powers of two;
      // the same goes for 0.5 and -1024.25 in SINGLE. A sample such as 0.1 would need a tolerance.
      EXPECT_EQ(number(in, r, "REAL"), std::strtold(v.real.c_str(), nullptr));
      EXPECT_EQ(number(in, r, "SINGLE"), v.single);
      // -98765.4321 has no exact binary form, and the two sides reach it by different conversions,
      // hence the tolerance.
      EXPECT_NEAR(static_cast<double>(number(in, r, "DOUBLE")), v.dbl, 1e-4);
      EXPECT_NEAR(static_cast<double>(number(in, r, "EXT")), std::strtod(v.ext.c_str(), nullptr),
                  1e-4);
      EXPECT_EQ(trimmed(text(in, r, "STR")), v.str);
      EXPECT_EQ(trimmed(text(in, r, "WIDEST")), v.widest);
      EXPECT_EQ(trimmed(text(in, r, "AZ")), v.az);
      EXPECT_EQ(got(valueAt<int32_t>(r, node(in, "DAY")->isamField->offset)), v.day);
      // KWTIME2CARR writes eight characters, so the ninth stays 0 and ends the text. TIME is
      // compared as text such as 01:01:01 for 3661, since that is how it comes back.
      char clock[9] = {};
      ASSERT_EQ(KWTIME2CARR(clock, v.time), 0);
      EXPECT_EQ(text(in, r, "TIME"), clock);
      EXPECT_EQ(number(in, r, "DWORD"), v.dword);
      // Not trimmed, unlike the strings above: a memo must return with its exact length.
      EXPECT_EQ(text(in, r, "MEMO"), v.memo);
    }
    expectConsistent("back");

    // The imported fileblock written out again with the layout the import
    // derived: the same .DBF and .DBT, byte for byte but for the date.
    std::vector<FieldDef> derived;
    // The field list is turned into FieldDefs in its own order. The deletion mark, the
    // ReservedCType field, gets -1 for length and decimals; the others keep the values the import
    // derived, which the second export needs to produce the same column widths.
    for (FieldNode* n = in->firstField; n != nullptr; n = n->next) {
      const IsamFieldInfo* f = n->isamField;
      derived.push_back({n->name, f->ctype, f->size, f->offset,
                         f->ctype == ReservedCType ? int16_t{-1} : f->length,
                         f->ctype == ReservedCType ? int16_t{-1} : f->decimals});
    }
    dropList(&in);
    ListHeader* again = isamList("back", derived, version);
    ASSERT_NE(again, nullptr);
    char second[KW_PATH_BUFFER] = "second";
    ASSERT_EQ(KWEDBASEEXPORT(dpd_, again, second, 0, nullptr, nullptr, writeAll, nullptr), 0);
    dropList(&again);
    Bytes a = readFile("first.DBF"), b = readFile("second.DBF");
    ASSERT_EQ(a.size(), b.size());
    // Header bytes 1 to 3 hold the date of the last update, which would differ if midnight passed
    // between the two exports.
    for (int i = 1; i <= 3; ++i) a[i] = b[i] = 0;
    if (version == KW_DBASE_IV) {
      // Under dBASE IV every real type is written as 'F': the numbers that
      // came back as reals ('N' 11 and 'N' 19 as Double and Extended) keep
      // their text but not their letter.
      for (size_t at = 32; a[at] != 0x0D; at += 32) {
        if (a[at + 11] == 'N' && b[at + 11] == 'F') b[at + 11] = 'N';
      }
    }
    // Compared byte by byte rather than as a whole, so that the failure names the first position
    // that differs.
    for (size_t i = 0; i < a.size(); ++i) ASSERT_EQ(a[i], b[i]) << "the .DBF files differ at " << i;
    Bytes ma = readFile("first.DBT"), mb = readFile("second.DBT");
    if (version == KW_DBASE_IV) {
      // The base name of the .DBF is part of the header.
      for (int i = 8; i < 16; ++i) ma[i] = mb[i] = 0;
    }
    EXPECT_TRUE(ma == mb) << "the .DBT files differ";
  }
}

TEST_F(RoundTripTest, ADbfReadAndWrittenAgainIsTheSameFile) {
  const std::vector<DbfField> fields = {
      {"NAME", 'C', 30}, {"AMOUNT", 'N', 12, 2}, {"COUNT", 'N', 5}, {"RATE", 'F', 8, 3},
      {"SINCE", 'D', 8}, {"ACTIVE", 'L', 1},     {"CODE", 'C', 1},  {"NOTE", 'M', 10}};
  // With its end mark the second text takes 1501 bytes, so it runs over three blocks of 512, while
  // the first fits in one.
  std::vector<std::string> texts = {"first note", std::string(1500, 'n')};
  std::vector<int> blocks;
  writeFile("orig.DBT", dbt3Bytes(texts, &blocks));
  // Builds one record of 1 + 30 + 12 + 5 + 8 + 8 + 1 + 1 + 10 = 76 characters. The arguments
  // since, active and code go in unpadded, so callers must pass exactly 8, 1 and 1 characters or
  // the later columns shift. Memo number 0 becomes ten blanks, meaning no memo.
  auto line = [&](const std::string& flag, const std::string& name, const std::string& amount,
                  const std::string& count, const std::string& rate, const std::string& since,
                  const std::string& active, const std::string& code, int memo) {
    return flag + leftAligned(name, 30) + rightAligned(amount, 12) + rightAligned(count, 5) +
           rightAligned(rate, 8) + since + active + code +
           (memo == 0 ? std::string(10, ' ') : rightAligned(std::to_string(memo), 10));
  };
  // The third record fills its numeric columns to the last character. The second is deleted, has
  // no memo and carries 16000101, which is day number 0 and must still come out as a date, not as
  // blanks.
  writeFile("orig.DBF",
            dbfBytes(0x83, fields,
                     {line(" ", "Anna", "1234.50", "7", "0.125", "19991231", "T", "a", blocks[0]),
                      line("*", "Bert", "-0.01", "-9999", "-12.500", "16000101", "F", "b", 0),
                      line(" ", std::string(30, 'C'), "999999999.99", "99999", "9999.999",
                           "20000229", "F", "c", blocks[1])}));
  ListHeader* in = dbaseList("orig", 2000, true);
  ASSERT_NE(in, nullptr);
  ASSERT_EQ(KWEDBASEIMPORT(dpd_, in, "fb", nullptr, nullptr, nullptr, writeAll, nullptr), 0);
  std::vector<FieldDef> derived;
  for (FieldNode* n = in->firstField; n != nullptr; n = n->next) {
    const IsamFieldInfo* f = n->isamField;
    const bool mark = f->ctype == ReservedCType;
    derived.push_back({n->name, f->ctype, f->size, f->offset, mark ? int16_t{-1} : f->length,
                       mark ? int16_t{-1} : f->decimals});
  }
  dropList(&in);
  ListHeader* out = isamList("fb", derived, KW_DBASE_III);
  ASSERT_NE(out, nullptr);
  char name[KW_PATH_BUFFER] = "copy";
  ASSERT_EQ(KWEDBASEEXPORT(dpd_, out, name, 0, nullptr, nullptr, writeAll, nullptr), 0);
  dropList(&out);
  EXPECT_TRUE(reports().empty());
  // The memo fields move behind the others on import, so the copy's field
  // order differs; compare the records field by field through the copy's
  // descriptors.
  const Bytes a = readFile("orig.DBF"), b = readFile("copy.DBF");
  // In the .DBF header, bytes 4 to 7 count the records, including the deleted one, and bytes 10
  // and 11 give the record length. Moving the memo field must leave that length unchanged.
  ASSERT_EQ(le32(b, 4), 3);
  ASSERT_EQ(le16(b, 10), le16(a, 10));
  // Maps each field name to its offset in the record and its width. Offsets start at 1 because
  // byte 0 is the deletion flag: NAME is at 1 with width 30, so AMOUNT is at 31 and COUNT at 43.
  auto fieldsOf = [](const Bytes& dbf) {
    std::vector<std::pair<std::string, std::pair<int, int>>> out;
    int offset = 1;
    for (int at = 32; dbf[at] != 0x0D; at += 32) {
      out.push_back({std::string(reinterpret_cast<const char*>(&dbf[at])), {offset, dbf[at + 16]}});
      offset += dbf[at + 16];
    }
    return out;
  };
  const auto fa = fieldsOf(a), fb = fieldsOf(b);
  ASSERT_EQ(fa.size(), fb.size());
  for (int r = 0; r < 3; ++r) {
    // Bytes 8 and 9 hold the header length, which is where record 0 starts. Each file's own header
    // is used for its own records.
    const size_t ra = le16(a, 8) + r * le16(a, 10), rb = le16(b, 8) + r * le16(b, 10);
    EXPECT_EQ(a[ra], b[rb]) << "deletion flag of record " << r;
    for (const auto& [fieldName, where] : fa) {
      const auto other =
          std::find_if(fb.begin(), fb.end(), [&](const auto& f) { return f.first == fieldName; });
      ASSERT_NE(other, fb.end()) << fieldName;
      ASSERT_EQ(got(other->second.second), where.second) << fieldName;
      if (fieldName == "NOTE") continue;  // block numbers of another file
      EXPECT_EQ(textAt(a, ra + where.first, where.second),
                got(textAt(b, rb + other->second.first, where.second)))
          << fieldName << " of record " << r;
    }
  }
  // The memo texts arrive in the new .DBT.
  const Bytes dbt = readFile("copy.DBT");
  // Block 0 is the header. The first note fills part of block 1 at 512, so the second text starts
  // with block 2 at 1024 and its end mark follows 1500 characters later.
  EXPECT_EQ(textAt(dbt, 512, 10), "first note");
  EXPECT_EQ(textAt(dbt, 1024, 1500), std::string(1500, 'n'));
  EXPECT_EQ(dbt[1024 + 1500], 0x1A);
}

}  // namespace
}  // namespace tormeld::test
