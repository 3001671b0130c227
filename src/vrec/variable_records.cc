// Variable-length records: building, rewriting, deleting and reading chains.
#include "vrec/variable_records.h"

#include <cstring>

#include "access/records.h"
#include "fileblock/call_frame.h"
#include "fileblock/descriptors.h"
#include "fileblock/headers.h"
#include "fileio/dos_file.h"
#include "frame/process_data.h"
#include "net/call_lock.h"
#include "util/coding.h"
#include "vrec/chain_format.h"
#include "vrec/chain_read_lock.h"
#include "vrec/work_buffer.h"

namespace tormeld::vrec {
namespace {

using frame::failed;

// The fileblock's record geometry and the work buffer of one operation.
struct Chain {
  ProcessData* pd;
  FileBlock* fb;
  int32_t length;  // record length L
  uint8_t* buffer;

  int32_t lastNumber() const { return fileblock::descriptor(fb, 0).lastNumber; }
  int32_t headRoom() const { return headCapacity(length); }
  int32_t continuationRoom() const { return continuationCapacity(length); }
  uint16_t piece() const { return util::loadU16(buffer + length - chain::kPieceLength); }
  int32_t link() const { return util::load32(buffer + length - chain::kLink); }
  void setTrailer(int32_t piece, int32_t link) {
    util::storeU16(buffer + length - chain::kPieceLength, static_cast<uint16_t>(piece));
    util::store32(buffer + length - chain::kLink, link);
  }
};

Chain chainOf(ProcessData* pd, FileBlock* fb) {
  return Chain{pd, fb, fileblock::descriptor(fb, 0).unitSize, workBuffer(pd)};
}

bool damaged(ProcessData* pd) {
  frame::setError(pd, KW_ERR_TOO_MANY_RECORDS);
  return false;
}

bool headInRange(Chain& c, int32_t ref) {
  if (ref >= 1 && ref <= c.lastNumber()) return true;
  frame::setError(c.pd, KW_ERR_RECORD_OUT_OF_RANGE);
  return false;
}

bool linkInRange(const Chain& c, int32_t link) {
  return link >= 1 && link <= c.lastNumber();
}

// File position of `bytes` bytes at `within` in record r; false (with
// `error` stored) when it lies beyond the 32-bit positions.
bool positionIn(Chain& c, int32_t r, int32_t within, int32_t bytes, int32_t error,
                int32_t* position) {
  int32_t offset = 0;
  if (!fileblock::slotOffset(c.fb, 0, r, &offset) || int64_t{offset} + within + bytes > INT32_MAX) {
    frame::setError(c.pd, error);
    return false;
  }
  *position = offset + within;
  return true;
}

// Record r whole into the work buffer, read from the data file directly.
bool readWhole(Chain& c, int32_t r) {
  int32_t position = 0;
  if (!positionIn(c, r, 0, c.length, KW_ERR_READ, &position)) return false;
  fileio::getBlock(c.pd, &c.fb->dataFile, position, c.length, c.buffer);
  return !failed(c.pd);
}

// The trailer of record r (piece length and link) alone.
bool readTrailer(Chain& c, int32_t r, uint16_t* piece, int32_t* link) {
  int32_t position = 0;
  if (!positionIn(c, r, c.length - chain::kTrailer, chain::kTrailer, KW_ERR_READ, &position)) {
    return false;
  }
  uint8_t trailer[chain::kTrailer];
  fileio::getBlock(c.pd, &c.fb->dataFile, position, chain::kTrailer, trailer);
  if (failed(c.pd)) return false;
  *piece = util::loadU16(trailer);
  *link = util::load32(trailer + 2);
  return true;
}

// Adds `piece` more bytes to a chain's running total; false (10415) when
// the total passes the longest record.
bool addToTotal(ProcessData* pd, int32_t* total, int32_t piece) {
  *total += piece;
  return *total <= kMaxVariableLength || damaged(pd);
}

// Checks the whole chain of head `ref` before it is changed: a live head
// (first 4 bytes 0, else 10135), pieces within their records, every
// continuation marked, linked in range and holding 1 .. L - 7 bytes, the
// total at most 65520 (10415 otherwise). *firstContinuation receives the
// head's link.
bool checkChain(Chain& c, int32_t ref, int32_t* firstContinuation) {
  if (!readWhole(c, ref)) return false;
  if (util::load32(c.buffer) != 0) {
    frame::setError(c.pd, KW_ERR_RECORD_OUT_OF_RANGE);
    return false;
  }
  int32_t total = 0;
  if (c.piece() > c.headRoom()) return damaged(c.pd);
  total = c.piece();
  int32_t link = c.link();
  *firstContinuation = link;
  while (link != 0) {
    if (!linkInRange(c, link)) return damaged(c.pd);
    if (!readWhole(c, link)) return false;
    if (c.buffer[0] != chain::kContinuationMarker) return damaged(c.pd);
    const int32_t piece = c.piece();
    if (piece < 1 || piece > c.continuationRoom()) return damaged(c.pd);
    if (!addToTotal(c.pd, &total, piece)) return false;
    link = c.link();
  }
  return true;
}

// Frees continuation records from `link` on, in chain order, at most
// `bound` of them. Each record's link is read before it is freed.
void freeContinuations(Chain& c, int32_t link, int32_t bound) {
  for (int32_t n = 0; link != 0 && n < bound; ++n) {
    uint16_t piece = 0;
    int32_t next = 0;
    if (!readTrailer(c, link, &piece, &next)) return;
    net::framed(c.pd, c.fb, fileblock::FRAME_WRITE | fileblock::FRAME_NEEDS_LOCK,
                [&] { access::deleteContinuationRecord(c.pd, c.fb, link); });
    if (failed(c.pd)) return;
    link = next;
  }
}

// Frees the continuations that a failed operation added, keeping the error
// that made it fail.
void removeAdded(Chain& c, int32_t link, int32_t count) {
  frame::KeepError keep(c.pd);
  freeContinuations(c, link, count);
}

// Adds the continuations for the `tail` bytes behind a head, from the
// chain's end to its start. *first receives the first continuation and
// *count how many there are. On failure those already added are freed.
bool addContinuations(Chain& c, const uint8_t* tail, int32_t tailLength, int32_t* first,
                      int32_t* count) {
  const int32_t room = c.continuationRoom();
  const int32_t records = (tailLength + room - 1) / room;
  int32_t offset = room * (records - 1);
  int32_t link = 0;
  for (int32_t i = 0; i < records; ++i) {
    const int32_t piece = i == 0 ? tailLength - offset : room;
    c.buffer[0] = chain::kContinuationMarker;
    std::memcpy(c.buffer + chain::kContinuationData, tail + offset, piece);
    std::memset(c.buffer + chain::kContinuationData + piece, 0, room - piece);
    c.setTrailer(piece, link);
    // A continuation starts with its marker, not 0: the library's own
    // write, which the export refuses to callers.
    int32_t ref = 0;
    access::addOwnRecord(c.pd, c.fb, &ref, c.buffer);
    if (failed(c.pd)) {
      removeAdded(c, link, i);
      return false;
    }
    link = ref;
    offset -= room;
  }
  *first = link;
  *count = records;
  return true;
}

// Puts the head of a record of `length` bytes into the work buffer. The
// bytes behind the piece are zeroed: a record shorter than 4 bytes then
// still has the deletion mark 0 of a live record.
void assembleHead(Chain& c, const uint8_t* data, int32_t length, int32_t link) {
  const int32_t piece = length < c.headRoom() ? length : c.headRoom();
  if (piece > 0) std::memcpy(c.buffer, data, piece);
  std::memset(c.buffer + piece, 0, c.headRoom() - piece);
  c.setTrailer(piece, link);
}

// The common checks of a record that is to be stored.
bool acceptableData(ProcessData* pd, const void* data, uint16_t length) {
  if (length > kMaxVariableLength) {
    frame::setError(pd, KW_ERR_RECORD_OVER_64K);
    return false;
  }
  if (data == nullptr && length > 0) {
    frame::setError(pd, KW_ERR_WRITE);
    return false;
  }
  return true;
}

// Builds the continuations of a record of `length` bytes (none when the
// head holds it all).
bool buildTail(Chain& c, const uint8_t* data, uint16_t length, int32_t* first, int32_t* count) {
  *first = 0;
  *count = 0;
  if (length <= c.headRoom()) return true;
  return addContinuations(c, data + c.headRoom(), length - c.headRoom(), first, count);
}

}  // namespace

bool prepareRecordOperation(ProcessData* pd, FileBlock* fb) {
  if (!pd->initialised) {
    frame::setError(pd, KW_ERR_NOT_INITIALISED);
    return false;
  }
  if (fb == nullptr || fb == NO_FILEBLOCK || !fileblock::isOpenOn(pd, fb) ||
      !fileblock::isSigned(fb)) {
    frame::setError(pd, KW_ERR_NO_FILEBLOCK);
    return false;
  }
  const int32_t length = fileblock::descriptor(fb, 0).unitSize;
  if (length > 0xFFFF) {
    frame::setError(pd, KW_ERR_RECORD_OVER_64K);
    return false;
  }
  return ensureWorkBuffer(pd, static_cast<uint16_t>(length));
}

void addVariableRecord(ProcessData* pd, FileBlock* fb, int32_t* ref, const void* data,
                       uint16_t length) {
  if (ref != nullptr) *ref = 0;
  if (!acceptableData(pd, data, length)) return;
  Chain c = chainOf(pd, fb);
  const auto* bytes = static_cast<const uint8_t*>(data);
  int32_t first = 0;
  int32_t count = 0;
  if (!buildTail(c, bytes, length, &first, &count)) return;
  assembleHead(c, bytes, length, first);
  int32_t head = 0;
  KWADDREC(pd, fb, &head, c.buffer);
  if (failed(pd)) return removeAdded(c, first, count);
  if (ref != nullptr) *ref = head;
}

void putVariableRecord(ProcessData* pd, FileBlock* fb, int32_t ref, const void* data,
                       uint16_t length) {
  if (!acceptableData(pd, data, length)) return;
  Chain c = chainOf(pd, fb);
  int32_t oldFirst = 0;
  if (!headInRange(c, ref) || !checkChain(c, ref, &oldFirst)) return;
  const auto* bytes = static_cast<const uint8_t*>(data);
  int32_t first = 0;
  int32_t count = 0;
  if (!buildTail(c, bytes, length, &first, &count)) return;
  assembleHead(c, bytes, length, first);
  KWPUTREC(pd, fb, ref, c.buffer, 0);
  if (failed(pd)) return removeAdded(c, first, count);
  // The head names the new chain now: the old continuations are no longer
  // reached from it. A failure to free them is reported; the record holds
  // the new data all the same.
  freeContinuations(c, oldFirst, INT32_MAX);
}

void deleteVariableRecord(ProcessData* pd, FileBlock* fb, int32_t ref) {
  Chain c = chainOf(pd, fb);
  int32_t first = 0;
  if (!headInRange(c, ref) || !checkChain(c, ref, &first)) return;
  KWDELETEREC(pd, fb, ref);
  if (failed(pd)) return;
  freeContinuations(c, first, INT32_MAX);
}

void getVariableRecord(ProcessData* pd, FileBlock* fb, int32_t ref, void* destination,
                       uint16_t* length, ReadRequest request) {
  const int32_t capacity = request.whole ? kMaxVariableLength : *length;
  *length = 0;
  Chain c = chainOf(pd, fb);
  if (destination == nullptr && capacity > 0) {
    frame::setError(pd, KW_ERR_READ);
    return;
  }
  if (!headInRange(c, ref)) return;
  auto* out = static_cast<uint8_t*>(destination);
  ChainReadLock lock(pd, fb, ref, true);
  if (failed(pd)) return;
  bool headLocked = false;
  if (request.readOnly) {
    // When the head is locked elsewhere its first 4 bytes cannot be read;
    // those of a live head are 0.
    std::memset(c.buffer, 0, 4);
    KWGETRECREADONLY(pd, fb, ref, c.buffer);
    if (pd->errorCode == KW_ERR_RECORD_LOCKED) {
      frame::clearErrorState(pd);
      headLocked = true;
    }
  } else {
    KWGETREC(pd, fb, ref, c.buffer, 1);
  }
  if (failed(pd)) return;
  if (c.piece() > c.headRoom()) {
    damaged(pd);
    return;
  }
  int32_t total = c.piece();
  int32_t delivered = total < capacity ? total : capacity;
  if (delivered > 0) std::memcpy(out, c.buffer + chain::kHeadData, delivered);
  int32_t link = c.link();
  while (link != 0 && delivered < capacity) {
    if (!linkInRange(c, link)) {
      damaged(pd);
      return;
    }
    KWGETREC(pd, fb, link, c.buffer, 1);
    if (failed(pd)) return;
    const int32_t piece = c.piece();
    if (c.buffer[0] != chain::kContinuationMarker || piece < 1 || piece > c.continuationRoom()) {
      damaged(pd);
      return;
    }
    if (!addToTotal(pd, &total, piece)) return;
    const int32_t n = piece < capacity - delivered ? piece : capacity - delivered;
    std::memcpy(out + delivered, c.buffer + chain::kContinuationData, n);
    delivered += n;
    link = c.link();
  }
  // The whole forms deliver every byte: a chain that goes on behind 65520
  // bytes is damaged.
  if (request.whole && link != 0) {
    damaged(pd);
    return;
  }
  *length = static_cast<uint16_t>(delivered);
  if (headLocked) frame::setError(pd, KW_ERR_RECORD_LOCKED);
}

void variableRecordLength(ProcessData* pd, FileBlock* fb, int32_t ref, uint16_t* length) {
  *length = 0;
  Chain c = chainOf(pd, fb);
  if (!headInRange(c, ref)) return;
  ChainReadLock lock(pd, fb, ref, false);
  if (failed(pd)) return;
  uint16_t piece = 0;
  int32_t link = 0;
  if (!readTrailer(c, ref, &piece, &link)) return;
  if (piece > c.headRoom()) {
    damaged(pd);
    return;
  }
  int32_t total = piece;
  while (link != 0) {
    if (!linkInRange(c, link)) {
      damaged(pd);
      return;
    }
    if (!readTrailer(c, link, &piece, &link)) return;
    if (piece < 1 || piece > c.continuationRoom()) {
      damaged(pd);
      return;
    }
    if (!addToTotal(pd, &total, piece)) return;
  }
  *length = static_cast<uint16_t>(total);
}

}  // namespace tormeld::vrec
