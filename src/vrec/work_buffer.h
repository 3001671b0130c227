// The work buffer of the variable-record layer: one block held in the
// ProcessData (varRecBuffer, varRecBufferSize), in which every record of a
// chain is assembled or read. It is grown, never shrunk, by the record
// operations, and released by KWRELEASEVARIABLERECBUFFER or when the
// ProcessData is freed.
#ifndef TORMELD_VREC_WORK_BUFFER_H
#define TORMELD_VREC_WORK_BUFFER_H

#include <cstdint>

#include "tormeld.h"

namespace tormeld::vrec {

// Ensures a buffer of at least `size` bytes: a smaller one is released and
// a new one allocated. False with 10040 stored when there is no memory (the
// record then holds no buffer).
bool ensureWorkBuffer(ProcessData* pd, uint16_t size);
// Replaces the buffer by one of exactly `size` bytes (0: none). A buffer
// already held is released first, so that it is never lost. False with 10040
// stored when there is no memory.
bool replaceWorkBuffer(ProcessData* pd, uint16_t size);
// Releases the buffer (nothing when there is none).
void releaseWorkBuffer(ProcessData* pd);

inline uint8_t* workBuffer(ProcessData* pd) {
  return static_cast<uint8_t*>(pd->varRecBuffer);
}

}  // namespace tormeld::vrec

#endif  // TORMELD_VREC_WORK_BUFFER_H
