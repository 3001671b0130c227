/*
 * Decides who may have a file open by locking one byte and turning conflicts into DOS codes.
 * takeShareLock leaves its lock on the caller's descriptor, while ExclusiveProbe opens a
 * descriptor of its own for the check.
 */
#include "platform/share_mode.h"

#include <fcntl.h>
#include <unistd.h>

#include "platform/error_map.h"
#include "platform/ofd_lock.h"
#include "platform/platform.h"

namespace tormeld::platform {

bool isExclusiveShare(uint8_t mode) {
  return (mode & kShareMask) != kShareDenyNone;
}

uint16_t takeShareLock(int lockFd, bool lockFdWritable, bool exclusive) {
  const short type = exclusive && lockFdWritable ? F_WRLCK : F_RDLCK;
  int error = ofd::setLock(lockFd, type, ofd::kShareByte, 1);
  if (ofd::isConflict(error)) return kDosSharingViolation;
  if (error != 0) return dosErrorOf(error, nullptr);
  if (exclusive && !lockFdWritable) {
    // Invariant 4: no write lock possible; at least refuse while another
    // description holds the share byte.
    bool conflict = false;
    // Testing for a write lock also finds other descriptions' read locks; the read lock just taken
    // on lockFd does not count against itself.
    error = ofd::testLock(lockFd, F_WRLCK, ofd::kShareByte, 1, &conflict);
    if (error != 0 || conflict) {
      // A refused open must not keep the byte locked; error still holds the test's result.
      ofd::setLock(lockFd, F_UNLCK, ofd::kShareByte, 1);
      if (error != 0) return dosErrorOf(error, nullptr);
      return kDosSharingViolation;
    }
  }
  return kDosOk;
}

ExclusiveProbe::~ExclusiveProbe() {
  // Closing ends the probe's lock, so the object must outlive the delete or rename.
  if (fd_ >= 0) ::close(fd_);
}

// Call once per object, as fd_ is overwritten without being closed.
uint16_t ExclusiveProbe::acquire(const char* path) {
  fd_ = ::open(path, O_RDWR | O_CLOEXEC | O_NOCTTY);
  if (fd_ >= 0) {
    int error = ofd::setLock(fd_, F_WRLCK, ofd::kShareByte, 1);
    if (ofd::isConflict(error)) return kDosAccessDenied;
    return kDosOk;
  }
  // Not writable by us (or a directory): ask without holding.
  fd_ = ::open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd_ < 0) return kDosOk;
  bool conflict = false;
  if (ofd::testLock(fd_, F_WRLCK, ofd::kShareByte, 1, &conflict) == 0 && conflict) {
    return kDosAccessDenied;
  }
  return kDosOk;
}

}  // namespace tormeld::platform
