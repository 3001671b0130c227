// The 8-byte Comp: a 64-bit two's-complement integer whose pattern with only
// the sign bit set is the undefined Comp.
#ifndef TORMELD_FIELDS_COMP_H
#define TORMELD_FIELDS_COMP_H

#include <cstdint>
#include <optional>

#include "tormeld.h"

namespace tormeld::fields {

inline constexpr int64_t kUndefinedComp = INT64_MIN;

// Truncates toward zero. A magnitude of 2^63 or more (whose only
// representable value, -2^63, is the undefined pattern), an infinity and a
// non-number give nullopt.
std::optional<int64_t> extendedToComp(const KWExtended& value);

// Exact. The undefined Comp becomes a quiet non-number.
KWExtended compToExtended(int64_t value);

}  // namespace tormeld::fields

#endif  // TORMELD_FIELDS_COMP_H
