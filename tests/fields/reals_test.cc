// float, double and Extended fields: reading decimal text, writing with the
// printf formats, and the decimal-point check.
#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

#include "field_model.h"
#include "tormeld.h"

namespace fields_test {
namespace {

struct DecimalCase {
  std::string text;
  bool ok;
  double value;
};

// Every decimal reader (float, double, Extended) accepts the same texts.
TEST(RealFields, ReadCases) {
  const DecimalCase cases[] = {
      {"", true, 0.0},
      {"      ", true, 0.0},
      {std::string(4, '\0'), true, 0.0},
      {" 3.25 ", true, 3.25},
      {".5", true, 0.5},
      {"5.", true, 5.0},
      {"-.5", true, -0.5},
      {"-12.75\xC8", true, -12.75},
      {"007", true, 7.0},
      {std::string("1.5\0"
                   "9",
                   5),
       true, 1.5},
      {"+5", false, 0},
      {"1e5", false, 0},
      {"1E5", false, 0},
      {"4 2", false, 0},
      {"-", false, 0},
      {".", false, 0},
      {"-.", false, 0},
      {"1.2.3", false, 0},
      {"..5", false, 0},
      {"5-", false, 0},
      {"inf", false, 0},
      {"nan", false, 0},
      {"0x1p3", false, 0},
      {"1,5", false, 0},
  };
  for (const DecimalCase& c : cases) {
    SCOPED_TRACE(c.text);
    const Field field(c.text);
    double d = 99;
    float f = 99;
    KWExtended x = extendedOf(99);
    const int16_t expected = c.ok ? 0 : -1;
    EXPECT_EQ(KWCARR2DOUBLE(&d, field.data(), field.width()), expected);
    EXPECT_EQ(KWCARR2FLOAT(&f, field.data(), field.width()), expected);
    EXPECT_EQ(KWCARR2LONGDOUBLE(&x, field.data(), field.width()), expected);
    if (c.ok) {
      EXPECT_EQ(d, c.value);
      EXPECT_EQ(f, static_cast<float>(c.value));
      EXPECT_EQ(nativeOf(x), static_cast<long double>(c.value));
    } else {
      EXPECT_EQ(d, 99);
      EXPECT_EQ(f, 99);
      EXPECT_EQ(nativeOf(x), 99);
    }
  }
}

TEST(RealFields, BlankIsPositiveZero) {
  const Field blank("    ");
  double d = -1;
  KWExtended x = extendedOf(-1);
  ASSERT_EQ(KWCARR2DOUBLE(&d, blank.data(), blank.width()), 0);
  ASSERT_EQ(KWCARR2LONGDOUBLE(&x, blank.data(), blank.width()), 0);
  EXPECT_EQ(std::bit_cast<uint64_t>(d), 0u);
  EXPECT_TRUE(sameBits(x, KWExtended{}));
}

TEST(RealFields, FloatRoundsThroughDouble) {
  // 1 + 2^-24 + 2^-60: the nearest double is 1 + 2^-24, exactly half way
  // between the floats 1 and 1 + 2^-23, which rounds to even: 1. Rounding
  // the text straight to single would give 1 + 2^-23.
  const Field field("1.000000059604644776257986737988403547205962240695953369140625");
  float f = 0;
  ASSERT_EQ(KWCARR2FLOAT(&f, field.data(), field.width()), 0);
  EXPECT_EQ(f, 1.0f);
}

TEST(RealFields, ExtendedIsTheNearestValue) {
  // 0.1 in the 80-bit format: 0x3FFB CCCCCCCCCCCCCCCD.
  const Field field("0.1");
  KWExtended x{};
  ASSERT_EQ(KWCARR2LONGDOUBLE(&x, field.data(), field.width()), 0);
  const KWExtended expected{{0xCD, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xFB, 0x3F}};
  EXPECT_TRUE(sameBits(x, expected));
  // A double cannot hold 2^64 + 1; Extended rounds it to 2^64 as well, but
  // 2^63 + 1 it holds exactly.
  const Field exact("9223372036854775809");
  ASSERT_EQ(KWCARR2LONGDOUBLE(&x, exact.data(), exact.width()), 0);
  EXPECT_EQ(nativeOf(x), 9223372036854775808.0L + 1.0L);
}

// Random decimal texts against strtod and strtold of the C library (the
// process runs in the "C" locale).
TEST(RealFields, RandomTextAgainstTheCLibrary) {
  auto random = seededRandom(0x5EED0201, "RealFieldsText");
  std::uniform_int_distribution<int> intDigits(0, 30), fracDigits(0, 40), digit(0, 9), coin(0, 1);
  for (int i = 0; i < 20000; ++i) {
    std::string text = coin(random) ? "-" : "";
    const int a = intDigits(random), b = fracDigits(random);
    for (int k = 0; k < a; ++k) text.push_back(static_cast<char>('0' + digit(random)));
    if (b > 0 || coin(random)) text.push_back('.');
    for (int k = 0; k < b; ++k) text.push_back(static_cast<char>('0' + digit(random)));
    if (text.empty()) continue;  // a blank field: covered by the cases above
    const bool valid = a + b > 0;
    const Field field("  " + text);
    double d = 0;
    float f = 0;
    KWExtended x{};
    const int16_t expected = valid ? 0 : -1;
    ASSERT_EQ(KWCARR2DOUBLE(&d, field.data(), field.width()), expected) << "'" << text << "'";
    ASSERT_EQ(KWCARR2FLOAT(&f, field.data(), field.width()), expected) << text;
    ASSERT_EQ(KWCARR2LONGDOUBLE(&x, field.data(), field.width()), expected) << text;
    if (!valid) continue;
    const double expectedDouble = std::strtod(text.c_str(), nullptr);
    ASSERT_EQ(std::bit_cast<uint64_t>(d), std::bit_cast<uint64_t>(expectedDouble)) << text;
    ASSERT_EQ(f, static_cast<float>(expectedDouble)) << text;
    ASSERT_TRUE(sameBits(x, extendedOf(std::strtold(text.c_str(), nullptr)))) << text;
  }
}

struct FormatCase {
  double value;
  uint16_t width;
  uint16_t decimals;
  int16_t status;
  std::string text;  // the field afterwards (starts as '#')
};

TEST(RealFields, WriteDoubleCases) {
  const double nan = std::nan("");
  const double inf = std::numeric_limits<double>::infinity();
  const FormatCase cases[] = {
      {3.14159, 6, 2, 0, "  3.14"}, {3.14159, 4, 2, 0, "3.14"},
      {3.14159, 3, 2, -1, "###"},   {-5.5, 5, 1, 0, " -5.5"},
      {2.5, 1, 0, 0, "2"},  // the binary value 2.5 rounds to even
      {3.5, 1, 0, 0, "4"},          {0.125, 5, 2, 0, " 0.12"},
      {-0.0, 5, 2, 0, "-0.00"},     {1e20, 21, 0, 0, "100000000000000000000"},
      {1.0, 3, 3, -1, "###"},  // decimals not below the width
      {1.0, 0, 0, -1, ""},          {nan, 3, 0, 0, "nan"},
      {nan, 5, 1, -1, "#####"},  // no decimal point
      {inf, 5, 0, 0, "  inf"},      {-inf, 6, 2, -1, "######"},
  };
  for (const FormatCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.value) + " width " + std::to_string(c.width));
    Field dest(c.width, '#');
    EXPECT_EQ(KWDOUBLE2CARR(dest.data(), c.value, c.width, c.decimals), c.status);
    EXPECT_EQ(dest.text(), c.text);
    Field extendedDest(c.width, '#');
    EXPECT_EQ(KWLONGDOUBLE2CARR(extendedDest.data(), extendedOf(c.value), c.width, c.decimals),
              c.status);
    EXPECT_EQ(extendedDest.text(), c.text);
  }
}

TEST(RealFields, WriteFloatWidensToDouble) {
  // 0.1f is 0.100000001490116119384765625 exactly.
  Field dest(12, '#');
  ASSERT_EQ(KWFLOAT2CARR(dest.data(), 0.1f, 12, 10), 0);
  EXPECT_EQ(dest.text(), "0.1000000015");
  ASSERT_EQ(KWFLOAT2CARR(dest.data(), 16777217.0f, 12, 1), 0);  // rounds to 16777216
  EXPECT_EQ(dest.text(), "  16777216.0");
}

// Random doubles written with many decimals against std::to_chars (an
// exact formatter of its own), then read back.
TEST(RealFields, WriteRandomDoublesAndReadBack) {
  auto random = seededRandom(0x5EED0202, "RealFieldsWrite");
  std::uniform_real_distribution<double> exponent(-5, 15);
  std::uniform_int_distribution<int> coin(0, 1), decimals(0, 30);
  for (int i = 0; i < 20000; ++i) {
    const double v = (coin(random) ? -1 : 1) * std::pow(10.0, exponent(random));
    const int d = decimals(random);
    char expected[128];
    auto [end, error] =
        std::to_chars(expected, expected + sizeof expected, v, std::chars_format::fixed, d);
    ASSERT_EQ(error, std::errc());
    const std::string text = rightAligned(std::string(expected, end), 60);
    Field dest(60, '#');
    ASSERT_EQ(KWDOUBLE2CARR(dest.data(), v, 60, static_cast<uint16_t>(d)), 0);
    ASSERT_EQ(dest.text(), text);
    if (d < 25) continue;
    // 25 decimals give at least 20 significant digits here: enough to read
    // the same double back.
    double back = 0;
    ASSERT_EQ(KWCARR2DOUBLE(&back, dest.data(), dest.width()), 0);
    ASSERT_EQ(back, v) << text;
  }
}

TEST(RealFields, WriteRandomExtendedAndReadBack) {
  auto random = seededRandom(0x5EED0203, "ExtendedWrite");
  std::uniform_real_distribution<long double> exponent(0, 12);
  std::uniform_int_distribution<int> coin(0, 1);
  std::uniform_int_distribution<uint64_t> bits;
  for (int i = 0; i < 20000; ++i) {
    // A random 64-bit mantissa: values a double cannot hold.
    long double v = std::pow(10.0L, exponent(random));
    KWExtended x = extendedOf(v);
    const uint64_t mantissa = bits(random) | (uint64_t{1} << 63);
    std::memcpy(x.bytes, &mantissa, 8);
    if (coin(random)) x.bytes[9] |= 0x80;
    // 30 decimals: at least 30 significant digits, more than the 21 that
    // the 64-bit mantissa needs.
    Field dest(60, '#');
    ASSERT_EQ(KWLONGDOUBLE2CARR(dest.data(), x, 60, 30), 0);
    char expected[128];
    std::snprintf(expected, sizeof expected, "%60.30Lf", nativeOf(x));
    ASSERT_EQ(dest.text(), expected);
    KWExtended back{};
    ASSERT_EQ(KWCARR2LONGDOUBLE(&back, dest.data(), dest.width()), 0);
    ASSERT_TRUE(sameBits(back, x)) << dest.text();
  }
}

// An application may set a locale whose decimal point is a comma; fields
// keep the '.'. The test builds such a locale of its own when the system has
// none installed.
class CommaLocale {
 public:
  CommaLocale() {
    if (std::setlocale(LC_NUMERIC, "de_DE.UTF-8") != nullptr) {
      active_ = true;
      return;
    }
    directory_ = std::filesystem::path(testing::TempDir()) / "tormeld_locale";
    std::filesystem::create_directories(directory_);
    const std::string command =
        "localedef -i de_DE -f UTF-8 '" + directory_.string() + "/de_DE.UTF-8' >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0) return;
    setenv("LOCPATH", directory_.c_str(), 1);
    active_ = std::setlocale(LC_NUMERIC, "de_DE.UTF-8") != nullptr;
  }
  ~CommaLocale() {
    std::setlocale(LC_NUMERIC, "C");
    if (!directory_.empty()) {
      unsetenv("LOCPATH");
      std::error_code ignored;
      std::filesystem::remove_all(directory_, ignored);
    }
  }
  bool active() const {
    char text[16];
    std::snprintf(text, sizeof text, "%.1f", 1.5);
    return active_ && std::string(text) == "1,5";
  }

 private:
  std::filesystem::path directory_;
  bool active_ = false;
};

TEST(RealFields, TheApplicationLocaleDoesNotMatter) {
  CommaLocale locale;
  if (!locale.active()) GTEST_SKIP() << "no locale with a decimal comma available";
  Field dest(6, '#');
  EXPECT_EQ(KWDOUBLE2CARR(dest.data(), 3.25, 6, 2), 0);
  EXPECT_EQ(dest.text(), "  3.25");
  EXPECT_EQ(KWLONGDOUBLE2CARR(dest.data(), extendedOf(-1.5L), 6, 2), 0);
  EXPECT_EQ(dest.text(), " -1.50");
  double d = 0;
  const Field text("3.25");
  EXPECT_EQ(KWCARR2DOUBLE(&d, text.data(), text.width()), 0);
  EXPECT_EQ(d, 3.25);
}

}  // namespace
}  // namespace fields_test
