/*
 * Keeps this workstation's list of held records in step with the region locks on the data file.
 * lockRecord enters a record before it requests the region and takes the entry back on refusal;
 * unlockRecord removes the entry before it releases the region. The two bulk releases repeat
 * unlockRecord until the first node is empty. Read locks stay out of the list, so the caller has
 * to remember `taken` and pair it with endReadLock.
 */
#include "net/record_locks.h"

#include "fileblock/net_state.h"
#include "frame/memory.h"
#include "frame/process_data.h"
#include "net/dialog_format.h"
#include "net/region_calls.h"

namespace tormeld::net {

using fileblock::kRecLocksPerNode;
using fileblock::RecLockNode;
namespace {

// The region of record `ref`; false (with the error stored) when it cannot
// be a record. A held lock on record 0 would cover the data header and
// keep every other workstation's header writes out: refused, except for
// the moment of one read.
bool recordRegion(ProcessData* pd, const FileBlock* fb, int32_t ref, int32_t* offset,
                  bool forRead = false) {
  if (ref == 0 && !forRead) {
    frame::setError(pd, KW_ERR_RECORD_ZERO);
    return false;
  }
  // Multiplied in 64 bits, since the product can exceed 32. With a unitSize of 100, record
  // 21474836 starts at 2147483600 and passes; record 21474837 would start at 2147483700 and is
  // refused.
  const int64_t at = int64_t{ref} * fb->keyDescriptors[0]->unitSize;
  if (ref < 0 || at > INT32_MAX - dialog::kRecordLockLength) {
    frame::setError(pd, KW_ERR_RECORD_OUT_OF_RANGE);
    return false;
  }
  *offset = static_cast<int32_t>(at);
  return true;
}

RecLockNode* lastNode(RecLockNode* node) {
  while (node->next != nullptr) node = node->next;
  return node;
}

// Finds the entry of `ref`; false when it is not in the list.
bool findEntry(RecLockNode* first, int32_t ref, RecLockNode** node, int* index) {
  for (RecLockNode* n = first; n != nullptr; n = n->next) {
    for (int i = 0; i < n->used; ++i) {
      if (n->refs[i] == ref) {
        *node = n;
        *index = i;
        return true;
      }
    }
  }
  return false;
}

// Replaces the entry by the list's last entry; a last node that became
// empty is freed unless it is the first.
void removeEntry(ProcessData* pd, RecLockNode* first, RecLockNode* node, int index) {
  // The list must not be empty. Removing 5 from 5, 8, 9 leaves 9, 8; when the entry is itself the
  // last one, it is copied onto itself and dropped by the count.
  RecLockNode* before = nullptr;
  RecLockNode* last = first;
  while (last->next != nullptr) {
    before = last;
    last = last->next;
  }
  node->refs[index] = last->refs[last->used - 1];
  --last->used;
  if (last->used == 0 && before != nullptr) {
    before->next = nullptr;
    frame::releaseRecord(pd, last);
  }
}

}  // namespace

bool recordHeld(const FileBlock* fb, int32_t ref) {
  RecLockNode* node = nullptr;
  int index = 0;
  return findEntry(&fb->netState->recLocks, ref, &node, &index);
}

bool anyRecordHeld(const FileBlock* fb) {
  // The first node is enough: gaps are filled from the end of the list, so it runs empty only when
  // nothing is held.
  return fb->netState->recLocks.used > 0;
}

void lockRecord(ProcessData* pd, FileBlock* fb, int32_t ref) {
  RecLockNode* first = &fb->netState->recLocks;
  int32_t offset = 0;
  if (!recordRegion(pd, fb, ref, &offset)) return;
  if (recordHeld(fb, ref)) return;
  RecLockNode* last = lastNode(first);
  // A full last node gets its successor before the network request, so no region is ever granted
  // that the list has no room for.
  if (last->used == kRecLocksPerNode) {
    auto* node = frame::allocateRecord<RecLockNode>(pd);
    if (node == nullptr) {
      frame::setError(pd, KW_ERR_RECORD_LOCK_MEMORY);
      return;
    }
    last->next = node;
    last = node;
  }
  last->refs[last->used++] = ref;
  if (!lockRegion(pd, fb->dataFile, offset, dialog::kRecordLockLength, Timing::kRecord)) {
    // The refused record is still the list's last entry, so this also frees a node that was added
    // just for it.
    removeEntry(pd, first, last, last->used - 1);
    frame::setError(pd, KW_ERR_RECORD_LOCK);
  }
}

void unlockRecord(ProcessData* pd, FileBlock* fb, int32_t ref) {
  RecLockNode* first = &fb->netState->recLocks;
  RecLockNode* node = nullptr;
  int index = 0;
  if (!findEntry(first, ref, &node, &index)) return;
  // Removed even if the release below fails, which lets the loops over all records end.
  removeEntry(pd, first, node, index);
  // No range check is needed, as only records that passed recordRegion enter the list.
  const int32_t offset = static_cast<int32_t>(int64_t{ref} * fb->keyDescriptors[0]->unitSize);
  if (!unlockRegion(pd, fb->dataFile, offset, dialog::kRecordLockLength)) {
    frame::setError(pd, KW_ERR_RECORD_UNLOCK);
  }
}

void unlockAllRecords(ProcessData* pd, FileBlock* fb) {
  RecLockNode* first = &fb->netState->recLocks;
  while (first->used > 0) {
    // Entry 0 is refilled from the end each time: 5, 8, 9 are released as 5, 9, 8.
    unlockRecord(pd, fb, first->refs[0]);
    if (frame::failed(pd)) return;
  }
}

void dropAllRecords(ProcessData* pd, FileBlock* fb) {
  RecLockNode* first = &fb->netState->recLocks;
  while (first->used > 0) {
    unlockRecord(pd, fb, first->refs[0]);
    frame::clearErrorState(pd);
  }
}

void beginReadLock(ProcessData* pd, FileBlock* fb, int32_t ref, bool* taken) {
  *taken = false;
  // A held record is skipped because endReadLock would otherwise release the region that
  // lockRecord still counts as held.
  if (!pd->lockOnRead || fb->netState == nullptr || recordHeld(fb, ref)) return;
  int32_t offset = 0;
  if (!recordRegion(pd, fb, ref, &offset, true)) return;
  if (!lockRegion(pd, fb->dataFile, offset, dialog::kRecordLockLength, Timing::kSingle)) {
    frame::setError(pd, KW_ERR_ACCESS_DENIED);
    return;
  }
  *taken = true;
}

bool endReadLock(ProcessData* pd, FileBlock* fb, int32_t ref) {
  // Call only after beginReadLock set *taken for the same record; its offset was range-checked
  // there.
  const int32_t offset = static_cast<int32_t>(int64_t{ref} * fb->keyDescriptors[0]->unitSize);
  return unlockRegion(pd, fb->dataFile, offset, dialog::kRecordLockLength);
}

}  // namespace tormeld::net
