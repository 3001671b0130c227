// Reading dBASE files: a .DBF (and its .DBT) opened as a dBASE list, and
// the memo readers of dBASE III and IV.
//
// What the reader refuses as not a dBASE III/IV file (9013): a version byte
// other than 0x03, 0x83, 0x8B under the mask 0x8B; a header shorter than
// one descriptor area (33 bytes) or with more than 255 descriptors; a
// record length of 0; fields that run past the record length. Memo data
// that cannot be what its field says is 9014 (a block beyond the .DBT, a
// dBASE III text without its 0x1A before the end of the file, a dBASE IV
// block without its signature or with a length below 8).
#ifndef TORMELD_DBASE_DBF_READER_H
#define TORMELD_DBASE_DBF_READER_H

#include <cstdint>

#include "tormeld.h"

namespace tormeld::dbase {

// KWECREATELISTHEADERUSEDBASEFILES. REQUIRES: the validity test passed.
int32_t createDbaseList(DBaseProcessData* dpd, ListHeader** list, char* name,
                        uint16_t maxMemoLength);

// Result of reading one memo that was cut to maxMemoLength - 1 characters.
inline constexpr int32_t kMemoCut = -1;

// Reads the memo that starts at `block` into `text` (maxMemoLength bytes):
// the text, a zero byte, zeros after it. 0, kMemoCut, or a failure (already
// reported): 4, or the class of an ISAM error.
int32_t readMemo(DBaseProcessData* dpd, ListHeader* list, int32_t block, uint8_t* text);

}  // namespace tormeld::dbase

#endif  // TORMELD_DBASE_DBF_READER_H
