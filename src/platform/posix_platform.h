// The POSIX implementation of Platform. Internal to the platform layer:
// the rest of the library reaches it through platform::posix() and
// platform::current().
//
// What must stay true:
//  1. A handle is the descriptor number of its data description and fits
//     16 bits (0 .. 32767); a larger descriptor is closed and the open
//     refused with 4. Only handles in the table are served; any other
//     number is 6, even when the process has such a descriptor.
//  2. Each handle has a lock description: the data description itself
//     when it is open for writing, otherwise a second read-write
//     description of the same file when one can be opened, otherwise the
//     read-only data description. Share and region locks live there, and
//     the mandatory check asks there, so a handle's own locks never block
//     its own transfers.
//  3. The file pointer is the platform's (as it was DOS's): transfers use
//     pread/pwrite at it and advance it; a seek is no system call (except
//     from the end, which needs the size). Handles made by duplicate()
//     share the pointer and the region list (OpenFile), as DOS handles
//     duplicated from one another shared one open file.
//  4. The table is guarded by mutex_; system calls that may block (open,
//     transfers, sync) run outside it.
//  5. Closing a handle while another handle of the same open remains (a
//     duplicate or its original) first makes the data durable, as closing
//     a duplicate flushed the file under DOS; the flush path of the file
//     layer relies on it.
//  6. An exclusive open of a regular file reads through a mapping of the
//     file (file_map.h) and keeps the file's length itself; its writes and
//     truncations keep that length exact. Its writes inside that length go
//     through the mapping when file_map.h allows it, all others pwrite.
//  7. Handles are not shared with a forked child: the child inherits the
//     descriptions, so its locks would be the parent's.
//  8. A deny-none open of a file on a FUSE file system reads through a
//     description of its own opened with O_DIRECT, in whole aligned blocks
//     that are cut to the bytes asked for: the kernel's page cache of such
//     a mount keeps bytes that another client has since rewritten, and a
//     read after a lock must see every write made before the lock was
//     granted. Writes go through the ordinary description (FUSE sends them
//     to the file system at once). When the file system refuses the direct
//     read, the open falls back to ordinary reads for good. The kernel also
//     keeps the file's length, and cuts direct reads at it: a read that
//     comes back short, and a seek from the end, fetch the length from the
//     file system first (statx with AT_STATX_FORCE_SYNC).
//  9. A transfer that lies wholly inside a region its own handle holds
//     through a writable lock description needs no mandatory check: no
//     other description can hold a lock on those bytes.
// 10. A read-ahead hint takes no lock: it finds the handle's mapping in a
//     small table of views (base, readable length) that mapped reads
//     publish under the mutex. A view may be out of date (a remap, a close,
//     another thread's publication in the same slot); the hint then
//     prefetches bytes nobody reads, or an address no longer mapped, which
//     a processor prefetch tolerates. Nothing but hints reads the table.
// 11. An open told to hold appends back (holdAppends) keeps writes that
//     extend an exclusive open's file at its end in memory (at most
//     kMostHeldBytes together) instead of writing each at once. Any other
//     request on the open that depends on the file's bytes or reaches the
//     disk (a read, any other write, a commit, a close, turning holding
//     off) first writes them out, and a seek from the end counts them: what
//     the open reads, and what a commit makes durable, is what writing each
//     at once would give. Only a process that ends loses them. A failed
//     write keeps the bytes held and fails the request that needed it.
// 12. readAt serves the common read of an exclusive open (bytes inside the
//     file and its mapping, nothing held back) in one short hold of the
//     mutex, with the outcome readFrom gives it; any other request, and
//     every one that could fail, goes through readFrom.

#ifndef TORMELD_PLATFORM_POSIX_PLATFORM_H
#define TORMELD_PLATFORM_POSIX_PLATFORM_H

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/file_map.h"
#include "platform/platform.h"
#include "platform/region_locks.h"

namespace tormeld::platform {

// What handles made from one open (by duplicate()) share.
struct OpenFile {
  OpenFile() = default;
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;
  ~OpenFile();

  int64_t position = 0;
  RegionList regions;
  int handles = 0;  // table entries sharing this open
  // Transfers meet other handles' region locks (setMandatoryLocking).
  bool mandatory = true;
  // Deny-none opens of files on a FUSE file system only: a second
  // description opened with O_DIRECT that every read goes through
  // (invariant 8), or -1.
  int directFd = -1;
  // Writes completed through this open, and how many of them the last
  // successful sync covered: a close of a duplicate whose open has nothing
  // unsynced skips its sync (invariant 5), so that the flush path of the
  // file layer (commit, then close) syncs once.
  uint64_t writes = 0;
  uint64_t syncedWrites = 0;
  // Exclusive opens of regular files only: reads come from a mapping
  // (file_map.h). Off for deny-none opens, whose file others may change.
  FileMap map;
  // Appends held back (holdAppends, invariant 11): `held` belongs at
  // heldAt, which is the mapping's length (the end of what is written).
  bool holding = false;
  std::vector<uint8_t> held;
  int64_t heldAt = 0;
};

struct HandleEntry {
  int fd = -1;
  int lockFd = -1;  // == fd, or a descriptor this entry owns
  bool lockFdWritable = false;
  bool canRead = false;
  bool canWrite = false;
  bool denyNone = false;  // only these meet other handles' region locks
  std::shared_ptr<OpenFile> file;
};

class PosixPlatform final : public Platform {
 public:
  uint16_t create(const char* path, Handle* handle) override;
  uint16_t open(const char* path, uint8_t mode, Handle* handle) override;
  uint16_t close(Handle handle) override;
  uint16_t read(Handle handle, void* buffer, uint16_t count, uint16_t* done) override;
  uint16_t write(Handle handle, const void* buffer, uint16_t count, uint16_t* done) override;
  uint16_t readAt(Handle handle, int32_t offset, void* buffer, uint16_t count, uint16_t* done,
                  bool* positioned) override;
  uint16_t writeAt(Handle handle, int32_t offset, const void* buffer, uint16_t count,
                   uint16_t* done, bool* positioned) override;
  uint16_t seek(Handle handle, int32_t offset, SeekOrigin origin, uint32_t* position) override;
  uint16_t holdAppends(Handle handle, bool on) override;
  uint16_t remove(const char* path) override;
  uint16_t rename(const char* from, const char* to) override;
  uint16_t getAttributes(const char* path, uint16_t* attributes) override;
  uint16_t duplicate(Handle handle, Handle* copy) override;
  uint16_t commit(Handle handle) override;
  void prefetch(Handle handle, uint32_t offset, uint16_t count) override;
  uint16_t lockRegion(Handle handle, uint32_t offset, uint32_t length) override;
  uint16_t unlockRegion(Handle handle, uint32_t offset, uint32_t length) override;
  uint16_t setMandatoryLocking(Handle handle, bool on) override;
  uint16_t findHeldRegion(Handle handle, uint32_t offset, uint32_t length, bool* found,
                          uint64_t* heldOffset, uint64_t* heldLength) override;
  uint16_t setSharingRetry(uint16_t retries, uint16_t pauseLoops) override;
  uint16_t dosVersion() override;
  bool isRemoteDrive(uint8_t drive) override;
  uint32_t clockMilliseconds() override;
  void sleepMilliseconds(uint32_t milliseconds) override;
  uint16_t setHandleCount(uint16_t wanted, uint16_t* granted) override;
  void* allocate(size_t bytes) override;
  void release(void* block) override;
  void adviseLargePages(void* begin, size_t bytes) override;

 private:
  struct OpenRequest {
    bool canRead, canWrite, exclusive, truncate;
  };
  uint16_t openFile(const char* path, const OpenRequest& request, Handle* handle);
  // Copies the entry of `handle` into *entry under the mutex; false when
  // the handle is unknown.
  bool lookup(Handle handle, HandleEntry* entry);
  // The transfers, after a seek from the start to *seekTo when it is not
  // null (under the mutex, in the same hold as the transfer's own look-up).
  uint16_t readFrom(Handle handle, const int32_t* seekTo, void* buffer, uint16_t count,
                    uint16_t* done, bool* positioned);
  uint16_t writeFrom(Handle handle, const int32_t* seekTo, const void* buffer, uint16_t count,
                     uint16_t* done, bool* positioned);
  // Invariant 11: writes what `file` holds back through `fd` (outside the
  // mutex).
  uint16_t writeHeld(const std::shared_ptr<OpenFile>& file, int fd);
  static constexpr size_t kMostHeldBytes = 65536;
  // The seek of readAt/writeAt; false (with *error) when it is refused.
  static bool positionAt(HandleEntry& entry, const int32_t* seekTo, bool* positioned,
                         uint16_t* error);

  // Invariant 10. Slot handle % kViewSlots; written under mutex_.
  struct MappedView {
    std::atomic<int32_t> handle{-1};
    std::atomic<const uint8_t*> base{nullptr};
    std::atomic<int64_t> readable{0};
  };
  static constexpr int kViewSlots = 64;
  void publishView(Handle handle, const FileMap& map);
  void dropView(Handle handle);

  std::mutex mutex_;
  std::map<Handle, HandleEntry> handles_;
  MappedView views_[kViewSlots];
};

}  // namespace tormeld::platform

#endif  // TORMELD_PLATFORM_POSIX_PLATFORM_H
