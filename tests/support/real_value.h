// The value of a 6-byte Real computed from its fields (exponent byte,
// 39-bit fraction, sign bit), independently of the library's conversions.
#ifndef TORMELD_TESTS_SUPPORT_REAL_VALUE_H
#define TORMELD_TESTS_SUPPORT_REAL_VALUE_H

#include <cmath>
#include <cstdint>

#include "tormeld.h"

namespace tormeld::test {

inline long double realValue(const KWReal& r) {
  if (r.bytes[0] == 0) return 0;
  uint64_t fraction = 0;
  for (int i = 0; i < 5; ++i) fraction |= static_cast<uint64_t>(r.bytes[1 + i]) << (8 * i);
  fraction &= (uint64_t{1} << 39) - 1;
  const long double magnitude =
      std::ldexp(1.0L + std::ldexp(static_cast<long double>(fraction), -39), r.bytes[0] - 129);
  return (r.bytes[5] & 0x80) ? -magnitude : magnitude;
}

}  // namespace tormeld::test

#endif  // TORMELD_TESTS_SUPPORT_REAL_VALUE_H
