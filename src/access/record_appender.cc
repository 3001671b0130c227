/*
 * Collects new data records in a buffer and writes them as one block. start() decides whether that
 * is possible; if not, append() hands each record to addRecord. Otherwise append() numbers and
 * copies records, and flush() writes them when the buffer is full or the caller asks.
 */
#include "access/record_appender.h"

#include <cstring>

#include "access/records.h"
#include "fileblock/allocator.h"
#include "fileblock/headers.h"
#include "fileio/dos_file.h"
#include "frame/memory.h"
#include "frame/process_data.h"

namespace tormeld::access {

using fileblock::descriptor;

RecordAppender::~RecordAppender() {
  if (buffer_ != nullptr) frame::release(pd_, buffer_, bufferSize_);
}

bool RecordAppender::start() {
  const fileblock::KeyDescriptor& d = descriptor(fb_, 0);
  const bool alone = fb_->netState == nullptr && !fb_->saveMode && d.freeHead == -1;
  const int32_t perPiece = d.unitSize > 0 ? fileio::kChunk / d.unitSize : 0;
  capacity_ = 0;
  // Success with capacity_ 0 selects the one-by-one path; a piece holding fewer than two records
  // would save no transfer.
  if (!alone || perPiece < 2) return true;
  bufferSize_ = static_cast<uint16_t>(perPiece * d.unitSize);
  buffer_ = static_cast<uint8_t*>(frame::allocate(pd_, bufferSize_));
  if (buffer_ == nullptr) {
    bufferSize_ = 0;
    frame::setError(pd_, KW_ERR_NO_BUFFER);
    return false;
  }
  capacity_ = perPiece;
  held_ = 0;
  return true;
}

bool RecordAppender::append(const void* record, int32_t* ref) {
  if (!gathers()) {
    addRecord(pd_, fb_, ref, record);
    return !frame::failed(pd_);
  }
  fileblock::KeyDescriptor& d = descriptor(fb_, 0);
  // A full piece goes out before the new number is taken, so a failed flush gives back only the
  // numbers of that piece.
  if (held_ == capacity_ && !flush()) return false;
  // Outside save mode the first change since the last flush sets the mark
  // on the disk before anything of the change is written.
  fileblock::writeWritingMark(pd_, fb_);
  if (frame::failed(pd_)) return false;
  int32_t number = 0;
  fileblock::allocateNumber(pd_, fb_, 0, &number, true);  // the chain is empty
  if (frame::failed(pd_)) return false;
  // Numbers follow one another, so the first one places the whole piece.
  if (held_ == 0) first_ = number;
  std::memcpy(buffer_ + static_cast<size_t>(held_) * d.unitSize, record,
              static_cast<size_t>(d.unitSize));
  ++held_;
  *ref = number;
  return true;
}

bool RecordAppender::flush() {
  if (!gathers() || held_ == 0) return true;
  fileblock::KeyDescriptor& d = descriptor(fb_, 0);
  int32_t offset = 0;
  if (!fileblock::slotOffset(fb_, 0, first_, &offset)) {
    frame::setError(pd_, KW_ERR_WRITE);
  } else {
    fileio::putBlock(pd_, &fb_->dataFile, offset, held_ * d.unitSize, buffer_);
  }
  const int32_t written = held_;
  // Emptied even on failure, so these records are not retried. With records 10 to 12 held,
  // lastNumber then falls from 12 to 9.
  held_ = 0;
  if (!frame::failed(pd_)) return true;
  // The piece is not (wholly) on the disk: its numbers are given back.
  d.lastNumber -= written;
  return false;
}

}  // namespace tormeld::access
