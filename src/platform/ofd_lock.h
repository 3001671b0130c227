// Open file description locks (F_OFD_SETLK / F_OFD_GETLK), the one kernel
// mechanism behind share modes and region locks. An OFD lock belongs to the
// open file description: it conflicts with locks of every other description
// of the file, in this process or another, never with locks of its own
// description, and it vanishes when the last descriptor of the description
// is closed. dup() shares the description and with it the locks.
#ifndef TORMELD_PLATFORM_OFD_LOCK_H
#define TORMELD_PLATFORM_OFD_LOCK_H

#include <sys/types.h>

#include <cerrno>
#include <cstdint>

namespace tormeld::platform::ofd {

// The byte that carries share modes: far beyond any offset the library
// uses (file offsets stay below 2^31, regions below 2^33).
inline constexpr uint64_t kShareByte = uint64_t{1} << 62;

// Places (F_RDLCK, F_WRLCK) or removes (F_UNLCK) a lock on `length` > 0
// bytes at `start` without waiting. F_WRLCK needs a description open for
// writing, F_RDLCK one open for reading. Returns 0 or the errno; a conflict
// is EAGAIN (or EACCES), see isConflict().
int setLock(int fd, short type, uint64_t start, uint64_t length);

// Asks whether a lock of `type` on `length` > 0 bytes at `start` would
// conflict with a lock of another description. Works on a description of
// any access mode. Returns 0 (and sets *conflict) or the errno.
int testLock(int fd, short type, uint64_t start, uint64_t length, bool* conflict);

// As testLock, and the conflicting lock's bounds (*length 0 = to the end).
int findLock(int fd, short type, uint64_t start, uint64_t length, bool* conflict,
             uint64_t* heldStart, uint64_t* heldLength);

inline bool isConflict(int error) {
  return error == EAGAIN || error == EACCES;
}

}  // namespace tormeld::platform::ofd

#endif  // TORMELD_PLATFORM_OFD_LOCK_H
