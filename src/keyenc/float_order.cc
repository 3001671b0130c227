/*
 * Turns floating-point bytes into bytes that an unsigned bytewise comparison sorts numerically,
 * and back. The encoders move sign and exponent to the front and invert negative values, whose
 * larger magnitudes must sort lower. The first bit of the result tells the decoders whether to
 * undo that inversion.
 */
#include "keyenc/float_order.h"

#include <array>

namespace tormeld::keyenc {

void floatingToValueBytes(std::span<const uint8_t> stored, std::span<uint8_t> value) {
  const std::size_t n = stored.size();
  for (std::size_t i = 0; i < n; ++i) value[i] = stored[n - 1 - i];
  if ((value[0] & 0x80) == 0) {
    value[0] |= 0x80;
  } else {
    for (uint8_t& b : value) b = static_cast<uint8_t>(~b);
  }
}

void valueBytesToFloating(std::span<const uint8_t> value, std::span<uint8_t> stored) {
  const std::size_t n = value.size();
  const bool negative = (value[0] & 0x80) == 0;
  for (std::size_t i = 0; i < n; ++i) {
    uint8_t b = negative ? static_cast<uint8_t>(~value[i]) : value[i];
    // Inverting a negative value already restores its sign bit to 1; a positive one still carries
    // the added bit.
    if (i == 0 && !negative) b &= 0x7F;
    stored[n - 1 - i] = b;
  }
}

void realToValueBytes(std::span<const uint8_t> real, std::span<uint8_t> value) {
  std::array<uint8_t, kRealBytes> r{};
  if (real[0] != 0) {
    for (std::size_t i = 0; i < kRealBytes; ++i) r[i] = real[i];
  }
  const uint8_t exponent = r[0];
  const bool negative = (r[5] & 0x80) != 0;
  // 1.0, with exponent 0x81 and a zero mantissa, becomes C0 80 00 00 00 00; -1.0 becomes 3F 7F FF
  // FF FF FF.
  value[0] = static_cast<uint8_t>((negative ? 0x00 : 0x80) | (exponent >> 1));
  value[1] = static_cast<uint8_t>(((exponent & 1) << 7) | (r[5] & 0x7F));
  value[2] = r[4];
  value[3] = r[3];
  value[4] = r[2];
  value[5] = r[1];
  if (negative) {
    for (std::size_t i = 0; i < kRealBytes; ++i) value[i] = static_cast<uint8_t>(~value[i]);
    // The inversion has just set this bit, which would lift negative values above positive ones.
    value[0] &= 0x7F;
  }
}

void valueBytesToReal(std::span<const uint8_t> value, std::span<uint8_t> real) {
  std::array<uint8_t, kRealBytes> t{};
  const bool negative = (value[0] & 0x80) == 0;
  for (std::size_t i = 0; i < kRealBytes; ++i) {
    t[i] = negative ? static_cast<uint8_t>(~value[i]) : value[i];
  }
  t[0] &= 0x7F;  // the inverted sign bit has been read off
  real[0] = static_cast<uint8_t>((t[0] << 1) | (t[1] >> 7));
  real[1] = t[5];
  real[2] = t[4];
  real[3] = t[3];
  real[4] = t[2];
  real[5] = static_cast<uint8_t>((t[1] & 0x7F) | (negative ? 0x80 : 0x00));
}

}  // namespace tormeld::keyenc
