// Real and Comp: rounding an Extended to the 6-byte Real (40 significant
// bits, half away from zero, overflow to zero), the exact way back, and the
// truncation to Comp with its undefined value.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <random>
#include <string>

#include "field_model.h"
#include "fields/comp.h"
#include "fields/real48.h"
#include "support/real_value.h"
#include "tormeld.h"

namespace fields_test {
namespace {

using tormeld::fields::compToExtended;
using tormeld::fields::extendedToComp;
using tormeld::fields::extendedToReal;
using tormeld::fields::realToExtended;

using tormeld::test::realValue;

// Looks at the raw bytes, which is stricter than comparing values: a Real with exponent byte 0
// counts as zero even when fraction or sign bytes are left over.
bool isZeroReal(const KWReal& r) {
  for (uint8_t b : r.bytes) {
    if (b != 0) return false;
  }
  return true;
}

// The model of the rounding: v = m * 2^e with 0.5 <= |m| < 1; keep 40 bits
// of m with roundl (half away from zero). The Real holds magnitudes from
// 2^-128 up to below 2^127.
long double realModel(long double v) {
  // Zero, infinities and non-numbers leave here, so frexp sees only finite nonzero values.
  if (v == 0 || !std::isfinite(v)) return 0;
  int e = 0;
  const long double m = std::frexp(v, &e);
  // Scaling by powers of two is exact, so the round is the one step that loses bits.
  const long double rounded = std::ldexp(std::round(std::ldexp(m, 40)), e - 40);
  // The range test uses the rounded value because rounding can carry into the next power of two.
  // Exponent 16509 with an all-ones mantissa lies just below 2^127; scaled it rounds to 2^40,
  // which becomes 2^127 and gives 0.
  if (std::fabs(rounded) < std::ldexp(1.0L, -128) || std::fabs(rounded) >= std::ldexp(1.0L, 127)) {
    return 0;
  }
  return rounded;
}

// Lays out the ten bytes little-endian: mantissa in bytes 0 to 7, then the 15-bit exponent with
// the sign as top bit. The leading one is not implied, so 1.0 needs bit 63 set in the mantissa.
// The exponent must stay at or below 0x7FFF, or it would set the sign bit.
KWExtended extendedFromParts(bool negative, uint16_t exponent, uint64_t mantissa) {
  KWExtended x{};
  for (int i = 0; i < 8; ++i) x.bytes[i] = static_cast<uint8_t>(mantissa >> (8 * i));
  const uint16_t se = static_cast<uint16_t>((negative ? 0x8000 : 0) | exponent);
  x.bytes[8] = static_cast<uint8_t>(se);
  x.bytes[9] = static_cast<uint8_t>(se >> 8);
  return x;
}

// One Extended and the Real it must become. When zero is set, the last two fields are not read.
struct RoundingCase {
  const char* what;
  uint16_t exponent;  // of the Extended
  uint64_t mantissa;
  bool zero;  // the Real is six zero bytes
  // The Extended exponent less 16254, plus one if rounding carries: 16383 gives 129 for 1.0, and
  // 130 when an all-ones mantissa rounds up to 2.0.
  uint8_t realExponent;
  uint64_t fraction;  // the 39 fraction bits
};

TEST(RealConversion, RoundingCases) {
  const uint64_t one = uint64_t{1} << 63;
  const uint64_t allFraction = (uint64_t{1} << 39) - 1;
  // Keeping 40 of the 64 mantissa bits drops the low 24, so 0x800000 in them is exactly half and
  // 0x7FFFFF is the last pattern that rounds down.
  const RoundingCase cases[] = {
      {"1.0", 16383, one, false, 129, 0},
      {"below half: down", 16383, one | 0x7FFFFF, false, 129, 0},
      {"exactly half: away from zero", 16383, one | 0x800000, false, 129, 1},
      {"above half: up", 16383, one | 0xFFFFFF, false, 129, 1},
      {"carry into the exponent", 16383, ~uint64_t{0}, false, 130, 0},
      {"all fraction bits kept", 16383, ~uint64_t{0} << 24, false, 129, allFraction},
      {"smallest: 2^-128", 16255, one, false, 1, 0},
      {"below 2^-128", 16254, ~uint64_t{0}, true, 0, 0},
      {"largest exponent", 16509, one, false, 255, 0},
      {"2^127 is too large", 16510, one, true, 0, 0},
      {"rounds up past the largest", 16509, ~uint64_t{0}, true, 0, 0},
      {"zero", 0, 0, true, 0, 0},
      {"denormal", 0, 12345, true, 0, 0},
      {"infinity", 0x7FFF, one, true, 0, 0},
      {"non-number", 0x7FFF, one | (one >> 1), true, 0, 0},
  };
  for (const RoundingCase& c : cases) {
    // Half away from zero is symmetric, so both signs share the expected exponent and fraction.
    // Rounding halves upward would fail on the negative half case, giving fraction 0 instead of 1.
    for (bool negative : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (negative ? ", negative" : ""));
      const KWReal r = extendedToReal(extendedFromParts(negative, c.exponent, c.mantissa));
      if (c.zero) {
        // Holds for negative inputs too: no sign bit may survive in a zero Real.
        EXPECT_TRUE(isZeroReal(r));
        continue;
      }
      EXPECT_EQ(r.bytes[0], c.realExponent);
      uint64_t fraction = 0;
      // Bytes 1 to 5 form a 40-bit little-endian number whose top bit is the sign, hence the
      // 39-bit mask in the comparison below.
      for (int i = 0; i < 5; ++i) fraction |= static_cast<uint64_t>(r.bytes[1 + i]) << (8 * i);
      EXPECT_EQ(fraction & allFraction, c.fraction);
      EXPECT_EQ((r.bytes[5] & 0x80) != 0, negative);
    }
  }
}

TEST(RealConversion, RandomExtendedAgainstModel) {
  auto random = seededRandom(0x5EED0301, "RealRounding");
  std::uniform_int_distribution<uint64_t> bits;
  // Exponents run from 16243 to 16523, past both ends of the Real range (16255 to 16509), so
  // results that become zero are drawn as well.
  std::uniform_int_distribution<int> exponent(16383 - 140, 16383 + 140), coin(0, 1), low(0, 3);
  for (int i = 0; i < 50000; ++i) {
    // Setting bit 63 keeps the value normalized; without it the bytes would not be a regular
    // Extended.
    uint64_t mantissa = bits(random) | (uint64_t{1} << 63);
    // Often put the bits below the 40 kept ones on or next to the half.
    switch (low(random)) {
      case 0:
        mantissa = (mantissa & ~uint64_t{0xFFFFFF}) | 0x800000;
        break;
      case 1:
        mantissa = (mantissa & ~uint64_t{0xFFFFFF}) | 0x7FFFFF;
        break;
      default:
        break;
    }
    const KWExtended x =
        extendedFromParts(coin(random), static_cast<uint16_t>(exponent(random)), mantissa);
    const KWReal r = extendedToReal(x);
    const long double expected = realModel(nativeOf(x));
    ASSERT_EQ(realValue(r), expected) << std::hexfloat << nativeOf(x);
    // Several byte patterns have the value 0, so the comparison above cannot show that all six
    // bytes were cleared.
    if (expected == 0) {
      ASSERT_TRUE(isZeroReal(r));
    }
  }
}

TEST(RealConversion, RealToExtendedIsExact) {
  auto random = seededRandom(0x5EED0302, "RealToExtended");
  std::uniform_int_distribution<int> byte(0, 255);
  for (int i = 0; i < 50000; ++i) {
    KWReal r{};
    // The exponent byte is random too, so about one Real in 256 has exponent 0 and takes the zero
    // branch below.
    for (uint8_t& b : r.bytes) b = static_cast<uint8_t>(byte(random));
    const KWExtended x = realToExtended(r);
    ASSERT_EQ(nativeOf(x), realValue(r));
    if (r.bytes[0] == 0) {
      ASSERT_TRUE(sameBits(x, KWExtended{}));  // +0 whatever the other bytes
    } else {
      // And back again unchanged: 40 bits need no rounding.
      const KWReal back = extendedToReal(x);
      ASSERT_EQ(std::memcmp(back.bytes, r.bytes, 6), 0);
    }
  }
}

TEST(Real48Fields, ReadText) {
  struct {
    std::string text;
    long double value;
  } cases[] = {
      {"1", 1.0L},
      {"-2.5", -2.5L},
      {"0.1", realModel(0.1L)},
      {"     ", 0},
      {"1" + std::string(39, '0'), 0},                 // about 10^39: too large, six zero bytes
      {"170141183460469231731687303715884105727", 0},  // 2^127 - 1 rounds to 2^127
      {"0." + std::string(40, '0') + "1", 0},          // 10^-41 is below 2^-128
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const Field field(c.text);
    // Starts as a nonzero Real, so a zero result shows that the call wrote all six bytes.
    KWReal r{{1, 2, 3, 4, 5, 6}};
    // Text outside the Real range is not an error: the status stays 0 and zero is stored. Only
    // malformed text, as in the last case, returns -1 and leaves the destination alone.
    ASSERT_EQ(KWCARR2REAL(&r, field.data(), field.width()), 0);
    EXPECT_EQ(realValue(r), c.value);
    if (c.value == 0) {
      EXPECT_TRUE(isZeroReal(r));
    }
  }
  const Field bad("1.2.3");
  KWReal untouched{{1, 2, 3, 4, 5, 6}};
  EXPECT_EQ(KWCARR2REAL(&untouched, bad.data(), bad.width()), -1);
  EXPECT_EQ(untouched.bytes[5], 6);
}

TEST(Real48Fields, ReadRandomTextAgainstModel) {
  auto random = seededRandom(0x5EED0303, "RealText");
  std::uniform_int_distribution<int> digits(1, 45), point(0, 45), digit(0, 9), coin(0, 1);
  for (int i = 0; i < 20000; ++i) {
    std::string text;
    // When the point position is not below the digit count, no point is written, so whole numbers
    // occur. Position 0 gives texts such as ".25".
    const int count = digits(random), at = point(random);
    for (int k = 0; k < count; ++k) {
      if (k == at) text.push_back('.');
      text.push_back(static_cast<char>('0' + digit(random)));
    }
    if (coin(random)) text = "-" + text;
    const Field field(text);
    KWReal r{};
    ASSERT_EQ(KWCARR2REAL(&r, field.data(), field.width()), 0) << text;
    // Text rounds to the nearest Extended first, then to 40 bits.
    ASSERT_EQ(realValue(r), realModel(std::strtold(text.c_str(), nullptr))) << text;
  }
}

TEST(Real48Fields, Write) {
  // Exponent byte 0 is zero whatever the other bytes hold.
  Field dest(4, '#');
  // The sign bit in the last byte is set here, yet no minus sign may appear.
  ASSERT_EQ(KWREAL2CARR(dest.data(), KWReal{{0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}}, 4, 2), 0);
  EXPECT_EQ(dest.text(), "0.00");
  // 1.5: exponent 129, fraction 0.5 = bit 38 = bit 6 of byte 5.
  Field wide(8, '#');
  ASSERT_EQ(KWREAL2CARR(wide.data(), KWReal{{129, 0, 0, 0, 0, 0x40}}, 8, 3), 0);
  EXPECT_EQ(wide.text(), "   1.500");
  // Exponent 130 stands for 2^1; 0xC0 is the sign plus the 0.5 bit, so the value is -1.5 * 2 = -3.
  ASSERT_EQ(KWREAL2CARR(wide.data(), KWReal{{130, 0, 0, 0, 0, 0xC0}}, 8, 3), 0);
  EXPECT_EQ(wide.text(), "  -3.000");
  // 2^126 has 38 digits and cannot fit in 8 characters. The failed call must leave the earlier
  // text in the field.
  EXPECT_EQ(KWREAL2CARR(wide.data(), KWReal{{255, 0, 0, 0, 0, 0}}, 8, 0), -1);  // 2^126
  EXPECT_EQ(wide.text(), "  -3.000");
}

TEST(Real48Fields, WriteRandomRealsAndReadBack) {
  auto random = seededRandom(0x5EED0304, "RealWrite");
  // Magnitudes run from 2^-20 to below 2^41. The largest need 13 digits before the point, which
  // fits in 80 characters, and 40 decimals leave the smallest over 30 significant digits, enough
  // to restore 40 bits.
  std::uniform_int_distribution<int> byte(0, 255), exponent(129 - 20, 129 + 40);
  for (int i = 0; i < 20000; ++i) {
    KWReal r{};
    for (uint8_t& b : r.bytes) b = static_cast<uint8_t>(byte(random));
    r.bytes[0] = static_cast<uint8_t>(exponent(random));
    char expected[256];
    std::snprintf(expected, sizeof expected, "%*.*Lf", 80, 40, realValue(r));
    Field dest(80, '#');
    ASSERT_EQ(KWREAL2CARR(dest.data(), r, 80, 40), 0);
    ASSERT_EQ(dest.text(), expected);
    KWReal back{};
    ASSERT_EQ(KWCARR2REAL(&back, dest.data(), dest.width()), 0);
    ASSERT_EQ(std::memcmp(back.bytes, r.bytes, 6), 0) << dest.text();
  }
}

TEST(CompConversion, TruncatesTowardZero) {
  auto random = seededRandom(0x5EED0305, "CompTruncation");
  std::uniform_int_distribution<uint64_t> bits;
  // Covers magnitudes from 2^-5, which truncate to 0, to beyond 2^63, which have no Comp.
  std::uniform_int_distribution<int> exponent(16383 - 5, 16383 + 70), coin(0, 1);
  for (int i = 0; i < 50000; ++i) {
    const long double v = nativeOf(extendedFromParts(
        coin(random), static_cast<uint16_t>(exponent(random)), bits(random) | (uint64_t{1} << 63)));
    const std::optional<int64_t> comp = extendedToComp(extendedOf(v));
    const long double truncated = std::trunc(v);
    // The limit is the same for both signs: -2^63 would fit an int64_t, but that pattern is the
    // undefined Comp.
    if (std::fabs(truncated) >= 0x1p63L) {
      ASSERT_FALSE(comp.has_value()) << std::hexfloat << v;
    } else {
      ASSERT_TRUE(comp.has_value()) << std::hexfloat << v;
      ASSERT_EQ(static_cast<long double>(*comp), truncated) << std::hexfloat << v;
    }
  }
  EXPECT_FALSE(extendedToComp(extendedOf(std::numeric_limits<long double>::infinity())));
  EXPECT_FALSE(extendedToComp(extendedOf(std::nanl(""))));
  // Comparing with 0 needs an optional that holds a value, so a missing result would fail here.
  EXPECT_EQ(extendedToComp(extendedOf(0.999L)), 0);
  EXPECT_EQ(extendedToComp(extendedOf(-0.999L)), 0);
}

TEST(CompConversion, CompToExtendedIsExact) {
  auto random = seededRandom(0x5EED0306, "CompToExtended");
  // INT64_MIN is left out because it is the undefined Comp, checked separately at the end.
  std::uniform_int_distribution<int64_t> any(INT64_MIN + 1, INT64_MAX);
  std::uniform_int_distribution<int> shift(0, 63);
  for (int i = 0; i < 50000; ++i) {
    // The random shift spreads the values over all magnitudes; without it nearly all would have
    // close to 63 bits.
    const int64_t v = any(random) >> shift(random);
    const KWExtended x = compToExtended(v);
    ASSERT_TRUE(sameBits(x, extendedOf(static_cast<long double>(v)))) << v;
    ASSERT_EQ(extendedToComp(x), v);
  }
  EXPECT_TRUE(sameBits(compToExtended(0), KWExtended{}));
  // The undefined Comp is a non-number.
  EXPECT_TRUE(std::isnan(nativeOf(compToExtended(INT64_MIN))));
}

struct CompTextCase {
  std::string text;
  int16_t status;
  int64_t value;
};

TEST(CompFields, ReadCases) {
  const CompTextCase cases[] = {
      {"12.7", 0, 12},
      {"-12.7", 0, -12},
      {"0.5", 0, 0},
      {"-0.5", 0, 0},
      {"   ", 0, 0},
      {"9223372036854775807", 0, INT64_MAX},
      {"-9223372036854775807", 0, -INT64_MAX},
      // 2^63 - 0.1 is nearest to 2^63 in the 64-bit mantissa: too large.
      {"9223372036854775807.9", -1, INT64_MIN},
      {"9223372036854775808", -1, INT64_MIN},
      {"-9223372036854775808", -1, INT64_MIN},
      {"1" + std::string(30, '0'), -1, INT64_MIN},
  };
  for (const CompTextCase& c : cases) {
    SCOPED_TRACE(c.text);
    const Field field(c.text);
    // The start value tells the two failures apart: a number out of range stores INT64_MIN, while
    // malformed text leaves 77 in place.
    int64_t v = 77;
    EXPECT_EQ(KWCARR2COMP(&v, field.data(), field.width()), c.status);
    EXPECT_EQ(v, c.value);
  }
  const Field bad("1e3");
  int64_t untouched = 77;
  EXPECT_EQ(KWCARR2COMP(&untouched, bad.data(), bad.width()), -1);
  EXPECT_EQ(untouched, 77);
}

TEST(CompFields, ReadRandomText) {
  auto random = seededRandom(0x5EED0307, "CompText");
  std::uniform_int_distribution<int64_t> any(INT64_MIN + 1, INT64_MAX);
  std::uniform_int_distribution<int> shift(0, 63), fraction(0, 999), coin(0, 1);
  for (int i = 0; i < 20000; ++i) {
    const int64_t v = any(random) >> shift(random);
    std::string text = std::to_string(v);
    if (coin(random)) text += "." + std::to_string(fraction(random));
    const Field field(text);
    int64_t comp = 0;
    const long double nearest = std::strtold(text.c_str(), nullptr);
    const int16_t status = KWCARR2COMP(&comp, field.data(), field.width());
    if (std::fabs(std::trunc(nearest)) >= 0x1p63L) {
      ASSERT_EQ(status, -1) << text;
    } else {
      ASSERT_EQ(status, 0) << text;
      // Compared with the rounded text, not with v: near 2^63 the Extended spacing is 0.5, so
      // 9223372036854775806.999 becomes 9223372036854775807.
      ASSERT_EQ(static_cast<long double>(comp), std::trunc(nearest)) << text;
      // Below 2^53 the spacing is at most 2^-11, about 0.0005, so even a fraction of .999 cannot
      // round up to the next integer and v itself must come back.
      if (std::fabs(static_cast<long double>(v)) < 0x1p53L) {
        ASSERT_EQ(comp, v) << text;
      }
    }
  }
}

TEST(CompFields, Write) {
  struct {
    int64_t value;
    uint16_t width;
    int16_t status;
    std::string text;
  } cases[] = {
      {-9000000000000000000, 21, 0, " -9000000000000000000"},
      {INT64_MAX, 19, 0, "9223372036854775807"},
      {INT64_MAX, 18, -1, std::string(18, '#')},
      {-INT64_MAX, 20, 0, "-9223372036854775807"},
      {0, 3, 0, "  0"},
      {INT64_MIN, 5, 0, "  nan"},  // the undefined Comp
      {INT64_MIN, 2, -1, "##"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    // The fill shows that a failed write leaves the field untouched.
    Field dest(c.width, '#');
    EXPECT_EQ(KWCOMP2CARR(dest.data(), c.value, c.width), c.status);
    EXPECT_EQ(dest.text(), c.text);
  }
  auto random = seededRandom(0x5EED0308, "CompWrite");
  std::uniform_int_distribution<int64_t> any(INT64_MIN + 1, INT64_MAX);
  for (int i = 0; i < 20000; ++i) {
    // The longest text has 20 characters, so a width of 25 is enough and leaves padding to check.
    const int64_t v = any(random);
    Field dest(25, '#');
    ASSERT_EQ(KWCOMP2CARR(dest.data(), v, 25), 0);
    ASSERT_EQ(dest.text(), rightAligned(std::to_string(v), 25));
  }
}

}  // namespace
}  // namespace fields_test
