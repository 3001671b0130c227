#include "platform/file_map.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "platform/settings.h"

namespace tormeld::platform {
namespace {

// The mapping grows at least to this length and then by doubling, so that
// a file that grows record by record is remapped rarely.
constexpr size_t kMinimumMapping = size_t{1} << 20;

size_t pageRounded(size_t bytes) {
  const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
  return (bytes + page - 1) / page * page;
}

// File systems that write a file's existing blocks in place: a write to a
// mapped page of them needs no new block (copy-on-write file systems may
// need one, and a mapping reports a full disk with SIGBUS).
bool overwritesInPlace(int fd) {
  constexpr long kExtMagic = 0xEF53;
  constexpr long kTmpfsMagic = 0x01021994;
  struct statfs fs;
  if (::fstatfs(fd, &fs) != 0) return false;
  const long type = static_cast<long>(fs.f_type);
  return type == kExtMagic || type == kTmpfsMagic;
}

}  // namespace

void FileMap::start(int fd, bool writable) {
  if (turnedOff("TORMELD_MAP_READS")) return;
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return;
  length_ = st.st_size;
  on_ = true;
  // A file without a hole: its first hole is its end.
  writable_ = writable && !turnedOff("TORMELD_MAP_WRITES") && overwritesInPlace(fd) &&
              ::lseek(fd, 0, SEEK_HOLE) >= st.st_size;
}

bool FileMap::cover(int fd, int64_t end) {
  if (static_cast<uint64_t>(end) <= mapped_) return true;
  const size_t wanted =
      pageRounded(std::max({static_cast<size_t>(end), mapped_ * 2, kMinimumMapping}));
  void* base = MAP_FAILED;
  if (base_ != nullptr) {
    base = ::mremap(base_, mapped_, wanted, MREMAP_MAYMOVE);
  } else {
    if (writable_) base = ::mmap(nullptr, wanted, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (base == MAP_FAILED) {
      writable_ = false;  // reads through the mapping, writes with pwrite
      base = ::mmap(nullptr, wanted, PROT_READ, MAP_SHARED, fd, 0);
    }
  }
  if (base == MAP_FAILED) {
    release();  // invariant 3
    return false;
  }
  base_ = static_cast<uint8_t*>(base);
  mapped_ = wanted;
  return true;
}

bool FileMap::readOutside(int fd, int64_t position, void* buffer, size_t count, size_t* done) {
  *done = 0;
  if (!on_) return false;
  if (position >= length_) return true;  // at or beyond the end: nothing to read
  const size_t n = std::min(count, static_cast<size_t>(length_ - position));
  if (!cover(fd, position + static_cast<int64_t>(n))) return false;
  std::memcpy(buffer, base_ + position, n);
  *done = n;
  return true;
}

void FileMap::prefetchIn(const uint8_t* base, int64_t readable, int64_t position, size_t count) {
  if (base == nullptr || position < 0 || position + static_cast<int64_t>(count) > readable) return;
  constexpr uintptr_t kLine = 64;
  const auto first = reinterpret_cast<uintptr_t>(base) + static_cast<uintptr_t>(position);
  for (uintptr_t line = first & ~(kLine - 1); line < first + count; line += kLine) {
    __builtin_prefetch(reinterpret_cast<const void*>(line));
  }
}

void FileMap::release() {
  if (base_ != nullptr) ::munmap(base_, mapped_);
  base_ = nullptr;
  mapped_ = 0;
  on_ = false;
  writable_ = false;
}

}  // namespace tormeld::platform
