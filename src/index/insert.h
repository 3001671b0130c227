// Insertion of one (key, RecRef) entry into a key's tree (insert.cc).
#ifndef TORMELD_INDEX_INSERT_H
#define TORMELD_INDEX_INSERT_H

#include <cstdint>

#include "fileblock/descriptors.h"

namespace tormeld::index {

// Adds the entry (callerKey in the caller's form, ref) to key k: 10125 for a
// key longer than the key length (or none), 10230 when the key (without
// duplicates) or the entry (with them) is there already. In save mode the
// operation is one journal cycle.
void addKey(ProcessData* pd, FileBlock* fb, int k, int32_t ref, const uint8_t* callerKey);

}  // namespace tormeld::index

#endif  // TORMELD_INDEX_INSERT_H
