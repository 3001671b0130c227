// The platform: the library's only way to files, locks, the clock, sleeping
// and the global heap. It plays the part that DOS, the network shell and the
// window system's kernel played for the original library: every file service
// reports success or a DOS error code (0 = success), and the file layer above
// translates those codes into the library's own.
//
// The POSIX implementation (posix_platform.cc) is the default. Tests install
// wrappers (tests/support/fault_platform.h) that fail, cut short or crash at
// a chosen call; the test twins are not part of the library.
// The active platform and the POSIX lock tables are the only process-wide
// state of the library; they are guarded by a mutex.
#ifndef TORMELD_PLATFORM_PLATFORM_H
#define TORMELD_PLATFORM_PLATFORM_H

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace tormeld::platform {

// DOS error codes the platform reports.
enum DosError : uint16_t {
  kDosOk = 0,
  kDosInvalidFunction = 1,
  kDosFileNotFound = 2,
  kDosPathNotFound = 3,
  kDosTooManyOpenFiles = 4,
  kDosAccessDenied = 5,
  kDosInvalidHandle = 6,
  kDosOutOfMemory = 8,
  kDosInvalidAccess = 12,
  kDosNotSameDevice = 17,
  kDosGeneralFailure = 31,
  kDosSharingViolation = 32,
  kDosLockViolation = 33,
};

// Open modes: the AL byte of the DOS open request.
inline constexpr uint8_t kAccessRead = 0x00;
inline constexpr uint8_t kAccessWrite = 0x01;
inline constexpr uint8_t kAccessReadWrite = 0x02;
inline constexpr uint8_t kAccessMask = 0x07;
inline constexpr uint8_t kShareCompat = 0x00;
inline constexpr uint8_t kShareDenyAll = 0x10;
inline constexpr uint8_t kShareDenyWrite = 0x20;
inline constexpr uint8_t kShareDenyRead = 0x30;
inline constexpr uint8_t kShareDenyNone = 0x40;
inline constexpr uint8_t kShareMask = 0x70;
inline constexpr uint8_t kPrivate = 0x80;

// Seek origins (AL of the DOS seek request).
enum class SeekOrigin : uint8_t { kStart = 0, kCurrent = 1, kEnd = 2 };

// Handles are 16-bit, as DOS handles were.
using Handle = int16_t;

class Platform {
 public:
  virtual ~Platform() = default;

  // --- Files. Each returns 0 or a DOS error code. ---
  // A null or empty path is 3; a null `handle`, `copy` or transfer buffer
  // (with a count above 0) is 1. The other out arguments (`done`,
  // `position`, `attributes`, `granted`) may be null. A handle the
  // platform did not hand out is 6.

  // Creates or truncates `path` for reading and writing with exclusive use
  // (DOS 3Ch). The file is truncated only after the share check succeeded.
  virtual uint16_t create(const char* path, Handle* handle) = 0;
  // Opens `path` with the DOS open mode byte `mode` (3Dh): access in bits
  // 0-2, sharing in bits 4-6. Deny-read-and-write fails with 32 while any
  // other open of the file exists, and makes later opens fail with 32.
  // Compatibility, deny-write and deny-read behave as deny-read-and-write;
  // deny-none opens coexist. An access or sharing value DOS does not
  // define is 12. Reading through a write-only handle, or writing through
  // a read-only one, is 5.
  virtual uint16_t open(const char* path, uint8_t mode, Handle* handle) = 0;
  // Closes the handle (3Eh); its region locks vanish. Closing one of
  // several handles of one open (see duplicate) first makes the file's
  // data durable, as closing a duplicate did under DOS; when that fails,
  // the handle stays open and the error is reported.
  virtual uint16_t close(Handle handle) = 0;
  // Reads up to `count` bytes at the handle's file pointer (3Fh) and
  // advances it. Bytes locked through another handle: 33.
  virtual uint16_t read(Handle handle, void* buffer, uint16_t count, uint16_t* done) = 0;
  // Writes `count` bytes at the file pointer (40h) and advances it. A count
  // of 0 truncates or extends the file to the file pointer. A full disk
  // reports the short count and success, as DOS did.
  virtual uint16_t write(Handle handle, const void* buffer, uint16_t count, uint16_t* done) = 0;
  // A seek to `offset` from the start followed by a read (readAt) or a
  // write (writeAt) of `count` bytes there, in one request: the result of
  // the pair, with *positioned false when the seek failed (and nothing was
  // transferred) and true when its error, if any, is the transfer's.
  virtual uint16_t readAt(Handle handle, int32_t offset, void* buffer, uint16_t count,
                          uint16_t* done, bool* positioned) {
    return seekThen(
        handle, offset, positioned, [&] { return read(handle, buffer, count, done); }, done);
  }
  virtual uint16_t writeAt(Handle handle, int32_t offset, const void* buffer, uint16_t count,
                           uint16_t* done, bool* positioned) {
    return seekThen(
        handle, offset, positioned, [&] { return write(handle, buffer, count, done); }, done);
  }
  // Lets writes that extend the file at its end wait in memory instead of
  // reaching the file at once, until any other request on the open that
  // depends on the file (a read, another write, a commit, a close) or
  // turning this off writes them: what the open reads and what a commit
  // makes durable stay as if each had been written at once, and only a
  // process that ends loses them. A hint that platforms may ignore (the
  // POSIX one holds only for exclusive opens). Turning it off answers the
  // write of what waited.
  virtual uint16_t holdAppends(Handle handle, bool on) {
    (void)handle, (void)on;
    return kDosOk;
  }
  // Moves the file pointer (42h); `position` receives the new pointer.
  // A target before 0 or beyond 2^31 - 1 is 31 and leaves the pointer; an
  // unknown origin is 1.
  virtual uint16_t seek(Handle handle, int32_t offset, SeekOrigin origin, uint32_t* position) = 0;
  // Deletes a file (41h). A file open elsewhere cannot be deleted (5).
  virtual uint16_t remove(const char* path) = 0;
  // Renames a file (56h). Fails with 5 when the file is open or `to` exists.
  virtual uint16_t rename(const char* from, const char* to) = 0;
  // Reads a file's attributes (4300h); fails with 2 or 3 when it is missing.
  virtual uint16_t getAttributes(const char* path, uint16_t* attributes) = 0;
  // Duplicates a handle (45h). The copy shares the file pointer with the
  // original, not its region locks: it holds none, and closing it leaves
  // the original's in place.
  virtual uint16_t duplicate(Handle handle, Handle* copy) = 0;
  // Makes the file's data durable (68h).
  virtual uint16_t commit(Handle handle) = 0;
  // A hint that `count` bytes at `offset` are about to be read; it changes
  // nothing (not even the file pointer) and may be ignored.
  virtual void prefetch(Handle handle, uint32_t offset, uint16_t count) {
    (void)handle, (void)offset, (void)count;
  }

  // --- Region locks with the rules of DOS SHARE (5Ch). ---
  // A lock is exclusive and belongs to the handle. A second lock through the
  // same handle on an overlapping region is refused (33); an unlock must
  // name exactly a locked region (33 otherwise). A region of length 0 is
  // refused with 33; a handle the platform did not open gives 6.
  virtual uint16_t lockRegion(Handle handle, uint32_t offset, uint32_t length) = 0;
  virtual uint16_t unlockRegion(Handle handle, uint32_t offset, uint32_t length) = 0;
  // Whether reads and writes through a deny-none handle are refused (33)
  // when they meet another handle's region (mandatory locking, on by
  // default). A file whose regions only a protocol of the library's own
  // locks, and whose bytes that protocol never transfers under another
  // holder's lock, may turn it off: every transfer then saves the test.
  // Handles of one open (duplicate) share the setting. 6 for an unknown
  // handle.
  // Finds a region of [offset, offset + length) that a lock of another
  // description holds, without taking any lock: *found, and the held
  // region's bounds clipped to nothing (whichever holder comes first; the
  // caller scans the rest). A length of 0 finds nothing.
  virtual uint16_t findHeldRegion(Handle handle, uint32_t offset, uint32_t length, bool* found,
                                  uint64_t* heldOffset, uint64_t* heldLength) {
    (void)handle, (void)offset, (void)length, (void)heldOffset, (void)heldLength;
    *found = false;
    return kDosOk;
  }
  virtual uint16_t setMandatoryLocking(Handle handle, bool on) {
    (void)handle, (void)on;
    return kDosOk;
  }

  // --- System. ---
  // Sets the sharing retry count and pause (440Bh); accepted, no effect.
  virtual uint16_t setSharingRetry(uint16_t retries, uint16_t pauseLoops) = 0;
  // The DOS version, major in the high byte (7.10 = 0x070A).
  virtual uint16_t dosVersion() = 0;
  // Whether drive 1 (A:) to 26 (Z:) is remote; never here.
  virtual bool isRemoteDrive(uint8_t drive) = 0;
  // Local time of day in milliseconds since midnight.
  virtual uint32_t clockMilliseconds() = 0;
  // Sleeps for the given number of milliseconds.
  virtual void sleepMilliseconds(uint32_t milliseconds) = 0;
  // The local date (2Ah): year, month 1..12, day 1..31 (local_date.cc).
  virtual void today(uint16_t* year, uint8_t* month, uint8_t* day);
  // Raises the limit of open files (never lowers it); `granted` receives
  // the number of handles now usable: the limit, at most 32767.
  virtual uint16_t setHandleCount(uint16_t wanted, uint16_t* granted) = 0;

  // --- The global heap (used when a ProcessData has no allocation hooks). ---
  virtual void* allocate(size_t bytes) = 0;
  virtual void release(void* block) = 0;
  // A hint that the blocks in [begin, begin + bytes) of this heap stay
  // allocated for long and are read at random (the page ring): the
  // platform may back the whole large pages inside the range with large
  // pages of the processor, so that a walk over them misses the address
  // translation cache less. It changes no byte and may be ignored.
  virtual void adviseLargePages(void* begin, size_t bytes) { (void)begin, (void)bytes; }

 private:
  template <typename Transfer>
  uint16_t seekThen(Handle handle, int32_t offset, bool* positioned, Transfer&& transfer,
                    uint16_t* done) {
    if (done != nullptr) *done = 0;
    uint32_t where = 0;
    const uint16_t error = seek(handle, offset, SeekOrigin::kStart, &where);
    if (positioned != nullptr) *positioned = error == kDosOk;
    return error != kDosOk ? error : transfer();
  }
};

// The active platform. The POSIX platform is active unless a test installed
// another; install() returns the one it replaced. Passing nullptr restores
// the POSIX platform.
Platform* install(Platform* platform);
Platform& posix();

namespace detail {
// The active platform (platform_registry.cc): nullptr only until the POSIX
// platform is made, which makes itself the active one unless a platform
// was installed first.
extern std::atomic<Platform*> activePlatform;
}  // namespace detail

// Inline: every request of the file layer asks for it.
inline Platform& current() {
  Platform* platform = detail::activePlatform.load(std::memory_order_acquire);
  return platform != nullptr ? *platform : posix();
}

}  // namespace tormeld::platform

#endif  // TORMELD_PLATFORM_PLATFORM_H
