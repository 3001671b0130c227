// Record locks: the first 4 bytes of a record in the data file, held by
// this workstation until unlocked, until a transaction abort or until
// close. The NetState keeps the list of held records in nodes of four
// entries; entries are appended to the last node, and a removed entry is
// replaced by the list's last one, so that every node but the last is full.
#ifndef TORMELD_NET_RECORD_LOCKS_H
#define TORMELD_NET_RECORD_LOCKS_H

#include <cstdint>

#include "fileblock/descriptors.h"

namespace tormeld::net {

// KWLOCKREC: nothing when the record is held already; 10337 without memory
// for a node, 10335 when the region is not granted within lockTimeout
// (the record is then not held). 10130 for record 0 and 10135 for a
// negative record or one whose offset lies beyond 2^31 - 1.
void lockRecord(ProcessData* pd, FileBlock* fb, int32_t ref);
// KWUNLOCKREC: nothing when the record is not held; 10345 when the region
// could not be released (the record is no longer held all the same).
void unlockRecord(ProcessData* pd, FileBlock* fb, int32_t ref);
// KWUNLOCKALLRECS: every held record, stopping at the first failure.
void unlockAllRecords(ProcessData* pd, FileBlock* fb);
// Every held record; failures are ignored (transaction abort).
void dropAllRecords(ProcessData* pd, FileBlock* fb);

// Whether this workstation's list holds the record (no network request).
bool recordHeld(const FileBlock* fb, int32_t ref);
bool anyRecordHeld(const FileBlock* fb);

// The lock of a record for the moment of one read, taken when lockOnRead
// is set on a shared fileblock and the record is not held: one attempt,
// 10140 when refused. *taken tells whether the region must be released
// with endReadLock, which reports 10341 when that fails (unless the
// caller ignores it).
void beginReadLock(ProcessData* pd, FileBlock* fb, int32_t ref, bool* taken);
bool endReadLock(ProcessData* pd, FileBlock* fb, int32_t ref);

}  // namespace tormeld::net

#endif  // TORMELD_NET_RECORD_LOCKS_H
