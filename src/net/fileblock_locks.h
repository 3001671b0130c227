// The fileblock lock, the read lock and their release, the transaction
// abort and the change query of a shared fileblock (the state table is in
// synchronise.h). On a local fileblock (no NetState), and on one opened
// without the dialog protocol, every one of them does nothing.
#ifndef TORMELD_NET_FILEBLOCK_LOCKS_H
#define TORMELD_NET_FILEBLOCK_LOCKS_H

#include <cstdint>

#include "fileblock/descriptors.h"

namespace tormeld::net {

// KWREADLOCKFILEBLOCK. From the locked state the changes are announced and
// the slot area released first (10340 when that fails). 10332 when the own
// slot is not granted within lockTimeout.
void readLockFileBlock(ProcessData* pd, FileBlock* fb);
// KWLOCKFILEBLOCK. A read lock is given up first (10340 when that fails);
// 10330 when the slot area is not granted within the fileblock timeout.
// In save mode the journal is emptied, which cuts the slot area away until
// the announcement at unlock writes it anew.
void lockFileBlock(ProcessData* pd, FileBlock* fb);
// KWUNLOCKFILEBLOCK: announces (not on a read-only fileblock) and releases
// the slot area, or releases the own slot of a read lock; 10340 when a
// region cannot be released. A failed announcement keeps the lock.
void unlockFileBlock(ProcessData* pd, FileBlock* fb);

// KWINFORMTTSABORTSUCCESSFUL: the network rolled back the files, so what
// this workstation holds in memory of the aborted changes is dropped: the
// fileblock and record locks are released without announcing anything
// (failures are not reported), the cached pages are dropped unwritten, the
// dirty marks and the writing-mark note are cleared, and the next
// synchronisation reloads every header.
void abortTransaction(ProcessData* pd, FileBlock* fb);

// KWOTHERWSCHANGEDKEY for key k: whether another workstation announced a
// change of the key since this workstation last synchronised. False while
// this workstation holds the fileblock lock or a read lock (no change can
// come in); true when the slot area has no marker (a change is pending).
// The own slot is released in every case.
void otherWorkstationChangedKey(ProcessData* pd, FileBlock* fb, int k, uint8_t* changed);

// Whether the fileblock takes part in the dialog protocol.
inline bool sharesDialog(const FileBlock* fb);

}  // namespace tormeld::net

#include "fileblock/net_state.h"

namespace tormeld::net {

using fileblock::NetState;

inline bool sharesDialog(const FileBlock* fb) {
  return fb->netState != nullptr && !fb->netState->withoutDialog;
}

}  // namespace tormeld::net

#endif  // TORMELD_NET_FILEBLOCK_LOCKS_H
