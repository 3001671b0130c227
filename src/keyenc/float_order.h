// Order-preserving value bytes of the floating types.
//
// float, double and Extended: the stored little-endian bytes are reversed
// (sign and exponent first); a value with sign bit 0 then gets its first bit
// set, a value with sign bit 1 has every bit inverted. Unsigned byte order of
// the result is the numeric order, -0 sorting just below +0 and the
// infinities at the ends.
//
// Real (6 bytes: exponent in byte 0, 39 mantissa bits in bytes 1..5 least
// significant first, sign in bit 7 of byte 5): bytes 1..5 are reversed, then
// the first two bytes become (inverted sign, exponent bits 7..1) and
// (exponent bit 0, top 7 mantissa bits); a negative value (first bit now 0)
// has all six bytes inverted and the first bit cleared again. Every Real with
// exponent byte 0 is the value zero whatever its other bytes hold; all of
// them take the key of the Real of six zero bytes, so that equal values have
// equal keys.
#ifndef TORMELD_KEYENC_FLOAT_ORDER_H
#define TORMELD_KEYENC_FLOAT_ORDER_H

#include <cstddef>
#include <cstdint>
#include <span>

namespace tormeld::keyenc {

inline constexpr std::size_t kRealBytes = 6;

// REQUIRES: stored.size() == value.size() (4, 8 or 10).
void floatingToValueBytes(std::span<const uint8_t> stored, std::span<uint8_t> value);
void valueBytesToFloating(std::span<const uint8_t> value, std::span<uint8_t> stored);

// REQUIRES: both spans hold kRealBytes bytes.
void realToValueBytes(std::span<const uint8_t> real, std::span<uint8_t> value);
void valueBytesToReal(std::span<const uint8_t> value, std::span<uint8_t> real);

}  // namespace tormeld::keyenc

#endif  // TORMELD_KEYENC_FLOAT_ORDER_H
