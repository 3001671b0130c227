// Fixed-length records: adding, reading, rewriting and deleting, with the
// save-mode cycle around every change (see journal.cc).
#include "access/records.h"

#include "fileblock/allocator.h"
#include "fileblock/headers.h"
#include "fileio/dos_file.h"
#include "frame/process_data.h"
#include "net/call_lock.h"
#include "net/record_locks.h"
#include "pager/group.h"
#include "pager/journal.h"
#include "pager/journal_format.h"
#include "util/coding.h"

namespace tormeld::access {

using fileblock::allocateNumber;
using fileblock::buildHeaderImage;
using fileblock::descriptor;
using fileblock::flushDataFile;
using fileblock::flushDataHeader;
using fileblock::flushesAtOnce;
using fileblock::KeyDescriptor;
using fileblock::readSlotLink;
using fileblock::releaseNumber;
using fileblock::slotOffset;
using fileblock::writeHeader;
using fileblock::writeSlotLink;
using fileblock::writeWritingMark;
namespace header_image = fileblock::header_image;
namespace key_header = fileblock::key_header;

namespace {

using frame::failed;

bool recordOffset(ProcessData* pd, FileBlock* fb, int32_t ref, int32_t* offset, int32_t errorCode) {
  if (slotOffset(fb, 0, ref, offset)) return true;
  frame::setError(pd, errorCode);
  return false;
}

// Writes the data header after a save-mode change: flushed at once on a
// local fileblock or with write-through, else left to the network protocol.
void saveDataHeader(ProcessData* pd, FileBlock* fb) {
  if (flushesAtOnce(pd, fb)) {
    flushDataHeader(pd, fb);
  } else {
    writeHeader(pd, fb, 0, 0);
  }
}

}  // namespace

void addRecord(ProcessData* pd, FileBlock* fb, int32_t* ref, const void* record) {
  frame::clearErrorState(pd);
  writeWritingMark(pd, fb);
  if (failed(pd)) return;
  KeyDescriptor& d = descriptor(fb, 0);
  uint8_t image[header_image::kSize];
  if (fb->saveMode) buildHeaderImage(fb, 0, image);
  const int32_t oldHead = d.freeHead;
  int32_t number = 0;
  allocateNumber(pd, fb, 0, &number, pager::mayReuseSlots(fb, 0));
  if (failed(pd)) return;
  // Undoes the allocation in memory after a failure.
  auto undoAllocation = [&] {
    if (d.fromFreeChain) {
      d.freeHead = oldHead;
      ++d.freeCount;
    } else {
      --d.lastNumber;
    }
  };
  if (fb->saveMode) {
    pager::appendHeaderImage(pd, fb, 0, image,
                             d.fromFreeChain ? d.freeHead : pager::journal::kNoChainLink);
    // Inside a group the record is covered: a rewrite of it needs no image.
    // The journal must be durable before the record's write only when the
    // write overwrites a slot's link; a new slot past lastNumber overwrites
    // nothing the journal restores.
    if (!failed(pd)) pager::cover(pd, fb, 0, number);
    if (!failed(pd) && (!pager::inGroup(fb) || d.fromFreeChain)) {
      pager::commitJournal(pd, fb, true);
    }
    if (failed(pd)) {
      undoAllocation();
      return pager::finishSaveCycle(pd, fb, KW_ERR_SAVE_ADD_RECORD);
    }
  }
  int32_t offset = 0;
  if (recordOffset(pd, fb, number, &offset, KW_ERR_WRITE)) {
    fileio::putBlock(pd, &fb->dataFile, offset, d.unitSize, record);
  }
  if (failed(pd)) {
    // A record write cut short may already have overwritten the reused
    // slot's link; outside save mode (where the replay puts it back) it is
    // written again, so that the free chain stays sound.
    if (d.fromFreeChain && !fb->saveMode) {
      frame::KeepError keep(pd);
      frame::setError(pd, 0);
      writeSlotLink(pd, fb, 0, number, d.freeHead);
      if (failed(pd)) fileblock::markDamaged(fb, KW_ERR_NEEDS_REBUILD);  // the chain is cut
    }
    undoAllocation();
  } else {
    *ref = number;
  }
  if (!fb->saveMode) return;
  if (!failed(pd) && !pager::inGroup(fb)) saveDataHeader(pd, fb);
  pager::finishSaveCycle(pd, fb, KW_ERR_SAVE_ADD_RECORD);
  if (failed(pd)) *ref = 0;
}

namespace {

// Deletes record `ref` when its first 4 bytes pass `inUse`.
template <typename InUse>
void deleteSlot(ProcessData* pd, FileBlock* fb, int32_t ref, InUse&& inUse) {
  frame::clearErrorState(pd);
  KeyDescriptor& d = descriptor(fb, 0);
  if (ref < 1 || ref > d.lastNumber) {
    frame::setError(pd, KW_ERR_RECORD_OUT_OF_RANGE);
    return;
  }
  // A deleted record carries its chain link (never 0) in its first 4 bytes.
  // Deleting it again would put it on the chain twice and hand its number
  // out twice: refused.
  int32_t firstBytes = 0;
  readSlotLink(pd, fb, 0, ref, &firstBytes);
  if (failed(pd)) return;
  if (!inUse(firstBytes)) {
    frame::setError(pd, KW_ERR_RECORD_OUT_OF_RANGE);
    return;
  }
  writeWritingMark(pd, fb);
  if (failed(pd)) return;
  if (fb->saveMode) {
    // The deletion overwrites the record's first 4 bytes with the chain
    // link; a second record keeps them, so that a replay restores the
    // record whole.
    uint8_t image[header_image::kSize];
    buildHeaderImage(fb, 0, image);
    pager::appendHeaderImage(pd, fb, 0, image, pager::journal::kNoChainLink);
    if (pager::inGroup(fb)) {
      // Inside a group the record's image does, as for a rewrite: whatever
      // the group does with the record later, the replay puts it back whole.
      // A record the journal restores already (covered) needs nothing, and
      // its link overwrites no byte the journal protects.
      if (!failed(pd) && !pager::isCovered(fb, 0, ref)) {
        if (pager::cover(pd, fb, 0, ref)) pager::saveRecordImage(pd, fb, ref);
        if (!failed(pd)) pager::commitJournal(pd, fb, true);
      }
    } else {
      if (!failed(pd)) {
        util::store32(image + key_header::kFreeHead, ref);
        pager::appendHeaderImage(pd, fb, 0, image, firstBytes);
      }
      if (!failed(pd)) pager::commitJournal(pd, fb, true);
    }
    if (failed(pd)) return pager::finishSaveCycle(pd, fb, KW_ERR_SAVE_DELETE_RECORD);
  }
  releaseNumber(pd, fb, ref, 0);
  if (!failed(pd)) pager::noteSlotFreed(fb, 0);
  if (!fb->saveMode) {
    // A link write cut short may have changed the record's first bytes: put
    // back what they held, or the record reads as deleted.
    if (failed(pd)) {
      frame::KeepError keep(pd);
      frame::setError(pd, 0);
      writeSlotLink(pd, fb, 0, ref, firstBytes);
      if (failed(pd)) fileblock::markDamaged(fb, KW_ERR_NEEDS_REBUILD);
    }
    return;
  }
  if (!failed(pd) && !pager::inGroup(fb)) saveDataHeader(pd, fb);
  pager::finishSaveCycle(pd, fb, KW_ERR_SAVE_DELETE_RECORD);
}

}  // namespace

void deleteRecord(ProcessData* pd, FileBlock* fb, int32_t ref) {
  deleteSlot(pd, fb, ref, [](int32_t firstBytes) { return firstBytes == 0; });
}

void deleteContinuationRecord(ProcessData* pd, FileBlock* fb, int32_t ref) {
  // The low byte first: the marker 1, the other three bytes are data.
  deleteSlot(pd, fb, ref, [](int32_t firstBytes) { return (firstBytes & 0xFF) == 1; });
}

namespace {

// A rewrite inside a group: the record's bytes as the group found them go
// into the journal before its first rewrite, and are durable before the
// record changes; the data file is flushed at the commit. A failure undoes
// the group (10007).
void putGroupRecord(ProcessData* pd, FileBlock* fb, int32_t ref, int32_t offset,
                    const void* record) {
  if (!pager::isCovered(fb, 0, ref)) {
    if (pager::cover(pd, fb, 0, ref)) pager::saveRecordImage(pd, fb, ref);
    if (!failed(pd)) pager::commitJournal(pd, fb, true);
  }
  if (!failed(pd)) fileio::putBlock(pd, &fb->dataFile, offset, descriptor(fb, 0).unitSize, record);
  pager::finishSaveCycle(pd, fb, KW_ERR_SAVE_PUT_RECORD);
}

}  // namespace

void putRecord(ProcessData* pd, FileBlock* fb, int32_t ref, const void* record) {
  if (ref == 0) {
    frame::setError(pd, KW_ERR_RECORD_ZERO);
    return;
  }
  // A record above the highest one handed out would be overwritten by a
  // later addition without the header knowing it: refused.
  if (ref < 0 || ref > descriptor(fb, 0).lastNumber) {
    frame::setError(pd, KW_ERR_RECORD_OUT_OF_RANGE);
    return;
  }
  int32_t offset = 0;
  if (!recordOffset(pd, fb, ref, &offset, KW_ERR_WRITE)) return;
  if (pager::inGroup(fb)) return putGroupRecord(pd, fb, ref, offset, record);
  fileio::putBlock(pd, &fb->dataFile, offset, descriptor(fb, 0).unitSize, record);
  if (!failed(pd) && fb->saveMode && flushesAtOnce(pd, fb)) flushDataFile(pd, fb);
}

namespace {

// A record whose first 4 bytes are not 0 reads as deleted: a reorganisation
// would drop it and a deletion refuse it. No buffer is left to the write,
// which reports its own error.
bool startsWithZero(ProcessData* pd, const void* record) {
  if (record == nullptr || util::load32(static_cast<const uint8_t*>(record)) == 0) return true;
  frame::setError(pd, KW_ERR_RECORD_START_NOT_ZERO);
  return false;
}

}  // namespace

void addCallerRecord(ProcessData* pd, FileBlock* fb, int32_t* ref, const void* record) {
  if (!startsWithZero(pd, record)) return;
  addRecord(pd, fb, ref, record);
}

int32_t addOwnRecord(ProcessData* pd, FileBlock* fb, int32_t* ref, const void* record) {
  int32_t number = 0;
  const int32_t code = net::framed(pd, fb, fileblock::FRAME_WRITE | fileblock::FRAME_NEEDS_LOCK,
                                   [&] { addRecord(pd, fb, &number, record); });
  *ref = code == 0 ? number : 0;
  return code;
}

void putCallerRecord(ProcessData* pd, FileBlock* fb, int32_t ref, const void* record) {
  // Numbers outside 1 .. lastNumber keep the codes putRecord gives them.
  const KeyDescriptor& d = descriptor(fb, 0);
  if (ref >= 1 && ref <= d.lastNumber) {
    // A deleted record holds its chain link in its first 4 bytes (never 0):
    // a rewrite through a stale reference would cut the chain. With the
    // chain empty no record is deleted, and the read is saved.
    if (d.freeCount > 0) {
      int32_t firstBytes = 0;
      readSlotLink(pd, fb, 0, ref, &firstBytes);
      if (failed(pd)) return;
      if (firstBytes != 0) {
        frame::setError(pd, KW_ERR_RECORD_DELETED);
        return;
      }
    }
    if (!startsWithZero(pd, record)) return;
  }
  putRecord(pd, fb, ref, record);
}

// With lockOnRead on a shared fileblock, a record this workstation does not
// hold is locked for the moment of the read (net/record_locks.h).
void getRecord(ProcessData* pd, FileBlock* fb, int32_t ref, void* buffer) {
  int32_t offset = 0;
  if (!recordOffset(pd, fb, ref, &offset, KW_ERR_READ)) return;
  bool locked = false;
  net::beginReadLock(pd, fb, ref, &locked);
  if (failed(pd)) return;
  fileio::getBlock(pd, &fb->dataFile, offset, descriptor(fb, 0).unitSize, buffer);
  // A lock that stays behind would keep every other workstation from the
  // record: its failed release is what the caller must hear of.
  if (locked && !net::endReadLock(pd, fb, ref)) frame::setError(pd, KW_ERR_FILEBLOCK_UNLOCK_SLOT);
}

void getRecordReadOnly(ProcessData* pd, FileBlock* fb, int32_t ref, void* buffer) {
  int32_t offset = 0;
  if (!recordOffset(pd, fb, ref, &offset, KW_ERR_READ)) return;
  const int32_t size = descriptor(fb, 0).unitSize;
  bool locked = false;
  net::beginReadLock(pd, fb, ref, &locked);
  if (!failed(pd)) fileio::getBlock(pd, &fb->dataFile, offset, size, buffer);
  if (pd->errorCode == KW_ERR_ACCESS_DENIED) {
    // Another workstation's lock covers the first 4 bytes: the rest is
    // delivered, and the caller learns that the record is locked.
    frame::clearErrorState(pd);
    fileio::getBlock(pd, &fb->dataFile, offset + 4, size - 4, static_cast<uint8_t*>(buffer) + 4);
    if (!failed(pd)) frame::setError(pd, KW_ERR_RECORD_LOCKED);
  }
  if (locked) {
    frame::KeepError keep(pd);
    net::endReadLock(pd, fb, ref);  // a failed release is not reported here
  }
}

int32_t nextAddRef(ProcessData* pd, FileBlock* fb) {
  const KeyDescriptor& d = descriptor(fb, 0);
  if (d.freeHead == -1 || !pager::mayReuseSlots(fb, 0)) {
    return static_cast<int32_t>(int64_t{d.lastNumber} + 1);
  }
  if (d.freeHead >= 1 && d.freeHead <= d.lastNumber) return d.freeHead;
  frame::setError(pd, KW_ERR_CONSISTENCY);
  return 0;
}

int32_t afterNextAddRef(ProcessData* pd, FileBlock* fb) {
  const KeyDescriptor& d = descriptor(fb, 0);
  if (d.freeHead == -1 || !pager::mayReuseSlots(fb, 0)) {
    return static_cast<int32_t>(int64_t{d.lastNumber} + 2);
  }
  if (d.freeHead < 1 || d.freeHead > d.lastNumber) {
    frame::setError(pd, KW_ERR_CONSISTENCY);
    return 0;
  }
  int32_t link = 0;
  readSlotLink(pd, fb, 0, d.freeHead, &link);
  if (frame::failed(pd)) return 0;
  if (link == -1) return static_cast<int32_t>(int64_t{d.lastNumber} + 1);
  if (link >= 1 && link <= d.lastNumber) return link;
  frame::setError(pd, KW_ERR_CONSISTENCY);
  return 0;
}

void holdRecords(ProcessData* pd, FileBlock* fb, bool on) {
  // A save-mode record is written before its call returns, and other
  // workstations read the file itself: neither may wait in memory.
  if (fb->saveMode || fb->netState != nullptr) {
    frame::setError(pd, KW_ERR_RECORDS_NOT_HELD);
    return;
  }
  fileio::holdAppends(pd, &fb->dataFile, on);
  if (!failed(pd)) fb->holdRecords = on ? 1 : 0;
}

void writeHeldRecords(ProcessData* pd, FileBlock* fb) {
  if (!fb->holdRecords) return;
  fileio::holdAppends(pd, &fb->dataFile, false);
  if (!failed(pd)) fileio::holdAppends(pd, &fb->dataFile, true);
}

}  // namespace tormeld::access
