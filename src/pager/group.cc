#include "pager/group.h"

#include <cstring>

#include "fileblock/headers.h"
#include "fileio/dos_file.h"
#include "frame/memory.h"
#include "frame/process_data.h"
#include "pager/journal.h"
#include "pager/write_back.h"

namespace tormeld::pager {

using fileblock::GroupState;
using fileblock::kCoveredChunkBytes;
using fileblock::kCoveredChunkSlots;

namespace {

// Chunk pointers a directory of descriptor k needs: one per chunk of the
// slot numbers a file of 2^31 bytes can hold.
uint16_t directoryFor(const FileBlock* fb, int k) {
  const int64_t slotSize = k == 0 ? fb->keyDescriptors[0]->unitSize : fb->rowSize;
  const int64_t slots = slotSize > 0 ? INT32_MAX / slotSize + 1 : 1;
  return static_cast<uint16_t>(slots / kCoveredChunkSlots + 1);
}

uint16_t directoryBytes(uint16_t size) {
  return static_cast<uint16_t>(size * sizeof(uint8_t*));
}

// Releases the group's memory; the fileblock is then outside a group, and
// the records it appended are written (a failure is stored).
void releaseGroup(ProcessData* pd, FileBlock* fb) {
  GroupState* g = fb->group;
  if (g == nullptr) return;
  fileio::holdAppends(pd, &fb->dataFile, false);
  for (int k = 0; k <= fileblock::kMaxKeys; ++k) {
    if (g->covered[k] == nullptr) continue;
    for (uint16_t c = 0; c < g->directorySize[k]; ++c) {
      if (g->covered[k][c] != nullptr) frame::release(pd, g->covered[k][c], kCoveredChunkBytes);
    }
    frame::release(pd, g->covered[k], directoryBytes(g->directorySize[k]));
  }
  frame::releaseRecord(pd, g);
  fb->group = nullptr;
}

// The answer to an end of a group that failed: 10533 once.
bool endsFailedGroup(ProcessData* pd, FileBlock* fb) {
  if (!fb->groupRolledBack) return false;
  fb->groupRolledBack = 0;
  frame::setError(pd, KW_ERR_GROUP_ROLLED_BACK);
  return true;
}

// Replays the journal: the group is undone. A journal that cannot be
// replayed stays for the next open, and the fileblock takes no change.
void replayGroup(ProcessData* pd, FileBlock* fb) {
  rollbackJournal(pd, fb);
  if (pd->errorCode == KW_ERR_REPAIR_FAILED) fileblock::markDamaged(fb, KW_ERR_REPAIR_FAILED);
}

}  // namespace

void beginGroup(ProcessData* pd, FileBlock* fb) {
  if (fb->groupRolledBack) {
    frame::setError(pd, KW_ERR_GROUP_ROLLED_BACK);
    return;
  }
  if (!fb->saveMode) {
    frame::setError(pd, KW_ERR_GROUP_NEEDS_SAVE_MODE);
    return;
  }
  if (inGroup(fb)) {
    frame::setError(pd, KW_ERR_GROUP_ACTIVE);
    return;
  }
  fb->group = frame::allocateRecord<GroupState>(pd);
  if (fb->group == nullptr) {
    frame::setError(pd, KW_ERR_NO_MEMORY);
    return;
  }
  // Records the group appends need not reach the file before the commit:
  // a crash before it undoes the group, records and all (G8).
  fileio::holdAppends(pd, &fb->dataFile, true);
}

void commitGroup(ProcessData* pd, FileBlock* fb) {
  if (endsFailedGroup(pd, fb)) return;
  if (!inGroup(fb)) {
    frame::setError(pd, KW_ERR_NO_GROUP);
    return;
  }
  const GroupState& g = *fb->group;
  if (!g.markWritten) {  // the group changed nothing
    releaseGroup(pd, fb);
    return;
  }
  bool dataChanged = g.headerJournalled[0] || g.recordImages;
  bool indexChanged = false;
  for (int k = 1; k <= fb->numberOfKeys; ++k) indexChanged |= g.headerJournalled[k] != 0;
  // From here the cycle ends as one operation's does: the journal made
  // durable, the changes written and flushed, the journal emptied, or,
  // after a failure, replayed.
  releaseGroup(pd, fb);
  if (!frame::failed(pd) && commitJournal(pd, fb, true)) {
    if (indexChanged) {
      writeKeyHeaders(pd, fb, false);
      if (!frame::failed(pd) && fileblock::flushesAtOnce(pd, fb)) fileblock::flushIndexFile(pd, fb);
    }
    if (!frame::failed(pd) && dataChanged) {
      if (fileblock::flushesAtOnce(pd, fb)) {
        fileblock::flushDataHeader(pd, fb);
      } else if (fileblock::descriptor(fb, 0).headerDirty) {
        fileblock::writeHeader(pd, fb, 0, 0);
        if (!frame::failed(pd)) fileblock::descriptor(fb, 0).headerDirty = 0;
      }
    }
  }
  finishSaveCycle(pd, fb, KW_ERR_SAVE_COMMIT_GROUP);
}

void rollbackGroup(ProcessData* pd, FileBlock* fb) {
  if (endsFailedGroup(pd, fb)) return;
  if (!inGroup(fb)) {
    frame::setError(pd, KW_ERR_NO_GROUP);
    return;
  }
  const bool changed = fb->group->markWritten;
  releaseGroup(pd, fb);
  if (changed) replayGroup(pd, fb);
}

void endGroup(ProcessData* pd, FileBlock* fb) {
  fb->groupRolledBack = 0;
  if (!inGroup(fb)) return;
  const bool changed = fb->group->markWritten;
  releaseGroup(pd, fb);
  if (changed) replayGroup(pd, fb);
}

void forgetGroup(ProcessData* pd, FileBlock* fb) {
  releaseGroup(pd, fb);
  fb->groupRolledBack = 0;
}

void noteGroupFailed(ProcessData* pd, FileBlock* fb) {
  releaseGroup(pd, fb);
  fb->groupRolledBack = 1;
}

bool isCovered(const FileBlock* fb, int k, int32_t n) {
  const GroupState* g = fb->group;
  if (g == nullptr || g->covered[k] == nullptr || n < 0) return false;
  const int32_t chunk = n / kCoveredChunkSlots;
  if (chunk >= g->directorySize[k] || g->covered[k][chunk] == nullptr) return false;
  const int32_t bit = n % kCoveredChunkSlots;
  return (g->covered[k][chunk][bit / 8] >> (bit % 8)) & 1;
}

bool cover(ProcessData* pd, FileBlock* fb, int k, int32_t n) {
  GroupState* g = fb->group;
  if (g == nullptr) return true;
  if (g->covered[k] == nullptr) {
    const uint16_t size = directoryFor(fb, k);
    void* block = frame::allocate(pd, directoryBytes(size));
    if (block == nullptr) {
      frame::setError(pd, KW_ERR_NO_MEMORY);
      return false;
    }
    std::memset(block, 0, directoryBytes(size));
    g->covered[k] = static_cast<uint8_t**>(block);
    g->directorySize[k] = size;
  }
  const int32_t chunk = n / kCoveredChunkSlots;
  if (n < 0 || chunk >= g->directorySize[k]) {
    frame::setError(pd, KW_ERR_CONSISTENCY);  // a slot number no file can hold
    return false;
  }
  uint8_t*& bits = g->covered[k][chunk];
  if (bits == nullptr) {
    bits = static_cast<uint8_t*>(frame::allocate(pd, kCoveredChunkBytes));
    if (bits == nullptr) {
      frame::setError(pd, KW_ERR_NO_MEMORY);
      return false;
    }
    std::memset(bits, 0, kCoveredChunkBytes);
  }
  const int32_t bit = n % kCoveredChunkSlots;
  bits[bit / 8] = static_cast<uint8_t>(bits[bit / 8] | (1u << (bit % 8)));
  return true;
}

}  // namespace tormeld::pager
