// Variable-length records of up to 65520 bytes, stored as chains of the
// fileblock's fixed records (layout in chain_format.h). This layer changes
// the data file only through the fixed-record operations, whose call frame
// checks each step (write access, the fileblock lock on a network).
//
// What must stay true:
//  1. A chain is written from its end, so every record's link is known when
//     it is added, and each record is written once.
//  2. A new chain is complete before anything points to it: a rewrite adds
//     the new continuations, then rewrites the head, and only then frees the
//     old continuations. A stop at any point leaves the record whole (old or
//     new); what it can leave behind is continuation records that no head
//     reaches, which a rebuild drops.
//  3. Every walk along a chain is bounded: each continuation holds 1 .. L - 7
//     bytes, so a chain that loops passes 65520 bytes and is refused with
//     10415 before it is followed any further; a link outside 1 ..
//     lastNumber, a continuation without its marker and a piece longer than
//     its record are 10415 as well. A chain is checked whole before any of
//     its records is freed, so no slot is freed twice.
#ifndef TORMELD_VREC_VARIABLE_RECORDS_H
#define TORMELD_VREC_VARIABLE_RECORDS_H

#include <cstdint>

#include "tormeld.h"

namespace tormeld::vrec {

// The checks every record operation starts with, after the ProcessData was
// found valid: the library initialised (10455), the fileblock open on pd
// (10445), its record length at most 65535 (10412), and a work buffer of one
// record (10040). False with the code stored.
bool prepareRecordOperation(ProcessData* pd, FileBlock* fb);

// REQUIRES for all below: prepareRecordOperation(pd, fb) succeeded.

// Stores a new variable record of `length` bytes (at most 65520, else
// 10412); *ref receives its head's RecRef (0 on failure). A failure removes
// the continuations already added.
void addVariableRecord(ProcessData* pd, FileBlock* fb, int32_t* ref, const void* data,
                       uint16_t length);
// Replaces the variable record whose head is `ref`; the RecRef stays.
void putVariableRecord(ProcessData* pd, FileBlock* fb, int32_t ref, const void* data,
                       uint16_t length);
// Deletes the head and then its continuations in chain order.
void deleteVariableRecord(ProcessData* pd, FileBlock* fb, int32_t ref);

struct ReadRequest {
  bool whole;     // deliver the whole record (up to 65520 bytes)
  bool readOnly;  // read the head even when another workstation locked it (10205)
};
// Reads the record into `destination`: the whole record, or at most
// *length bytes from its start (the partial forms). *length receives the
// bytes delivered.
void getVariableRecord(ProcessData* pd, FileBlock* fb, int32_t ref, void* destination,
                       uint16_t* length, ReadRequest request);
// The record's total length, from the trailers alone.
void variableRecordLength(ProcessData* pd, FileBlock* fb, int32_t ref, uint16_t* length);

}  // namespace tormeld::vrec

#endif  // TORMELD_VREC_VARIABLE_RECORDS_H
