/*
 * Frames value bytes as a key and takes them out again, in the form the style selects. Plain keys
 * are copied directly; for the seven-bit forms the routines of seven_bit.h convert the bits, and a
 * length byte or terminator is put around the result. Four-byte integers have their own pair of
 * functions, and a seven-bit key must be read by the pair that wrote it.
 */
#include "keyenc/key_forms.h"

#include <array>
#include <cstring>

#include "keyenc/seven_bit.h"

namespace tormeld::keyenc {

namespace {

// Puts the length byte or the terminator around body bytes already written
// at key + (zeroTerminated ? 0 : 1).
void frameSevenBit(KeyStyle style, uint8_t* key, std::size_t length) {
  if (style.zeroTerminated) {
    key[length] = 0;
  } else {
    key[0] = static_cast<uint8_t>(length);
  }
}

uint8_t* sevenBitBody(KeyStyle style, uint8_t* key) {
  return style.zeroTerminated ? key : key + 1;
}

}  // namespace

std::span<const uint8_t> sevenBitBytes(KeyStyle style, const uint8_t* key, std::size_t maxBytes) {
  if (style.zeroTerminated) {
    std::size_t length = 0;
    while (length < maxBytes && key[length] != 0) ++length;
    return {key, length};
  }
  std::size_t length = key[0];
  return {key + 1, length < maxBytes ? length : maxBytes};
}

void writeKey(KeyStyle style, uint8_t* key, std::span<const uint8_t> value) {
  if (style.plain()) {
    key[0] = static_cast<uint8_t>(value.size());
    std::memcpy(key + 1, value.data(), value.size());
    return;
  }
  std::size_t length = spreadSevenBit(value, sevenBitBody(style, key));
  frameSevenBit(style, key, length);
}

void readKey(KeyStyle style, const uint8_t* key, std::span<uint8_t> value) {
  if (style.plain()) {
    std::memcpy(value.data(), key + 1, value.size());
    return;
  }
  // The cap keeps a longer key from supplying surplus bits: a 2-byte value takes at most 3 key
  // bytes.
  gatherSevenBit(sevenBitBytes(style, key, sevenBitLength(value.size())), value);
}

void writeULongKey(KeyStyle style, uint8_t* key, uint32_t value) {
  if (style.plain()) {
    std::array<uint8_t, 4> bytes{static_cast<uint8_t>(value >> 24),
                                 static_cast<uint8_t>(value >> 16),
                                 static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
    writeKey(style, key, bytes);
    return;
  }
  // This layout is five bytes long, as general spreading of four bytes would be, so the length
  // does not tell the two apart.
  storeULongLayout(value, sevenBitBody(style, key));
  frameSevenBit(style, key, kULongLayoutLength);
}

uint32_t readULongKey(KeyStyle style, const uint8_t* key) {
  if (style.plain()) {
    // The casts precede the shifts because a byte of 0x80 or more, shifted by 24 as an int, would
    // reach the sign bit.
    return (static_cast<uint32_t>(key[1]) << 24) | (static_cast<uint32_t>(key[2]) << 16) |
           (static_cast<uint32_t>(key[3]) << 8) | key[4];
  }
  return loadULongLayout(sevenBitBytes(style, key, kULongLayoutLength));
}

}  // namespace tormeld::keyenc
