/*
 * Takes this workstation's slot around a reading call on a shared fileblock and gives it back at
 * the exit, with autoLocked carrying from one to the other whether there is a slot to release.
 */
#include "net/call_lock.h"

#include "fileblock/descriptors.h"
#include "fileblock/net_state.h"
#include "frame/process_data.h"
#include "net/synchronise.h"

namespace tormeld::net {

void enterSharedCall(ProcessData* pd, FileBlock* fb, uint16_t flags) {
  if (fb == NO_FILEBLOCK || fb->netState == nullptr) return;
  fileblock::NetState& ns = *fb->netState;
  // Cleared before the conditions are tested, so a value left by an earlier call cannot make this
  // exit release a slot.
  ns.autoLocked = 0;
  if (!(flags & FRAME_AUTO_LOCK) || ns.locked || ns.readLocked || ns.withoutDialog) return;
  synchronise(pd, fb, false);
  if (pd->errorCode == 0) {
    ns.autoLocked = 1;
  } else if (pd->errorCode == KW_ERR_ACCESS_DENIED) {
    frame::setError(pd, KW_ERR_LOCKED_AT_ENTRY);
  }
}

void leaveSharedCall(ProcessData* pd, FileBlock* fb) {
  if (fb == NO_FILEBLOCK || !fileblock::isOpenOn(pd, fb) || fb->netState == nullptr) return;
  fileblock::NetState& ns = *fb->netState;
  if (!ns.autoLocked) return;
  if (!releaseOwnSlot(pd, fb)) {
    frame::setError(pd, KW_ERR_FILEBLOCK_UNLOCK_SLOT);
    return;
  }
  ns.autoLocked = 0;
}

}  // namespace tormeld::net
