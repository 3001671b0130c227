// Integer key encoders: properties over random values and the extremes in
// every form, and the byte layouts the index files hold.
#include <gtest/gtest.h>

#include <limits>
#include <random>
#include <string>
#include <vector>

#include "key_model.h"
#include "key_properties.h"
#include "tormeld.h"

namespace keyenc_test {
namespace {

constexpr uint64_t kSeed = 0x5EED0001;
constexpr int kRandomValues = 5000;

template <typename T>
std::vector<T> integerValues(const char* what) {
  auto random = seededRandom(kSeed, what);
  std::vector<T> values;
  using Limits = std::numeric_limits<T>;
  for (T v : {Limits::min(), static_cast<T>(Limits::min() + 1), T(-1), T(0), T(1),
              static_cast<T>(Limits::max() - 1), Limits::max()}) {
    values.push_back(v);
  }
  std::uniform_int_distribution<int64_t> any(Limits::min(), Limits::max());
  for (int i = 0; i < kRandomValues; ++i) values.push_back(static_cast<T>(any(random)));
  return values;
}

template <typename T>
void checkIntegerType(const KeyType<T>& type) {
  checkKeyProperties<T>(
      type, integerValues<T>(type.name), [](T a, T b) { return a < b; },
      [](T a, T b) { return a == b; }, [](T v) { return std::to_string(v); });
}

template <typename T, char* (*Encode)(uint16_t, char*, T), T (*Decode)(uint16_t, const char*)>
KeyType<T> integerType(const char* name, std::size_t n, std::size_t sevenBit, bool uLong) {
  return KeyType<T>{name,
                    n,
                    sevenBit,
                    uLong,
                    [](uint16_t s, char* k, const T& v) { return Encode(s, k, v); },
                    [](uint16_t s, const char* k) { return Decode(s, k); }};
}

TEST(IntegerKeys, SignedChar) {
  checkIntegerType(integerType<int8_t, KWSCHARTOKEY, KWKEYTOSCHAR>("signed char", 1, 2, false));
}
TEST(IntegerKeys, UnsignedChar) {
  checkIntegerType(integerType<uint8_t, KWUCHARTOKEY, KWKEYTOUCHAR>("unsigned char", 1, 2, false));
}
TEST(IntegerKeys, Short) {
  checkIntegerType(integerType<int16_t, KWSHORTTOKEY, KWKEYTOSHORT>("short", 2, 3, false));
}
TEST(IntegerKeys, UnsignedShort) {
  checkIntegerType(
      integerType<uint16_t, KWUSHORTTOKEY, KWKEYTOUSHORT>("unsigned short", 2, 3, false));
}
TEST(IntegerKeys, Int) {
  checkIntegerType(integerType<int16_t, KWINTTOKEY, KWKEYTOINT>("int", 2, 3, false));
}
TEST(IntegerKeys, UnsignedInt) {
  checkIntegerType(integerType<uint16_t, KWUINTTOKEY, KWKEYTOUINT>("unsigned int", 2, 3, false));
}
TEST(IntegerKeys, Long) {
  checkIntegerType(integerType<int32_t, KWLONGTOKEY, KWKEYTOLONG>("long", 4, 5, true));
}
TEST(IntegerKeys, UnsignedLong) {
  checkIntegerType(integerType<uint32_t, KWULONGTOKEY, KWKEYTOULONG>("unsigned long", 4, 5, true));
}

// Exact key bytes: the value transforms worked out by hand from the layouts
// (sign bit inverted, most significant byte first; seven-bit groups with bit
// 7 set; the unsigned long layout).
struct LayoutCase {
  const char* what;
  uint16_t style;
  int64_t value;
  Bytes key;
};

char* encodeByName(const std::string& type, uint16_t style, char* key, int64_t v) {
  if (type == "schar") return KWSCHARTOKEY(style, key, static_cast<int8_t>(v));
  if (type == "uchar") return KWUCHARTOKEY(style, key, static_cast<uint8_t>(v));
  if (type == "short") return KWSHORTTOKEY(style, key, static_cast<int16_t>(v));
  if (type == "ushort") return KWUSHORTTOKEY(style, key, static_cast<uint16_t>(v));
  if (type == "long") return KWLONGTOKEY(style, key, static_cast<int32_t>(v));
  return KWULONGTOKEY(style, key, static_cast<uint32_t>(v));
}

TEST(IntegerKeys, ByteLayouts) {
  const LayoutCase cases[] = {
      {"short", 0x0000, -32768, {0x02, 0x00, 0x00}},
      {"short", 0x0000, -1, {0x02, 0x7F, 0xFF}},
      {"short", 0x0000, 0, {0x02, 0x80, 0x00}},
      {"short", 0x0000, 32767, {0x02, 0xFF, 0xFF}},
      {"short", 0x0001, 0, {0x03, 0xC0, 0x80, 0x80}},
      {"short", 0x0001, -1, {0x03, 0xBF, 0xFF, 0xE0}},
      {"short", 0x0001, 1, {0x03, 0xC0, 0x80, 0xA0}},
      {"short", 0x0100, 1, {0xC0, 0x80, 0xA0, 0x00}},
      {"ulong", 0x0100, 0, {0x01, 0x80, 0x80, 0x80, 0x80, 0x00}},
      {"ulong", 0x0100, 0xFFFFFFFF, {0xF1, 0xFF, 0xFF, 0xFF, 0xFF, 0x00}},
      {"ulong", 0x0001, 0x12345678, {0x05, 0x11, 0x91, 0xD1, 0xAC, 0xF8}},
      {"ulong", 0x0000, 0x12345678, {0x04, 0x12, 0x34, 0x56, 0x78}},
      {"long", 0x0000, -1, {0x04, 0x7F, 0xFF, 0xFF, 0xFF}},
      {"long", 0x0000, 0, {0x04, 0x80, 0x00, 0x00, 0x00}},
      {"long", 0x0100, 0, {0x81, 0x80, 0x80, 0x80, 0x80, 0x00}},
      {"schar", 0x0000, -128, {0x01, 0x00}},
      {"schar", 0x0000, 5, {0x01, 0x85}},
      {"schar", 0x0001, 0, {0x02, 0xC0, 0x80}},
      {"uchar", 0x0100, 0xFF, {0xFF, 0xC0, 0x00}},
      {"uchar", 0x0000, 0, {0x01, 0x00}},
      {"ushort", 0x0001, 0xFFFF, {0x03, 0xFF, 0xFF, 0xE0}},
  };
  for (const LayoutCase& c : cases) {
    SCOPED_TRACE(std::string(c.what) + " " + std::to_string(c.value) + " style " +
                 std::to_string(c.style));
    Bytes key(c.key.size(), 0xCC);
    encodeByName(c.what, c.style, reinterpret_cast<char*>(key.data()), c.value);
    EXPECT_EQ(key, c.key);
  }
}

// The decoders read what a key holds and nothing beyond it.
struct DecodeCase {
  const char* what;
  uint16_t style;
  Bytes key;
  int64_t expected;
};

int64_t decodeByName(const std::string& type, uint16_t style, const char* key) {
  if (type == "short") return KWKEYTOSHORT(style, key);
  if (type == "ushort") return KWKEYTOUSHORT(style, key);
  if (type == "uchar") return KWKEYTOUCHAR(style, key);
  if (type == "long") return KWKEYTOLONG(style, key);
  return KWKEYTOULONG(style, key);
}

TEST(IntegerKeys, DecodingShortAndOddKeys) {
  const DecodeCase cases[] = {
      // A seven-bit key of one byte: the missing bits read as zero.
      {"ushort", 0x0001, {0x01, 0xFF}, 0xFE00},
      {"ushort", 0x0100, {0xFF, 0x00}, 0xFE00},
      {"ushort", 0x0001, {0x00}, 0x0000},
      {"ushort", 0x0100, {0x00}, 0x0000},
      // A length byte above the key's need: only the needed bytes are read.
      {"ushort", 0x0001, {0xFF, 0xFF, 0xFF, 0xE0}, 0xFFFF},
      // Plain form: the length byte is not looked at, so a field inside a
      // longer key decodes from the byte before it.
      {"short", 0x0000, {0x00, 0x80, 0x05}, 5},
      {"short", 0x0000, {0x7A, 0x7F, 0xFF}, -1},
      // Unsigned long layout cut short: missing bytes read as zero bits.
      {"ulong", 0x0100, {0xF1, 0x00}, 0xF0000000},
      {"ulong", 0x0001, {0x02, 0x11, 0x91}, 0x12200000},
      {"ulong", 0x0001, {0x00}, 0},
      {"long", 0x0100, {0x00}, INT32_MIN},
      {"uchar", 0x0001, {0x01, 0xC0}, 0x80},
  };
  for (const DecodeCase& c : cases) {
    SCOPED_TRACE(std::string(c.what) + " style " + std::to_string(c.style));
    Bytes exact(c.key);
    EXPECT_EQ(decodeByName(c.what, c.style, reinterpret_cast<const char*>(exact.data())),
              c.expected);
  }
}

// Keys of several fields: a seven-bit zero-terminated field is read no
// further than its own bytes, so it decodes from a buffer that ends with it.
TEST(IntegerKeys, FieldsOfACompoundKey) {
  Bytes first(4), second(6);
  KWSHORTTOKEY(0x0100, reinterpret_cast<char*>(first.data()), -1234);
  KWLONGTOKEY(0x0100, reinterpret_cast<char*>(second.data()), 987654);
  Bytes compound(first.begin(), first.begin() + 3);
  compound.insert(compound.end(), second.begin(), second.end());
  EXPECT_EQ(KWKEYTOLONG(0x0100, reinterpret_cast<const char*>(compound.data() + 3)), 987654);
  Bytes firstOnly(first.begin(), first.begin() + 3);  // no terminator
  EXPECT_EQ(KWKEYTOSHORT(0x0100, reinterpret_cast<const char*>(firstOnly.data())), -1234);
  Bytes longOnly(second.begin(), second.begin() + 5);
  EXPECT_EQ(KWKEYTOLONG(0x0100, reinterpret_cast<const char*>(longOnly.data())), 987654);
}

TEST(IntegerKeys, LongKeepsTheOrderAroundZero) {
  for (const Form& form : kForms) {
    SCOPED_TRACE(form.name);
    Bytes minusOne(6), zero(6), one(6);
    KWLONGTOKEY(form.style, reinterpret_cast<char*>(minusOne.data()), -1);
    KWLONGTOKEY(form.style, reinterpret_cast<char*>(zero.data()), 0);
    KWLONGTOKEY(form.style, reinterpret_cast<char*>(one.data()), 1);
    EXPECT_LT(compareKeys(minusOne, zero, form.zeroTerminated), 0);
    EXPECT_LT(compareKeys(zero, one, form.zeroTerminated), 0);
    EXPECT_EQ(KWKEYTOLONG(form.style, reinterpret_cast<const char*>(minusOne.data())), -1);
  }
}

}  // namespace
}  // namespace keyenc_test
