// String and Boolean fields. LBSTR: a length byte 0..255, then the
// characters. AZSTR: the characters, then a zero byte. Boolean: one byte, 0
// false, any other value true; 1 is written for true.
#ifndef TORMELD_FIELDS_STRINGS_H
#define TORMELD_FIELDS_STRINGS_H

#include <cstdint>

namespace tormeld::fields {

// The longest LBSTR.
inline constexpr uint16_t kMaxLbstrLength = 255;

}  // namespace tormeld::fields

#endif  // TORMELD_FIELDS_STRINGS_H
