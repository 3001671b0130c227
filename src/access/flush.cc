// Flushing fileblocks: a clean state on disk without closing.
#include "access/open_close.h"
#include "fileblock/call_frame.h"
#include "fileblock/headers.h"
#include "fileblock/net_state.h"
#include "frame/process_data.h"
#include "net/changes.h"
#include "pager/write_back.h"

namespace tormeld::access {

using fileblock::OpenListNode;

namespace {

// A flush of a damaged fileblock reports its damage (see markDamaged).
void damaged(ProcessData* pd, FileBlock* fb) {
  if (!frame::failed(pd) && fb->damageCode != 0) frame::setError(pd, fb->damageCode);
}

}  // namespace

void flushFileBlock(ProcessData* pd, FileBlock* fb) {
  // A save-mode operation completes its own writes; a read-only fileblock
  // has nothing to write.
  if (fb->readOnly) return;
  if (fb->saveMode) return damaged(pd, fb);
  if (fb->netState == nullptr) {
    pager::writeBackAll(pd, fb, false);
    return damaged(pd, fb);
  }
  // Shared: only the holder of the fileblock lock has anything to write; it
  // announces what it wrote, then makes the files durable.
  if (!fb->netState->locked) return damaged(pd, fb);
  const bool changed = fb->writingMarkSet;
  if (changed) net::announceChanges(pd, fb);
  if (!frame::failed(pd)) fileblock::flushDataFile(pd, fb);
  if (!frame::failed(pd) && changed) fileblock::flushDialogFile(pd, fb, false);
  if (!frame::failed(pd) && changed && fb->numberOfKeys > 0) fileblock::flushIndexFile(pd, fb);
  if (!frame::failed(pd) && fb->damageCode == 0) fb->writingMarkSet = 0;
  damaged(pd, fb);
}

void flushAllFileBlocks(ProcessData* pd) {
  for (auto* node = static_cast<OpenListNode*>(pd->openList); node != nullptr; node = node->next) {
    flushFileBlock(pd, node->fileBlock);
    if (frame::failed(pd)) return;
  }
}

}  // namespace tormeld::access
