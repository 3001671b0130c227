#include "net/synchronise.h"

#include "fileblock/net_state.h"
#include "frame/process_data.h"
#include "net/changes.h"
#include "net/slot_area.h"
#include "pager/journal.h"

namespace tormeld::net {

using fileblock::NetState;
namespace {

using frame::failed;

// The slot area does not carry its marker: a save-mode writer died and
// left its journal, or the file is damaged. The journal is replayed while
// every slot is held, and everybody is told to reload everything.
void rollBack(ProcessData* pd, FileBlock* fb, bool fileBlockLocked) {
  NetState& ns = *fb->netState;
  frame::clearErrorState(pd);
  if (!fileBlockLocked && !lockOtherSlots(pd, fb)) {
    unlockOwnSlot(pd, fb);
    frame::setError(pd, KW_ERR_ACCESS_DENIED);
    return;
  }
  auto release = [&] {
    if (fileBlockLocked) return;
    frame::KeepError keep(pd);
    unlockOtherSlots(pd, fb);
    if (failed(pd)) unlockOwnSlot(pd, fb);
  };
  ns.areaCopied = 0;
  // This workstation's descriptors may be older than the files the journal
  // restores (it has not applied the changes announced before the writer
  // died): the replay checks its page numbers against what the files hold.
  reloadAllHeaders(pd, fb);
  if (failed(pd)) return release();
  pager::rollbackJournal(pd, fb);
  if (failed(pd)) return release();
  uint8_t mask[dialog::kMaxSlotSize];
  allOnes(mask);
  applyChangeMask(pd, fb, mask);
  if (failed(pd)) return release();
  if (fileBlockLocked && fb->saveMode) {
    ns.announceAll = 1;
  } else {
    distributeMask(pd, fb, mask);
  }
  release();
}

}  // namespace

void synchronise(ProcessData* pd, FileBlock* fb, bool fileBlockLocked) {
  NetState& ns = *fb->netState;
  if (!fileBlockLocked && !lockOwnSlot(pd, fb)) {
    frame::setError(pd, KW_ERR_ACCESS_DENIED);
    return;
  }
  OwnSlot slot;
  readOwnSlot(pd, fb, fileBlockLocked, &slot);
  if (pd->errorCode == KW_ERR_ACCESS_DENIED) {
    if (!fileBlockLocked) unlockOwnSlot(pd, fb);
    return;
  }
  if (!slot.valid) return rollBack(pd, fb, fileBlockLocked);
  if (ns.reloadAll) {
    allOnes(slot.bytes);
    ns.reloadAll = 0;
  }
  applyChangeMask(pd, fb, slot.bytes);
  if (failed(pd) && !fileBlockLocked) {
    frame::KeepError keep(pd);
    unlockOwnSlot(pd, fb);
  }
}

bool releaseOwnSlot(ProcessData* pd, FileBlock* fb) {
  return unlockOwnSlot(pd, fb);
}

}  // namespace tormeld::net
