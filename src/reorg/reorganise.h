// Reorganising and rebuilding fileblocks from their raw data file.
//
// The steps, and what each leaves on disk when the operation stops there:
//
//   step                                   data on disk
//   1. checks, names                       the fileblock as it was
//   2. data file renamed (or copied) to    the save file holds every record;
//      the save file                       the old index is gone or stale
//   3. fileblock made anew and opened      save file complete, new files partial
//   4. copy pass: every record of the      save file complete, new data file
//      save file, converted, added         growing
//   5. new fileblock flushed, save file    new data file complete and durable,
//      deleted                             keys missing
//   6. key passes, one key at a time       new data complete, keys partial
//   7. fileblock closed                    the fileblock complete
//
// Invariants:
//  1. The save file is only ever read, and deleted only after the new data
//     file holding every kept record has been flushed to the disk.
//  2. A later call with the same names carries on from a save file without
//     a data file (a stop after step 2). When both exist (a stop during
//     steps 3 and 4) the call answers 10465 and changes nothing: the save
//     file holds the data, and deleting the new data file lets the next
//     call carry on.
//  3. A failure that this operation sees before step 5 removes the new
//     fileblock's files again, so that the next call carries on from the save
//     file at once.
//  4. Every callback is called with the error state cleared; an error code
//     it leaves asks the operation to stop (10470 after ProcBuildKey, 10460
//     after the progress callback).
#ifndef TORMELD_REORG_REORGANISE_H
#define TORMELD_REORG_REORGANISE_H

#include <cstdint>

#include "tormeld.h"

namespace tormeld::reorg {

struct Callbacks {
  KWProcBuildKey buildKey;      // may be null without keys (else 9000)
  KWFuncChangeDatS changeDatS;  // required (9001)
  KWProcProgress progress;      // may be null
  const ReorgUserData* user;    // may be null: every user value 0
};

struct FileBlockLayout {
  const char* name;
  int32_t recordLength;  // of the new fileblock
  int16_t numberOfKeys;
  const KeyDefinition* keys;
};

// The fixed-length reorganisation (a rebuild when the lengths are equal and
// changeDatS copies live records).
void reorganiseFixed(ProcessData* pd, const FileBlockLayout& layout, int32_t oldRecordLength,
                     const Callbacks& callbacks);
// The variable-length reorganisation: whole variable records are copied
// and keyed; growth is the room the new-record buffer has beyond each old
// record's length.
void reorganiseVariable(ProcessData* pd, const FileBlockLayout& layout, int32_t oldRecordLength,
                        uint16_t growth, const Callbacks& callbacks);
// A fixed-length fileblock into a variable-length one: each live record
// first becomes a one-record chain (record length + 6, no keys), then the
// chains are reorganised to the new record length with the keys.
void fixedToVariable(ProcessData* pd, const FileBlockLayout& layout, int32_t oldRecordLength,
                     const Callbacks& callbacks);

}  // namespace tormeld::reorg

#endif  // TORMELD_REORG_REORGANISE_H
