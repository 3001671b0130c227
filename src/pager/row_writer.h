// The pages of one key written in ascending page numbers, a window of whole
// index rows at a time: the rows the file holds are read, the key's slots in
// them filled in, and the window written back in one transfer; rows behind
// the end of the file are made in the same transfer, zero-filled except for
// the key's pages, as the allocator makes rows. A row longer than a window
// takes one transfer per page.
//
// For building a key's tree from nothing: the cache holds no page of the key
// (there is none), and while a window is open nothing else writes the index
// file. Pages written this way are not in the cache.
#ifndef TORMELD_PAGER_ROW_WRITER_H
#define TORMELD_PAGER_ROW_WRITER_H

#include <cstdint>

#include "fileblock/descriptors.h"

namespace tormeld::pager {

class RowWriter {
 public:
  RowWriter(ProcessData* pd, FileBlock* fb, int k) : pd_(pd), fb_(fb), k_(k) {}
  RowWriter(const RowWriter&) = delete;
  RowWriter& operator=(const RowWriter&) = delete;
  // Releases the window; what it still holds is not written.
  ~RowWriter();

  // Writes the fileblock's dirty pages (so that every row on the disk
  // holds the other keys' pages as the cache does) and takes the window
  // (10411 when it cannot be had). False with the code stored.
  bool start();
  // Page n of the key, `bytes` bytes of its stored form; n above every
  // page written before. rowsAllocated covers n once the page is written.
  bool write(int32_t n, const uint8_t* page, int32_t bytes);
  // Writes the window.
  bool flush();

 private:
  bool openWindow(int32_t n);
  bool writeDirect(int32_t n, const uint8_t* page, int32_t bytes);

  ProcessData* pd_;
  FileBlock* fb_;
  int k_;
  uint8_t* window_ = nullptr;
  uint16_t windowSize_ = 0;
  int32_t rowsPerWindow_ = 0;  // 0: every page on its own
  int32_t firstRow_ = 0;       // 0: no window open
  int32_t rowsTouched_ = 0;    // rows of the window up to the last page written
  int32_t lastPage_ = 0;
};

}  // namespace tormeld::pager

#endif  // TORMELD_PAGER_ROW_WRITER_H
