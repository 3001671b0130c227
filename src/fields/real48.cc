/*
 * Converts between Extended and the 6-byte Real by moving bits, without floating-point arithmetic.
 * Both directions shift the exponent by the same bias difference, so 1.0 has exponent 16383 in
 * Extended and 16383 - 16254 = 129 in Real.
 */
#include "fields/real48.h"

#include <cstdint>

#include "fields/extended_format.h"

namespace tormeld::fields {
namespace {

namespace xf = extended_format;

// E = X - 16383 + 129.
constexpr int kRealFromExtendedBias = xf::kBias - 129;
constexpr int kMaxRealExponent = 255;
constexpr uint64_t kFractionMask = (uint64_t{1} << 39) - 1;

}  // namespace

KWReal extendedToReal(const KWExtended& value) {
  const xf::Parts parts = xf::split(value);
  KWReal real{};
  int exponent = parts.exponent - kRealFromExtendedBias;
  // Exponent 0x7FFF also ends here, as 32767 - 16254 is far above 255.
  if (exponent <= 0 || exponent > kMaxRealExponent) return real;
  // Mantissa bits 63..24, plus bit 23: half away from zero.
  uint64_t significand = (parts.mantissa >> 24) + ((parts.mantissa >> 23) & 1);
  // Rounding up forty 1 bits carries into bit 40; the result is 1.0 times the next power of two.
  if (significand >> 40) {
    significand = uint64_t{1} << 39;
    ++exponent;
    if (exponent > kMaxRealExponent) return real;
  }
  const uint64_t fraction = significand & kFractionMask;
  real.bytes[0] = static_cast<uint8_t>(exponent);
  for (int i = 0; i < 5; ++i) real.bytes[1 + i] = static_cast<uint8_t>(fraction >> (8 * i));
  if (parts.negative) real.bytes[5] |= 0x80;
  return real;
}

KWExtended realToExtended(const KWReal& value) {
  if (value.bytes[0] == 0) return KWExtended{};
  // Extended stores the leading 1 that Real leaves implicit.
  uint64_t mantissa = xf::kIntegerBit;
  for (int i = 0; i < 5; ++i) {
    // The top fraction byte shares its bit 7 with the sign, which must not reach the mantissa.
    const uint8_t byte = i == 4 ? (value.bytes[5] & 0x7F) : value.bytes[1 + i];
    mantissa |= static_cast<uint64_t>(byte) << (24 + 8 * i);
  }
  return xf::join(xf::Parts{(value.bytes[5] & 0x80) != 0,
                            static_cast<uint16_t>(value.bytes[0] + kRealFromExtendedBias),
                            mantissa});
}

}  // namespace tormeld::fields
