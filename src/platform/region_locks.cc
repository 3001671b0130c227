/*
 * Keeps byte-range locks twice: in the kernel through lockFd, and in the caller's RegionList,
 * which records the owning handle. Locking and transfers search the list first, since the kernel
 * sees no conflict within one description, then ask the kernel about other descriptions. An entry
 * is added only after the kernel grants its lock.
 */
#include "platform/region_locks.h"

#include <fcntl.h>

#include "platform/error_map.h"
#include "platform/ofd_lock.h"

namespace tormeld::platform {
namespace {

bool overlaps(const Region& r, uint64_t start, uint64_t length) {
  // Half-open ranges, so neighbours do not overlap: for [0, 10) and [10, 20), 10 < 10 is false.
  return start < r.start + r.length && r.start < start + length;
}

}  // namespace

uint16_t lockRegion(RegionList& regions, int lockFd, bool lockFdWritable, Handle owner,
                    uint32_t offset, uint32_t length) {
  if (length == 0) return kDosOk;
  for (const Region& r : regions) {
    if (overlaps(r, offset, length)) return kDosLockViolation;
  }
  int error = ofd::setLock(lockFd, lockFdWritable ? F_WRLCK : F_RDLCK, offset, length);
  if (ofd::isConflict(error)) return kDosLockViolation;
  if (error != 0) return dosErrorOf(error, nullptr);
  regions.push_back(Region{offset, length, owner});
  return kDosOk;
}

uint16_t unlockRegion(RegionList& regions, int lockFd, Handle owner, uint32_t offset,
                      uint32_t length) {
  if (length == 0) return kDosOk;
  for (auto it = regions.begin(); it != regions.end(); ++it) {
    if (it->owner == owner && it->start == offset && it->length == length) {
      // The kernel goes first, so that a failed unlock leaves the entry in the list.
      int error = ofd::setLock(lockFd, F_UNLCK, offset, length);
      if (error != 0) return dosErrorOf(error, nullptr);
      regions.erase(it);
      return kDosOk;
    }
  }
  return kDosLockViolation;
}

void releaseRegions(RegionList& regions, int lockFd, Handle owner) {
  for (auto it = regions.begin(); it != regions.end();) {
    if (it->owner == owner) {
      ofd::setLock(lockFd, F_UNLCK, it->start, it->length);
      it = regions.erase(it);
    } else {
      ++it;
    }
  }
}

uint16_t checkTransfer(const RegionList& regions, int lockFd, bool lockFdWritable, Handle handle,
                       uint64_t start, uint64_t length) {
  if (length == 0) return kDosOk;
  bool covered = false;
  for (const Region& r : regions) {
    if (r.owner != handle && overlaps(r, start, length)) return kDosLockViolation;
    // One region must hold the whole transfer: with own regions [0, 10) and [10, 20), bytes 5 to
    // 14 are not covered and go to the kernel test.
    if (r.owner == handle && r.start <= start && start + length <= r.start + r.length) {
      covered = true;
    }
  }
  if (covered && lockFdWritable) return kDosOk;
  bool conflict = false;
  int error = ofd::testLock(lockFd, F_WRLCK, start, length, &conflict);
  if (error != 0) return dosErrorOf(error, nullptr);
  return conflict ? kDosLockViolation : kDosOk;
}

}  // namespace tormeld::platform
