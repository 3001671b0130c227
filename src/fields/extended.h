// Decimal text to and from the Extended format. This is the only place that
// does arithmetic on Extended values; it relies on the native long double
// being the 80-bit format (x86-64). A system without it replaces extended.cc
// alone; every other conversion works on the bytes (extended_format.h).
#ifndef TORMELD_FIELDS_EXTENDED_H
#define TORMELD_FIELDS_EXTENDED_H

#include <cstddef>
#include <string_view>

#include "tormeld.h"

namespace tormeld::fields {

// Reads decimal text (an optional '-', digits with at most one '.', at least
// one digit) as the nearest Extended. Fails unless the whole text is a number.
bool parseExtended(std::string_view text, KWExtended& out);

// snprintf(buffer, size, "%*.*Lf", width, decimals, value); returns what
// snprintf returns.
int formatExtended(char* buffer, std::size_t size, int width, int decimals,
                   const KWExtended& value);

}  // namespace tormeld::fields

#endif  // TORMELD_FIELDS_EXTENDED_H
