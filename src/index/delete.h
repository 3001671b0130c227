// Deletion of one (key, RecRef) entry, and of all entries of a key
// (delete.cc).
#ifndef TORMELD_INDEX_DELETE_H
#define TORMELD_INDEX_DELETE_H

#include <cstdint>

#include "fileblock/descriptors.h"

namespace tormeld::index {

// Deletes the entry (callerKey in the caller's form, ref) of key k; 10220
// when there is none. In save mode the operation is one journal cycle.
void deleteKeyEntry(ProcessData* pd, FileBlock* fb, int k, int32_t ref, const uint8_t* callerKey);
// Empties key k: its tree and free chain are forgotten, and its page
// numbers are handed out from 1 again.
void deleteAllKeys(ProcessData* pd, FileBlock* fb, int k);

}  // namespace tormeld::index

#endif  // TORMELD_INDEX_DELETE_H
