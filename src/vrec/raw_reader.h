// Reading variable records from a raw data file that is not open as a
// fileblock (the save file of a reorganisation): one record per call, in
// the order of the heads in the file.
#ifndef TORMELD_VREC_RAW_READER_H
#define TORMELD_VREC_RAW_READER_H

#include <cstdint>

#include "tormeld.h"

namespace tormeld::vrec {

struct RawRead {
  uint16_t recordLength;      // L of the file, at least 21 (else 10020)
  bool lengthOnly;            // measure the record, deliver nothing
  uint16_t maxContinuations;  // a chain with this many continuations is refused
};

// Finds the next live head behind *position (slot 0 is the header) and
// reads its chain into `destination` (which holds the record's length; a
// length-only call tells it). *length receives the record's length, 0 when
// the file holds no further head (no error then). A full read moves
// *position to the head; a length-only read leaves it, so that the next call
// reads the same record. A damaged chain (a piece longer than its record, a
// link outside the file's slots or to itself, a continuation without its
// marker or empty, more than 65520 bytes, the maximum number of
// continuations) is 10415, a chain cut off by the end of the file 10070;
// *position then names the head. An empty record is 10415 as well, since
// length 0 means the end of the file.
void readRawVariableRecord(ProcessData* pd, FileVar* file, RawRead request, int32_t* position,
                           void* destination, uint16_t* length);

}  // namespace tormeld::vrec

#endif  // TORMELD_VREC_RAW_READER_H
