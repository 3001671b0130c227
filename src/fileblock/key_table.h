// The keyDescriptors table of a FileBlock: n + 1 pointers and one
// KeyDescriptor per entry, each its own block.
#ifndef TORMELD_FILEBLOCK_KEY_TABLE_H
#define TORMELD_FILEBLOCK_KEY_TABLE_H

#include "fileblock/descriptors.h"

namespace tormeld::fileblock {

// Allocates the table for fb->numberOfKeys keys (zero-filled records). On
// failure everything taken is given back and 10030 is stored; on success the
// error state is cleared.
void allocateKeyTable(ProcessData* pd, FileBlock* fb);
void releaseKeyTable(ProcessData* pd, FileBlock* fb);

}  // namespace tormeld::fileblock

#endif  // TORMELD_FILEBLOCK_KEY_TABLE_H
