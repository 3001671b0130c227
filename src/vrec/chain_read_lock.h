// The read lock under which a chain is followed on a shared fileblock, so
// that no other workstation changes the chain while it is read.
//
// A read needs no lock of its own when the fileblock is read-locked or
// locked by this workstation, or when this workstation holds the record lock
// of the head; otherwise the read takes the fileblock's read lock for its
// duration and releases it at the end. Local fileblocks need none.
#ifndef TORMELD_VREC_CHAIN_READ_LOCK_H
#define TORMELD_VREC_CHAIN_READ_LOCK_H

#include <cstdint>

#include "tormeld.h"

namespace tormeld::vrec {

class ChainReadLock {
 public:
  // Takes the read lock when the chain of `head` needs one (see above);
  // checkRecordLock false skips the test of the head's record lock (the
  // length query). An error of the lock is left in pd->errorCode.
  ChainReadLock(ProcessData* pd, FileBlock* fb, int32_t head, bool checkRecordLock);
  ChainReadLock(const ChainReadLock&) = delete;
  ChainReadLock& operator=(const ChainReadLock&) = delete;
  // Releases a lock taken by the constructor. The error of the read, when
  // there is one, is kept; otherwise a failed release is reported.
  ~ChainReadLock();

 private:
  ProcessData* pd_;
  FileBlock* fb_;
  bool taken_ = false;
};

}  // namespace tormeld::vrec

#endif  // TORMELD_VREC_CHAIN_READ_LOCK_H
