// Error codes: German message texts and the five error classes.
#ifndef TORMELD_FRAME_ERRORS_H
#define TORMELD_FRAME_ERRORS_H

#include <cstdint>

#include "tormeld.h"

namespace tormeld::frame {

// The German message of a code; the empty string for codes without one.
const char* errorMessage(int32_t code);
// 0 success, 1 search outcomes, 2 conditions that may pass (locks, media,
// rights, paths), 3 severe I/O failure in save mode, 4 everything else.
int32_t errorClass(int32_t code);

}  // namespace tormeld::frame

#endif  // TORMELD_FRAME_ERRORS_H
