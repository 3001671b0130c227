// Integer fields: text to the 8-, 16- and 32-bit integers and back.
#ifndef TORMELD_FIELDS_INTEGERS_H
#define TORMELD_FIELDS_INTEGERS_H

#include <cstdint>
#include <optional>

namespace tormeld::fields {

// Reads a field of `width` characters as integer text: trimmed; blank is 0;
// an optional '-' and at least one digit, nothing else. The digits are an
// unsigned 32-bit number ('-' negates it modulo 2^32); a number too large for
// 32 bits gives 0xFFFFFFFF, whatever its sign. Callers keep the low 8, 16 or
// 32 bits: there is no range check. nullopt for bad text or width > 255.
std::optional<uint32_t> readIntegerField(const char* field, uint16_t width);

// The conversions of the interface (tormeld.h); 0 on success, -1 on failure.
int16_t carrToSignedChar(int8_t* dest, const char* src, uint16_t width);
int16_t carrToUnsignedChar(uint8_t* dest, const char* src, uint16_t width);
int16_t carrToInt(int16_t* dest, const char* src, uint16_t width);
int16_t carrToUnsignedInt(uint16_t* dest, const char* src, uint16_t width);
int16_t carrToLongInt(int32_t* dest, const char* src, uint16_t width);
int16_t carrToUnsignedLongInt(uint32_t* dest, const char* src, uint16_t width);
int16_t signedCharToCarr(char* dest, int8_t value, uint16_t width);
int16_t unsignedCharToCarr(char* dest, uint8_t value, uint16_t width);
int16_t intToCarr(char* dest, int16_t value, uint16_t width);
int16_t unsignedIntToCarr(char* dest, uint16_t value, uint16_t width);
int16_t longIntToCarr(char* dest, int32_t value, uint16_t width);
int16_t unsignedLongIntToCarr(char* dest, uint32_t value, uint16_t width);

}  // namespace tormeld::fields

#endif  // TORMELD_FIELDS_INTEGERS_H
