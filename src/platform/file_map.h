// A read-only shared mapping of a file that one open uses exclusively.
//
// While a handle holds exclusive use of a regular file (every share mode
// but deny-none), no other cooperating open of the file exists in any
// process, so the platform knows the file's length exactly: it is the
// length at open, changed only by this open's own writes and truncations.
// Reads below that length are then served from a MAP_SHARED mapping of the
// file instead of a pread: the kernel keeps the mapping and pwrite coherent
// (one page cache), and a read costs no system call.
//
// What must stay true:
//  1. No byte at or beyond `length` is ever touched through the mapping
//     (a page wholly beyond the end of the file faults).
//  2. The mapping may be longer than the file; it only grows (mremap) and is
//     released when the open's last handle closes.
//  3. Any failure to map turns the mapping off for good; reads then go
//     through pread, as for every shared open.
//
// Writes inside the file (not extending it) of an open that may write go
// through the same mapping, without a system call, when the file system
// overwrites a file's blocks in place (ext2/3/4, tmpfs) and the file has no
// hole: the bytes are in the kernel's page cache when the copy ends, as
// after a pwrite, so a process that dies keeps them and a later commit
// (fdatasync) makes them durable. A hole (at the open, or made by a write
// or a length change beyond the end) turns mapped writes off for the open:
// filling it would need blocks, and a mapping can only report a full disk
// with SIGBUS. TORMELD_MAP_WRITES=0 turns them off for the opens made while
// it is set.
//
// The price of a mapping: a page that cannot be read (a disk error) or
// that a process ignoring the share locks cut from the file ends the
// process with SIGBUS instead of failing one read with an error code. The
// environment variable TORMELD_MAP_READS=0 turns mapped reads off for the
// opens made while it is set.
#ifndef TORMELD_PLATFORM_FILE_MAP_H
#define TORMELD_PLATFORM_FILE_MAP_H

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace tormeld::platform {

class FileMap {
 public:
  FileMap() = default;
  FileMap(const FileMap&) = delete;
  FileMap& operator=(const FileMap&) = delete;
  ~FileMap() { release(); }

  // Starts tracking the file behind `fd`: on when it is a regular file
  // whose length can be had and mapped reads are not turned off. Writes go
  // through the mapping too when `writable` (fd is open for writing) and
  // the file and its file system allow it (above).
  void start(int fd, bool writable = false);
  bool on() const { return on_; }
  int64_t length() const { return length_; }

  // The open's own writes and truncations.
  void wrote(int64_t end) {
    if (end > length_) length_ = end;
  }
  void truncated(int64_t newLength) { length_ = newLength; }
  // A write or a length change is about to start at `position`: beyond the
  // end it leaves a hole, and mapped writes end for good.
  void reaching(int64_t position) {
    if (position > length_) writable_ = false;
  }

  // Copies `count` bytes to `position` of the file through the mapping;
  // false (nothing written) when mapped writes are off or the bytes do not
  // lie wholly inside the file: the caller then writes with pwrite.
  bool write(int fd, int64_t position, const void* buffer, size_t count) {
    if (!on_ || !writable_ || position < 0 || position + static_cast<int64_t>(count) > length_) {
      return false;
    }
    if (!cover(fd, position + static_cast<int64_t>(count)) || !writable_) return false;
    std::memcpy(base_ + position, buffer, count);
    return true;
  }

  // Copies up to `count` bytes at `position` (fewer at the end of the
  // file) into `buffer`; *done receives the number copied. False when the
  // mapping cannot cover them: the caller then reads with pread.
  // REQUIRES: position >= 0.
  bool read(int fd, int64_t position, void* buffer, size_t count, size_t* done) {
    if (readInside(position, buffer, count)) {
      *done = count;
      return true;
    }
    return readOutside(fd, position, buffer, count, done);
  }
  // The common case of read(), inline: copies the bytes when they lie
  // inside both the file and the mapping; false (nothing copied) otherwise.
  // REQUIRES: position >= 0.
  bool readInside(int64_t position, void* buffer, size_t count) const {
    if (!on_ || position + static_cast<int64_t>(count) > readable()) return false;
    std::memcpy(buffer, base_ + position, count);
    return true;
  }

  // Asks the processor to bring bytes that are about to be read into its
  // cache; does nothing for bytes outside the mapping or the file.
  void prefetch(int64_t position, size_t count) const {
    prefetchIn(base_, readable(), position, count);
  }
  // The same for a view of a mapping taken earlier (base and readable
  // length): a processor prefetch never faults, so a view that is out of
  // date costs a useless prefetch at worst.
  static void prefetchIn(const uint8_t* base, int64_t readable, int64_t position, size_t count);

  // The start of the mapping and how many bytes from it may be read
  // (the smaller of the file's length and the mapped length).
  const uint8_t* base() const { return base_; }
  int64_t readable() const {
    return static_cast<int64_t>(mapped_) < length_ ? static_cast<int64_t>(mapped_) : length_;
  }

  void release();

 private:
  bool cover(int fd, int64_t end);
  // read() for bytes that reach the end of the file or of the mapping.
  bool readOutside(int fd, int64_t position, void* buffer, size_t count, size_t* done);

  bool on_ = false;
  bool writable_ = false;  // writes may go through the mapping
  int64_t length_ = 0;
  uint8_t* base_ = nullptr;
  size_t mapped_ = 0;
};

}  // namespace tormeld::platform

#endif  // TORMELD_PLATFORM_FILE_MAP_H
