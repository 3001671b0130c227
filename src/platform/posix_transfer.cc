// Reads, writes, seeks, commits and region locks on POSIX handles.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/error_map.h"
#include "platform/ofd_lock.h"
#include "platform/posix_platform.h"

namespace tormeld::platform {
namespace {

// The largest file pointer a seek may set: file offsets of the library
// stay below 2^31.
constexpr int64_t kMaxPosition = INT32_MAX;

// Direct reads move whole blocks of this size at offsets that are
// multiples of it (the largest alignment a file system asks for).
constexpr size_t kDirectAlign = 4096;

enum class DirectRead { kDone, kRefused, kFailed };

// Fetches the file's length from the file system itself, not from what the
// kernel holds of it (a network file system's attributes may be old).
bool refreshLength(int fd, int64_t* length) {
  struct statx st;
  if (::statx(fd, "", AT_EMPTY_PATH | AT_STATX_FORCE_SYNC, STATX_SIZE, &st) != 0) return false;
  if (length != nullptr) *length = static_cast<int64_t>(st.stx_size);
  return true;
}

// Reads `count` bytes at `position` through a description opened with
// O_DIRECT: the aligned blocks around them go through a buffer of their
// own and the bytes asked for are copied out. *got is cut at the end of
// the file. kRefused when the file system takes no direct read (EINVAL);
// kFailed with errno set for any other error.
DirectRead readDirect(int directFd, int64_t position, uint8_t* out, size_t count, size_t* got) {
  *got = 0;
  const uint64_t first = static_cast<uint64_t>(position) & ~uint64_t{kDirectAlign - 1};
  const uint64_t end = static_cast<uint64_t>(position) + count;
  const size_t span =
      static_cast<size_t>((end - first + kDirectAlign - 1) & ~uint64_t{kDirectAlign - 1});
  void* block = nullptr;
  if (::posix_memalign(&block, kDirectAlign, span) != 0) {
    errno = ENOMEM;
    return DirectRead::kFailed;
  }
  auto* bytes = static_cast<uint8_t*>(block);
  size_t have = 0;
  DirectRead outcome = DirectRead::kDone;
  while (have < span) {
    ssize_t n = ::pread(directFd, bytes + have, span - have, static_cast<off_t>(first + have));
    if (n < 0) {
      if (errno == EINTR) continue;
      outcome = errno == EINVAL ? DirectRead::kRefused : DirectRead::kFailed;
      break;
    }
    if (n == 0) break;
    have += static_cast<size_t>(n);
    if (have % kDirectAlign != 0) break;  // the end of the file
  }
  if (outcome == DirectRead::kDone) {
    const size_t skip = static_cast<size_t>(static_cast<uint64_t>(position) - first);
    if (have > skip) {
      *got = have - skip < count ? have - skip : count;
      std::memcpy(out, bytes + skip, *got);
    }
  }
  const int error = errno;
  std::free(block);
  errno = error;
  return outcome;
}

}  // namespace

bool PosixPlatform::positionAt(HandleEntry& entry, const int32_t* seekTo, bool* positioned,
                               uint16_t* error) {
  if (seekTo == nullptr) return true;
  // A seek from the start: only a target before it is refused.
  if (*seekTo < 0) {
    *error = dosErrorOf(EINVAL, nullptr);
    return false;
  }
  entry.file->position = *seekTo;
  if (positioned != nullptr) *positioned = true;
  return true;
}

uint16_t PosixPlatform::read(Handle handle, void* buffer, uint16_t count, uint16_t* done) {
  return readFrom(handle, nullptr, buffer, count, done, nullptr);
}

// Invariant 12: the common read first, under one short hold of the lock;
// everything else (and every failure) takes the whole path of readFrom.
uint16_t PosixPlatform::readAt(Handle handle, int32_t offset, void* buffer, uint16_t count,
                               uint16_t* done, bool* positioned) {
  if (offset >= 0 && count != 0 && buffer != nullptr) {
    std::lock_guard<std::mutex> guard(mutex_);
    auto it = handles_.find(handle);
    if (it != handles_.end()) {
      HandleEntry& entry = it->second;
      OpenFile& file = *entry.file;
      if (entry.canRead && !entry.denyNone && file.held.empty() &&
          file.map.readInside(offset, buffer, count)) {
        file.position = int64_t{offset} + count;
        publishView(handle, file.map);
        if (done != nullptr) *done = count;
        if (positioned != nullptr) *positioned = true;
        return kDosOk;
      }
    }
  }
  return readFrom(handle, &offset, buffer, count, done, positioned);
}

uint16_t PosixPlatform::write(Handle handle, const void* buffer, uint16_t count, uint16_t* done) {
  return writeFrom(handle, nullptr, buffer, count, done, nullptr);
}

uint16_t PosixPlatform::writeAt(Handle handle, int32_t offset, const void* buffer, uint16_t count,
                                uint16_t* done, bool* positioned) {
  return writeFrom(handle, &offset, buffer, count, done, positioned);
}

uint16_t PosixPlatform::readFrom(Handle handle, const int32_t* seekTo, void* buffer, uint16_t count,
                                 uint16_t* done, bool* positioned) {
  if (done != nullptr) *done = 0;
  if (positioned != nullptr) *positioned = false;
  int fd;
  int directFd;
  int64_t position;
  std::shared_ptr<OpenFile> file;
  {
    std::unique_lock<std::mutex> guard(mutex_);
    auto it = handles_.find(handle);
    if (it == handles_.end()) return kDosInvalidHandle;
    HandleEntry& entry = it->second;
    if (!entry.file->held.empty()) {
      // Invariant 11: what the open holds back is written before it is read.
      file = entry.file;
      fd = entry.fd;
      guard.unlock();
      const uint16_t error = writeHeld(file, fd);
      if (error != kDosOk) return error;
      return readFrom(handle, seekTo, buffer, count, done, positioned);
    }
    uint16_t seekError = kDosOk;
    if (!positionAt(entry, seekTo, positioned, &seekError)) return seekError;
    if (!entry.canRead) return kDosAccessDenied;
    if (count == 0) return kDosOk;
    if (buffer == nullptr) return kDosInvalidFunction;
    position = entry.file->position;
    if (entry.denyNone && entry.file->mandatory) {
      uint16_t code = checkTransfer(entry.file->regions, entry.lockFd, entry.lockFdWritable, handle,
                                    static_cast<uint64_t>(position), count);
      if (code != kDosOk) return code;
    }
    // An exclusive open reads from its mapping, without a system call.
    size_t copied = 0;
    if (entry.file->map.read(entry.fd, position, buffer, count, &copied)) {
      publishView(handle, entry.file->map);
      entry.file->position = position + static_cast<int64_t>(copied);
      if (done != nullptr) *done = static_cast<uint16_t>(copied);
      return kDosOk;
    }
    fd = entry.fd;
    file = entry.file;
    directFd = entry.file->directFd;
  }
  auto* bytes = static_cast<uint8_t*>(buffer);
  size_t got = 0;
  if (directFd >= 0) {
    DirectRead outcome = readDirect(directFd, position, bytes, count, &got);
    // The kernel cuts direct reads at the file length it holds, which may
    // be older than another client's last write: asked again with the
    // length fetched anew before a short count is believed.
    if (outcome == DirectRead::kDone && got < count && refreshLength(directFd, nullptr)) {
      outcome = readDirect(directFd, position, bytes, count, &got);
    }
    if (outcome == DirectRead::kFailed) return dosErrorOf(errno, nullptr);
    if (outcome == DirectRead::kRefused) {
      // The file system takes no direct reads: ordinary reads from now on.
      std::lock_guard<std::mutex> guard(mutex_);
      if (file->directFd == directFd) {
        ::close(file->directFd);
        file->directFd = -1;
      }
      got = 0;
    } else {
      count = 0;  // done
    }
  }
  while (got < count) {
    ssize_t n = ::pread(fd, bytes + got, count - got, position + static_cast<off_t>(got));
    if (n < 0) {
      if (errno == EINTR) continue;
      return dosErrorOf(errno, nullptr);
    }
    if (n == 0) break;  // end of file: a short count, as DOS reported it
    got += static_cast<size_t>(n);
  }
  {
    std::lock_guard<std::mutex> guard(mutex_);
    file->position = position + static_cast<int64_t>(got);
  }
  if (done != nullptr) *done = static_cast<uint16_t>(got);
  return kDosOk;
}

uint16_t PosixPlatform::writeFrom(Handle handle, const int32_t* seekTo, const void* buffer,
                                  uint16_t count, uint16_t* done, bool* positioned) {
  if (done != nullptr) *done = 0;
  if (positioned != nullptr) *positioned = false;
  HandleEntry entry;
  int64_t position;
  {
    std::unique_lock<std::mutex> guard(mutex_);
    auto it = handles_.find(handle);
    if (it == handles_.end()) return kDosInvalidHandle;
    uint16_t seekError = kDosOk;
    if (!positionAt(it->second, seekTo, positioned, &seekError)) return seekError;
    entry = it->second;
    if (!entry.canWrite) return kDosAccessDenied;
    if (count > 0 && buffer == nullptr) return kDosInvalidFunction;
    position = entry.file->position;
    if (entry.denyNone && entry.file->mandatory) {
      uint16_t code = checkTransfer(entry.file->regions, entry.lockFd, entry.lockFdWritable, handle,
                                    static_cast<uint64_t>(position), count);
      if (code != kDosOk) return code;
    }
    OpenFile& open = *entry.file;
    if (open.holding && open.map.on() && count > 0) {
      // Invariant 11: an append at the end of what is written and held
      // waits, while there is room.
      if (open.held.empty()) {
        open.heldAt = open.map.length();
        if (open.held.capacity() < kMostHeldBytes) open.held.reserve(kMostHeldBytes);
      }
      const int64_t end = open.heldAt + static_cast<int64_t>(open.held.size());
      if (position == end && open.held.size() + count <= kMostHeldBytes) {
        const auto* bytes = static_cast<const uint8_t*>(buffer);
        open.held.insert(open.held.end(), bytes, bytes + count);
        open.position = position + count;
        ++open.writes;
        if (done != nullptr) *done = count;
        return kDosOk;
      }
    }
    if (!open.held.empty()) {
      guard.unlock();
      const uint16_t error = writeHeld(entry.file, entry.fd);
      if (error != kDosOk) return error;
      return writeFrom(handle, seekTo, buffer, count, done, positioned);
    }
    // Bytes inside the file of an exclusive open: copied through its
    // mapping (file_map.h), in the page cache as a pwrite would put them.
    if (count > 0 && open.map.write(entry.fd, position, buffer, count)) {
      open.position = position + count;
      ++open.writes;
      if (done != nullptr) *done = count;
      return kDosOk;
    }
    open.map.reaching(position);
  }
  if (count == 0) {
    // A write of nothing sets the file's length to the pointer.
    while (::ftruncate(entry.fd, position) != 0) {
      if (errno != EINTR) return dosErrorOf(errno, nullptr);
    }
    std::lock_guard<std::mutex> guard(mutex_);
    ++entry.file->writes;
    entry.file->map.truncated(position);
    return kDosOk;
  }
  const auto* bytes = static_cast<const uint8_t*>(buffer);
  size_t put = 0;
  int error = 0;
  while (put < count) {
    ssize_t n = ::pwrite(entry.fd, bytes + put, count - put, position + static_cast<off_t>(put));
    if (n < 0) {
      if (errno == EINTR) continue;
      // A full disk is a short count with success; anything else fails.
      if (errno != ENOSPC) error = errno;
      break;
    }
    if (n == 0) break;
    put += static_cast<size_t>(n);
  }
  {
    std::lock_guard<std::mutex> guard(mutex_);
    entry.file->position = position + static_cast<int64_t>(put);
    ++entry.file->writes;
    entry.file->map.wrote(entry.file->position);
  }
  if (done != nullptr) *done = static_cast<uint16_t>(put);
  if (error != 0) return dosErrorOf(error, nullptr);
  return kDosOk;
}

uint16_t PosixPlatform::seek(Handle handle, int32_t offset, SeekOrigin origin, uint32_t* position) {
  std::lock_guard<std::mutex> guard(mutex_);
  auto it = handles_.find(handle);
  if (it == handles_.end()) return kDosInvalidHandle;
  HandleEntry& entry = it->second;
  int64_t base;
  switch (origin) {
    case SeekOrigin::kStart:
      base = 0;
      break;
    case SeekOrigin::kCurrent:
      base = entry.file->position;
      break;
    case SeekOrigin::kEnd: {
      // The end of what is written and held back (invariant 11).
      if (!entry.file->held.empty()) {
        base = entry.file->heldAt + static_cast<int64_t>(entry.file->held.size());
        break;
      }
      if (entry.file->map.on()) {
        base = entry.file->map.length();
        break;
      }
      if (entry.file->directFd >= 0) {
        int64_t length = 0;
        if (!refreshLength(entry.file->directFd, &length)) return dosErrorOf(errno, nullptr);
        base = length;
        break;
      }
      struct stat st;
      if (::fstat(entry.fd, &st) != 0) return dosErrorOf(errno, nullptr);
      base = st.st_size;
      break;
    }
    default:
      return kDosInvalidFunction;
  }
  const int64_t target = base + offset;
  // Before the start or beyond 2^31 - 1: lseek would refuse it (EINVAL,
  // EOVERFLOW); the pointer stays where it was.
  if (target < 0) return dosErrorOf(EINVAL, nullptr);
  if (target > kMaxPosition) return dosErrorOf(EOVERFLOW, nullptr);
  entry.file->position = target;
  if (position != nullptr) *position = static_cast<uint32_t>(target);
  return kDosOk;
}

void PosixPlatform::publishView(Handle handle, const FileMap& map) {
  MappedView& view = views_[handle % kViewSlots];
  view.handle.store(handle, std::memory_order_relaxed);
  view.base.store(map.base(), std::memory_order_relaxed);
  view.readable.store(map.readable(), std::memory_order_relaxed);
}

void PosixPlatform::dropView(Handle handle) {
  MappedView& view = views_[handle % kViewSlots];
  if (view.handle.load(std::memory_order_relaxed) == handle) {
    view.handle.store(-1, std::memory_order_relaxed);
  }
}

// Invariant 10: no lock, and a view out of date does no harm.
void PosixPlatform::prefetch(Handle handle, uint32_t offset, uint16_t count) {
  if (handle < 0) return;
  const MappedView& view = views_[handle % kViewSlots];
  if (view.handle.load(std::memory_order_relaxed) != handle) return;
  FileMap::prefetchIn(view.base.load(std::memory_order_relaxed),
                      view.readable.load(std::memory_order_relaxed), offset, count);
}

uint16_t PosixPlatform::writeHeld(const std::shared_ptr<OpenFile>& file, int fd) {
  std::vector<uint8_t> bytes;
  int64_t at;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    if (file->held.empty()) return kDosOk;
    bytes.swap(file->held);
    at = file->heldAt;
  }
  size_t put = 0;
  int error = 0;
  while (put < bytes.size()) {
    ssize_t n = ::pwrite(fd, bytes.data() + put, bytes.size() - put, at + static_cast<off_t>(put));
    if (n < 0) {
      if (errno == EINTR) continue;
      error = errno;
      break;
    }
    if (n == 0) {
      error = ENOSPC;
      break;
    }
    put += static_cast<size_t>(n);
  }
  std::lock_guard<std::mutex> guard(mutex_);
  if (put > 0) file->map.wrote(at + static_cast<int64_t>(put));
  if (put == bytes.size()) {
    // The buffer serves the next appends (no growth from empty each time).
    if (file->held.empty()) {
      bytes.clear();
      file->held.swap(bytes);
    }
    return kDosOk;
  }
  // What could not be written stays held: a later request tries again,
  // and no request is served as if it had been written.
  file->held.assign(bytes.begin() + static_cast<long>(put), bytes.end());
  file->heldAt = at + static_cast<int64_t>(put);
  return dosErrorOf(error, nullptr);
}

uint16_t PosixPlatform::holdAppends(Handle handle, bool on) {
  HandleEntry entry;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    auto it = handles_.find(handle);
    if (it == handles_.end()) return kDosInvalidHandle;
    entry = it->second;
    // Only an exclusive open knows the file's end (its mapping's length).
    entry.file->holding = on && entry.file->map.on() && !entry.denyNone;
    if (on) return kDosOk;
  }
  const uint16_t error = writeHeld(entry.file, entry.fd);
  if (error != kDosOk) {
    std::lock_guard<std::mutex> guard(mutex_);
    entry.file->held.clear();
  }
  return error;
}

uint16_t PosixPlatform::commit(Handle handle) {
  HandleEntry entry;
  uint64_t writes;
  bool held;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    auto it = handles_.find(handle);
    if (it == handles_.end()) return kDosInvalidHandle;
    entry = it->second;
    writes = entry.file->writes;
    held = !entry.file->held.empty();
  }
  // Invariant 11: what the open holds back is made durable too.
  if (held) {
    if (const uint16_t error = writeHeld(entry.file, entry.fd); error != kDosOk) return error;
  }
  while (::fdatasync(entry.fd) != 0) {
    if (errno != EINTR) return dosErrorOf(errno, nullptr);
  }
  std::lock_guard<std::mutex> guard(mutex_);
  if (entry.file->syncedWrites < writes) entry.file->syncedWrites = writes;
  return kDosOk;
}

uint16_t PosixPlatform::lockRegion(Handle handle, uint32_t offset, uint32_t length) {
  std::lock_guard<std::mutex> guard(mutex_);
  auto it = handles_.find(handle);
  if (it == handles_.end()) return kDosInvalidHandle;
  HandleEntry& entry = it->second;
  return platform::lockRegion(entry.file->regions, entry.lockFd, entry.lockFdWritable, handle,
                              offset, length);
}

uint16_t PosixPlatform::findHeldRegion(Handle handle, uint32_t offset, uint32_t length, bool* found,
                                       uint64_t* heldOffset, uint64_t* heldLength) {
  if (found == nullptr || heldOffset == nullptr || heldLength == nullptr) {
    return kDosInvalidFunction;
  }
  *found = false;
  HandleEntry entry;
  if (!lookup(handle, &entry)) return kDosInvalidHandle;
  if (length == 0) return kDosOk;
  uint64_t start = 0, held = 0;
  const int error = ofd::findLock(entry.lockFd, F_WRLCK, offset, length, found, &start, &held);
  if (error != 0) return dosErrorOf(error, nullptr);
  if (!*found) return kDosOk;
  // Clipped to the range asked about (a held length of 0 runs to the end).
  const uint64_t end = uint64_t{offset} + length;
  const uint64_t heldEnd = held == 0 ? end : start + held;
  *heldOffset = start < offset ? offset : start;
  *heldLength = (heldEnd > end ? end : heldEnd) - *heldOffset;
  return kDosOk;
}

uint16_t PosixPlatform::setMandatoryLocking(Handle handle, bool on) {
  std::lock_guard<std::mutex> guard(mutex_);
  auto it = handles_.find(handle);
  if (it == handles_.end()) return kDosInvalidHandle;
  it->second.file->mandatory = on;
  return kDosOk;
}

uint16_t PosixPlatform::unlockRegion(Handle handle, uint32_t offset, uint32_t length) {
  std::lock_guard<std::mutex> guard(mutex_);
  auto it = handles_.find(handle);
  if (it == handles_.end()) return kDosInvalidHandle;
  HandleEntry& entry = it->second;
  return platform::unlockRegion(entry.file->regions, entry.lockFd, handle, offset, length);
}

}  // namespace tormeld::platform
