// The delay of the lock retry loops.
#ifndef TORMELD_FILEIO_DELAY_H
#define TORMELD_FILEIO_DELAY_H

#include <cstdint>

#include "tormeld.h"

namespace tormeld::fileio {

// Waits the given number of milliseconds (at most one hour). The first call
// on a record stores its calibration, so that -1 keeps meaning "not yet
// calibrated".
void delay(ProcessData* pd, int32_t milliseconds);

}  // namespace tormeld::fileio

#endif  // TORMELD_FILEIO_DELAY_H
