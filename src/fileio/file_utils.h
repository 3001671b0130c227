// File copy, the millisecond delay and the descending string transform.
#ifndef TORMELD_FILEIO_FILE_UTILS_H
#define TORMELD_FILEIO_FILE_UTILS_H

#include <cstdint>

#include "tormeld.h"

namespace tormeld::fileio {

// Copies a file through the largest copy buffer the heap gives (31744 bytes
// down to 1024); 10420 when there is none. A partly written destination
// stays after a failure.
void copyFile(ProcessData* pd, const char* source, const char* destination, bool deleteSource);

// Waits the given number of milliseconds (at most one hour). The first call
// on a record stores its calibration, so that -1 keeps meaning "not yet
// calibrated".
void delay(ProcessData* pd, int32_t milliseconds);

// The descending transform of a string into a key of at most keyLength
// characters (see invert_string.cc). `destination` holds keyLength + 1
// bytes.
char* invertString(uint16_t form, char* destination, const char* source, uint8_t keyLength);

}  // namespace tormeld::fileio

#endif  // TORMELD_FILEIO_FILE_UTILS_H
