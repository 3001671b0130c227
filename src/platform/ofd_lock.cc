/*
 * Wraps fcntl's requests for open file description locks. Each function builds its range with
 * rangeOf(), repeats the call when a signal interrupts it and returns any other errno to the
 * caller; setLock() changes locks, the other two just query them.
 */
#include "platform/ofd_lock.h"

#include <fcntl.h>

#include <cerrno>

namespace tormeld::platform::ofd {
namespace {

struct flock rangeOf(short type, uint64_t start, uint64_t length) {
  struct flock lock = {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = static_cast<off_t>(start);
  lock.l_len = static_cast<off_t>(length);  // never 0: 0 would mean "to the end"
  lock.l_pid = 0;                           // required for OFD requests
  return lock;
}

}  // namespace

int setLock(int fd, short type, uint64_t start, uint64_t length) {
  struct flock lock = rangeOf(type, start, length);
  while (::fcntl(fd, F_OFD_SETLK, &lock) != 0) {
    if (errno != EINTR) return errno;
  }
  return 0;
}

int testLock(int fd, short type, uint64_t start, uint64_t length, bool* conflict) {
  struct flock lock = rangeOf(type, start, length);
  // F_OFD_GETLK answers in the same structure: l_type becomes F_UNLCK when nothing conflicts,
  // otherwise the structure describes one conflicting lock.
  while (::fcntl(fd, F_OFD_GETLK, &lock) != 0) {
    if (errno != EINTR) return errno;
  }
  *conflict = lock.l_type != F_UNLCK;
  return 0;
}

int findLock(int fd, short type, uint64_t start, uint64_t length, bool* conflict,
             uint64_t* heldStart, uint64_t* heldLength) {
  struct flock lock = rangeOf(type, start, length);
  // Without a conflict the kernel changes just l_type, so the bounds handed back are the requested
  // ones; check *conflict before using them.
  while (::fcntl(fd, F_OFD_GETLK, &lock) != 0) {
    if (errno != EINTR) return errno;
  }
  *conflict = lock.l_type != F_UNLCK;
  *heldStart = static_cast<uint64_t>(lock.l_start);
  *heldLength = static_cast<uint64_t>(lock.l_len);
  return 0;
}

}  // namespace tormeld::platform::ofd
