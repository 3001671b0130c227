// The descending key of a string (invert_string.cc).
#ifndef TORMELD_KEYENC_INVERT_STRING_H
#define TORMELD_KEYENC_INVERT_STRING_H

#include <cstdint>

namespace tormeld::keyenc {

// The descending transform of a string into a key of at most keyLength
// characters. `form`: high byte = destination zero-terminated, low byte =
// the source's form. `destination` holds keyLength + 1 bytes.
char* invertString(uint16_t form, char* destination, const char* source, uint8_t keyLength);

}  // namespace tormeld::keyenc

#endif  // TORMELD_KEYENC_INVERT_STRING_H
