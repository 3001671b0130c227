// Conversions of whole keys: the descending key, which sorts in the reverse
// order of the key it is made from, and the conversions of a numeric key
// between the plain and the seven-bit, length-prefixed form.
#include "keyenc/key_conversions.h"

#include <array>
#include <cstring>

#include "keyenc/seven_bit.h"
#include "tormeld.h"

namespace tormeld::keyenc {
namespace {

// Longest plain key that still fits a length-prefixed seven-bit key:
// sevenBitLength(223) = 255.
constexpr std::size_t kMaxSpreadable = 223;
static_assert(sevenBitLength(kMaxSpreadable) == 255 && sevenBitLength(kMaxSpreadable + 1) > 255);

// A length byte holds at most 255.
constexpr uint16_t kMaxLengthPrefixed = 255;

// Writes n result bytes from the source bytes (at most n of them, up to a zero
// byte when stopAtZero), each mapped by transform, the rest padded with 255.
// Each source byte is read before the result byte at the same position is
// written, so result may be the source itself.
template <typename Transform>
void mapPadded(uint8_t* result, const uint8_t* source, std::size_t sourceLength, bool stopAtZero,
               std::size_t n, Transform transform) {
  bool ended = false;
  for (std::size_t i = 0; i < n; ++i) {
    if (!ended && (i >= sourceLength || (stopAtZero && source[i] == 0))) ended = true;
    result[i] = ended ? 0xFF : transform(source[i]);
  }
}

// 256 - b is never zero for a non-zero byte, so a zero-terminated key stays
// zero-terminated.
uint8_t complementNonZero(uint8_t b) {
  return static_cast<uint8_t>(256 - b);
}
uint8_t invertBits(uint8_t b) {
  return static_cast<uint8_t>(~b);
}

}  // namespace

void descendingKey(KeyStyle style, uint8_t* result, const uint8_t* key, uint16_t n) {
  if (style.zeroTerminated) {
    mapPadded(result, key, n, true, n, complementNonZero);
    result[n] = 0;
    return;
  }
  if (n > kMaxLengthPrefixed) n = kMaxLengthPrefixed;
  const std::size_t sourceLength = key[0];
  result[0] = static_cast<uint8_t>(n);
  if (style.sevenBit) {
    mapPadded(result + 1, key + 1, sourceLength, true, n, complementNonZero);
  } else {
    mapPadded(result + 1, key + 1, sourceLength, false, n, invertBits);
  }
}

void plainToSevenBit(uint8_t* result, const uint8_t* source) {
  const std::size_t length = source[0];
  std::array<uint8_t, 256> out{};
  if (length > kMaxSpreadable) {
    out[0] = 0;
  } else if (length == 4) {
    const uint32_t value = (static_cast<uint32_t>(source[1]) << 24) |
                           (static_cast<uint32_t>(source[2]) << 16) |
                           (static_cast<uint32_t>(source[3]) << 8) | source[4];
    storeULongLayout(value, out.data() + 1);
    out[0] = kULongLayoutLength;
  } else {
    out[0] = static_cast<uint8_t>(spreadSevenBit({source + 1, length}, out.data() + 1));
  }
  std::memcpy(result, out.data(), out[0] + 1u);
}

void sevenBitToPlain(uint8_t* result, const uint8_t* source) {
  const std::size_t length = source[0];
  std::array<uint8_t, 256> out{};
  if (length == kULongLayoutLength) {
    const uint32_t value = loadULongLayout({source + 1, length});
    out = {4, static_cast<uint8_t>(value >> 24), static_cast<uint8_t>(value >> 16),
           static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
  } else {
    const std::size_t plainLength = 7 * length / 8;
    gatherSevenBit({source + 1, length}, {out.data() + 1, plainLength});
    out[0] = static_cast<uint8_t>(plainLength);
  }
  std::memcpy(result, out.data(), out[0] + 1u);
}

}  // namespace tormeld::keyenc
