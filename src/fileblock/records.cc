// Fixed-length records: adding, reading, rewriting and deleting, with the
// save-mode cycle around every change (see journal.cc).
#include "fileblock/records.h"

#include "fileblock/allocator.h"
#include "fileblock/headers.h"
#include "fileblock/open_close.h"
#include "fileio/dos_file.h"
#include "frame/call_frame.h"
#include "frame/process_data.h"
#include "util/coding.h"

namespace tormeld::fileblock {
namespace {

using frame::failed;

bool recordOffset(ProcessData* pd, FileBlock* fb, int32_t ref, int32_t* offset,
                  int32_t errorCode) {
  if (slotOffset(fb, 0, ref, offset)) return true;
  pd->errorCode = errorCode;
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
  allocateNumber(pd, fb, 0, &number);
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
    appendHeaderImage(pd, fb, 0, image, d.fromFreeChain ? d.freeHead : journal::kNoChainLink);
    if (!failed(pd) && flushesAtOnce(pd, fb)) flushDialogFile(pd, fb, true);
    if (failed(pd)) {
      undoAllocation();
      return finishSaveCycle(pd, fb, KW_ERR_SAVE_ADD_RECORD);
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
      const int32_t error = pd->errorCode;
      pd->errorCode = 0;
      writeSlotLink(pd, fb, 0, number, d.freeHead);
      if (frame::failed(pd)) markDamaged(fb, KW_ERR_NEEDS_REBUILD);  // the chain is cut
      pd->errorCode = error;
    }
    undoAllocation();
  } else {
    *ref = number;
  }
  if (!fb->saveMode) return;
  if (!failed(pd)) saveDataHeader(pd, fb);
  finishSaveCycle(pd, fb, KW_ERR_SAVE_ADD_RECORD);
  if (failed(pd)) *ref = 0;
}

void deleteRecord(ProcessData* pd, FileBlock* fb, int32_t ref) {
  frame::clearErrorState(pd);
  KeyDescriptor& d = descriptor(fb, 0);
  if (ref < 1 || ref > d.lastNumber) {
    pd->errorCode = KW_ERR_RECORD_OUT_OF_RANGE;
    return;
  }
  // A deleted record carries its chain link (never 0) in its first 4 bytes.
  // Deleting it again would put it on the chain twice and hand its number
  // out twice: refused.
  int32_t firstBytes = 0;
  readSlotLink(pd, fb, 0, ref, &firstBytes);
  if (failed(pd)) return;
  if (firstBytes != 0) {
    pd->errorCode = KW_ERR_RECORD_OUT_OF_RANGE;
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
    appendHeaderImage(pd, fb, 0, image, journal::kNoChainLink);
    if (!failed(pd)) {
      util::store32(image + key_header::kFreeHead, ref);
      appendHeaderImage(pd, fb, 0, image, firstBytes);
    }
    if (!failed(pd) && flushesAtOnce(pd, fb)) flushDialogFile(pd, fb, true);
    if (failed(pd)) return finishSaveCycle(pd, fb, KW_ERR_SAVE_DELETE_RECORD);
  }
  releaseNumber(pd, fb, ref, 0);
  if (!fb->saveMode) {
    // A link write cut short may have changed the record's first bytes: put
    // back what they held, or the record reads as deleted.
    if (failed(pd)) {
      const int32_t error = pd->errorCode;
      pd->errorCode = 0;
      writeSlotLink(pd, fb, 0, ref, firstBytes);
      if (failed(pd)) markDamaged(fb, KW_ERR_NEEDS_REBUILD);
      pd->errorCode = error;
    }
    return;
  }
  if (!failed(pd)) saveDataHeader(pd, fb);
  finishSaveCycle(pd, fb, KW_ERR_SAVE_DELETE_RECORD);
}

void putRecord(ProcessData* pd, FileBlock* fb, int32_t ref, const void* record) {
  if (ref == 0) {
    pd->errorCode = KW_ERR_RECORD_ZERO;
    return;
  }
  // A record above the highest one handed out would be overwritten by a
  // later addition without the header knowing it: refused.
  if (ref < 0 || ref > descriptor(fb, 0).lastNumber) {
    pd->errorCode = KW_ERR_RECORD_OUT_OF_RANGE;
    return;
  }
  int32_t offset = 0;
  if (!recordOffset(pd, fb, ref, &offset, KW_ERR_WRITE)) return;
  fileio::putBlock(pd, &fb->dataFile, offset, descriptor(fb, 0).unitSize, record);
  if (!failed(pd) && fb->saveMode && flushesAtOnce(pd, fb)) flushDataFile(pd, fb);
}

namespace {

// A record whose first 4 bytes are not 0 reads as deleted: a reorganisation
// would drop it and a deletion refuse it. No buffer is left to the write,
// which reports its own error.
bool startsWithZero(ProcessData* pd, const void* record) {
  if (record == nullptr || util::load32(static_cast<const uint8_t*>(record)) == 0) return true;
  pd->errorCode = KW_ERR_RECORD_START_NOT_ZERO;
  return false;
}

}  // namespace

void addCallerRecord(ProcessData* pd, FileBlock* fb, int32_t* ref, const void* record) {
  if (!startsWithZero(pd, record)) return;
  addRecord(pd, fb, ref, record);
}

void putCallerRecord(ProcessData* pd, FileBlock* fb, int32_t ref, const void* record) {
  // Numbers outside 1 .. lastNumber keep the codes putRecord gives them.
  if (ref >= 1 && ref <= descriptor(fb, 0).lastNumber) {
    // A deleted record holds its chain link in its first 4 bytes (never 0):
    // a rewrite through a stale reference would cut the chain.
    int32_t firstBytes = 0;
    readSlotLink(pd, fb, 0, ref, &firstBytes);
    if (failed(pd)) return;
    if (firstBytes != 0) {
      pd->errorCode = KW_ERR_RECORD_DELETED;
      return;
    }
    if (!startsWithZero(pd, record)) return;
  }
  putRecord(pd, fb, ref, record);
}

void getRecord(ProcessData* pd, FileBlock* fb, int32_t ref, void* buffer) {
  int32_t offset = 0;
  if (!recordOffset(pd, fb, ref, &offset, KW_ERR_READ)) return;
  fileio::getBlock(pd, &fb->dataFile, offset, descriptor(fb, 0).unitSize, buffer);
}

void getRecordReadOnly(ProcessData* pd, FileBlock* fb, int32_t ref, void* buffer) {
  int32_t offset = 0;
  if (!recordOffset(pd, fb, ref, &offset, KW_ERR_READ)) return;
  const int32_t size = descriptor(fb, 0).unitSize;
  fileio::getBlock(pd, &fb->dataFile, offset, size, buffer);
  if (pd->errorCode != KW_ERR_ACCESS_DENIED) return;
  // Another workstation's lock covers the first 4 bytes: the rest is
  // delivered, and the caller learns that the record is locked.
  frame::clearErrorState(pd);
  fileio::getBlock(pd, &fb->dataFile, offset + 4, size - 4, static_cast<uint8_t*>(buffer) + 4);
  if (!failed(pd)) pd->errorCode = KW_ERR_RECORD_LOCKED;
}

}  // namespace tormeld::fileblock

using namespace tormeld;
using fileblock::descriptor;
using frame::FRAME_AUTO_LOCK;
using frame::FRAME_FILEBLOCK;
using frame::FRAME_NEEDS_LOCK;
using frame::FRAME_WRITE;
using frame::framed;

namespace {

// The counters of the record population, read under the frame.
template <typename Value>
int32_t recordCount(ProcessData* pd, FileBlock* fb, int32_t* out, Value&& value) {
  if (out != nullptr) *out = 0;
  return framed(pd, fb, FRAME_AUTO_LOCK, [&] {
    if (out != nullptr) *out = value(descriptor(fb, 0));
  });
}

}  // namespace

extern "C" {

KW_EXPORT int32_t KWADDREC(ProcessData* pd, FileBlock* fb, int32_t* ref, const void* record) {
  int32_t number = 0;
  const int32_t result = framed(pd, fb, FRAME_WRITE | FRAME_NEEDS_LOCK,
                                [&] { fileblock::addCallerRecord(pd, fb, &number, record); });
  if (ref != nullptr) *ref = result == 0 ? number : 0;
  return result;
}

KW_EXPORT int32_t KWISAMADDREC(ProcessData* pd, FileBlock* fb, int32_t* ref, const void* record) {
  if (!frame::isValid(pd)) return KW_ERR_BAD_PROCESS_DATA;
  // No call frame; only a handle that is not open here is refused, so that
  // nothing is ever read through it.
  if (fb == nullptr || !fileblock::isOpenOn(pd, fb) || !fileblock::isSigned(fb)) {
    return pd->errorCode = KW_ERR_NO_FILEBLOCK;
  }
  int32_t number = 0;
  fileblock::addCallerRecord(pd, fb, &number, record);
  if (ref != nullptr) *ref = pd->errorCode == 0 ? number : 0;
  return pd->errorCode;
}

KW_EXPORT int32_t KWDELETEREC(ProcessData* pd, FileBlock* fb, int32_t ref) {
  return framed(pd, fb, FRAME_WRITE | FRAME_NEEDS_LOCK,
                [&] { fileblock::deleteRecord(pd, fb, ref); });
}

KW_EXPORT int32_t KWPUTREC(ProcessData* pd, FileBlock* fb, int32_t ref, const void* record,
                           uint8_t recordLocked) {
  const uint16_t flags = recordLocked ? FRAME_WRITE : (FRAME_WRITE | FRAME_NEEDS_LOCK);
  return framed(pd, fb, flags, [&] { fileblock::putCallerRecord(pd, fb, ref, record); });
}

KW_EXPORT int32_t KWGETREC(ProcessData* pd, FileBlock* fb, int32_t ref, void* buffer,
                           uint8_t recordLocked) {
  const uint16_t flags = recordLocked ? FRAME_FILEBLOCK : FRAME_AUTO_LOCK;
  return framed(pd, fb, flags, [&] { fileblock::getRecord(pd, fb, ref, buffer); });
}

KW_EXPORT int32_t KWGETRECREADONLY(ProcessData* pd, FileBlock* fb, int32_t ref, void* buffer) {
  return framed(pd, fb, FRAME_FILEBLOCK,
                [&] { fileblock::getRecordReadOnly(pd, fb, ref, buffer); });
}

// The counts are computed wide: the open holds them in range, but no
// header value can make them overflow.
KW_EXPORT int32_t KWUSEDRECS(ProcessData* pd, FileBlock* fb, int32_t* count) {
  return recordCount(pd, fb, count, [](const fileblock::KeyDescriptor& d) {
    return static_cast<int32_t>(int64_t{d.lastNumber} - d.freeCount);
  });
}

KW_EXPORT int32_t KWFREERECS(ProcessData* pd, FileBlock* fb, int32_t* count) {
  return recordCount(pd, fb, count, [](const fileblock::KeyDescriptor& d) { return d.freeCount; });
}

KW_EXPORT int32_t KWFILELEN(ProcessData* pd, FileBlock* fb, int32_t* count) {
  return recordCount(pd, fb, count, [](const fileblock::KeyDescriptor& d) {
    return static_cast<int32_t>(int64_t{d.lastNumber} + 1);
  });
}

KW_EXPORT int32_t KWGETNEXTUSEDADDRECREF(ProcessData* pd, FileBlock* fb, int32_t* ref) {
  if (ref != nullptr) *ref = -1;
  return framed(pd, fb, FRAME_FILEBLOCK, [&] {
    const fileblock::KeyDescriptor& d = descriptor(fb, 0);
    int32_t next = 0;
    if (d.freeHead == -1) {
      next = static_cast<int32_t>(int64_t{d.lastNumber} + 1);
    } else if (d.freeHead >= 1 && d.freeHead <= d.lastNumber) {
      next = d.freeHead;
    } else {
      pd->errorCode = KW_ERR_CONSISTENCY;
    }
    if (ref != nullptr) *ref = next;
  });
}

KW_EXPORT int32_t KWGETAFTERNEXTUSEDADDRECREF(ProcessData* pd, FileBlock* fb, int32_t* ref) {
  if (ref != nullptr) *ref = -1;
  return framed(pd, fb, FRAME_FILEBLOCK, [&] {
    const fileblock::KeyDescriptor& d = descriptor(fb, 0);
    int32_t next = 0;
    if (d.freeHead == -1) {
      next = static_cast<int32_t>(int64_t{d.lastNumber} + 2);
    } else if (d.freeHead >= 1 && d.freeHead <= d.lastNumber) {
      int32_t link = 0;
      fileblock::readSlotLink(pd, fb, 0, d.freeHead, &link);
      if (pd->errorCode == 0) {
        if (link == -1) {
          next = static_cast<int32_t>(int64_t{d.lastNumber} + 1);
        } else if (link >= 1 && link <= d.lastNumber) {
          next = link;
        } else {
          pd->errorCode = KW_ERR_CONSISTENCY;
        }
      }
    } else {
      pd->errorCode = KW_ERR_CONSISTENCY;
    }
    if (ref != nullptr) *ref = next;
  });
}

KW_EXPORT int32_t KWISAMGETNUMRECADDRESS(ProcessData* pd, FileBlock* fb, int32_t** address) {
  if (address != nullptr) *address = nullptr;
  return framed(pd, fb, FRAME_FILEBLOCK, [&] {
    if (address != nullptr) *address = &descriptor(fb, 0).lastNumber;
  });
}

KW_EXPORT int32_t KWGETRECORDINFO(ProcessData* pd, FileBlock* fb, int32_t ref, int32_t* offset,
                                  int32_t* recordSize, int16_t* handle) {
  if (offset != nullptr) *offset = 0;
  if (recordSize != nullptr) *recordSize = 0;
  if (handle != nullptr) *handle = -1;
  return framed(pd, fb, FRAME_FILEBLOCK, [&] {
    int32_t where = 0;
    if (!fileblock::slotOffset(fb, 0, ref, &where)) {
      pd->errorCode = KW_ERR_RECORD_OUT_OF_RANGE;
      return;
    }
    if (offset != nullptr) *offset = where;
    if (recordSize != nullptr) *recordSize = descriptor(fb, 0).unitSize;
    if (handle != nullptr) *handle = fb->dataFile.handle;
  });
}

KW_EXPORT int32_t KWPEEKGETRECORDINFO(ProcessData* pd, FileBlock* fb, int32_t ref,
                                      int32_t* offset, int32_t* recordSize, int16_t* handle) {
  return frame::peek(pd, [&] { return KWGETRECORDINFO(pd, fb, ref, offset, recordSize, handle); });
}

KW_EXPORT int32_t KWDATRECORDSIZE(ProcessData* pd, FileBlock* fb, int32_t* size) {
  if (size != nullptr) *size = 0;
  return framed(pd, fb, FRAME_FILEBLOCK, [&] {
    if (size != nullptr) *size = descriptor(fb, 0).unitSize;
  });
}

KW_EXPORT int32_t KWPEEKDATRECORDSIZE(ProcessData* pd, FileBlock* fb, int32_t* size) {
  return frame::peek(pd, [&] { return KWDATRECORDSIZE(pd, fb, size); });
}

}  // extern "C"
