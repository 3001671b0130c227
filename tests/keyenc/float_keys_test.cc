// Floating key encoders (float, double, Extended, Real): properties over
// random bit patterns and the special values in every form.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <sstream>
#include <vector>

#include "key_model.h"
#include "key_properties.h"
#include "support/real_value.h"
#include "tormeld.h"

namespace keyenc_test {
namespace {

// Tests that number keys sort as their numbers do and decode to the value that went in. For each
// of four number formats a test lists special and random values, wraps the encoder and decoder in
// a KeyType, and hands both to checkKeyProperties with an order, an equality and a printer. NaNs
// stay out of the lists because they have no numeric order. The remaining tests pin exact key
// bytes, the order around zero, and that encoding leaves its input unchanged.
constexpr uint64_t kSeed = 0x5EED0002;
constexpr int kRandomValues = 5000;

// Numeric order with -0 just below +0 (the index keeps them apart).
template <typename F>
bool numericLess(F a, F b) {
  // Past this line the two are equal, so the signs can differ just for zeros: (-0, +0) gives true,
  // while (+0, -0) and two like zeros give false, which keeps the order strict.
  if (a != b) return a < b;
  return std::signbit(a) && !std::signbit(b);
}

template <typename F>
std::string showFloating(F v) {
  std::ostringstream out;
  // 21 significant digits are enough to tell any two 64-bit mantissas apart, so different values
  // never print alike.
  out.precision(21);
  out << static_cast<long double>(v);
  return out.str();
}

// Bits must be an unsigned integer exactly as wide as F, or bit_cast does not compile. The special
// values count towards kRandomValues, and the list may hold duplicates: lowest() is the same value
// as -max().
template <typename F, typename Bits>
std::vector<F> floatingValues(const char* what) {
  auto random = seededRandom(kSeed, what);
  using L = std::numeric_limits<F>;
  std::vector<F> values = {F(0),
                           -F(0),
                           F(1),
                           F(-1),
                           F(2),
                           F(-2),
                           L::min(),
                           -L::min(),
                           L::max(),
                           -L::max(),
                           L::lowest(),
                           L::denorm_min(),
                           -L::denorm_min(),
                           L::infinity(),
                           -L::infinity(),
                           L::epsilon()};
  std::uniform_int_distribution<Bits> bits;
  while (values.size() < static_cast<std::size_t>(kRandomValues)) {
    // Drawing bit patterns rather than numbers spreads the values over all exponents, tiny and
    // huge alike.
    const F v = std::bit_cast<F>(bits(random));
    if (!std::isnan(v)) values.push_back(v);
  }
  return values;
}

template <typename F, typename Encode, typename Decode>
KeyType<F> nativeType(const char* name, std::size_t n, std::size_t sevenBit, Encode encode,
                      Decode decode) {
  // For the types here sevenBit is the count of 7-bit groups that hold n bytes: 4 bytes are 32
  // bits and need 5 groups, 8 bytes are 64 bits and need 10.
  return KeyType<F>{name,
                    n,
                    sevenBit,
                    false,
                    [encode](uint16_t s, char* k, const F& v) { return encode(s, k, &v); },
                    [decode](uint16_t s, const char* k) {
                      F result{};
                      // The decoder must return the destination it was given, as well as fill it.
                      EXPECT_EQ(decode(s, &result, k), &result);
                      return result;
                    }};
}

template <typename F>
bool sameBits(F a, F b) {
  // Comparing with == would accept +0 for a decoded -0; comparing bytes does not.
  return std::memcmp(&a, &b, sizeof(F)) == 0;
}

TEST(FloatKeys, Float) {
  checkKeyProperties<float>(nativeType<float>("float", 4, 5, KWFLOATTOKEY, KWKEYTOFLOAT),
                            floatingValues<float, uint32_t>("float"), numericLess<float>,
                            sameBits<float>, showFloating<float>);
}

TEST(FloatKeys, Double) {
  checkKeyProperties<double>(nativeType<double>("double", 8, 10, KWDBLTOKEY, KWKEYTODBL),
                             floatingValues<double, uint64_t>("double"), numericLess<double>,
                             sameBits<double>, showFloating<double>);
}

// Extended values as the 10 interface bytes; the test reads them as the
// native 80-bit long double to know their numeric order.
long double nativeOf(const KWExtended& x) {
  long double v = 0;
  // Copies just the 10 value bytes, since a long double object is usually larger. This relies on
  // the native 80-bit little-endian layout.
  std::memcpy(&v, x.bytes, 10);
  return v;
}

KWExtended extendedOf(uint64_t mantissa, uint16_t signExponent) {
  KWExtended x{};
  // Lowest byte first: 1.0, with mantissa 1 << 63 and exponent 0x3FFF, becomes seven zero bytes,
  // then 0x80, 0xFF, 0x3F.
  for (int i = 0; i < 8; ++i) x.bytes[i] = static_cast<uint8_t>(mantissa >> (8 * i));
  x.bytes[8] = static_cast<uint8_t>(signExponent);
  x.bytes[9] = static_cast<uint8_t>(signExponent >> 8);
  return x;
}

TEST(FloatKeys, Extended) {
  // A 64-bit mantissa marks the 80-bit format; elsewhere nativeOf would misread the bytes.
  static_assert(std::numeric_limits<long double>::digits == 64);
  auto random = seededRandom(kSeed, "Extended");
  std::vector<KWExtended> values;
  // This format stores the leading 1 of a normal number explicitly, in bit 63.
  const uint64_t one = uint64_t{1} << 63;
  for (uint16_t sign : {0x0000, 0x8000}) {
    values.push_back(extendedOf(0, sign));                      // zero
    values.push_back(extendedOf(1, sign));                      // smallest denormal
    values.push_back(extendedOf(one - 1, sign));                // largest denormal
    values.push_back(extendedOf(one, sign | 1));                // smallest normal
    values.push_back(extendedOf(one, sign | 0x3FFF));           // 1
    values.push_back(extendedOf(~uint64_t{0}, sign | 0x7FFE));  // largest
    values.push_back(extendedOf(one, sign | 0x7FFF));           // infinity
  }
  std::uniform_int_distribution<uint64_t> mantissa;
  // The exponent stops at 0x7FFE because 0x7FFF with a random fraction would be a NaN.
  std::uniform_int_distribution<int> exponent(0, 0x7FFE), sign(0, 1), kind(0, 9);
  while (values.size() < static_cast<std::size_t>(kRandomValues)) {
    const uint16_t s = sign(random) ? 0x8000 : 0;
    if (kind(random) == 0) {
      // The shift clears bit 63, which exponent 0 requires of a denormal.
      values.push_back(extendedOf(mantissa(random) >> 1, s));  // denormal
    } else {
      // Exponent 0 with bit 63 set would equal the number with exponent 1 yet differ in its bytes,
      // so 0 is replaced by 1.
      const int e = exponent(random);
      values.push_back(
          extendedOf(mantissa(random) | one, static_cast<uint16_t>(s | (e == 0 ? 1 : e))));
    }
  }
  KeyType<KWExtended> type{
      "Extended",
      10,
      12,
      false,
      [](uint16_t s, char* k, const KWExtended& v) { return KWLDBLTOKEY(s, k, &v); },
      [](uint16_t s, const char* k) {
        KWExtended result{};
        EXPECT_EQ(KWKEYTOLDBL(s, &result, k), &result);
        return result;
      }};
  checkKeyProperties<KWExtended>(
      type, values,
      [](const KWExtended& a, const KWExtended& b) {
        return numericLess(nativeOf(a), nativeOf(b));
      },
      [](const KWExtended& a, const KWExtended& b) {
        return std::memcmp(a.bytes, b.bytes, 10) == 0;
      },
      [](const KWExtended& v) { return showFloating(nativeOf(v)); });
}

using tormeld::test::realValue;

TEST(FloatKeys, Real) {
  auto random = seededRandom(kSeed, "Real");
  std::vector<KWReal> values;
  std::uniform_int_distribution<int> byte(0, 255);
  // Zeros: exponent byte 0, whatever the other bytes hold.
  values.push_back(KWReal{});
  for (int i = 0; i < 50; ++i) {
    KWReal r{};
    for (int b = 1; b < 6; ++b) r.bytes[b] = static_cast<uint8_t>(byte(random));
    values.push_back(r);
  }
  // Lowest exponent, that of 1.0, and highest. Bit 7 of the last byte is the sign, so each
  // exponent gets both signs with the fraction at and near its two ends.
  for (uint8_t e : {1, 129, 255}) {
    for (uint8_t top : {0x00, 0x7F, 0x80, 0xFF}) {
      values.push_back(KWReal{{e, 0, 0, 0, 0, top}});
      values.push_back(KWReal{{e, 0xFF, 0xFF, 0xFF, 0xFF, top}});
    }
  }
  while (values.size() < static_cast<std::size_t>(kRandomValues)) {
    KWReal r{};
    // Gives 1 to 255, never the 0 that would make the value a zero.
    r.bytes[0] = static_cast<uint8_t>(1 + byte(random) % 255);
    for (int b = 1; b < 6; ++b) r.bytes[b] = static_cast<uint8_t>(byte(random));
    values.push_back(r);
  }
  KeyType<KWReal> type{"Real",
                       6,
                       7,
                       false,
                       [](uint16_t s, char* k, const KWReal& v) { return KWREALTOKEY(s, k, &v); },
                       [](uint16_t s, const char* k) {
                         KWReal result{};
                         EXPECT_EQ(KWKEYTOREAL(s, &result, k), &result);
                         return result;
                       }};
  checkKeyProperties<KWReal>(
      type, values, [](const KWReal& a, const KWReal& b) { return realValue(a) < realValue(b); },
      // Every Real comes back; a zero comes back as the Real of six zero bytes.
      [](const KWReal& value, const KWReal& decoded) {
        // All zeros share one key, so their other bytes cannot be recovered.
        const KWReal expected = value.bytes[0] == 0 ? KWReal{} : value;
        return std::memcmp(expected.bytes, decoded.bytes, 6) == 0;
      },
      [](const KWReal& v) { return showFloating(realValue(v)); });
}

TEST(FloatKeys, ByteLayouts) {
  // Double 0.0: stored bytes all zero, reversed, sign bit 0 so the first bit
  // is set.
  const double zero = 0.0, minusZero = -0.0, one = 1.0;
  // One length byte, then the 8 value bytes.
  Bytes key(9);
  KWDBLTOKEY(0, reinterpret_cast<char*>(key.data()), &zero);
  EXPECT_EQ(key, (Bytes{8, 0x80, 0, 0, 0, 0, 0, 0, 0}));
  // -0.0: 0x80 then zeros, every bit inverted.
  KWDBLTOKEY(0, reinterpret_cast<char*>(key.data()), &minusZero);
  // The first byte 0x7F sorts just below the 0x80 of +0.0.
  EXPECT_EQ(key, (Bytes{8, 0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
  // 1.0 = 0x3FF0000000000000.
  KWDBLTOKEY(0, reinterpret_cast<char*>(key.data()), &one);
  EXPECT_EQ(key, (Bytes{8, 0xBF, 0xF0, 0, 0, 0, 0, 0, 0}));
  // Real 1.0: exponent 129, fraction 0, sign 0 -> (1, 1000000), (1, 0000000).
  const KWReal realOne{{129, 0, 0, 0, 0, 0}};
  Bytes realKey(7);
  KWREALTOKEY(0, reinterpret_cast<char*>(realKey.data()), &realOne);
  // Exponent 129 is 10000001 in binary: its upper seven bits follow the leading 1 to make 0xC0,
  // and its last bit opens the next byte, 0x80.
  EXPECT_EQ(realKey, (Bytes{6, 0xC0, 0x80, 0, 0, 0, 0}));
  // Real -1.0: 0x40 0x80 0 0 0 0 inverted, first bit cleared.
  const KWReal realMinusOne{{129, 0, 0, 0, 0, 0x80}};
  KWREALTOKEY(0, reinterpret_cast<char*>(realKey.data()), &realMinusOne);
  EXPECT_EQ(realKey, (Bytes{6, 0x3F, 0x7F, 0xFF, 0xFF, 0xFF, 0xFF}));
  // Every zero Real has the key of the Real of six zero bytes.
  const KWReal dirtyZero{{0, 1, 2, 3, 4, 0x85}};
  KWREALTOKEY(0, reinterpret_cast<char*>(realKey.data()), &dirtyZero);
  EXPECT_EQ(realKey, (Bytes{6, 0x80, 0, 0, 0, 0, 0}));
}

TEST(FloatKeys, OrderOfSmallDoubles) {
  const double values[] = {-2.0, -1.0, -0.0, 0.0, 1.0};
  for (const Form& form : kForms) {
    SCOPED_TRACE(form.name);
    Bytes previous;
    for (double v : values) {
      // Room for the longest form: 10 seven-bit groups and one extra byte.
      Bytes key(11);
      KWDBLTOKEY(form.style, reinterpret_cast<char*>(key.data()), &v);
      if (!previous.empty()) {
        EXPECT_LT(compareKeys(previous, key, form.zeroTerminated), 0) << v;
      }
      previous = key;
    }
  }
}

TEST(FloatKeys, EncoderLeavesTheValueAlone) {
  // Negative on purpose, since negative values are the ones whose bits get inverted; doing that in
  // the caller's variable would show here.
  const double value = -123.5;
  double copy = value;
  Bytes key(11);
  KWDBLTOKEY(0x0100, reinterpret_cast<char*>(key.data()), &copy);
  EXPECT_EQ(copy, value);
}

}  // namespace
}  // namespace keyenc_test
