#include "fileblock/call_frame.h"

#include "fileblock/descriptors.h"
#include "fileblock/net_state.h"
#include "frame/process_data.h"

namespace tormeld::fileblock {

// The tests run in this order; the first that fails decides.
int32_t enterCall(ProcessData* pd, FileBlock* fb, uint16_t flags) {
  if (!frame::isValid(pd)) return KW_ERR_BAD_PROCESS_DATA;
  frame::clearErrorState(pd);
  if (!pd->initialised) return frame::setError(pd, KW_ERR_NOT_INITIALISED);
  // NO_FILEBLOCK is what a caller keeps in a handle variable that holds no
  // fileblock: a call that works on a fileblock is refused, never run on it.
  constexpr uint16_t kNeedsFileBlock =
      FRAME_FILEBLOCK | FRAME_WRITE | FRAME_KEY | FRAME_AUTO_LOCK | FRAME_NEEDS_LOCK;
  if (fb == NO_FILEBLOCK) {
    return (flags & kNeedsFileBlock) ? frame::setError(pd, KW_ERR_NO_FILEBLOCK) : 0;
  }
  // A handle is looked up in the open list before it is read, so that the
  // descriptor of a closed fileblock (its memory released) is never touched.
  if (fb == nullptr || !isOpenOn(pd, fb) || !isSigned(fb)) {
    return frame::setError(pd, KW_ERR_NO_FILEBLOCK);
  }
  if ((flags & FRAME_WRITE) && fb->readOnly) return frame::setError(pd, KW_ERR_READ_ONLY);
  // A fileblock that a failed change left half made takes no further one.
  if ((flags & FRAME_WRITE) && fb->damageCode != 0) return frame::setError(pd, fb->damageCode);
  // A group that failed and was undone takes no change of the operations
  // meant for it, until the caller ends it (pager/group.h).
  if ((flags & FRAME_WRITE) && fb->groupRolledBack) {
    return frame::setError(pd, KW_ERR_GROUP_ROLLED_BACK);
  }
  if ((flags & FRAME_NEEDS_LOCK) && fb->netState != nullptr && !fb->netState->locked) {
    return frame::setError(pd, KW_ERR_NEEDS_FILEBLOCK_LOCK);
  }
  if (flags & FRAME_KEY) {
    const uint8_t key = static_cast<uint8_t>(flags & 0xFF);
    if (key == 0 || key > fb->numberOfKeys) return frame::setError(pd, KW_ERR_BAD_KEY_NUMBER);
  }
  return pd->errorCode;
}

int32_t leaveCall(ProcessData* pd, FileBlock* fb) {
  if (pd->errorCode == KW_ERR_NO_FILEBLOCK) return pd->errorCode;
  if (fb == NO_FILEBLOCK) return pd->errorCode;
  // The entry step may have failed before it looked at the handle.
  if (fb == nullptr || !isOpenOn(pd, fb)) return pd->errorCode;
  translateAtExit(pd, fb);
  return pd->errorCode;
}

}  // namespace tormeld::fileblock
