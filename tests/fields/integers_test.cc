// Integer fields: reading with trimming, character checks and cutting to the
// destination width; writing right-aligned into exactly the width.
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <random>
#include <string>

#include "field_model.h"
#include "tormeld.h"

namespace fields_test {
namespace {

// The results of reading one text into each of the six integer types.
struct Read {
  int16_t status;
  int8_t schar;
  uint8_t uchar;
  int16_t sint;
  uint16_t uint;
  int32_t slong;
  uint32_t ulong;
};

// Used as a byte pattern: uchar then reads 0x5A and ulong 0x5A5A5A5A until a conversion stores
// something.
constexpr int kUntouched = 0x5A;

// Reads the field into every integer type; destinations start as 0x5A bytes
// and the status must be the same for all of them.
Read readAll(const Field& field) {
  Read r;
  // Filled before the calls, so that a failed conversion which still wrote to its destination
  // shows up in the caller's checks.
  std::memset(&r, kUntouched, sizeof r);
  const int16_t s1 = KWCARR2SIGNEDCHAR(&r.schar, field.data(), field.width());
  const int16_t s2 = KWCARR2UNSIGNEDCHAR(&r.uchar, field.data(), field.width());
  const int16_t s3 = KWCARR2INT(&r.sint, field.data(), field.width());
  const int16_t s4 = KWCARR2UNSIGNEDINT(&r.uint, field.data(), field.width());
  const int16_t s5 = KWCARR2LONGINT(&r.slong, field.data(), field.width());
  const int16_t s6 = KWCARR2UNSIGNEDLONGINT(&r.ulong, field.data(), field.width());
  // Acceptance depends on the text alone, not on the destination type, which is why a single
  // status is enough for the result.
  EXPECT_TRUE(s1 == s2 && s2 == s3 && s3 == s4 && s4 == s5 && s5 == s6) << field.text();
  r.status = s1;
  return r;
}

// Each narrower result must equal the low bits of the same 32-bit number. For 70000 = 0x11170 that
// means 0x1170 = 4464 as int16_t and 0x70 = 112 as uint8_t.
void expectBits(const Read& r, uint32_t bits, const std::string& text) {
  EXPECT_EQ(r.status, 0) << text;
  EXPECT_EQ(r.schar, static_cast<int8_t>(bits)) << text;
  EXPECT_EQ(r.uchar, static_cast<uint8_t>(bits)) << text;
  EXPECT_EQ(r.sint, static_cast<int16_t>(bits)) << text;
  EXPECT_EQ(r.uint, static_cast<uint16_t>(bits)) << text;
  EXPECT_EQ(r.slong, static_cast<int32_t>(bits)) << text;
  EXPECT_EQ(r.ulong, bits) << text;
}

struct ReadCase {
  std::string text;
  bool ok;
  uint32_t bits;  // the unsigned 32-bit number read, when ok
};

// Digits are read as a magnitude that stops at 0xFFFFFFFF, and the minus sign applies only if the
// magnitude fits in 32 bits: -4294967295 wraps to 1, while -4294967296 stays 0xFFFFFFFF. Bytes
// such as 0xC8 are dropped at either end but make the text invalid between digits.
TEST(IntegerFields, ReadCases) {
  const ReadCase cases[] = {
      {"      ", true, 0},
      {std::string(5, '\0'), true, 0},
      {"", true, 0},
      {"  42  ", true, 42},
      {"42\xC8", true, 42},
      {"\xC8\x01\t42\r\n ", true, 42},
      {std::string("12\0"
                   "34",
                   5),
       true, 12},  // the text ends at the zero byte
      {"0000000000000000000000000000012", true, 12},
      {"-0", true, 0},
      {"300", true, 300},
      {"70000", true, 70000},
      {"-5", true, 0u - 5u},
      {"-1", true, 0xFFFFFFFF},
      {"4294967295", true, 0xFFFFFFFF},
      {"4294967296", true, 0xFFFFFFFF},
      {"99999999999999999999", true, 0xFFFFFFFF},
      {"-4294967295", true, 1},
      {"-4294967296", true, 0xFFFFFFFF},
      {"2147483648", true, 0x80000000},
      {"+5", false, 0},
      {"1e5", false, 0},
      {"4 2", false, 0},
      {"-", false, 0},
      {"  -  ", false, 0},
      {"--5", false, 0},
      {"5-", false, 0},
      {"1.5", false, 0},
      {"0x10", false, 0},
      {"4\xC8"
       "2",
       false, 0},
  };
  for (const ReadCase& c : cases) {
    const Read r = readAll(Field(c.text));
    if (c.ok) {
      expectBits(r, c.bits, c.text);
    } else {
      EXPECT_EQ(r.status, -1) << c.text;
      EXPECT_EQ(r.uchar, kUntouched) << c.text << ": destination changed";
      EXPECT_EQ(r.ulong, 0x5A5A5A5Au) << c.text << ": destination changed";
    }
  }
}

TEST(IntegerFields, CutToTheDestinationWidth) {
  // 300 = 0x12C, 70000 = 0x11170, -5 = 0xFFFFFFFB.
  EXPECT_EQ(readAll(Field("300")).schar, 44);
  // 70000 - 65536 = 4464; a value too wide for the type is cut, not refused.
  EXPECT_EQ(readAll(Field("70000")).sint, 4464);
  EXPECT_EQ(readAll(Field("-5")).uint, 65531);
  EXPECT_EQ(readAll(Field("-1")).ulong, 4294967295u);
}

// Random digit strings with random trimmable padding, against a model that
// reads the digits with 128-bit arithmetic.
TEST(IntegerFields, RandomTextAgainstModel) {
  auto random = seededRandom(0x5EED0101, "IntegerFields");
  // At most 25 digits keeps the magnitude far below the limit of 128 bits, so the model itself
  // cannot overflow, while numbers from 10 digits up can exceed 32 bits.
  std::uniform_int_distribution<int> digits(1, 25), digit(0, 9), pad(0, 4), coin(0, 1),
      trim(0, static_cast<int>(kTrimmable.size()) - 1);
  for (int i = 0; i < 20000; ++i) {
    const bool negative = coin(random);
    std::string number;
    const int count = digits(random);
    unsigned __int128 magnitude = 0;
    for (int d = 0; d < count; ++d) {
      const int v = digit(random);
      number.push_back(static_cast<char>('0' + v));
      magnitude = magnitude * 10 + static_cast<unsigned>(v);
    }
    uint32_t expected;
    // The sign is ignored once the magnitude exceeds 32 bits, just as in the fixed cases, so the
    // negation belongs in the other branch only.
    if (magnitude > 0xFFFFFFFFu) {
      expected = 0xFFFFFFFF;
    } else {
      expected = static_cast<uint32_t>(magnitude);
      if (negative) expected = 0u - expected;
    }
    std::string text;
    for (int p = pad(random); p > 0; --p) text.push_back(kTrimmable[trim(random)]);
    text += (negative ? "-" : "") + number;
    for (int p = pad(random); p > 0; --p) text.push_back(kTrimmable[trim(random)]);
    // Half of the texts go on after a zero byte. The letters there would make the number invalid
    // if reading did not stop at that byte.
    if (coin(random)) text += std::string(1, '\0') + "junk";
    const Read r = readAll(Field(text));
    expectBits(r, expected, number);
    // The checks in expectBits do not end the test, so without this one fault could be reported
    // thousands of times.
    if (testing::Test::HasFailure()) break;
  }
}

// Writing: the decimal text right-aligned in exactly width characters, or a
// failure that leaves the destination alone when it needs more room.
template <typename T, int16_t (*Write)(char*, T, uint16_t)>
void checkWriting(const char* what, uint64_t seed) {
  auto random = seededRandom(seed, what);
  using L = std::numeric_limits<T>;
  // Drawn as int64_t because the standard does not allow distributions over 8-bit types, and
  // because it covers the ranges of both int32_t and uint32_t.
  std::uniform_int_distribution<int64_t> any(L::min(), L::max());
  std::uniform_int_distribution<int> widthOffset(-2, 4);
  for (int i = 0; i < 5000; ++i) {
    // The first three rounds are the smallest value, the largest and 0, which random draws would
    // rarely hit for the wide types.
    const T value = i < 3 ? (i == 0   ? L::min()
                             : i == 1 ? L::max()
                                      : T(0))
                          : static_cast<T>(any(random));
    const std::string decimal = std::to_string(value);
    // The width runs from two characters too few to four too many: for -128 that is 2 to 8.
    const int width = static_cast<int>(decimal.size()) + widthOffset(random);
    // Happens for one-digit numbers, where 1 - 2 gives -1. A width of 0 is still tested and must
    // fail.
    if (width < 0) continue;
    Field dest(static_cast<std::size_t>(width), '#');
    const int16_t status = Write(dest.data(), value, static_cast<uint16_t>(width));
    if (static_cast<std::size_t>(width) < decimal.size()) {
      ASSERT_EQ(status, -1) << decimal << " width " << width;
      ASSERT_EQ(dest.text(), std::string(width, '#'));
    } else {
      ASSERT_EQ(status, 0) << decimal << " width " << width;
      ASSERT_EQ(dest.text(), rightAligned(decimal, width));
    }
  }
}

TEST(IntegerFields, WriteRandomValues) {
  // Each call pairs a type with its own conversion as template arguments, and has its own seed so
  // that a failing sequence can be repeated by itself.
  checkWriting<int8_t, KWSIGNEDCHAR2CARR>("signed char", 0x5EED0102);
  checkWriting<uint8_t, KWUNSIGNEDCHAR2CARR>("unsigned char", 0x5EED0103);
  checkWriting<int16_t, KWINT2CARR>("int", 0x5EED0104);
  checkWriting<uint16_t, KWUNSIGNEDINT2CARR>("unsigned int", 0x5EED0105);
  checkWriting<int32_t, KWLONGINT2CARR>("long", 0x5EED0106);
  checkWriting<uint32_t, KWUNSIGNEDLONGINT2CARR>("unsigned long", 0x5EED0107);
}

// The value is cast to int16_t before the call, so cases have to stay within that range.
struct WriteCase {
  int32_t value;
  uint16_t width;
  int16_t status;
  const char* text;
};

TEST(IntegerFields, WriteCases) {
  const WriteCase cases[] = {
      {12345, 5, 0, "12345"}, {12345, 7, 0, "  12345"}, {12345, 4, -1, "####"}, {-5, 3, 0, " -5"},
      {-5, 1, -1, "#"},       {0, 0, -1, ""},           {0, 1, 0, "0"},
  };
  for (const WriteCase& c : cases) {
    // The field starts as # characters, so the expected text of a failing case is simply that many
    // #, and empty for width 0.
    Field dest(c.width, '#');
    EXPECT_EQ(KWINT2CARR(dest.data(), static_cast<int16_t>(c.value), c.width), c.status);
    EXPECT_EQ(dest.text(), c.text);
  }
  // Signed char widens with its sign, unsigned char without.
  Field dest(4, '#');
  EXPECT_EQ(KWSIGNEDCHAR2CARR(dest.data(), -128, 4), 0);
  EXPECT_EQ(dest.text(), "-128");
  EXPECT_EQ(KWUNSIGNEDCHAR2CARR(dest.data(), 200, 4), 0);
  EXPECT_EQ(dest.text(), " 200");
  // Ten digits do not fit in four characters, so the 200 written by the call before must still be
  // there.
  EXPECT_EQ(KWUNSIGNEDLONGINT2CARR(dest.data(), 4294967295u, 4), -1);
  EXPECT_EQ(dest.text(), " 200");
}

TEST(IntegerFields, RoundTrip) {
  auto random = seededRandom(0x5EED0108, "IntegerRoundTrip");
  std::uniform_int_distribution<int32_t> any(INT32_MIN, INT32_MAX);
  for (int i = 0; i < 5000; ++i) {
    const int32_t v = any(random);
    // The longest value, -2147483648, needs 11 characters, so 20 leaves leading blanks in every
    // round and the read must trim them.
    Field dest(20, '#');
    ASSERT_EQ(KWLONGINT2CARR(dest.data(), v, 20), 0);
    int32_t back = 0;
    ASSERT_EQ(KWCARR2LONGINT(&back, dest.data(), 20), 0);
    ASSERT_EQ(back, v);
  }
}

}  // namespace
}  // namespace fields_test
