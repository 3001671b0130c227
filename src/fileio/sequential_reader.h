// Reading a file from front to back in pieces of up to 64 KB: a window of
// the file's bytes from which slices of any length up to the window's size
// are handed out in order, so that reading many small records costs one
// transfer per piece instead of one per record.
//
// The reader keeps its own position and seeks to it before every transfer,
// so other transfers on the same file in between do not disturb it (they
// may change bytes the window already holds; those are not read again).
#ifndef TORMELD_FILEIO_SEQUENTIAL_READER_H
#define TORMELD_FILEIO_SEQUENTIAL_READER_H

#include <cstdint>

#include "tormeld.h"

namespace tormeld::fileio {

class SequentialReader {
 public:
  explicit SequentialReader(ProcessData* pd) : pd_(pd) {}
  SequentialReader(const SequentialReader&) = delete;
  SequentialReader& operator=(const SequentialReader&) = delete;
  ~SequentialReader();

  // Starts at `position` of the open file with a window of `size` bytes
  // (10411 when the window cannot be had). False with the code stored.
  bool start(FileVar* file, int32_t position, uint16_t size);
  // The next `count` bytes (at most the window's size): a pointer into the
  // window, valid until the next call. Fewer than `count` bytes before the
  // end of the file: nullptr with 10070, and the bytes left are consumed.
  // Any other failure: nullptr with its code.
  const uint8_t* next(uint16_t count);
  // The file offset of the next byte next() hands out.
  int64_t position() const { return filePosition_ - (filled_ - used_); }

 private:
  bool refill();

  ProcessData* pd_;
  FileVar* file_ = nullptr;
  uint8_t* window_ = nullptr;
  uint16_t size_ = 0;
  uint32_t used_ = 0;         // bytes of the window handed out
  uint32_t filled_ = 0;       // bytes of the window read from the file
  int64_t filePosition_ = 0;  // offset of the byte after the window's last
  bool atEnd_ = false;        // a transfer came back short
};

}  // namespace tormeld::fileio

#endif  // TORMELD_FILEIO_SEQUENTIAL_READER_H
