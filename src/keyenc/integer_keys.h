// Key encoders and decoders of the integer types: the key of a value in a
// key style (key_forms.h), and the value of such a key. The signed types
// invert their sign bit so that negative numbers sort below positive ones.
#ifndef TORMELD_KEYENC_INTEGER_KEYS_H
#define TORMELD_KEYENC_INTEGER_KEYS_H

#include <cstdint>

namespace tormeld::keyenc {

char* signedCharToKey(uint16_t style, char* key, int8_t value);
int8_t keyToSignedChar(uint16_t style, const char* key);
char* unsignedCharToKey(uint16_t style, char* key, uint8_t value);
uint8_t keyToUnsignedChar(uint16_t style, const char* key);
char* shortToKey(uint16_t style, char* key, int16_t value);
int16_t keyToShort(uint16_t style, const char* key);
char* unsignedShortToKey(uint16_t style, char* key, uint16_t value);
uint16_t keyToUnsignedShort(uint16_t style, const char* key);
char* longToKey(uint16_t style, char* key, int32_t value);
int32_t keyToLong(uint16_t style, const char* key);
char* unsignedLongToKey(uint16_t style, char* key, uint32_t value);
uint32_t keyToUnsignedLong(uint16_t style, const char* key);

}  // namespace tormeld::keyenc

#endif  // TORMELD_KEYENC_INTEGER_KEYS_H
