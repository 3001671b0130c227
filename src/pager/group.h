// Atomic groups: every change between KWXBEGINGROUP and KWXCOMMITGROUP on
// one fileblock in save mode runs in one save-mode cycle, so that a crash
// leaves the state before the group or after it (docs/GROUPS.md says why
// the journal replays right by an ordinary open's rules).
//
// Invariants (those of the journal, journal.cc, hold as well):
//  G1. A group begins with an empty journal, and its first record is the
//      group's mark (code 3001), appended with the first record it needs.
//  G2. The first header image record of a descriptor in the group carries
//      the header as the group found it: every operation journals a header
//      (with the image taken when it starts) before it first changes it.
//      Later records of that header are appended only to carry a chain
//      link.
//  G3. A slot is covered once the journal restores what it held before the
//      group (its page or record image; its chain link when it was free),
//      or once the group has made it past the descriptor's lastNumber (it
//      held nothing the state before the group refers to). No record is
//      appended for a covered slot, except a chain link that puts back
//      what an earlier record of the group puts back.
//  G4. No slot that the group freed is handed out again before the group
//      ends: once it has freed a slot of a descriptor, the descriptor's
//      additions extend the file (mayReuseSlots). A slot taken from a free
//      chain was therefore free before the group, and holds the link it
//      held then.
//  G5. A key emptied inside the group (KWDELETEALLKEYS) hands out page
//      numbers from 1 again: first every page of its tree and its free
//      chain is covered (journalled), and the journal made durable.
//  G6. Nothing of the group is flushed before the commit except the
//      journal, and that only when a byte it protects must reach a file
//      before the commit (a page leaving the cache, a record overwritten).
//  G7. A failure of an operation or of the commit replays the journal,
//      which undoes the whole group; the fileblock then refuses changes
//      with 10533 until the group is ended, whose commit or rollback
//      answers 10533 once.
//  G8. Records the group appends to the data file may wait in memory
//      (fileio::holdAppends) until the group ends, when they are written
//      before anything of the commit: no crash before the commit may need
//      them, and every read of them inside the group is served as if each
//      had been written at once.
//
// State of a fileblock:
//   FROM          EVENT                          TO            MADE BY
//   no group      KWXBEGINGROUP                  in a group    beginGroup
//   in a group    KWXCOMMITGROUP                 no group      commitGroup
//   in a group    KWXROLLBACKGROUP               no group      rollbackGroup
//   in a group    an operation or commit fails   rolled back   finishSaveCycle
//                                                (commit: no   (journal.cc)
//                                                group)
//   rolled back   KWXCOMMITGROUP,                no group      commitGroup,
//                 KWXROLLBACKGROUP (10533)                     rollbackGroup
//   either        close, exit, transaction       no group      endGroup
//                 abort (rolled back)
#ifndef TORMELD_PAGER_GROUP_H
#define TORMELD_PAGER_GROUP_H

#include <cstdint>

#include "fileblock/descriptors.h"
#include "fileblock/group_state.h"

namespace tormeld::pager {

inline bool inGroup(const FileBlock* fb) {
  return fb->group != nullptr;
}

// KWXBEGINGROUP: 10532 outside save mode, 10530 inside a group, 10533 after
// a group that failed and was not ended; 10040 without memory.
void beginGroup(ProcessData* pd, FileBlock* fb);
// KWXCOMMITGROUP: 10531 without a group, 10533 once after a failed one;
// 10006 when the commit failed and the group was undone.
void commitGroup(ProcessData* pd, FileBlock* fb);
// KWXROLLBACKGROUP: 10531 without a group, 10533 once after a failed one,
// or the replay's code (10180).
void rollbackGroup(ProcessData* pd, FileBlock* fb);
// A close, an exit or a transaction abort: a group is rolled back (the
// replay's error is stored), a failed one forgotten.
void endGroup(ProcessData* pd, FileBlock* fb);

// A fileblock released without its close (KWEXITISAM after a close that
// failed): the group's memory goes, its journal stays for the next open.
void forgetGroup(ProcessData* pd, FileBlock* fb);

// An operation inside the group failed: the group is over and rolled back
// (finishSaveCycle replays the journal).
void noteGroupFailed(ProcessData* pd, FileBlock* fb);

// Whether descriptor k may hand out a slot from its free chain (G4).
inline bool mayReuseSlots(const FileBlock* fb, int k) {
  return fb->group == nullptr || !fb->group->slotsFreed[k];
}
inline void noteSlotFreed(FileBlock* fb, int k) {
  if (fb->group != nullptr) fb->group->slotsFreed[k] = 1;
}
// Whether slot n of descriptor k is covered (G3); false outside a group.
bool isCovered(const FileBlock* fb, int k, int32_t n);
// Notes slot n of descriptor k covered; false with 10040 stored when the
// memory for it cannot be had.
bool cover(ProcessData* pd, FileBlock* fb, int k, int32_t n);

}  // namespace tormeld::pager

#endif  // TORMELD_PAGER_GROUP_H
