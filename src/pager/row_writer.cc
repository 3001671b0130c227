/*
 * Collects one key's pages in a window of whole index rows and transfers the window once a page
 * falls beyond it. start() must succeed first, since it sets the window's size and buffer. The
 * last window needs a closing flush(), as the destructor just frees memory. firstRow_ ties the
 * steps together: 0 means no window is open, which works because write() refuses page numbers
 * below 1. When no whole row fits a window, write() passes each page to writeDirect().
 */
#include "pager/row_writer.h"

#include <cstring>

#include "fileblock/headers.h"
#include "fileio/dos_file.h"
#include "frame/memory.h"
#include "frame/process_data.h"
#include "pager/page_cache.h"

namespace tormeld::pager {

using fileblock::descriptor;

RowWriter::~RowWriter() {
  if (window_ != nullptr) frame::release(pd_, window_, windowSize_);
}

bool RowWriter::start() {
  writeFileBlockPages(pd_, fb_, false);
  if (frame::failed(pd_)) return false;
  rowsPerWindow_ = fb_->rowSize > 0 ? fileio::kChunk / fb_->rowSize : 0;
  if (rowsPerWindow_ == 0) return true;
  windowSize_ = static_cast<uint16_t>(rowsPerWindow_ * fb_->rowSize);
  window_ = static_cast<uint8_t*>(frame::allocate(pd_, windowSize_));
  if (window_ == nullptr) {
    windowSize_ = 0;
    frame::setError(pd_, KW_ERR_NO_BUFFER);
    return false;
  }
  return true;
}

bool RowWriter::openWindow(int32_t n) {
  const int64_t start = int64_t{n} * fb_->rowSize;
  // Checked in 64 bits, so that the 32-bit offsets and sizes here and in flush() cannot overflow.
  if (start + windowSize_ > INT32_MAX) {
    frame::setError(pd_, KW_ERR_WRITE);
    return false;
  }
  // The rows the file holds keep the other keys' pages.
  const int32_t last = n + rowsPerWindow_ - 1;
  // With n 10, four rows per window and 11 rows allocated, last is 13 and held is 2: rows 10 and
  // 11 are read, 12 and 13 zeroed. A result of 0 or less reads nothing.
  const int32_t held = (fb_->rowsAllocated < last ? fb_->rowsAllocated : last) - n + 1;
  const int32_t heldBytes = held > 0 ? held * fb_->rowSize : 0;
  if (heldBytes > 0) {
    fileio::getBlock(pd_, &fb_->indexFile, static_cast<int32_t>(start), heldBytes, window_);
    if (frame::failed(pd_)) return false;
  }
  std::memset(window_ + heldBytes, 0, static_cast<size_t>(windowSize_ - heldBytes));
  firstRow_ = n;
  rowsTouched_ = 0;
  return true;
}

bool RowWriter::writeDirect(int32_t n, const uint8_t* page, int32_t bytes) {
  while (fb_->rowsAllocated < n) {
    const int64_t row = (int64_t{fb_->rowsAllocated} + 1) * fb_->rowSize;
    if (row + fb_->rowSize > INT32_MAX) {
      frame::setError(pd_, KW_ERR_WRITE);
      return false;
    }
    fileio::zeroFill(pd_, &fb_->indexFile, static_cast<int32_t>(row), fb_->rowSize);
    if (frame::failed(pd_)) return false;
    ++fb_->rowsAllocated;
  }
  int32_t offset = 0;
  if (!fileblock::slotOffset(fb_, k_, n, &offset)) {
    frame::setError(pd_, KW_ERR_WRITE);
    return false;
  }
  fileio::putBlock(pd_, &fb_->indexFile, offset, bytes, page);
  return !frame::failed(pd_);
}

bool RowWriter::write(int32_t n, const uint8_t* page, int32_t bytes) {
  if (n <= lastPage_ || bytes > descriptor(fb_, k_).unitSize) {
    frame::setError(pd_, KW_ERR_CONSISTENCY);
    return false;
  }
  lastPage_ = n;
  if (rowsPerWindow_ == 0) return writeDirect(n, page, bytes);
  // A successful flush() sets firstRow_ to 0, so the next line opens a window starting at n.
  if (firstRow_ != 0 && n >= firstRow_ + rowsPerWindow_ && !flush()) return false;
  if (firstRow_ == 0 && !openWindow(n)) return false;
  const int32_t row = n - firstRow_;
  std::memcpy(window_ + static_cast<size_t>(row) * fb_->rowSize + descriptor(fb_, k_).rowOffset,
              page, static_cast<size_t>(bytes));
  // Page numbers ascend, so this is the highest row used; flush() writes no row after it.
  rowsTouched_ = row + 1;
  return true;
}

bool RowWriter::flush() {
  if (firstRow_ == 0) return true;
  const int32_t first = firstRow_;
  const int32_t rows = rowsTouched_;
  firstRow_ = 0;
  fileio::putBlock(pd_, &fb_->indexFile, first * fb_->rowSize, rows * fb_->rowSize, window_);
  if (frame::failed(pd_)) return false;
  const int32_t last = first + rows - 1;
  if (last > fb_->rowsAllocated) fb_->rowsAllocated = last;
  return true;
}

}  // namespace tormeld::pager
