// Region locks with the rules of DOS SHARE, over OFD write locks.
//
// What must stay true:
//  1. A lock is exclusive and belongs to one handle. The kernel keeps the
//     lock on the handle's lock description; the RegionList of that
//     description records which handle owns which region.
//  2. Handles made by duplicate() share the description, so the kernel
//     cannot tell them apart: the RegionList is shared between them, and
//     a lock overlapping any region in it is refused (33) whoever owns it.
//     Hence regions in one list never overlap, and unlocking one region
//     (F_UNLCK of exactly its bytes) never touches another handle's region.
//  3. An unlock must name exactly a region its handle owns (33 otherwise).
//  4. When a handle closes, its regions are unlocked explicitly: closing a
//     duplicate does not end the description, and the original's regions
//     must survive it while its own must not.
//  5. Regions are 32-bit offset and length; offset + length may reach
//     2^33 - 2 and is computed in 64 bits. A zero length locks nothing.
//  6. A description that cannot take write locks (a read-only file with
//     no writable second description) locks with read locks: they keep
//     every write lock out, and every other handle's reads and writes
//     through the mandatory check, but two such locks do not exclude
//     each other.
#ifndef TORMELD_PLATFORM_REGION_LOCKS_H
#define TORMELD_PLATFORM_REGION_LOCKS_H

#include <cstdint>
#include <vector>

#include "platform/platform.h"

namespace tormeld::platform {

struct Region {
  uint64_t start;
  uint64_t length;  // > 0
  Handle owner;
};

using RegionList = std::vector<Region>;

// Locks [offset, offset + length) for `owner` through `lockFd`. Returns 0,
// 33 when the region overlaps a region of the list or a lock of another
// description, or the translated errno.
uint16_t lockRegion(RegionList& regions, int lockFd, bool lockFdWritable, Handle owner,
                    uint32_t offset, uint32_t length);

// Unlocks exactly the region [offset, offset + length) of `owner`; 33 when
// the owner holds no such region.
uint16_t unlockRegion(RegionList& regions, int lockFd, Handle owner, uint32_t offset,
                      uint32_t length);

// Unlocks every region of `owner` (the handle is being closed).
void releaseRegions(RegionList& regions, int lockFd, Handle owner);

// The mandatory-locking check of a transfer of `length` bytes at `start`
// through `handle`: 33 when a region of another handle (in the list, or
// held by another description) overlaps, else 0 or the translated errno.
// A transfer inside one region of `handle` locked through a writable
// description is not asked about: those bytes are locked for it alone.
uint16_t checkTransfer(const RegionList& regions, int lockFd, bool lockFdWritable, Handle handle,
                       uint64_t start, uint64_t length);

}  // namespace tormeld::platform

#endif  // TORMELD_PLATFORM_REGION_LOCKS_H
