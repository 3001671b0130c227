// Creating and deleting fileblocks (create.cc). Neither leaves anything open.
#ifndef TORMELD_ACCESS_CREATE_H
#define TORMELD_ACCESS_CREATE_H

#include <cstdint>

#include "tormeld.h"

namespace tormeld::access {

// Creates the files of a fileblock: a data file of one slot and, with keys,
// an index file of one row holding the key headers. A failed creation leaves
// no file of the fileblock behind; any earlier fileblock of the same name is
// gone either way.
void createFileBlock(ProcessData* pd, const char* name, int32_t recordSize, int16_t keys,
                     const KeyDefinition* definitions);
// Deletes the index and dialog files (ignoring whether they existed), then
// the data file, whose error stays.
void deleteFileBlockFiles(ProcessData* pd, const char* name);

}  // namespace tormeld::access

#endif  // TORMELD_ACCESS_CREATE_H
