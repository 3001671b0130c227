// Record slots walked by RecRef without an index, and positions on a
// caller's scale: by record number and, from the top two levels of a key's
// tree, by key order.
//
// A slot is in use when its first 32 bits are 0; a free slot holds its
// free-chain link there, which is never 0.
#ifndef TORMELD_INDEX_RECORD_POSITIONS_H
#define TORMELD_INDEX_RECORD_POSITIONS_H

#include <cstdint>

#include "tormeld.h"

namespace tormeld::index {

// The first 32 bits of slot r (10070 beyond the file).
void readStart(ProcessData* pd, FileBlock* fb, int32_t r, int32_t* value);

// The slot in use at *ref (direction 0), the first at or after it (> 0) or
// the last at or before it (< 0). *ref is left at the last slot read. 10275
// when there is none, 10390 when another workstation's lock is met.
void scanRecords(ProcessData* pd, FileBlock* fb, int32_t* ref, int direction);

// The position of record r on the scale 0 .. scale (10425 for scale 0).
void approximateRecordPosition(ProcessData* pd, FileBlock* fb, int32_t r, uint16_t scale,
                               uint16_t* position);
// The record near `value` on the scale (10420 for scale 0 or a value above it).
void approximateRecordRef(ProcessData* pd, FileBlock* fb, uint16_t value, uint16_t scale,
                          int32_t* ref);
// The position of (key, ref) in key k's order (10285 for an empty index).
void approximateKeyPosition(ProcessData* pd, FileBlock* fb, int k, const uint8_t* callerKey,
                            int32_t ref, uint16_t scale, uint16_t* position);
// The entry near `value` in key k's order, into the caller's key buffer
// (keyLength + 1 bytes) and *ref; the empty key and 0 before the first
// (10280 for an empty index).
void approximateKeyAndRef(ProcessData* pd, FileBlock* fb, int k, uint16_t value, uint16_t scale,
                          uint8_t* callerKey, int32_t* ref);

// bits(x): 0 for 0, else the number of significant bits plus 1.
int bitCount(int64_t x);

}  // namespace tormeld::index

#endif  // TORMELD_INDEX_RECORD_POSITIONS_H
