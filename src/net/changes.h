// Change detection between workstations: a writer announces a mask of the
// descriptors it changed into every other workstation's slot when it gives
// up the fileblock lock; each workstation applies its slot at the start of
// its next locked call, rereading exactly those headers and dropping
// exactly those keys' cached pages.
#ifndef TORMELD_NET_CHANGES_H
#define TORMELD_NET_CHANGES_H

#include <cstdint>

#include "fileblock/descriptors.h"
#include "net/dialog_format.h"

namespace tormeld::net {

// A mask with every bit set.
void allOnes(uint8_t* mask);

// Applies this workstation's slot: nothing unless the changes-present bit
// is set; then the own slot is cleared (not on a read-only fileblock) and
// every descriptor whose bit is set is read again, a key's cached pages
// dropped and its position forgotten. A failure sets reloadAll, so that
// the next synchronisation reloads everything, and stays in pd. A header
// that now names another record size, page size or number of keys is
// 10170: the fileblock is not what this workstation opened.
// REQUIRES: the own slot or the slot area held.
void applyChangeMask(ProcessData* pd, FileBlock* fb, const uint8_t* mask);

// Rereads every header and drops every cached page of the fileblock, as an
// all-ones mask does, without touching the dialog file: what a rollback
// needs when the dialog file holds a journal instead of the slot area.
void reloadAllHeaders(ProcessData* pd, FileBlock* fb);

// Writes this workstation's changes and announces them to the others:
// in save mode an all-ones mask (the slot area went with the journal);
// otherwise, when something was changed since the fileblock was locked,
// the pages and headers are written (the data header with the writing
// mark 0) and the mask of the descriptors whose header changed is
// distributed. REQUIRES: the fileblock lock held.
void announceChanges(ProcessData* pd, FileBlock* fb);

}  // namespace tormeld::net

#endif  // TORMELD_NET_CHANGES_H
