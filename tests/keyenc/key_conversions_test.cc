// Descending keys and the conversions between the plain and the seven-bit,
// length-prefixed numeric key.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "key_model.h"
#include "tormeld.h"

namespace keyenc_test {
namespace {

// Turns finished index keys into other keys and checks the exact bytes and the sort order that
// result. Small wrappers copy a key into a source buffer, run one library conversion into a result
// filled with 0xCC, and hand back bytes that the tests compare directly or through compareKeys.
// One group covers descending keys, the other the way from plain to seven-bit numeric keys and
// back, including agreement with the integer encoders. The random tests each start their own
// generator from the one seed, so they share no state and may run in any order.
constexpr uint64_t kSeed = 0x5EED0005;

// A zero inside s would end the key early for compareKeys, so callers pass plain text without one.
Bytes zeroTerminated(const std::string& s) {
  Bytes key(s.begin(), s.end());
  key.push_back(0);
  return key;
}

// The length byte holds at most 255, so longer content would wrap it. The callers stay at 223
// bytes or fewer.
Bytes lengthPrefixed(const Bytes& content) {
  Bytes key(content.size() + 1);
  key[0] = static_cast<uint8_t>(content.size());
  std::copy(content.begin(), content.end(), key.begin() + 1);
  return key;
}

// resultSize is normally n + 1: n key bytes plus the terminator or the length byte. The 0xCC fill
// makes a byte that the conversion leaves unwritten show up in the comparison.
Bytes descending(uint16_t style, const Bytes& key, uint16_t n, std::size_t resultSize) {
  Bytes source(key);  // exactly the key's size
  Bytes result(resultSize, 0xCC);
  KWDESCENDINGKEY(style, reinterpret_cast<char*>(result.data()),
                  reinterpret_cast<const char*>(source.data()), n);
  return result;
}

TEST(DescendingKey, PrefixSortsAfterTheLongerKey) {
  const Bytes a = descending(0x0100, zeroTerminated("A"), 3, 4);
  const Bytes ab = descending(0x0100, zeroTerminated("AB"), 3, 4);
  const Bytes b = descending(0x0100, zeroTerminated("B"), 3, 4);
  // 'A' is 0x41, so its complement is 0xBF, and 0xFF pads up to n = 3. "AB" has 0xBE where "A" has
  // padding, which is why the prefix ends up above the longer key.
  EXPECT_EQ(a, (Bytes{256 - 'A', 0xFF, 0xFF, 0}));
  EXPECT_EQ(ab, (Bytes{256 - 'A', 256 - 'B', 0xFF, 0}));
  EXPECT_GT(compareKeys(a, ab, true), 0);
  EXPECT_GT(compareKeys(ab, b, true), 0);
  EXPECT_GT(compareKeys(a, b, true), 0);
}

// expected is the whole result with its length byte or terminator, so it must hold n + 1 bytes,
// the size the test gives the buffer.
struct DescendingCase {
  const char* what;
  uint16_t style;
  Bytes key;
  uint16_t n;
  Bytes expected;
};

// With 256 - b, a non-zero byte maps to 1..255 and never to the terminator, but a zero has no
// one-byte complement, so those forms stop there and pad. The plain form uses 255 - b, under which
// zero is ordinary data and becomes 0xFF.
TEST(DescendingKey, Forms) {
  const DescendingCase cases[] = {
      {"zero-terminated, empty", 0x0100, {0}, 3, {0xFF, 0xFF, 0xFF, 0}},
      {"zero-terminated, n = 0", 0x0100, {'A', 0}, 0, {0}},
      {"zero-terminated, cut to n", 0x0100, {1, 2, 3, 4, 0}, 2, {0xFF, 0xFE, 0}},
      {"zero-terminated, byte 255", 0x0100, {0xFF, 0}, 1, {0x01, 0}},
      {"seven-bit, 256 - b", 0x0001, {2, 0x80, 0xFF}, 3, {3, 0x80, 0x01, 0xFF}},
      {"seven-bit, stops at a zero byte", 0x0001, {3, 0x90, 0x00, 0x90}, 3, {3, 0x70, 0xFF, 0xFF}},
      {"seven-bit, cut to n", 0x0001, {3, 0x90, 0x91, 0x92}, 1, {1, 0x70}},
      {"plain, 255 - b", 0x0000, {2, 0x00, 0xF0}, 4, {4, 0xFF, 0x0F, 0xFF, 0xFF}},
      {"plain, zero bytes are data", 0x0000, {3, 0x10, 0x00, 0x20}, 3, {3, 0xEF, 0xFF, 0xDF}},
      {"plain, cut to n", 0x0000, {3, 1, 2, 3}, 2, {2, 0xFE, 0xFD}},
      {"plain, empty", 0x0000, {0}, 2, {2, 0xFF, 0xFF}},
  };
  for (const DescendingCase& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(descending(c.style, c.key, c.n, c.n + 1u), c.expected);
  }
}

TEST(DescendingKey, LengthPrefixedResultHoldsAtMost255Bytes) {
  // A length byte cannot say more than 255: the result is 255 bytes long and
  // the 256 bytes written fit a buffer of keyLength + 1.
  for (uint16_t style : {0x0000, 0x0001}) {
    // Asks for 300 bytes but provides 256, so a length that was not capped at 255 would write past
    // the buffer.
    const Bytes result = descending(style, Bytes{1, 0x41}, 300, 256);
    EXPECT_EQ(result[0], 255);
    EXPECT_EQ(result[1], style ? 256 - 0x41 : 255 - 0x41);
    EXPECT_TRUE(std::all_of(result.begin() + 2, result.end(), [](uint8_t b) { return b == 0xFF; }));
  }
}

TEST(DescendingKey, InPlace) {
  Bytes key = zeroTerminated("AB");
  // The result needs n + 1 = 4 bytes, one more than "AB" with its terminator, so the shared buffer
  // has to grow first.
  key.resize(4, 0);
  KWDESCENDINGKEY(0x0100, reinterpret_cast<char*>(key.data()),
                  reinterpret_cast<const char*>(key.data()), 3);
  EXPECT_EQ(key, (Bytes{256 - 'A', 256 - 'B', 0xFF, 0}));
  // The 0x77 lies beyond the source length of 2. It has to become padding 0xFF, not its complement
  // 0x88, so the old length must still be known after the length byte changes to 3.
  Bytes plain{2, 0x00, 0x10, 0x77};
  KWDESCENDINGKEY(0, reinterpret_cast<char*>(plain.data()),
                  reinterpret_cast<const char*>(plain.data()), 3);
  EXPECT_EQ(plain, (Bytes{3, 0xFF, 0xEF, 0xFF}));
}

// Random keys of up to n bytes: the descending keys sort in the reverse
// order. A key that is a prefix of another (and differs from it only by bytes
// that map onto the padding: 1 for the 256 - b forms, 0 for the plain form)
// would tie, so the random bytes avoid those values.
TEST(DescendingKey, ReversesTheOrderOfRandomKeys) {
  auto random = seededRandom(kSeed, "DescendingKey");
  struct Setting {
    const char* name;
    uint16_t style;
    bool zeroTerminated;
    int lowestByte;
  } settings[] = {{"zero-terminated", 0x0100, true, 2},
                  {"seven-bit", 0x0001, false, 2},
                  {"plain", 0x0000, false, 1}};
  for (const Setting& s : settings) {
    SCOPED_TRACE(s.name);
    const uint16_t n = 6;
    // Lengths stop at n because longer keys would be cut, and two keys that differ only after the
    // cut would tie.
    std::uniform_int_distribution<int> length(0, n), byte(s.lowestByte, 255), pick(0, 3);
    std::vector<Bytes> keys;
    for (int i = 0; i < 3000; ++i) {
      Bytes content(length(random));
      // Few distinct byte values, so that keys share prefixes often.
      for (auto& b : content)
        b = static_cast<uint8_t>(pick(random) ? s.lowestByte + pick(random) : byte(random));
      Bytes key = s.zeroTerminated ? content : lengthPrefixed(content);
      if (s.zeroTerminated) key.push_back(0);
      keys.push_back(key);
    }
    std::sort(keys.begin(), keys.end(), [&](const Bytes& a, const Bytes& b) {
      return compareKeys(a, b, s.zeroTerminated) < 0;
    });
    // Checking neighbours is enough, since the order is transitive. Duplicates give order 0, and
    // their descending keys must then be equal too.
    for (std::size_t i = 0; i + 1 < keys.size(); ++i) {
      const int order = compareKeys(keys[i], keys[i + 1], s.zeroTerminated);
      const Bytes da = descending(s.style, keys[i], n, n + 1);
      const Bytes db = descending(s.style, keys[i + 1], n, n + 1);
      // Negating works because compareKeys returns exactly -1, 0 or 1.
      ASSERT_EQ(compareKeys(da, db, s.zeroTerminated), -order) << "pair " << i;
    }
  }
}

Bytes cStyle(const Bytes& plain) {
  Bytes source(plain);
  Bytes result(256, 0xCC);
  // 256 bytes hold the longest length-prefixed key, 255 bytes and its length byte. The result is
  // then trimmed to the length it states, so comparisons cover no filler.
  KWCSTYLENUMKEY(reinterpret_cast<char*>(result.data()),
                 reinterpret_cast<const char*>(source.data()));
  result.resize(result[0] + 1u);
  return result;
}

Bytes pascalStyle(const Bytes& sevenBit) {
  Bytes source(sevenBit);
  Bytes result(256, 0xCC);
  KWPASCALSTYLENUMKEY(reinterpret_cast<char*>(result.data()),
                      reinterpret_cast<const char*>(source.data()));
  result.resize(result[0] + 1u);
  return result;
}

// 223 is the last length that fits: (8 * 223 + 6) / 7 = 255, while 224 bytes would need 256. The
// way back is exact because rounding up adds at most 6 spare bits, too few for another value byte.
TEST(NumericKeyForms, RoundTripForEveryLengthUpTo223) {
  auto random = seededRandom(kSeed, "NumericKeyForms");
  std::uniform_int_distribution<int> byte(0, 255);
  for (std::size_t length = 0; length <= 223; ++length) {
    for (int round = 0; round < 20; ++round) {
      Bytes content(length);
      for (auto& b : content) b = static_cast<uint8_t>(byte(random));
      const Bytes plain = lengthPrefixed(content);
      const Bytes seven = cStyle(plain);
      ASSERT_EQ(seven[0], length == 4 ? 5u : (8 * length + 6) / 7) << length;
      for (std::size_t i = 1; i < seven.size(); ++i) {
        ASSERT_NE(seven[i], 0) << "length " << length;
        // Four-byte content takes the unsigned long layout, whose first byte may lack bit 7:
        // 0x12345678 starts with 0x11. It is still non-zero.
        if (!(length == 4 && i == 1)) {
          ASSERT_GE(seven[i], 0x80) << "length " << length;
        }
      }
      ASSERT_EQ(pascalStyle(seven), plain) << "length " << length;
    }
  }
}

TEST(NumericKeyForms, TooLongForTheSevenBitForm) {
  for (std::size_t length : {224, 230, 255}) {
    Bytes plain(length + 1, 0x55);
    plain[0] = static_cast<uint8_t>(length);
    // The refusal is an empty key, a length byte of 0, rather than a truncated one.
    EXPECT_EQ(cStyle(plain), Bytes{0}) << length;
  }
}

TEST(NumericKeyForms, KeepTheOrder) {
  auto random = seededRandom(kSeed, "NumericKeyFormsOrder");
  std::uniform_int_distribution<int> byte(0, 255);
  // Length 4 brings in the unsigned long layout. At length 1, 1000 keys share 256 values, so equal
  // neighbours are covered as well.
  for (std::size_t length : {1, 2, 3, 4, 6, 8, 10, 17}) {
    std::vector<Bytes> plains;
    for (int i = 0; i < 1000; ++i) {
      Bytes content(length);
      for (auto& b : content) b = static_cast<uint8_t>(byte(random));
      plains.push_back(lengthPrefixed(content));
    }
    std::sort(plains.begin(), plains.end(),
              [](const Bytes& a, const Bytes& b) { return compareKeys(a, b, false) < 0; });
    for (std::size_t i = 0; i + 1 < plains.size(); ++i) {
      ASSERT_EQ(compareKeys(cStyle(plains[i]), cStyle(plains[i + 1]), false),
                compareKeys(plains[i], plains[i + 1], false))
          << "length " << length;
    }
  }
}

TEST(NumericKeyForms, AgreeWithTheEncoders) {
  // A long converts into the same unsigned long layout as its own seven-bit
  // key; a short's seven-bit key converts back into its plain key.
  for (int32_t v : {INT32_MIN, -1, 0, 1, 123456789, INT32_MAX}) {
    // Four value bytes need five seven-bit bytes, each key with a length byte in front; the two
    // bytes of a short need three.
    Bytes plain(5), seven(6);
    KWLONGTOKEY(0x0000, reinterpret_cast<char*>(plain.data()), v);
    KWLONGTOKEY(0x0001, reinterpret_cast<char*>(seven.data()), v);
    EXPECT_EQ(cStyle(plain), seven) << v;
    EXPECT_EQ(pascalStyle(seven), plain) << v;
  }
  for (int16_t v : {INT16_MIN, -1, 0, 1, INT16_MAX}) {
    Bytes plain(3), seven(4);
    KWSHORTTOKEY(0x0000, reinterpret_cast<char*>(plain.data()), v);
    KWSHORTTOKEY(0x0001, reinterpret_cast<char*>(seven.data()), v);
    EXPECT_EQ(cStyle(plain), seven) << v;
    EXPECT_EQ(pascalStyle(seven), plain) << v;
  }
}

TEST(NumericKeyForms, FloatKeyGetsTheULongLayout) {
  // A 4-byte float key converts into the unsigned long layout, not into the
  // float's own seven-bit key; both keep the order.
  const float values[] = {-3.5f, -0.0f, 0.0f, 1.0f, 1e30f};
  Bytes previous;
  for (float v : values) {
    Bytes plain(5), own(6);
    KWFLOATTOKEY(0x0000, reinterpret_cast<char*>(plain.data()), &v);
    KWFLOATTOKEY(0x0001, reinterpret_cast<char*>(own.data()), &v);
    const Bytes converted = cStyle(plain);
    ASSERT_EQ(converted.size(), 6u);
    // The high nibble carries the top four value bits and the low nibble is fixed at 1.
    EXPECT_EQ(converted[1] & 0x0F, 1);  // first byte of the unsigned long layout
    EXPECT_NE(converted, own);
    EXPECT_EQ(pascalStyle(converted), plain);
    if (!previous.empty()) {
      // The comparison is strict, so -0.0f and 0.0f must have different keys, and values has to
      // stay in ascending order.
      EXPECT_LT(compareKeys(previous, converted, false), 0) << v;
    }
    previous = converted;
  }
}

TEST(NumericKeyForms, InPlace) {
  // The seven-bit key outgrows its source, 8 bytes becoming (64 + 6) / 7 = 10, so the shared
  // buffer needs room beyond the plain key.
  Bytes key(256, 0);
  const Bytes plain{8, 1, 2, 3, 4, 5, 6, 7, 8};
  std::copy(plain.begin(), plain.end(), key.begin());
  KWCSTYLENUMKEY(reinterpret_cast<char*>(key.data()), reinterpret_cast<const char*>(key.data()));
  EXPECT_EQ(key[0], 10);
  KWPASCALSTYLENUMKEY(reinterpret_cast<char*>(key.data()),
                      reinterpret_cast<const char*>(key.data()));
  EXPECT_EQ(Bytes(key.begin(), key.begin() + 9), plain);
}

TEST(NumericKeyForms, ShortSevenBitKeyPadsWithZeroBits) {
  // Three seven-bit bytes hold floor(21 / 8) = 2 value bytes.
  EXPECT_EQ(pascalStyle(Bytes{3, 0xFF, 0xFF, 0xE0}), (Bytes{2, 0xFF, 0xFF}));
  EXPECT_EQ(pascalStyle(Bytes{1, 0xFF}), (Bytes{0}));
  EXPECT_EQ(pascalStyle(Bytes{0}), (Bytes{0}));
}

}  // namespace
}  // namespace keyenc_test
