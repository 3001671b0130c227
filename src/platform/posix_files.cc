// Opening, closing, duplicating, deleting and renaming files on POSIX.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <utility>

#include "platform/error_map.h"
#include "platform/ofd_lock.h"
#include "platform/posix_platform.h"
#include "platform/share_mode.h"

namespace tormeld::platform {
namespace {

constexpr int kMaxHandle = 32767;

bool validPath(const char* path) {
  return path != nullptr && path[0] != '\0';
}

void closeQuietly(int fd) {
  if (fd >= 0) ::close(fd);
}

bool sameFile(int fd, int other) {
  struct stat a, b;
  return ::fstat(fd, &a) == 0 && ::fstat(other, &b) == 0 && a.st_dev == b.st_dev &&
         a.st_ino == b.st_ino;
}

// A second, read-write description of the file behind `fd`, or -1 when
// none can be opened (or the name now names another file).
int openWritableTwin(const char* path, int fd) {
  int twin = ::open(path, O_RDWR | O_CLOEXEC | O_NOCTTY);
  if (twin < 0) return -1;
  if (!sameFile(fd, twin)) {
    ::close(twin);
    return -1;
  }
  return twin;
}

// FUSE file systems (statfs f_type): their kernel page cache may keep
// bytes that another client has rewritten (invariant 8 of posix_platform.h).
constexpr long kFuseMagic = 0x65735546;

bool onFuse(int fd) {
  struct statfs fs;
  return ::fstatfs(fd, &fs) == 0 && static_cast<long>(fs.f_type) == kFuseMagic;
}

}  // namespace

OpenFile::~OpenFile() {
  if (directFd >= 0) ::close(directFd);
}

bool PosixPlatform::lookup(Handle handle, HandleEntry* entry) {
  std::lock_guard<std::mutex> guard(mutex_);
  auto it = handles_.find(handle);
  if (it == handles_.end()) return false;
  *entry = it->second;
  return true;
}

uint16_t PosixPlatform::openFile(const char* path, const OpenRequest& request, Handle* handle) {
  if (!validPath(path)) return kDosPathNotFound;
  if (handle == nullptr) return kDosInvalidFunction;

  // A write-only handle reads through a read-write description; the
  // platform itself refuses reads through it.
  int flags = O_CLOEXEC | O_NOCTTY | (request.canWrite ? O_RDWR : O_RDONLY);
  if (request.truncate) flags |= O_CREAT;  // truncated only after the share check
  int fd = ::open(path, flags, 0666);
  if (fd < 0) return dosErrorOf(errno, path);
  if (fd > kMaxHandle) {
    ::close(fd);
    return kDosTooManyOpenFiles;
  }

  HandleEntry entry;
  entry.fd = fd;
  entry.canRead = request.canRead;
  entry.canWrite = request.canWrite;
  entry.denyNone = !request.exclusive;
  if (request.canWrite) {
    entry.lockFd = fd;
    entry.lockFdWritable = true;
  } else {
    int twin = openWritableTwin(path, fd);
    entry.lockFd = twin >= 0 ? twin : fd;
    entry.lockFdWritable = twin >= 0;
  }
  auto fail = [&](uint16_t code) {
    if (entry.lockFd != fd) closeQuietly(entry.lockFd);
    ::close(fd);
    return code;
  };

  uint16_t code = takeShareLock(entry.lockFd, entry.lockFdWritable, request.exclusive);
  if (code != kDosOk) return fail(code);
  if (request.truncate && ::ftruncate(fd, 0) != 0) return fail(dosErrorOf(errno, path));

  entry.file = std::make_shared<OpenFile>();
  entry.file->handles = 1;
  // Exclusive use held on a description that can lock: nobody else can
  // change the file while this open lasts (invariant 6).
  if (request.exclusive && entry.lockFdWritable) entry.file->map.start(fd, request.canWrite);
  // Invariant 8; without a direct description the open reads as any other.
  if (!request.exclusive && request.canRead && onFuse(fd)) {
    int direct = ::open(path, O_RDONLY | O_DIRECT | O_CLOEXEC | O_NOCTTY);
    if (direct >= 0 && !sameFile(fd, direct)) closeQuietly(std::exchange(direct, -1));
    entry.file->directFd = direct;
  }
  {
    std::lock_guard<std::mutex> guard(mutex_);
    handles_[static_cast<Handle>(fd)] = entry;
  }
  *handle = static_cast<Handle>(fd);
  return kDosOk;
}

uint16_t PosixPlatform::create(const char* path, Handle* handle) {
  return openFile(path, OpenRequest{true, true, true, true}, handle);
}

uint16_t PosixPlatform::open(const char* path, uint8_t mode, Handle* handle) {
  const uint8_t access = mode & kAccessMask;
  const uint8_t share = mode & kShareMask;
  if (access > kAccessReadWrite || share > kShareDenyNone) return kDosInvalidAccess;
  OpenRequest request;
  request.canRead = access != kAccessWrite;
  request.canWrite = access != kAccessRead;
  request.exclusive = isExclusiveShare(mode);
  request.truncate = false;
  return openFile(path, request, handle);
}

uint16_t PosixPlatform::close(Handle handle) {
  HandleEntry entry;
  if (!lookup(handle, &entry)) return kDosInvalidHandle;
  bool shared;
  uint64_t writes;
  bool held;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    held = !entry.file->held.empty();
    shared = entry.file->handles > 1;
    writes = entry.file->writes;
    // Everything written through this open is durable already.
    if (writes == entry.file->syncedWrites) shared = false;
  }
  // Invariant 11: a close writes what the open holds back (a failure keeps
  // the handle open, as a failed sync does).
  if (held) {
    if (const uint16_t error = writeHeld(entry.file, entry.fd); error != kDosOk) return error;
  }
  if (shared) {
    // Invariant 5. A descriptor that cannot be synced (EINVAL: a device or
    // pipe) has nothing to make durable.
    int result;
    while ((result = ::fdatasync(entry.fd)) != 0 && errno == EINTR) {
    }
    if (result != 0 && errno != EINVAL) return dosErrorOf(errno, nullptr);
    std::lock_guard<std::mutex> guard(mutex_);
    if (entry.file->syncedWrites < writes) entry.file->syncedWrites = writes;
  }
  {
    std::lock_guard<std::mutex> guard(mutex_);
    auto it = handles_.find(handle);
    if (it == handles_.end()) return kDosInvalidHandle;
    entry = it->second;
    dropView(handle);
    --entry.file->handles;
    // Invariant 4 of region_locks.h: a duplicate's close must not end the
    // original's regions, and this handle's must end now.
    releaseRegions(entry.file->regions, entry.lockFd, handle);
    handles_.erase(it);
    if (entry.lockFd != entry.fd) ::close(entry.lockFd);
    // Closed under the mutex, so that no open can reuse the number while
    // the table still knows it.
    if (::close(entry.fd) != 0 && errno != EINTR) return dosErrorOf(errno, nullptr);
  }
  return kDosOk;
}

uint16_t PosixPlatform::duplicate(Handle handle, Handle* copy) {
  if (copy == nullptr) return kDosInvalidFunction;
  std::lock_guard<std::mutex> guard(mutex_);
  auto it = handles_.find(handle);
  if (it == handles_.end()) return kDosInvalidHandle;
  HandleEntry entry = it->second;
  int fd = ::fcntl(entry.fd, F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return dosErrorOf(errno, nullptr);
  if (fd > kMaxHandle) {
    ::close(fd);
    return kDosTooManyOpenFiles;
  }
  int lockFd = fd;
  if (entry.lockFd != entry.fd) {
    lockFd = ::fcntl(entry.lockFd, F_DUPFD_CLOEXEC, 0);
    if (lockFd < 0) {
      int error = errno;
      ::close(fd);
      return dosErrorOf(error, nullptr);
    }
  }
  entry.fd = fd;
  entry.lockFd = lockFd;
  ++entry.file->handles;
  handles_[static_cast<Handle>(fd)] = entry;  // shares entry.file: pointer and regions
  *copy = static_cast<Handle>(fd);
  return kDosOk;
}

uint16_t PosixPlatform::remove(const char* path) {
  if (!validPath(path)) return kDosPathNotFound;
  ExclusiveProbe probe;
  uint16_t code = probe.acquire(path);
  if (code != kDosOk) return code;
  if (::unlink(path) != 0) return dosErrorOf(errno, path);
  return kDosOk;
}

uint16_t PosixPlatform::rename(const char* from, const char* to) {
  if (!validPath(from) || !validPath(to)) return kDosPathNotFound;
  ExclusiveProbe probe;
  uint16_t code = probe.acquire(from);
  if (code != kDosOk) return code;
  // ENOENT names `to`'s directory when `from` exists, else `from`.
  auto failure = [&](int error) {
    struct stat st;
    const char* culprit = error == ENOENT && ::lstat(from, &st) == 0 ? to : from;
    return dosErrorOf(error, culprit);
  };
  if (::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return kDosOk;
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return failure(errno);
  // The file system cannot rename without replacing: link, then unlink,
  // which refuses an existing `to` just as well.
  if (::link(from, to) != 0) return failure(errno);
  if (::unlink(from) != 0) {
    int error = errno;
    ::unlink(to);
    return failure(error);
  }
  return kDosOk;
}

uint16_t PosixPlatform::getAttributes(const char* path, uint16_t* attributes) {
  if (!validPath(path)) return kDosPathNotFound;
  struct stat st;
  if (::stat(path, &st) != 0) return dosErrorOf(errno, path);
  // DOS attribute bits: 01h read-only (no write permission for anyone),
  // 10h directory, 20h archive (every file).
  uint16_t bits = S_ISDIR(st.st_mode) ? 0x10 : 0x20;
  if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) bits |= 0x01;
  if (attributes != nullptr) *attributes = bits;
  return kDosOk;
}

}  // namespace tormeld::platform
