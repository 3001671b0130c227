// Synchronising a workstation with the changes the others announced, and
// the lock states of a shared fileblock.
//
// Lock hierarchy (the order in which one workstation may hold them):
//   1. the open mutex (only during the network part of open), before
//      anything else;
//   2. either the own slot (one call, or a read lock) or the slot area (the
//      fileblock lock), never both, and never the own slot while asking for
//      the slot area: a read lock is given up before the fileblock lock is
//      asked for, so two workstations never wait for each other;
//   3. record regions in the data file, independent of 1 and 2 and held
//      with any state;
//   4. the workstation number, held from open to close; the exclusive-use
//      test and the double-lock test only try once and never wait.
// Every wait is bounded by the ProcessData's timeouts.
//
// States of a shared fileblock and the functions that change them:
//   FROM         EVENT                         TO           MADE BY
//   unlocked     entry of a call that reads    unlocked +   synchronise(false) from
//                                              autoLocked   the call frame
//   unlocked +   exit of that call             unlocked     releaseOwnSlot from the
//   autoLocked                                              call frame
//   unlocked     KWREADLOCKFILEBLOCK           read-locked  readLockFileBlock
//   unlocked     KWLOCKFILEBLOCK               locked       lockFileBlock
//   read-locked  KWLOCKFILEBLOCK               locked       lockFileBlock (the own
//                                                           slot is released first)
//   locked       KWREADLOCKFILEBLOCK           read-locked  readLockFileBlock
//                                                           (announces, releases,
//                                                           synchronises again)
//   read-locked  KWUNLOCKFILEBLOCK             unlocked     unlockFileBlock
//   locked       KWUNLOCKFILEBLOCK             unlocked     unlockFileBlock (announces)
//   any          KWINFORMTTSABORTSUCCESSFUL    unlocked     abortTransaction
//   any          close                         (gone)       leaveFileBlock
//
// Why a reader never sees a half-written change:
//  1. A writer changes the data, index and dialog files only while it
//     holds the slot area, and the slot area overlaps every own slot: no
//     workstation is inside a call that reads (or holds a read lock) while
//     a writer works, and no writer starts while one is.
//  2. The writer announces only after its pages and headers are written,
//     and releases the slot area only after the announcement: when a
//     reader gets its own slot, every byte of the change and the mask that
//     names it are in the files.
//  3. The reader applies its slot before the call's body runs: it rereads
//     every header the mask names and drops those keys' pages, so the body
//     sees the new headers and reads the new pages from the files; it
//     clears its slot while it holds it, so no later announcement is lost.
//  4. A writer that dies while it holds the slot area leaves its locks to
//     the system, which releases them. In save mode it leaves the journal in
//     the dialog file in place of the slot area (the marker is gone), and
//     the next workstation to synchronise replays it while it holds every
//     slot, then announces an all-ones mask, before anyone reads a byte the
//     dead writer wrote.
#ifndef TORMELD_NET_SYNCHRONISE_H
#define TORMELD_NET_SYNCHRONISE_H

#include "fileblock/descriptors.h"

namespace tormeld::net {

// Brings this workstation's view of the fileblock up to date. Without the
// fileblock lock it locks the own slot first (10140 when it is not granted
// within lockTimeout) and leaves it locked on success; on any failure the
// own slot is released again. A slot area without its marker (a journal
// left by a writer that died) is rolled back first: without the fileblock
// lock that needs every other slot at once, else 10140.
void synchronise(ProcessData* pd, FileBlock* fb, bool fileBlockLocked);

// Releases the own slot taken by synchronise(false); false when the unlock
// failed.
bool releaseOwnSlot(ProcessData* pd, FileBlock* fb);

}  // namespace tormeld::net

#endif  // TORMELD_NET_SYNCHRONISE_H
