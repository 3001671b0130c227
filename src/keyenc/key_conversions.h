// Whole-key conversions behind KWDESCENDINGKEY, KWCSTYLENUMKEY and
// KWPASCALSTYLENUMKEY.
#ifndef TORMELD_KEYENC_KEY_CONVERSIONS_H
#define TORMELD_KEYENC_KEY_CONVERSIONS_H

#include <cstdint>

#include "keyenc/key_forms.h"

namespace tormeld::keyenc {

// The key that sorts in the reverse order of key, exactly n bytes long, so
// that a key that is a prefix of another sorts after it.
//   zeroTerminated: key is zero-terminated; each byte b (at most n) becomes
//     256 - b, the rest is padded with 255, then a zero byte. Writes n + 1.
//   sevenBit: key is length-prefixed; its bytes up to a zero byte (at most n)
//     become 256 - b, padded with 255; the length byte is n.
//   plain: key is length-prefixed; each byte (at most n) becomes 255 - b,
//     padded with 255; the length byte is n.
// A length byte holds at most 255, so the length-prefixed forms use
// min(n, 255). Never reads past the key's terminator or length byte.
// result may be key itself.
void descendingKey(KeyStyle style, uint8_t* result, const uint8_t* key, uint16_t n);

// A plain numeric key (length byte L, L value bytes) as a seven-bit,
// length-prefixed key: the unsigned long layout for L = 4, else the general
// spreading with length ceil(8L / 7). L above 223 would need more than 255
// bytes and gives the empty key. Writes at most 256 bytes; result may be
// source.
void plainToSevenBit(uint8_t* result, const uint8_t* source);

// The reverse: a seven-bit, length-prefixed key of a bytes as a plain key,
// the unsigned long layout for a = 5, else floor(7a / 8) gathered bytes.
void sevenBitToPlain(uint8_t* result, const uint8_t* source);

}  // namespace tormeld::keyenc

#endif  // TORMELD_KEYENC_KEY_CONVERSIONS_H
