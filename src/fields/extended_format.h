// The 10-byte Extended (the 80-bit floating-point format), little endian:
//   OFFSET SIZE FIELD      MEANING
//        0    8 mantissa   64 bits with an explicit integer bit (bit 63)
//        8    2 signExp    sign (bit 15), exponent biased by 16383 (bits 14..0)
// Exponent 0x7FFF holds the infinities and the non-numbers.
#ifndef TORMELD_FIELDS_EXTENDED_FORMAT_H
#define TORMELD_FIELDS_EXTENDED_FORMAT_H

#include <cstdint>

#include "tormeld.h"
#include "util/coding.h"

namespace tormeld::fields::extended_format {

inline constexpr int kMantissa = 0, kSignExp = 8, kSize = 10;
static_assert(sizeof(KWExtended) == kSize);
inline constexpr int kBias = 16383;
inline constexpr uint16_t kMaxExponent = 0x7FFF;
inline constexpr uint64_t kIntegerBit = uint64_t{1} << 63;

struct Parts {
  bool negative;
  uint16_t exponent;  // the biased 15-bit field
  uint64_t mantissa;
};

inline Parts split(const KWExtended& value) {
  const uint16_t signExp = util::loadU16(value.bytes + kSignExp);
  return Parts{(signExp & 0x8000) != 0, static_cast<uint16_t>(signExp & 0x7FFF),
               util::loadU64(value.bytes + kMantissa)};
}

inline KWExtended join(const Parts& parts) {
  KWExtended value{};
  util::storeU64(value.bytes + kMantissa, parts.mantissa);
  util::storeU16(value.bytes + kSignExp,
                 static_cast<uint16_t>((parts.negative ? 0x8000 : 0) | (parts.exponent & 0x7FFF)));
  return value;
}

}  // namespace tormeld::fields::extended_format

#endif  // TORMELD_FIELDS_EXTENDED_FORMAT_H
