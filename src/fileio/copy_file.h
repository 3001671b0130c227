// Copying a file.
#ifndef TORMELD_FILEIO_COPY_FILE_H
#define TORMELD_FILEIO_COPY_FILE_H

#include <cstdint>

#include "tormeld.h"

namespace tormeld::fileio {

// Copies a file through the largest copy buffer the heap gives (31744 bytes
// down to 1024); 10420 when there is none. A partly written destination
// stays after a failure.
void copyFile(ProcessData* pd, const char* source, const char* destination, bool deleteSource);

}  // namespace tormeld::fileio

#endif  // TORMELD_FILEIO_COPY_FILE_H
