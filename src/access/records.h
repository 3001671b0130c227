// Fixed-length records of the data file, addressed by RecRef (1 ..
// lastNumber; record 0 is the header).
#ifndef TORMELD_ACCESS_RECORDS_H
#define TORMELD_ACCESS_RECORDS_H

#include <cstdint>

#include "fileblock/descriptors.h"

namespace tormeld::access {

// The bodies of the record exports, without the call frame.
void addRecord(ProcessData* pd, FileBlock* fb, int32_t* ref, const void* record);
void deleteRecord(ProcessData* pd, FileBlock* fb, int32_t ref);
// Deletes a continuation record of a variable-length record: one whose
// first byte is the marker 1 (its other bytes are data, so the check of
// deleteRecord, first 4 bytes 0, does not apply). 10135 otherwise.
void deleteContinuationRecord(ProcessData* pd, FileBlock* fb, int32_t ref);
void putRecord(ProcessData* pd, FileBlock* fb, int32_t ref, const void* record);
void getRecord(ProcessData* pd, FileBlock* fb, int32_t ref, void* buffer);
// The record exports: the first 4 bytes of a record a caller hands in
// belong to the library and must be 0 (10521), and a rewrite must name a
// record in use, not a deleted one whose slot carries its chain link
// (10520); nothing is written then. The library's own writes of records
// that start otherwise (continuation records, records copied as they are)
// use addRecord and putRecord.
void addCallerRecord(ProcessData* pd, FileBlock* fb, int32_t* ref, const void* record);
void putCallerRecord(ProcessData* pd, FileBlock* fb, int32_t ref, const void* record);
// The library's own addition of a record that may start otherwise (a
// continuation of a variable-length record, a record a reorganisation
// copies as it is, an imported record marked deleted), in the call frame
// of KWADDREC but without the check of its first bytes. Returns the call's
// code; *ref is 0 when it fails.
int32_t addOwnRecord(ProcessData* pd, FileBlock* fb, int32_t* ref, const void* record);
// Reads a record even when another workstation's lock covers its first 4
// bytes: then bytes 4 .. R-1 are delivered and 10205 is reported.
void getRecordReadOnly(ProcessData* pd, FileBlock* fb, int32_t ref, void* buffer);

// KWXHOLDRECORDS: records added at the end of the data file wait in memory
// (up to 64 KB) until the next other request on it, a flush or a close,
// instead of being written one at a time. Only outside save mode and
// without workstations sharing the fileblock (10535 otherwise).
void holdRecords(ProcessData* pd, FileBlock* fb, bool on);
// Writes the records that wait (a caller is about to read the data file
// around the library); a failure is a write error.
void writeHeldRecords(ProcessData* pd, FileBlock* fb);

// The RecRef the next add hands out, and the one after it (the head of the
// free chain and its link, else the numbers behind lastNumber). A chain
// that leaves 1 .. lastNumber is 10170 (0 then).
int32_t nextAddRef(ProcessData* pd, FileBlock* fb);
int32_t afterNextAddRef(ProcessData* pd, FileBlock* fb);

}  // namespace tormeld::access

#endif  // TORMELD_ACCESS_RECORDS_H
