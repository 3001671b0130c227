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

}  // namespace tormeld::fields

#endif  // TORMELD_FIELDS_INTEGERS_H
