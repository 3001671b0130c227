// The in-memory descriptors of an open fileblock. The address of a FileBlock
// is the caller's handle; it is valid exactly while both signature words are
// set, which happens only when an open has fully succeeded. Close wipes them
// before the memory is released, so a stale handle is refused.
//
// Entry 0 of keyDescriptors describes the data file, entry k key k.
#ifndef TORMELD_FILEBLOCK_DESCRIPTORS_H
#define TORMELD_FILEBLOCK_DESCRIPTORS_H

#include <cstdint>

#include "tormeld.h"

namespace tormeld::fileblock {

struct NetState;
struct GroupState;

inline constexpr uint16_t kSignatureLow = 0x5851;
inline constexpr uint16_t kSignatureHigh = 0x1119;
inline constexpr int kMaxHeight = KW_MAX_HEIGHT;

// One step of a key's position: a page and an entry index in it (-1 names
// the page's leftChild in every step above the last).
struct PathStep {
  int32_t page;
  int16_t index;
};

struct KeyDescriptor {
  int32_t keyCount;      // keys: entries in the index
  int32_t freeHead;      // first free slot, -1 when none
  int32_t freeCount;     // slots on the free chain
  int32_t lastNumber;    // highest slot number handed out
  int32_t unitSize;      // record size (entry 0) or page size
  int32_t rootPage;      // keys: root page, 0 = empty index
  uint16_t pageCapacity; // keys: entries per page
  uint8_t allowDuplicates;
  uint8_t headerDirty;    // the header differs from the file
  uint8_t headerWritten;  // written while the fileblock lock was held
  uint8_t fromFreeChain;  // the last number handed out came from the chain
  uint8_t searchForSequential;
  uint8_t positionCurrent;
  uint8_t keyLength;      // keys: 1 to 128
  int32_t rowOffset;      // keys: offset of the key's slot in every index row
  PathStep path[kMaxHeight];
  int8_t pathDepth;       // last valid step of path, -1 = no position
};

}  // namespace tormeld::fileblock

struct FileBlock {
  uint16_t signatureLow;
  uint16_t signatureHigh;
  FileVar dataFile;
  FileVar indexFile;   // not opened when there are no keys
  FileVar dialogFile;  // handle -1 when not kept open
  uint8_t numberOfKeys;
  int32_t rowSize;        // length of one index row
  int32_t rowsAllocated;  // page rows in the index file, row 0 not counted
  tormeld::fileblock::KeyDescriptor** keyDescriptors;
  uint8_t writingMarkSet;  // the first change since the last header flush was made
  uint8_t readOnly;
  uint8_t saveMode;
  tormeld::fileblock::NetState* netState;  // nullptr without network use
  // 0, or the code every later change, flush and close reports because a
  // change could not be completed nor undone (markDamaged).
  int32_t damageCode;
  // Save mode: records were appended to the journal since the dialog file
  // was last flushed or the journal cut.
  uint8_t journalUnflushed;
  // The atomic group running on the fileblock (pager/group.h), nullptr
  // outside one; and whether a group failed and was undone, and the
  // caller has not ended it yet.
  tormeld::fileblock::GroupState* group;
  uint8_t groupRolledBack;
  // Records added at the end of the data file wait in memory until the
  // next other request on it (KWXHOLDRECORDS; never in save mode or shared).
  uint8_t holdRecords;
};

namespace tormeld::fileblock {

// A node of the ProcessData's list of open fileblocks, in order of opening.
struct OpenListNode {
  OpenListNode* next;
  FileBlock* fileBlock;
};

// Whether `fb` is one of the fileblocks open on `pd`. Compares addresses
// only, so a stale or foreign handle is never dereferenced.
inline bool isOpenOn(const ProcessData* pd, const FileBlock* fb) {
  for (auto* node = static_cast<const OpenListNode*>(pd->openList); node != nullptr;
       node = node->next) {
    if (node->fileBlock == fb) return true;
  }
  return false;
}

inline bool isSigned(const FileBlock* fb) {
  return fb->signatureLow == kSignatureLow && fb->signatureHigh == kSignatureHigh;
}
inline KeyDescriptor& descriptor(FileBlock* fb, int k) { return *fb->keyDescriptors[k]; }

// A change that failed after its first write could neither be completed
// nor undone: outside save mode the files or the cache may hold it half
// made (10010: the writing mark stays on the disk, and the next open asks
// for a rebuild), in save mode the journal could not be replayed (10180:
// it stays for the next open). From then on the fileblock takes no change,
// and its flush and close report the code; it is never hidden.
inline void markDamaged(FileBlock* fb, int32_t code) {
  if (fb->damageCode == 0) fb->damageCode = code;
}

}  // namespace tormeld::fileblock

#endif  // TORMELD_FILEBLOCK_DESCRIPTORS_H
