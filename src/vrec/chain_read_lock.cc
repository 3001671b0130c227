// The read lock of a chain on a shared fileblock.
#include "vrec/chain_read_lock.h"

#include "fileblock/descriptors.h"
#include "fileblock/net_state.h"
#include "frame/process_data.h"
#include "net/fileblock_locks.h"
#include "net/record_locks.h"

namespace tormeld::vrec {

ChainReadLock::ChainReadLock(ProcessData* pd, FileBlock* fb, int32_t head, bool checkRecordLock)
    : pd_(pd), fb_(fb) {
  const fileblock::NetState* state = fb_->netState;
  if (state == nullptr) return;  // a local fileblock: nobody else writes it
  // Locked or read-locked by this workstation, or the head's record held
  // here: no other workstation changes the chain meanwhile.
  if (state->locked || state->readLocked) return;
  if (checkRecordLock && net::recordHeld(fb_, head)) return;
  net::readLockFileBlock(pd_, fb_);
  taken_ = !frame::failed(pd_);
}

ChainReadLock::~ChainReadLock() {
  if (!taken_) return;
  // The read's error is reported when there is one, else the release's.
  const int32_t readError = pd_->errorCode;
  frame::setError(pd_, 0);
  net::unlockFileBlock(pd_, fb_);
  if (readError != 0) frame::setError(pd_, readError);
}

}  // namespace tormeld::vrec
