// Key encoders and decoders of the integer types. The value bytes are the
// number most significant byte first; the signed types invert their sign bit
// so that negative numbers sort below positive ones. The 4-byte types use the
// unsigned long layout in the seven-bit forms (key_forms.h).
#include "keyenc/integer_keys.h"

#include <array>
#include <cstdint>

#include "keyenc/key_forms.h"
#include "tormeld.h"

namespace tormeld::keyenc {
namespace {

// A single value byte makes a key of two bytes in the plain form and three in the seven-bit forms,
// since eight bits need two seven-bit bytes; key must have room for that.
char* encode8(uint16_t style, char* key, uint8_t valueByte) {
  std::array<uint8_t, 1> bytes{valueByte};
  writeKey(KeyStyle::of(style), reinterpret_cast<uint8_t*>(key), bytes);
  return key;
}

uint8_t decode8(uint16_t style, const char* key) {
  std::array<uint8_t, 1> bytes{};
  readKey(KeyStyle::of(style), reinterpret_cast<const uint8_t*>(key), bytes);
  return bytes[0];
}

// The high byte goes first because keys compare from the left: 0x0100 must sort above 0x00FF.
char* encode16(uint16_t style, char* key, uint16_t valueBits) {
  std::array<uint8_t, 2> bytes{static_cast<uint8_t>(valueBits >> 8),
                               static_cast<uint8_t>(valueBits)};
  writeKey(KeyStyle::of(style), reinterpret_cast<uint8_t*>(key), bytes);
  return key;
}

uint16_t decode16(uint16_t style, const char* key) {
  std::array<uint8_t, 2> bytes{};
  readKey(KeyStyle::of(style), reinterpret_cast<const uint8_t*>(key), bytes);
  return static_cast<uint16_t>((bytes[0] << 8) | bytes[1]);
}

// Four-byte values go through writeULongKey, not writeKey, because their seven-bit layout differs;
// the plain form comes out the same either way. Keys made here must be read with decode32.
char* encode32(uint16_t style, char* key, uint32_t valueBits) {
  writeULongKey(KeyStyle::of(style), reinterpret_cast<uint8_t*>(key), valueBits);
  return key;
}

uint32_t decode32(uint16_t style, const char* key) {
  return readULongKey(KeyStyle::of(style), reinterpret_cast<const uint8_t*>(key));
}

// XOR with the sign bit moves the smallest number to 0 and the largest to all ones, and applying
// it twice gives the number back, so encoders and decoders share these constants.
constexpr uint8_t kSign8 = 0x80;
constexpr uint16_t kSign16 = 0x8000;
constexpr uint32_t kSign32 = 0x80000000u;

}  // namespace

char* signedCharToKey(uint16_t style, char* key, int8_t value) {
  return encode8(style, key, static_cast<uint8_t>(value) ^ kSign8);
}
int8_t keyToSignedChar(uint16_t style, const char* key) {
  return static_cast<int8_t>(decode8(style, key) ^ kSign8);
}
char* unsignedCharToKey(uint16_t style, char* key, uint8_t value) {
  // Unsigned values are in byte order already. The key does not record signedness, so reading it
  // as a signed char would be off by 128.
  return encode8(style, key, value);
}
uint8_t keyToUnsignedChar(uint16_t style, const char* key) {
  return decode8(style, key);
}

char* shortToKey(uint16_t style, char* key, int16_t value) {
  return encode16(style, key, static_cast<uint16_t>(value) ^ kSign16);
}
int16_t keyToShort(uint16_t style, const char* key) {
  return static_cast<int16_t>(decode16(style, key) ^ kSign16);
}
char* unsignedShortToKey(uint16_t style, char* key, uint16_t value) {
  return encode16(style, key, value);
}
uint16_t keyToUnsignedShort(uint16_t style, const char* key) {
  return decode16(style, key);
}

char* longToKey(uint16_t style, char* key, int32_t value) {
  // The minimum, 0x80000000 as unsigned, becomes 0, and -1 becomes 0x7FFFFFFF, just below the
  // 0x80000000 of zero.
  return encode32(style, key, static_cast<uint32_t>(value) ^ kSign32);
}
int32_t keyToLong(uint16_t style, const char* key) {
  return static_cast<int32_t>(decode32(style, key) ^ kSign32);
}
char* unsignedLongToKey(uint16_t style, char* key, uint32_t value) {
  return encode32(style, key, value);
}
uint32_t keyToUnsignedLong(uint16_t style, const char* key) {
  return decode32(style, key);
}

}  // namespace tormeld::keyenc
