/*
 * Hands out consecutive slices of a file from one heap window and refills it when the next slice
 * does not fit. start() must succeed before next() is used, and it may be called again to reuse
 * the window for another file or position. The window belongs to the reader and is released with
 * the size it was allocated with.
 */
#include "fileio/sequential_reader.h"

#include <cstring>

#include "fileio/dos_file.h"
#include "frame/memory.h"
#include "frame/process_data.h"

namespace tormeld::fileio {

SequentialReader::~SequentialReader() {
  if (window_ != nullptr) frame::release(pd_, window_, size_);
}

bool SequentialReader::start(FileVar* file, int32_t position, uint16_t size) {
  if (window_ == nullptr || size_ != size) {
    if (window_ != nullptr) frame::release(pd_, window_, size_);
    window_ = static_cast<uint8_t*>(frame::allocate(pd_, size));
    size_ = window_ != nullptr ? size : 0;
    if (window_ == nullptr) {
      frame::setError(pd_, KW_ERR_NO_BUFFER);
      return false;
    }
  }
  file_ = file;
  used_ = filled_ = 0;
  filePosition_ = position;
  atEnd_ = false;
  return true;
}

bool SequentialReader::refill() {
  const uint32_t left = filled_ - used_;
  // Unread bytes move to the front, so a slice may span two transfers: with size 100 and used 90,
  // 10 bytes move and 90 are requested.
  if (left > 0) std::memmove(window_, window_ + used_, left);
  used_ = 0;
  filled_ = left;
  // seek takes a 32-bit position, so an offset beyond that range counts as the end.
  if (atEnd_ || filePosition_ > INT32_MAX) {
    atEnd_ = true;
    return true;
  }
  seek(pd_, file_, static_cast<int32_t>(filePosition_));
  if (frame::failed(pd_)) return false;
  const auto wanted = static_cast<uint16_t>(size_ - filled_);
  uint16_t got = 0;
  readReturningLength(pd_, file_, window_ + filled_, wanted, &got);
  if (frame::failed(pd_)) return false;
  filled_ += got;
  filePosition_ += got;
  if (got < wanted) atEnd_ = true;
  return true;
}

const uint8_t* SequentialReader::next(uint16_t count) {
  if (count > size_) {
    frame::setError(pd_, KW_ERR_READ);
    return nullptr;
  }
  if (filled_ - used_ < count) {
    if (!refill()) return nullptr;
    // A successful refill fills the window unless the file ended, so a shortage here means the
    // end.
    if (filled_ - used_ < count) {
      used_ = filled_;  // a piece shorter than asked for: the end of the file
      frame::setError(pd_, KW_ERR_READ);
      return nullptr;
    }
  }
  const uint8_t* bytes = window_ + used_;
  used_ += count;
  return bytes;
}

}  // namespace tormeld::fileio
