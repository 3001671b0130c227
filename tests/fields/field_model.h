// Helpers of the field conversion tests: fields in heap buffers of exactly
// their width (no terminator), so that the sanitizer build catches any byte
// read or written beyond them, and seeded random generators.
#ifndef TORMELD_TESTS_FIELDS_FIELD_MODEL_H
#define TORMELD_TESTS_FIELDS_FIELD_MODEL_H

#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace fields_test {

// A field of exactly text.size() characters, without terminator.
class Field {
 public:
  explicit Field(const std::string& text) : bytes_(text.begin(), text.end()) {}
  Field(std::size_t width, char fill) : bytes_(width, fill) {}
  // An empty field still has an address (the conversions never read it).
  const char* data() const { return bytes_.empty() ? &dummy_ : bytes_.data(); }
  char* data() { return bytes_.empty() ? &dummy_ : bytes_.data(); }
  uint16_t width() const { return static_cast<uint16_t>(bytes_.size()); }
  std::string text() const { return std::string(bytes_.begin(), bytes_.end()); }

 private:
  std::vector<char> bytes_;
  char dummy_ = 0;
};

inline std::mt19937_64 seededRandom(uint64_t seed, const char* what) {
  std::printf("[ seed     ] %s: %llu\n", what, static_cast<unsigned long long>(seed));
  return std::mt19937_64(seed);
}

// Characters that trimming removes: codes 0..32 and 128..255 (zero bytes
// end the text, so they are left out here).
inline const std::string kTrimmable = std::string("\x01\t\n\r \x1F\x80\xC8\xFF", 9);

inline std::string rightAligned(const std::string& text, std::size_t width) {
  return text.size() >= width ? text : std::string(width - text.size(), ' ') + text;
}

}  // namespace fields_test

#endif  // TORMELD_TESTS_FIELDS_FIELD_MODEL_H

#include <cstring>
#include <limits>

#include "tormeld.h"

namespace fields_test {

// The tests read Extended values through the native 80-bit long double.
static_assert(std::numeric_limits<long double>::digits == 64, "tests need the 80-bit long double");

inline long double nativeOf(const KWExtended& x) {
  long double v = 0;
  std::memcpy(&v, x.bytes, 10);
  return v;
}

inline KWExtended extendedOf(long double v) {
  KWExtended x{};
  std::memcpy(x.bytes, &v, 10);
  return x;
}

inline bool sameBits(const KWExtended& a, const KWExtended& b) {
  return std::memcmp(a.bytes, b.bytes, 10) == 0;
}

}  // namespace fields_test
