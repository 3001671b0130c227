// Writing back what a fileblock holds only in memory: dirty pages, dirty key
// headers and the data header.
#ifndef TORMELD_PAGER_WRITE_BACK_H
#define TORMELD_PAGER_WRITE_BACK_H

#include "fileblock/descriptors.h"

namespace tormeld::pager {

// The fileblock's dirty pages (emptying their slots with release), then
// every dirty key header. A page or header whose write fails stays dirty,
// so that the next flush or close writes it.
void writeKeyHeaders(ProcessData* pd, FileBlock* fb, bool release);

// Brings a local fileblock to a clean state on disk: pages and key headers,
// then the index file made durable, then the data header with the writing
// mark 0, then the data file made durable. The clean mark is written only
// after everything it vouches for is on the disk. A damaged fileblock
// (markDamaged) is written with the mark 1 kept, and the result is its
// damage code.
void writeBackAll(ProcessData* pd, FileBlock* fb, bool release);

}  // namespace tormeld::pager

#endif  // TORMELD_PAGER_WRITE_BACK_H
