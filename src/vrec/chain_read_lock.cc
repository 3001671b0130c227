// The read lock of a chain on a network fileblock.
//
// Network fileblocks are refused at open until the locking between
// workstations exists, so no fileblock reaches this with network state yet.
// The locking layer fills in the two places below: the test (fileblock
// locked or read-locked by this workstation, or the head's record lock held
// here) and the lock itself (the fileblock read lock, taken for the call and
// released at its end, with the codes of a fileblock read lock).
#include "vrec/chain_read_lock.h"

#include "fileblock/descriptors.h"

namespace tormeld::vrec {

ChainReadLock::ChainReadLock(ProcessData* pd, FileBlock* fb, int32_t head, bool checkRecordLock)
    : pd_(pd), fb_(fb) {
  (void)head;
  (void)checkRecordLock;
  if (fb_->netState == nullptr) return;  // a local fileblock: nobody else writes it
  // Network fileblock: whether a read lock is needed, and taking it, belong
  // to the locking layer (see above). taken_ stays false until then.
}

ChainReadLock::~ChainReadLock() {
  if (!taken_) return;
  // Network fileblock: release the read lock taken above, keeping the
  // read's error when there is one (locking layer).
  (void)pd_;
}

}  // namespace tormeld::vrec
