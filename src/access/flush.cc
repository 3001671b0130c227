// Flushing fileblocks: a clean state on disk without closing.
#include "access/open_close.h"
#include "fileblock/call_frame.h"
#include "pager/write_back.h"

namespace tormeld::access {

using fileblock::OpenListNode;

void flushFileBlock(ProcessData* pd, FileBlock* fb) {
  // A save-mode operation completes its own writes; a read-only fileblock
  // has nothing to write.
  if (fb->saveMode || fb->readOnly) return;
  pager::writeBackAll(pd, fb, false);
}

void flushAllFileBlocks(ProcessData* pd) {
  for (auto* node = static_cast<OpenListNode*>(pd->openList); node != nullptr; node = node->next) {
    flushFileBlock(pd, node->fileBlock);
    if (frame::failed(pd)) return;
  }
}

}  // namespace tormeld::access
