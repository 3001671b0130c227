#include "net/fileblock_locks.h"

#include "fileblock/headers.h"
#include "frame/process_data.h"
#include "net/changes.h"
#include "net/record_locks.h"
#include "net/slot_area.h"
#include "net/synchronise.h"
#include "pager/group.h"
#include "pager/journal.h"
#include "pager/page_cache.h"

namespace tormeld::net {

using fileblock::NetState;
namespace {

using fileblock::descriptor;
using frame::failed;

// Announces (unless read-only) and releases the slot area. The announcement
// wrote the data header with the clean writing mark, so the next change
// must write the mark again.
void giveUpFileBlockLock(ProcessData* pd, FileBlock* fb) {
  NetState& ns = *fb->netState;
  // A group's journal lives in the dialog file until its commit; the
  // announcement would write the slot area over it.
  if (pager::inGroup(fb)) {
    frame::setError(pd, KW_ERR_GROUP_KEEPS_LOCK);
    return;
  }
  // A journal that could not be replayed stays in place of the slot area,
  // for the next workstation that synchronises to replay it.
  if (!fb->readOnly && fb->damageCode != KW_ERR_REPAIR_FAILED) {
    announceChanges(pd, fb);
    if (failed(pd)) return;
  }
  if (!unlockSlotArea(pd, fb)) {
    frame::setError(pd, KW_ERR_FILEBLOCK_UNLOCK);
    return;
  }
  ns.locked = 0;
  fb->writingMarkSet = 0;
}

}  // namespace

void readLockFileBlock(ProcessData* pd, FileBlock* fb) {
  if (!sharesDialog(fb)) return;
  NetState& ns = *fb->netState;
  if (ns.readLocked) return;
  if (ns.locked) {
    giveUpFileBlockLock(pd, fb);
    if (failed(pd)) return;
  }
  synchronise(pd, fb, false);
  if (pd->errorCode == KW_ERR_ACCESS_DENIED) {
    frame::setError(pd, KW_ERR_FILEBLOCK_READ_LOCK);
    return;
  }
  if (!failed(pd)) ns.readLocked = 1;
}

void lockFileBlock(ProcessData* pd, FileBlock* fb) {
  if (!sharesDialog(fb)) return;
  NetState& ns = *fb->netState;
  if (ns.locked) return;
  if (ns.readLocked) {
    if (!unlockOwnSlot(pd, fb)) {
      frame::setError(pd, KW_ERR_FILEBLOCK_UNLOCK);
      return;
    }
    ns.readLocked = 0;
  }
  if (!lockSlotArea(pd, fb)) {
    frame::setError(pd, KW_ERR_FILEBLOCK_LOCK);
    return;
  }
  auto fail = [&] {
    frame::KeepError keep(pd);
    unlockSlotArea(pd, fb);
  };
  ns.locked = 1;  // the slot area is held: what synchronise reads and writes
  synchronise(pd, fb, true);
  if (!failed(pd) && fb->saveMode) {
    ns.areaCopied = 0;
    pager::clearJournal(pd, fb);
  }
  if (failed(pd)) {
    ns.locked = 0;
    return fail();
  }
  for (int k = 0; k <= fb->numberOfKeys; ++k) descriptor(fb, k).headerWritten = 0;
}

void unlockFileBlock(ProcessData* pd, FileBlock* fb) {
  if (!sharesDialog(fb)) return;
  NetState& ns = *fb->netState;
  if (ns.locked) return giveUpFileBlockLock(pd, fb);
  if (!ns.readLocked) return;
  if (!unlockOwnSlot(pd, fb)) {
    frame::setError(pd, KW_ERR_FILEBLOCK_UNLOCK);
    return;
  }
  ns.readLocked = 0;
}

void abortTransaction(ProcessData* pd, FileBlock* fb) {
  if (fb->netState == nullptr) return;
  // A group is undone first, while the fileblock lock is held; a replay
  // that fails is the one failure reported here.
  pager::endGroup(pd, fb);
  const int32_t groupError = pd->errorCode;
  NetState& ns = *fb->netState;
  if (!ns.withoutDialog) {
    if (ns.locked) unlockSlotArea(pd, fb);
    if (ns.readLocked) unlockOwnSlot(pd, fb);
  }
  ns.locked = 0;
  ns.readLocked = 0;
  dropAllRecords(pd, fb);
  pager::dropFileBlockPages(pd, fb);
  for (int k = 0; k <= fb->numberOfKeys; ++k) {
    descriptor(fb, k).headerDirty = 0;
    descriptor(fb, k).headerWritten = 0;
    descriptor(fb, k).positionCurrent = 0;
  }
  fb->writingMarkSet = 0;
  ns.reloadAll = 1;
  frame::clearErrorState(pd);
  frame::setError(pd, groupError);
}

void otherWorkstationChangedKey(ProcessData* pd, FileBlock* fb, int k, uint8_t* changed) {
  *changed = 0;
  if (!sharesDialog(fb)) return;
  NetState& ns = *fb->netState;
  if (ns.locked || ns.readLocked) return;
  if (!lockOwnSlot(pd, fb)) {
    frame::setError(pd, KW_ERR_ACCESS_DENIED);
    return;
  }
  OwnSlot slot;
  readOwnSlot(pd, fb, false, &slot);
  const int32_t error = pd->errorCode;
  if (!unlockOwnSlot(pd, fb) && error == 0) {
    frame::setError(pd, KW_ERR_FILEBLOCK_UNLOCK_SLOT);
    return;
  }
  frame::setError(pd, error);
  if (error != 0) return;
  if (!slot.valid || ns.reloadAll) {
    *changed = 1;
    return;
  }
  const int present = dialog::changesPresentBit(fb->numberOfKeys);
  *changed = dialog::maskBit(slot.bytes, present) && dialog::maskBit(slot.bytes, k) ? 1 : 0;
}

}  // namespace tormeld::net
