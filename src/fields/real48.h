// The 6-byte Real:
//   OFFSET SIZE MEANING
//        0    1 exponent E, biased by 129; E = 0 is the value zero whatever
//               the other bytes hold
//        1    5 the 39 fraction bits below an implicit leading 1, least
//               significant byte first; bit 7 of byte 5 is the sign
// Value = (-1)^sign * 1.fraction * 2^(E - 129).
#ifndef TORMELD_FIELDS_REAL48_H
#define TORMELD_FIELDS_REAL48_H

#include "tormeld.h"

namespace tormeld::fields {

// Rounds to 40 significant bits, half away from zero. A value below 2^-128
// in magnitude, one too large for the format (also after rounding), an
// infinity and a non-number give six zero bytes; no error is reported.
KWReal extendedToReal(const KWExtended& value);

// Exact. A Real with exponent byte 0 gives +0.
KWExtended realToExtended(const KWReal& value);

}  // namespace tormeld::fields

#endif  // TORMELD_FIELDS_REAL48_H
