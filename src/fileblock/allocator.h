// The number allocator shared by data records (entry 0) and the pages of
// every key (entries 1 .. n): one last-in-first-out free chain per entry,
// linked through the first 4 bytes of each free slot.
#ifndef TORMELD_FILEBLOCK_ALLOCATOR_H
#define TORMELD_FILEBLOCK_ALLOCATOR_H

#include <cstdint>

#include "fileblock/descriptors.h"

namespace tormeld::fileblock {

// Hands out a number for entry k: the head of the free chain when there is
// one (fromFreeChain set), else lastNumber + 1 (for a key, a new zero-filled
// index row is appended when the number exceeds rowsAllocated). A head or
// link outside 1 .. lastNumber (or a link 0) is 10170.
// Without mayReuse the chain is left alone and the number is always
// lastNumber + 1 (inside an atomic group that has freed a slot of entry k).
void allocateNumber(ProcessData* pd, FileBlock* fb, int k, int32_t* number, bool mayReuse);
// Pushes `number` onto entry k's free chain: the current head is written
// into the slot's first 4 bytes; on failure nothing changes in memory.
void releaseNumber(ProcessData* pd, FileBlock* fb, int32_t number, int k);

// Reads and writes the first 4 bytes (the deletion mark / chain link) of a
// slot of entry k.
void readSlotLink(ProcessData* pd, FileBlock* fb, int k, int32_t number, int32_t* link);
void writeSlotLink(ProcessData* pd, FileBlock* fb, int k, int32_t number, int32_t link);

}  // namespace tormeld::fileblock

#endif  // TORMELD_FILEBLOCK_ALLOCATOR_H
