// Test model of how the index orders keys, and the key forms the encoders
// write, for the key encoder tests.
#ifndef TORMELD_TESTS_KEYENC_KEY_MODEL_H
#define TORMELD_TESTS_KEYENC_KEY_MODEL_H

#include <cstdint>
#include <cstdio>
#include <random>
#include <vector>

namespace keyenc_test {

using Bytes = std::vector<uint8_t>;

struct Form {
  const char* name;
  uint16_t style;
  bool zeroTerminated;
  bool sevenBit;
};

// Every combination of the two style bytes; a non-zero high byte asks for
// the zero-terminated seven-bit form whatever the low byte says.
inline const Form kForms[] = {
    {"plain", 0x0000, false, false},
    {"seven-bit length-prefixed", 0x0001, false, true},
    {"seven-bit length-prefixed (low byte 0x7F)", 0x007F, false, true},
    {"seven-bit zero-terminated", 0x0100, true, true},
    {"seven-bit zero-terminated (both bytes)", 0x0101, true, true},
};

// The index's comparison: zero-terminated keys compare as unsigned bytes up
// to the terminator (C string order); length-prefixed keys compare their
// first min(la, lb) content bytes, then the shorter first.
inline int compareKeys(const Bytes& a, const Bytes& b, bool zeroTerminated) {
  if (zeroTerminated) {
    for (std::size_t i = 0;; ++i) {
      const uint8_t x = i < a.size() ? a[i] : 0;
      const uint8_t y = i < b.size() ? b[i] : 0;
      if (x != y) return x < y ? -1 : 1;
      if (x == 0) return 0;
    }
  }
  const std::size_t la = a.at(0), lb = b.at(0);
  for (std::size_t i = 1; i <= la && i <= lb; ++i) {
    if (a.at(i) != b.at(i)) return a[i] < b[i] ? -1 : 1;
  }
  return la == lb ? 0 : (la < lb ? -1 : 1);
}

// The content bytes of a key (without length byte or terminator).
inline Bytes keyContent(const Bytes& key, bool zeroTerminated) {
  if (zeroTerminated) {
    Bytes content;
    for (uint8_t b : key) {
      if (b == 0) break;
      content.push_back(b);
    }
    return content;
  }
  return Bytes(key.begin() + 1, key.begin() + 1 + key.at(0));
}

inline std::mt19937_64 seededRandom(uint64_t seed, const char* what) {
  std::printf("[ seed     ] %s: %llu\n", what, static_cast<unsigned long long>(seed));
  return std::mt19937_64(seed);
}

}  // namespace keyenc_test

#endif  // TORMELD_TESTS_KEYENC_KEY_MODEL_H
