// The descending key of a string, in its four forms: worked cases for each
// branch of the subtraction and its borrow, and a property test of the
// order.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "tormeld.h"

namespace tormeld::test {
namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint16_t kZeroToZero = 0x0101;    // zero-terminated in and out
constexpr uint16_t kLengthToZero = 0x0100;  // length-prefixed in, zero-terminated out
constexpr uint16_t kLengthViaZero =
    0x0001;  // length-prefixed in and out, zero-terminated transform
constexpr uint16_t kLengthToLength = 0x0000;  // length-prefixed transform

bool zeroTerminatedOut(uint16_t form) {
  return (form >> 8) != 0;
}
bool lengthPrefixedIn(uint16_t form) {
  return form != kZeroToZero;
}

// Runs the transform on `text` (the characters, without terminator or length
// byte) and returns the key's characters. The destination is an exact-size
// heap block of keyLength + 1 bytes.
Bytes invert(uint16_t form, const Bytes& text, uint8_t keyLength) {
  Bytes source;
  if (lengthPrefixedIn(form)) source.push_back(static_cast<uint8_t>(text.size()));
  for (uint8_t b : text) source.push_back(b);
  if (!lengthPrefixedIn(form)) source.push_back(0);
  auto exactSource = std::make_unique<char[]>(source.size());
  std::memcpy(exactSource.get(), source.data(), source.size());
  const size_t size = size_t{keyLength} + 1;
  auto destination = std::make_unique<char[]>(size);
  std::memset(destination.get(), 0x77, size);
  char* result = KWINVERTSTRING(form, destination.get(), exactSource.get(), keyLength);
  EXPECT_EQ(result, destination.get());
  const auto* d = reinterpret_cast<const uint8_t*>(destination.get());
  if (zeroTerminatedOut(form)) {
    const void* end = std::memchr(d, 0, size);
    EXPECT_NE(end, nullptr) << "the key is terminated inside its buffer";
    if (end == nullptr) return {};
    return Bytes(d, static_cast<const uint8_t*>(end));
  }
  EXPECT_LE(d[0], keyLength);
  return Bytes(d + 1, d + 1 + std::min<size_t>(d[0], keyLength));
}

struct Case {
  const char* what;
  uint16_t form;
  Bytes text;
  uint8_t keyLength;
  Bytes key;
};

TEST(InvertString, WorkedCases) {
  const Case cases[] = {
      // Zero-terminated transform: bytes become 256 - b, 0xFF fills up to
      // N, the length is taken from the last byte.
      {"empty source", kZeroToZero, {}, 3, {0xFF, 0xFF, 0xFF}},
      {"A", kZeroToZero, {'A'}, 3, {0xBF, 0xFF, 0xFE}},
      {"longer than the key", kZeroToZero, {'A', 'B', 'C', 'D'}, 3, {}},
      {"AB in 5", kZeroToZero, {'A', 'B'}, 5, {0xBF, 0xBE, 0xFF, 0xFF, 0xFD}},
      {"last byte equals the length", kZeroToZero, {'A', 0xFE}, 2, {0xBF}},
      {"borrow one place", kZeroToZero, {'A', 'B', 0xFF}, 3, {0xBF, 0xBD, 0xFE}},
      {"borrow over a 1", kZeroToZero, {'A', 0xFF, 0xFF}, 3, {0xBE, 0xFF, 0xFE}},
      {"borrow counter runs out", kZeroToZero, {'A', 0xFF, 0xFF, 0xFE}, 4, {0xBF}},
      {"borrow counter runs out at the front", kZeroToZero, {0xFF, 0xFF, 0xFF}, 3, {}},
      {"key length 0", kZeroToZero, {}, 0, {}},
      // Length-prefixed source, read up to a zero, zero-terminated key.
      {"A from a length-prefixed source", kLengthToZero, {'A'}, 3, {0xBF, 0xFF, 0xFE}},
      {"source with a zero inside", kLengthToZero, {'A', 0, 'B'}, 3, {0xBF, 0xFF, 0xFE}},
      {"empty length-prefixed source", kLengthToZero, {}, 2, {0xFF, 0xFF}},
      // Same transform, length-prefixed key.
      {"A, length-prefixed key", kLengthViaZero, {'A'}, 3, {0xBF, 0xFF, 0xFE}},
      {"shortened key", kLengthViaZero, {'A', 0xFE}, 2, {0xBF}},
      {"too long", kLengthViaZero, {'A', 'B', 'C'}, 2, {}},
      // Length-prefixed transform: bytes become 255 - b.
      {"A, one's complement", kLengthToLength, {'A'}, 3, {0xBE, 0xFF, 0xFE}},
      {"empty, one's complement", kLengthToLength, {}, 3, {0xFF, 0xFF, 0xFF}},
      {"x + 1 equals the length", kLengthToLength, {'A', 0xFE}, 2, {0xBE}},
      {"x equals the length", kLengthToLength, {'A', 0xFD}, 2, {0xBE, 0x00}},
      {"borrow one place, one's complement",
       kLengthToLength,
       {'A', 'B', 0xFF},
       3,
       {0xBE, 0xBC, 0xFE}},
      {"borrow over a 0", kLengthToLength, {'A', 0xFF, 0xFF}, 3, {0xBD, 0xFF, 0xFE}},
      {"borrow counter runs out", kLengthToLength, {'A', 0xFF, 0xFF, 0xFE}, 4, {0xBE}},
      {"borrow counter runs out at the first character",
       kLengthToLength,
       {0xFF, 0xFF, 0xFF},
       3,
       {}},
      {"too long, one's complement", kLengthToLength, {'A', 'B', 'C', 'D'}, 3, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(invert(c.form, c.text, c.keyLength), c.key);
  }
}

TEST(InvertString, TheEmptyStringSortsAfterA) {
  for (uint16_t form : {kZeroToZero, kLengthToZero, kLengthViaZero, kLengthToLength}) {
    EXPECT_GT(invert(form, {}, 3), invert(form, {'A'}, 3)) << form;
  }
}

TEST(InvertString, LongestSourcesAndKeys) {
  const Bytes text(255, 'a');
  EXPECT_EQ(invert(kZeroToZero, text, 255).size(), 255u);
  EXPECT_EQ(invert(kLengthToLength, text, 255).size(), 255u);
  // A zero-terminated source longer than any key gives the empty key.
  std::string tooLong(300, 'a');
  char destination[256];
  KWINVERTSTRING(kZeroToZero, destination, tooLong.c_str(), 255);
  EXPECT_STREQ(destination, "");
  EXPECT_EQ(KWINVERTSTRING(kZeroToZero, nullptr, "a", 3), nullptr);
  EXPECT_EQ(KWINVERTSTRING(kZeroToZero, destination, nullptr, 3), destination);
}

// For strings shorter than the key and without the edge bytes (1 for the
// zero-terminated transform, whose complement equals the 0xFF filler; 0 and
// 255 for the length-prefixed one), no borrow happens: the last byte 0xFF
// only loses the length m < N <= 255. Where two strings first differ the
// complements are in reverse order; where one is a prefix of the other, the
// shorter one's filler 0xFF is above every complement of the longer one's
// next byte. So the keys are in exactly the reverse order of the strings.
// Longer strings go through the borrow, for which the steps promise nothing
// more, and are not part of this property.
TEST(InvertString, KeysRunInReverseOrderOfTheStrings) {
  const uint32_t seed = 20241222;
  std::printf("InvertString property seed %u\n", seed);
  std::mt19937 rng(seed);
  for (uint16_t form : {kZeroToZero, kLengthToZero, kLengthViaZero, kLengthToLength}) {
    SCOPED_TRACE(form);
    const int lowest = form == kLengthToLength ? 1 : 2;
    const int highest = form == kLengthToLength ? 254 : 255;
    // Small alphabets make shared prefixes frequent.
    for (int round = 0; round < 4000; ++round) {
      const uint8_t n = static_cast<uint8_t>(1 + rng() % 40);
      const int span = round % 2 == 0 ? 3 : highest - lowest + 1;
      const int base = round % 4 < 2 ? lowest : highest - span + 1;
      auto randomText = [&] {
        Bytes t(rng() % n);
        for (auto& b : t) b = static_cast<uint8_t>(base + static_cast<int>(rng() % span));
        return t;
      };
      const Bytes s = randomText();
      Bytes t = randomText();
      if (round % 3 == 0)
        t = Bytes(s.begin(), s.begin() + static_cast<long>(rng() % (s.size() + 1)));
      const Bytes ks = invert(form, s, n);
      const Bytes kt = invert(form, t, n);
      ASSERT_EQ(ks.size(), n);
      ASSERT_EQ(kt.size(), n);
      if (s < t) {
        ASSERT_GT(ks, kt) << "round " << round;
      } else if (t < s) {
        ASSERT_LT(ks, kt) << "round " << round;
      } else {
        ASSERT_EQ(ks, kt) << "round " << round;
      }
    }
  }
}

}  // namespace
}  // namespace tormeld::test
