// The three forms a numeric key is written in, selected by the 16-bit
// KeyStyle argument of the encoders: low byte non-zero asks for the seven-bit
// form, high byte non-zero for the seven-bit form written zero-terminated.
//
//   zeroTerminated  sevenBit  form of the key
//   0               0         plain: length byte n, then the n value bytes
//   0               non-zero  seven-bit, length-prefixed: length byte, bytes
//   non-zero        any       seven-bit, zero-terminated: bytes, then 0
//
// Value bytes are the number transformed so that their unsigned byte order
// is the numeric order (see integer_keys.cc and float_keys.h).
#ifndef TORMELD_KEYENC_KEY_FORMS_H
#define TORMELD_KEYENC_KEY_FORMS_H

#include <cstddef>
#include <cstdint>
#include <span>

namespace tormeld::keyenc {

struct KeyStyle {
  bool sevenBit;
  bool zeroTerminated;

  static constexpr KeyStyle of(uint16_t style) {
    return KeyStyle{(style & 0xFF) != 0, (style >> 8) != 0};
  }
  constexpr bool plain() const { return !sevenBit && !zeroTerminated; }
};

// Longest value a key holds: the 10 bytes of an Extended.
inline constexpr std::size_t kMaxValueBytes = 10;

// Writes the value bytes in the given form.
// REQUIRES: key holds sevenBitLength(n) + 1 bytes (plain form: n + 1).
void writeKey(KeyStyle style, uint8_t* key, std::span<const uint8_t> value);

// Reads value.size() value bytes from a key in the given form. The plain form
// takes the n bytes after the length byte, whatever the length byte says
// (so a field inside a longer key decodes from the byte before it). The
// seven-bit forms take the bytes the key holds (up to its terminator, or as
// many as its length byte gives), never more than the value needs, and read
// a key that is too short as if padded with zero bits.
void readKey(KeyStyle style, const uint8_t* key, std::span<uint8_t> value);

// The 4-byte integers use the unsigned long layout in both seven-bit forms
// instead of the general spreading; the plain form holds the value most
// significant byte first.
void writeULongKey(KeyStyle style, uint8_t* key, uint32_t value);
uint32_t readULongKey(KeyStyle style, const uint8_t* key);

// The seven-bit bytes of a key in a seven-bit form, at most maxBytes of them:
// up to the terminator when zeroTerminated, else as many as the length byte
// gives. Never reads past the terminator, the length or maxBytes.
std::span<const uint8_t> sevenBitBytes(KeyStyle style, const uint8_t* key, std::size_t maxBytes);

}  // namespace tormeld::keyenc

#endif  // TORMELD_KEYENC_KEY_FORMS_H
