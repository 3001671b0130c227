#include "fileblock/allocator.h"

#include "fileblock/headers.h"
#include "fileio/dos_file.h"
#include "frame/process_data.h"
#include "util/coding.h"

namespace tormeld::fileblock {

void readSlotLink(ProcessData* pd, FileBlock* fb, int k, int32_t number, int32_t* link) {
  int32_t offset = 0;
  if (!slotOffset(fb, k, number, &offset)) {
    frame::setError(pd, KW_ERR_READ);
    return;
  }
  uint8_t bytes[4];
  fileio::getBlock(pd, slotFile(fb, k), offset, 4, bytes);
  if (!frame::failed(pd)) *link = util::load32(bytes);
}

void writeSlotLink(ProcessData* pd, FileBlock* fb, int k, int32_t number, int32_t link) {
  int32_t offset = 0;
  if (!slotOffset(fb, k, number, &offset)) {
    frame::setError(pd, KW_ERR_WRITE);
    return;
  }
  uint8_t bytes[4];
  util::store32(bytes, link);
  fileio::putBlock(pd, slotFile(fb, k), offset, 4, bytes);
}

namespace {

// Whether slot `number` of entry k lies wholly within the 32-bit file
// positions (for a key: the row that holds it).
bool slotFits(const FileBlock* fb, int k, int64_t number) {
  const int64_t end =
      k == 0 ? (number + 1) * fb->keyDescriptors[0]->unitSize : (number + 1) * int64_t{fb->rowSize};
  return end - 1 <= INT32_MAX;
}

}  // namespace

void allocateNumber(ProcessData* pd, FileBlock* fb, int k, int32_t* number, bool mayReuse) {
  KeyDescriptor& d = descriptor(fb, k);
  d.headerDirty = 1;
  if (d.freeHead == -1 || !mayReuse) {
    d.fromFreeChain = 0;
    // A number past 2^31 - 1, or a slot past the 32-bit file positions,
    // cannot be handed out: the fileblock is full.
    if (d.lastNumber == INT32_MAX || !slotFits(fb, k, int64_t{d.lastNumber} + 1)) {
      frame::setError(pd, KW_ERR_NUMBER_RANGE);
      return;
    }
    ++d.lastNumber;
    if (k >= 1 && d.lastNumber > fb->rowsAllocated) {
      // Every key shares the rows: the first key to need row n appends it.
      const int64_t rowStart = (int64_t{fb->rowsAllocated} + 1) * fb->rowSize;
      if (rowStart + fb->rowSize - 1 > INT32_MAX) {
        frame::setError(pd, KW_ERR_NUMBER_RANGE);
      } else {
        fileio::zeroFill(pd, &fb->indexFile, static_cast<int32_t>(rowStart), fb->rowSize);
      }
      if (frame::failed(pd)) {
        --d.lastNumber;
        return;
      }
      ++fb->rowsAllocated;
    }
    *number = d.lastNumber;
    return;
  }
  const int32_t head = d.freeHead;
  if (head < 1 || head > d.lastNumber) {
    frame::setError(pd, KW_ERR_CONSISTENCY);
    return;
  }
  int32_t link = 0;
  readSlotLink(pd, fb, k, head, &link);
  if (frame::failed(pd)) return;
  // A chain longer than its count is damaged as well.
  if ((link != -1 && (link < 1 || link > d.lastNumber)) || d.freeCount < 1) {
    frame::setError(pd, KW_ERR_CONSISTENCY);
    return;
  }
  *number = head;
  d.freeHead = link;
  d.fromFreeChain = 1;
  --d.freeCount;
}

void releaseNumber(ProcessData* pd, FileBlock* fb, int32_t number, int k) {
  KeyDescriptor& d = descriptor(fb, k);
  if (d.freeCount == INT32_MAX) {
    frame::setError(pd, KW_ERR_NUMBER_RANGE);
    return;
  }
  d.headerDirty = 1;
  writeSlotLink(pd, fb, k, number, d.freeHead);
  if (frame::failed(pd)) return;
  d.freeHead = number;
  ++d.freeCount;
}

}  // namespace tormeld::fileblock
