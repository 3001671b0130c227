// DOS share modes emulated with an OFD lock on ofd::kShareByte.
//
// What must stay true:
//  1. Every open description the platform makes for a handle holds a lock
//     on the share byte: shared (read) for "deny none", exclusive (write)
//     for every other mode and for create. Exclusive use therefore fails
//     while any other description exists, and blocks every later open,
//     in this process and in others.
//  2. "Deny write" and "deny read" are treated as "deny read and write":
//     the library opens only deny-none or exclusive, and a stricter answer
//     never lets two writers meet.
//  3. The lock is taken before anything changes the file (create truncates
//     only after it), and it is held on the handle's lock description (the
//     one that can take write locks), so that a handle's own descriptions
//     never conflict with each other.
//  4. A file that cannot be opened for writing at all gets only the shared
//     lock; its exclusive open then fails while another open exists but
//     cannot keep later deny-none opens out.
#ifndef TORMELD_PLATFORM_SHARE_MODE_H
#define TORMELD_PLATFORM_SHARE_MODE_H

#include <cstdint>

namespace tormeld::platform {

// True for the share modes that demand exclusive use (all but deny none).
bool isExclusiveShare(uint8_t mode);

// Takes the share lock on `lockFd` for a new open; `lockFdWritable` says
// whether that description can hold a write lock. Returns 0, 32 on a
// sharing conflict, or the translated errno.
uint16_t takeShareLock(int lockFd, bool lockFdWritable, bool exclusive);

// Holds exclusive use of a file that is about to be deleted or renamed,
// through a temporary description of its own, so that a file open
// anywhere is refused (5) and no open slips in while the name changes.
class ExclusiveProbe {
 public:
  ExclusiveProbe() = default;
  ExclusiveProbe(const ExclusiveProbe&) = delete;
  ExclusiveProbe& operator=(const ExclusiveProbe&) = delete;
  ~ExclusiveProbe();
  // Returns 0 when the file is open nowhere (or cannot be opened to ask,
  // in which case the delete or rename itself reports what is wrong), 5
  // when it is open elsewhere.
  uint16_t acquire(const char* path);

 private:
  int fd_ = -1;
};

}  // namespace tormeld::platform

#endif  // TORMELD_PLATFORM_SHARE_MODE_H
