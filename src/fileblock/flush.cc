// Flushing fileblocks: a clean state on disk without closing.
#include "fileblock/open_close.h"
#include "fileblock/write_back.h"
#include "frame/call_frame.h"

namespace tormeld::fileblock {

void flushFileBlock(ProcessData* pd, FileBlock* fb) {
  // A save-mode operation completes its own writes; a read-only fileblock
  // has nothing to write. A damaged one says so (see markDamaged).
  if (fb->readOnly) return;
  if (!fb->saveMode) writeBackAll(pd, fb, false);
  if (pd->errorCode == 0 && fb->damageCode != 0) pd->errorCode = fb->damageCode;
}

}  // namespace tormeld::fileblock

using namespace tormeld;

extern "C" {

KW_EXPORT int32_t KWFLUSHFILEBLOCK(ProcessData* pd, FileBlock* fb) {
  return frame::framed(pd, fb, frame::FRAME_FILEBLOCK, [&] { fileblock::flushFileBlock(pd, fb); });
}

KW_EXPORT int32_t KWFLUSHALLFILEBLOCKS(ProcessData* pd) {
  return frame::framed(pd, NO_FILEBLOCK, 0, [&] {
    for (auto* node = static_cast<fileblock::OpenListNode*>(pd->openList); node != nullptr;
         node = node->next) {
      fileblock::flushFileBlock(pd, node->fileBlock);
      if (pd->errorCode != 0) return;
    }
  });
}

KW_EXPORT int32_t KWFILEBLOCKISOPEN(ProcessData* pd, FileBlock* fb, uint8_t* open) {
  if (open != nullptr) *open = 0;
  return frame::framed(pd, NO_FILEBLOCK, 0, [&] {
    if (open != nullptr) *open = fileblock::isOpenOn(pd, fb) ? 1 : 0;
  });
}

KW_EXPORT int32_t KWPEEKFILEBLOCKISOPEN(ProcessData* pd, FileBlock* fb, uint8_t* open) {
  return frame::peek(pd, [&] { return KWFILEBLOCKISOPEN(pd, fb, open); });
}

}  // extern "C"
