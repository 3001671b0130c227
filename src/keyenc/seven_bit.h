// The seven-bit form of numeric keys. An index that stores zero-terminated
// keys cannot hold a zero byte inside a key, so numbers are written there with
// seven value bits per byte and bit 7 always set: every byte lies in
// 0x80..0xFF, and the bytes keep the order of the bit string they carry.
#ifndef TORMELD_KEYENC_SEVEN_BIT_H
#define TORMELD_KEYENC_SEVEN_BIT_H

#include <cstddef>
#include <cstdint>
#include <span>

namespace tormeld::keyenc {

// Bytes that n value bytes take in the seven-bit form: ceil(8n / 7).
constexpr std::size_t sevenBitLength(std::size_t n) {
  return (8 * n + 6) / 7;
}

// Bytes of the unsigned long layout, the seven-bit form of 4-byte values.
inline constexpr std::size_t kULongLayoutLength = 5;

// Spreads the value bytes, most significant bit first, into groups of seven
// bits (the last group padded with zero bits), each stored as 0x80 | group.
// REQUIRES: out holds sevenBitLength(value.size()) bytes.
// Returns the number of bytes written.
std::size_t spreadSevenBit(std::span<const uint8_t> value, uint8_t* out);

// The reverse of spreadSevenBit: takes bits 6..0 of successive bytes of
// sevenBit and cuts the bit string into value.size() bytes. Missing bytes
// (sevenBit shorter than needed) read as zero bits. Bit 7 of each input byte
// is ignored.
void gatherSevenBit(std::span<const uint8_t> sevenBit, std::span<uint8_t> value);

// The unsigned long layout: byte 0 = (bits 31..28) * 16 + 1, bytes 1..4 =
// 0x80 + bits 27..21, 20..14, 13..7, 6..0. Byte 0 is never zero and keeps the
// order of the top four bits. REQUIRES: out holds 5 bytes.
void storeULongLayout(uint32_t value, uint8_t* out);

// Reads the unsigned long layout from the first bytes of layout; bytes
// missing at the end (layout shorter than 5) read as zero bits.
uint32_t loadULongLayout(std::span<const uint8_t> layout);

}  // namespace tormeld::keyenc

#endif  // TORMELD_KEYENC_SEVEN_BIT_H
