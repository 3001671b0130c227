// The integrity check of a fileblock that is not open for writing.
//
// It opens the fileblock's files itself, read-only and deny-none, reads them
// directly (never through the page cache) and never writes them. It checks:
//  1. the data header (record size, number of keys, writing mark), the file
//     length against lastNumber, and the free chain of records: head and
//     links -1 or in 1..lastNumber (so no chained record has a deletion
//     mark of 0), no loop, length = freeCount;
//  2. an empty journal in the dialog file (when there is one); a journal
//     that waits to be replayed is checked first and ends the check with
//     10524, since the other files are then between two states;
//  3. every key header: capacity 1..62 (0 reads as 62), the key length the
//     open derives from the page size, the numbers in range, rootPage 0
//     exactly when keyCount is 0; the index file long enough for every
//     key's lastNumber, in whole rows up to there (a part row behind them
//     is what a crash during an extension leaves, and is allowed);
//  4. every key's tree: each page reached once from the root, counts within
//     capacity, entries in strict order over the whole tree (key, then
//     RecRef when duplicates are allowed), all leaves at one depth of at
//     most 8, every page but the root at least half full, a non-empty root,
//     entries = keyCount, every RecRef in 1..lastNumber of the data file;
//  5. every key's free chain: in 1..lastNumber, no loop, length = freeCount,
//     disjoint from the tree, and tree plus chain account for every page
//     1..lastNumber;
//  6. every key entry names a live record (deletion mark 0), never a deleted
//     record or a continuation of a variable-length record;
//  7. every record that is not on the free chain starts with 4 zero bytes
//     (it would read as deleted), and for a fileblock of variable-length
//     records every chain, whose continuations are then in use
//     (checkRecords).
// Every walk is bounded by what the files hold, and memory by the rows of
// the index file (a bitmap in 32 KB blocks), so damaged files cannot make it
// loop or allocate without bound.
#ifndef TORMELD_MAINT_INTEGRITY_CHECK_H
#define TORMELD_MAINT_INTEGRITY_CHECK_H

#include <cstdint>

#include "tormeld.h"

namespace tormeld::maint {

class CheckReport;

// What the check learned about one key (valid when `checked`).
struct KeySummary {
  bool checked;  // the header was usable and the tree was walked
  int16_t keyLength;
  int16_t pageCapacity;
  bool allowDuplicates;
  int32_t keyCount;   // from the header
  int32_t entries;    // found in the tree
  int32_t height;     // levels from the root to the leaves, 0 when empty
  int32_t treePages;  // pages reached from the root
  int32_t freePages;  // pages on the free chain
  int32_t lastNumber;
};

struct CheckSummary {
  int32_t recordSize;
  int32_t lastNumber;  // highest record number handed out
  int32_t freeCount;   // deleted records, from the header
  int32_t numberOfKeys;
  int64_t dataFileLength;
  int64_t indexFileLength;
  KeySummary keys[KW_MAX_KEYS + 1];  // entry k for key k; entry 0 unused
};

// REQUIRES: pd initialised; name a fileblock name; report and summary may be
// null. Leaves in pd->errorCode 0 (consistent; warnings may be listed),
// 10170 (violations, listed in the report), 10524 (a journal waits to be
// replayed by a writable open) or the error that kept the check from
// reading the files
// (9903 for a missing file, 10140 when a file is open exclusively elsewhere,
// 10040 without memory, ...). The files are closed again in every case.
// With `variable`, the data file holds variable-length records and their
// chains are checked as well (see checkRecords).
void checkFileBlock(ProcessData* pd, const char* name, CheckReport* report, CheckSummary* summary,
                    bool variable = false);

}  // namespace tormeld::maint

#endif  // TORMELD_MAINT_INTEGRITY_CHECK_H
