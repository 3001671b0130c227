// One field's conversion in either direction, between the text of a dBASE
// field and the value in a fileblock record, through the field conversions
// (KWCARR2... and ...2CARR). Memo fields are the memo reader's and writer's.
#ifndef TORMELD_DBASE_FIELD_VALUES_H
#define TORMELD_DBASE_FIELD_VALUES_H

#include <cstdint>

#include "tormeld.h"

namespace tormeld::dbase {

inline constexpr int32_t kConverted = 0;
inline constexpr int32_t kNotConverted = -1;
// A field the conversion cannot work on at all (a type outside the table,
// a field too small for its type).
inline constexpr int32_t kUnusable = 4;

// The application's text callback and its user value.
struct TextHook {
  KWETextCallback callback = nullptr;
  int32_t userValue = 0;
  void operator()(char* text, uint16_t length) const {
    if (callback != nullptr) callback(text, length, userValue);
  }
};

// The bytes the import writes into a fileblock field of the type for a
// dBASE field of `width` characters (the width and the terminator for the
// string types).
uint32_t importBytes(CType ctype, uint8_t width);

// Import: the `width` characters at `text` into the fileblock field `value`
// of `size` bytes. 0, -1 (not converted: the field keeps what the conversion
// left), or kUnusable (unknown type, or `size` below importBytes).
int32_t importField(CType ctype, uint8_t* value, uint16_t size, const char* text, uint8_t width,
                    const TextHook& hook);

// Export: the fileblock field `value` of `size` bytes as the text of a
// dBASE field of `type`, `width` and `decimals` at `text`. String fields are
// read no further than their size. 0, -1, or kUnusable.
int32_t exportField(CType ctype, const uint8_t* value, uint16_t size, uint8_t type, char* text,
                    uint8_t width, uint8_t decimals, const TextHook& hook);

}  // namespace tormeld::dbase

#endif  // TORMELD_DBASE_FIELD_VALUES_H
