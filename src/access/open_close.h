// Opening, closing and flushing fileblocks.
#ifndef TORMELD_ACCESS_OPEN_CLOSE_H
#define TORMELD_ACCESS_OPEN_CLOSE_H

#include "fileblock/descriptors.h"

namespace tormeld::access {

struct OpenOptions {
  bool readOnly;
  bool withoutDialog;
  bool saveMode;
  bool network;
};

void openFileBlock(ProcessData* pd, FileBlock** handle, const char* name, OpenOptions options);
// Closes the fileblock of the caller's handle variable (10080 when it is not
// open on pd); sets the variable to null when the fileblock is released.
void closeFileBlock(ProcessData* pd, FileBlock** handle);
// Closes every open fileblock; the result is the first error met.
void closeAllFileBlocks(ProcessData* pd);
// Releases every fileblock still open without writing anything (what
// KWEXITISAM does with those whose close failed): their files are closed,
// their memory given back; the writing mark stays on the disk.
void releaseAllFileBlocks(ProcessData* pd);
void flushFileBlock(ProcessData* pd, FileBlock* fb);
// Flushes the open fileblocks in order of opening; stops at the first error.
void flushAllFileBlocks(ProcessData* pd);
// Drops the cached pages, closes the files, releases the descriptors and
// wipes the signature. Sets *handle (when given) to null.
void releaseFileBlock(ProcessData* pd, FileBlock* fb, FileBlock** handle);

}  // namespace tormeld::access

#endif  // TORMELD_ACCESS_OPEN_CLOSE_H
