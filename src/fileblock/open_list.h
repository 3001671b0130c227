// The ProcessData's list of open fileblocks, in order of opening.
#ifndef TORMELD_FILEBLOCK_OPEN_LIST_H
#define TORMELD_FILEBLOCK_OPEN_LIST_H

#include "fileblock/descriptors.h"

namespace tormeld::fileblock {

// Appends the fileblock; false when no memory for the node.
bool appendToOpenList(ProcessData* pd, FileBlock* fb);
void removeFromOpenList(ProcessData* pd, FileBlock* fb);

}  // namespace tormeld::fileblock

#endif  // TORMELD_FILEBLOCK_OPEN_LIST_H
