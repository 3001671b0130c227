// The save-mode journal in the dialog file: the before-images of headers and
// pages, the rule that they are durable before what they protect changes,
// and the replay. The cycle, its invariants and the function making each
// step are written down in journal.cc; the records in journal_format.h.
#ifndef TORMELD_PAGER_JOURNAL_H
#define TORMELD_PAGER_JOURNAL_H

#include <cstdint>

#include "fileblock/descriptors.h"
#include "pager/page_ring.h"

namespace tormeld::pager {

// Appends one header image record at the dialog file's current position.
// Inside a group a record without a chain link is left out when the group
// has journalled header k already: the first one restores it (G2 of
// group.h).
void appendHeaderImage(ProcessData* pd, FileBlock* fb, int k, const uint8_t* image,
                       int32_t chainLink);
// Appends the page's current image to the journal and marks the page as
// waiting for the journal (imageSaved).
void saveBeforeImage(ProcessData* pd, PageNode* node);
// Inside a group: appends the current bytes of record `ref` (a slot image
// record), before the group's first rewrite of it.
void saveRecordImage(ProcessData* pd, FileBlock* fb, int32_t ref);

// Makes the records appended so far durable before the data or index file
// changes (invariant 1): flushes the dialog file when the fileblock's
// flushes are made at once and records were appended since its last flush,
// then none of the fileblock's cached pages waits for the journal any more.
// With repositionAtEnd a flush that had to reopen the file seeks to its
// end, so that later records are appended. False with the error stored.
bool commitJournal(ProcessData* pd, FileBlock* fb, bool repositionAtEnd);
// Called before a cached page reaches the index file: a page whose
// before-image is journalled waits for commitJournal. False with the error
// stored.
bool commitJournalFor(ProcessData* pd, PageNode* node);

// Cuts the dialog file to its placeholder byte, then flushes it unless the
// fileblock is shared without write-through. Returns whether the journal
// was cut (a failure of the flush alone leaves it cut).
bool clearJournal(ProcessData* pd, FileBlock* fb);
// Replays the journal of the dialog file and empties it: 10430 on a
// read-only fileblock, 10180 when the journal cannot be replayed.
void rollbackJournal(ProcessData* pd, FileBlock* fb);
// Ends the save-mode cycle of an operation: the journal is emptied after a
// success; after a failure (also of the emptying) it is replayed, and when
// the replay succeeds the operation reports `saveModeCode` (10001 ..).
// Inside a group a success leaves the journal to the commit, and a failure
// replays it: the whole group is undone and over (G7 of group.h).
void finishSaveCycle(ProcessData* pd, FileBlock* fb, int32_t saveModeCode);

}  // namespace tormeld::pager

#endif  // TORMELD_PAGER_JOURNAL_H
