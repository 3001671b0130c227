// The key encoders: order-preserving keys of numbers, descending keys and
// the seven-bit key forms.
#include <cstdint>

#include "keyenc/float_keys.h"
#include "keyenc/integer_keys.h"
#include "keyenc/invert_string.h"
#include "keyenc/key_conversions.h"
#include "tormeld.h"

using namespace tormeld;

namespace {

// Gives C callers one encoder and one decoder per number type, each a direct call into keyenc with
// the style code passed along. The caller supplies every buffer, and the encoders return a pointer
// so that calls can be nested in expressions. Integers travel by value, while floating-point
// values travel by pointer in both directions. The two casts here exist because the interface
// speaks char and some keyenc routines work on unsigned bytes.
uint8_t* bytes(char* p) {
  return reinterpret_cast<uint8_t*>(p);
}
// The const overload keeps source keys read-only through the cast.
const uint8_t* bytes(const char* p) {
  return reinterpret_cast<const uint8_t*>(p);
}

}  // namespace

extern "C" {

KW_EXPORT char* KWINVERTSTRING(uint16_t form, char* destination, const char* source,
                               uint8_t keyLength) {
  // With either pointer missing nothing is written, and the caller gets its own destination back,
  // which may be null.
  if (destination == nullptr || source == nullptr) return destination;
  return keyenc::invertString(form, destination, source, keyLength);
}

// Signed and unsigned types need separate routines, because the same bits rank differently: 0xFF
// is -1 as int8_t and 255 as uint8_t. Decode a key with the partner of the export that built it,
// and with the same style.
KW_EXPORT char* KWSCHARTOKEY(uint16_t style, char* key, int8_t value) {
  return keyenc::signedCharToKey(style, key, value);
}

KW_EXPORT int8_t KWKEYTOSCHAR(uint16_t style, const char* key) {
  return keyenc::keyToSignedChar(style, key);
}

KW_EXPORT char* KWUCHARTOKEY(uint16_t style, char* key, uint8_t value) {
  return keyenc::unsignedCharToKey(style, key, value);
}

KW_EXPORT uint8_t KWKEYTOUCHAR(uint16_t style, const char* key) {
  return keyenc::keyToUnsignedChar(style, key);
}

KW_EXPORT char* KWSHORTTOKEY(uint16_t style, char* key, int16_t value) {
  return keyenc::shortToKey(style, key, value);
}

KW_EXPORT int16_t KWKEYTOSHORT(uint16_t style, const char* key) {
  return keyenc::keyToShort(style, key);
}

KW_EXPORT char* KWUSHORTTOKEY(uint16_t style, char* key, uint16_t value) {
  return keyenc::unsignedShortToKey(style, key, value);
}

KW_EXPORT uint16_t KWKEYTOUSHORT(uint16_t style, const char* key) {
  return keyenc::keyToUnsignedShort(style, key);
}

KW_EXPORT char* KWLONGTOKEY(uint16_t style, char* key, int32_t value) {
  return keyenc::longToKey(style, key, value);
}

KW_EXPORT int32_t KWKEYTOLONG(uint16_t style, const char* key) {
  return keyenc::keyToLong(style, key);
}

KW_EXPORT char* KWULONGTOKEY(uint16_t style, char* key, uint32_t value) {
  return keyenc::unsignedLongToKey(style, key, value);
}

KW_EXPORT uint32_t KWKEYTOULONG(uint16_t style, const char* key) {
  return keyenc::keyToUnsignedLong(style, key);
}

// int and unsigned int are the 16-bit types of the interface.
KW_EXPORT char* KWINTTOKEY(uint16_t style, char* key, int16_t value) {
  return keyenc::shortToKey(style, key, value);
}

// Shares keyToShort with KWKEYTOSHORT, so keys made by KWINTTOKEY and KWSHORTTOKEY with the same
// style can be read by either decoder.
KW_EXPORT int16_t KWKEYTOINT(uint16_t style, const char* key) {
  return keyenc::keyToShort(style, key);
}

KW_EXPORT char* KWUINTTOKEY(uint16_t style, char* key, uint16_t value) {
  return keyenc::unsignedShortToKey(style, key, value);
}

KW_EXPORT uint16_t KWKEYTOUINT(uint16_t style, const char* key) {
  return keyenc::keyToUnsignedShort(style, key);
}

KW_EXPORT char* KWLDBLTOKEY(uint16_t style, char* key, const KWExtended* value) {
  return keyenc::extendedToKey(style, key, value);
}

// The decoded number goes to the caller's result, which must have room for a whole KWExtended; the
// double, float and KWReal decoders follow the same pattern.
KW_EXPORT KWExtended* KWKEYTOLDBL(uint16_t style, KWExtended* result, const char* key) {
  return keyenc::keyToExtended(style, result, key);
}

KW_EXPORT char* KWDBLTOKEY(uint16_t style, char* key, const double* value) {
  return keyenc::doubleToKey(style, key, value);
}

KW_EXPORT double* KWKEYTODBL(uint16_t style, double* result, const char* key) {
  return keyenc::keyToDouble(style, result, key);
}

KW_EXPORT char* KWFLOATTOKEY(uint16_t style, char* key, const float* value) {
  return keyenc::floatToKey(style, key, value);
}

KW_EXPORT float* KWKEYTOFLOAT(uint16_t style, float* result, const char* key) {
  return keyenc::keyToFloat(style, result, key);
}

KW_EXPORT char* KWREALTOKEY(uint16_t style, char* key, const KWReal* value) {
  return keyenc::realToKey(style, key, value);
}

KW_EXPORT KWReal* KWKEYTOREAL(uint16_t style, KWReal* result, const char* key) {
  return keyenc::keyToReal(style, result, key);
}

KW_EXPORT char* KWDESCENDINGKEY(uint16_t style, char* result, const char* key, uint16_t keyLength) {
  // The style code is turned into a KeyStyle here, whereas the number encoders pass the raw code
  // on. keyLength is 16 bits wide in this call but only 8 in KWINVERTSTRING, so a length above 255
  // fits here and not there.
  keyenc::descendingKey(keyenc::KeyStyle::of(style), bytes(result), bytes(key), keyLength);
  return result;
}

// Runs plainToSevenBit, while KWPASCALSTYLENUMKEY runs the opposite conversion, sevenBitToPlain.
// Neither passes a length, so the extent of the key has to come from its bytes or from a fixed
// size.
KW_EXPORT char* KWCSTYLENUMKEY(char* result, const char* key) {
  keyenc::plainToSevenBit(bytes(result), bytes(key));
  return result;
}

KW_EXPORT char* KWPASCALSTYLENUMKEY(char* result, const char* key) {
  keyenc::sevenBitToPlain(bytes(result), bytes(key));
  return result;
}

}  // extern "C"
