/*
 * Sets up and takes down a fileblock's part in sharing: the dialog file's content is judged first,
 * then a NetState is built and, under the protocol, a workstation number taken. Joining comes
 * before the other steps because they work on fb->netState; only layOutSlotArea and
 * releaseNetState accept a null one. At close, locks and number must go before releaseNetState,
 * which frees memory only and releases no region.
 */
#include "net/join_leave.h"

#include "fileblock/net_state.h"
#include "frame/memory.h"
#include "frame/process_data.h"
#include "net/changes.h"
#include "net/dialog_format.h"
#include "net/fileblock_locks.h"
#include "net/record_locks.h"
#include "net/slot_area.h"
#include "net/workstations.h"
#include "platform/platform.h"
#include "util/coding.h"

namespace tormeld::net {

using fileblock::NetState;
using fileblock::RecLockNode;

DialogContent classifyDialog(int32_t length, const uint8_t* marker, int numberOfKeys, bool shared) {
  if (length == 1) return DialogContent::kEmpty;
  // The length is tested first, so the marker is not looked at when the file is too short to hold
  // one.
  if (length < dialog::kHeaderSize || util::load16(marker) != dialog::kMarkerValid) {
    return DialogContent::kNeedsRollback;
  }
  const int32_t size = dialog::slotSize(numberOfKeys);
  // With 7 keys a slot takes 2 bytes, so a length of 9 gives 3 slots: slot 0 and workstations 1
  // and 2. A length of 3 gives 0 slots, which is valid for neither kind of open.
  const int32_t slots = (length - dialog::kHeaderSize) / size;
  // More slots than workstation numbers the exclusive-use test covers: no
  // open of this library lays such a file out.
  if ((length - dialog::kHeaderSize) % size != 0 || slots - 1 > dialog::kMaxWorkstations) {
    return DialogContent::kNeedsRollback;
  }
  return (shared ? slots > 1 : slots == 1) ? DialogContent::kValid : DialogContent::kNeedsRollback;
}

void joinFileBlock(ProcessData* pd, FileBlock* fb, bool shared, bool withoutDialog,
                   int32_t validLength) {
  auto* ns = frame::allocateRecord<NetState>(pd);
  if (ns == nullptr) {
    frame::setError(pd, KW_ERR_NO_MEMORY_NET);
    return;
  }
  // Stored before the number is requested, so that a failure there leaves the NetState where
  // releaseNetState finds it.
  fb->netState = ns;
  ns->withoutDialog = withoutDialog ? 1 : 0;
  ns->slotSize = static_cast<uint16_t>(dialog::slotSize(fb->numberOfKeys));
  if (validLength > 0) {
    // An existing file's length decides, not netMaxWorkstations: the slots must lie where the
    // other workstations already use them.
    ns->slotAreaLength = validLength - dialog::kHeaderSize;
  } else {
    int count = pd->netMaxWorkstations;
    if (count < 0) count = 0;
    if (count > dialog::kMaxWorkstations) count = dialog::kMaxWorkstations;
    ns->slotAreaLength = dialog::slotAreaLength(count, ns->slotSize);
  }
  ns->workstationCount = static_cast<uint16_t>(ns->slotAreaLength / ns->slotSize - 1);
  if (!shared) return;
  // Nobody but the protocol locks regions of the dialog and index files,
  // and it never moves bytes under another holder's lock there.
  platform::Platform& os = platform::current();
  if (fb->dialogFile.handle != -1) os.setMandatoryLocking(fb->dialogFile.handle, false);
  if (fb->numberOfKeys > 0) os.setMandatoryLocking(fb->indexFile.handle, false);
  if (withoutDialog) return;
  takeWorkstationNumber(pd, fb->dialogFile, ns->workstationCount, &ns->workstation);
}

void layOutSlotArea(ProcessData* pd, FileBlock* fb) {
  if (!sharesDialog(fb)) return;
  uint8_t mask[dialog::kMaxSlotSize];
  // The ones include the changes-present bit, without which the masks would be ignored.
  allOnes(mask);
  distributeMask(pd, fb, mask);
}

void releaseNetState(ProcessData* pd, FileBlock* fb) {
  NetState* ns = fb->netState;
  if (ns == nullptr) return;
  // The first node is part of the NetState itself and must not be freed on its own.
  RecLockNode* node = ns->recLocks.next;
  while (node != nullptr) {
    RecLockNode* next = node->next;
    frame::releaseRecord(pd, node);
    node = next;
  }
  frame::releaseRecord(pd, ns);
  fb->netState = nullptr;
}

void leaveLocks(ProcessData* pd, FileBlock* fb) {
  unlockAllRecords(pd, fb);
  if (frame::failed(pd)) {
    frame::setError(pd, KW_ERR_CLOSE_RECORD_LOCKS);
    return;
  }
  const NetState& ns = *fb->netState;
  if (!ns.locked && !ns.readLocked) return;
  unlockFileBlock(pd, fb);
  if (frame::failed(pd)) frame::setError(pd, KW_ERR_CLOSE_FILEBLOCK_LOCK);
}

bool releaseNumber(ProcessData* pd, FileBlock* fb) {
  const NetState& ns = *fb->netState;
  // Slot 0 is reserved, so 0 can stand for no number taken.
  if (ns.workstation == 0) return true;
  return releaseWorkstationNumber(pd, fb->dialogFile, ns.workstation);
}

}  // namespace tormeld::net
