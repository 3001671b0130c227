// Opening, closing and flushing fileblocks, and the replay of the journal.
#ifndef TORMELD_FILEBLOCK_OPEN_CLOSE_H
#define TORMELD_FILEBLOCK_OPEN_CLOSE_H

#include "fileblock/descriptors.h"

namespace tormeld::fileblock {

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
// Drops the cached pages, closes the files, releases the descriptors and
// wipes the signature. Sets *handle (when given) to null.
void releaseFileBlock(ProcessData* pd, FileBlock* fb, FileBlock** handle);
// Replays the journal of the dialog file and empties it: 10430 on a
// read-only fileblock, 10180 when the journal cannot be replayed.
void rollbackJournal(ProcessData* pd, FileBlock* fb);
// Ends the save-mode cycle of an operation: the journal is emptied after a
// success; after a failure (also of the emptying) it is replayed, and when
// the replay succeeds the operation reports `saveModeCode` (10001 ..).
void finishSaveCycle(ProcessData* pd, FileBlock* fb, int32_t saveModeCode);

}  // namespace tormeld::fileblock

#endif  // TORMELD_FILEBLOCK_OPEN_CLOSE_H
