// String and Boolean fields. LBSTR: a length byte 0..255, then the
// characters. AZSTR: the characters, then a zero byte. Boolean: one byte, 0
// false, any other value true; 1 is written for true.
#ifndef TORMELD_FIELDS_STRINGS_H
#define TORMELD_FIELDS_STRINGS_H

#include <cstdint>

namespace tormeld::fields {

// The longest LBSTR.
inline constexpr uint16_t kMaxLbstrLength = 255;

// The conversions of the interface (tormeld.h); 0 on success, -1 on failure.
int16_t charToBoolean(uint8_t* dest, char c);
int16_t carrToLbstr(uint8_t* dest, const char* src, uint16_t width);
int16_t carrToAzstr(char* dest, const char* src, uint16_t width);
int16_t booleanToChar(char* dest, uint8_t value);
int16_t lbstrToCarr(char* dest, const uint8_t* src, uint16_t width);
int16_t azstrToCarr(char* dest, const char* src, uint16_t width);

}  // namespace tormeld::fields

#endif  // TORMELD_FIELDS_STRINGS_H
