// The exports of the network layer: the raw region locks through the
// installed driver, the network switches of the record, and the locking
// between workstations. On a local fileblock every lock export does
// nothing and succeeds, and every query reports false.
#include "fileblock/call_frame.h"
#include "fileblock/descriptors.h"
#include "fileblock/net_state.h"
#include "net/call_lock.h"
#include "net/fileblock_locks.h"
#include "net/record_locks.h"

using namespace tormeld;
using net::framed;
using net::peek;
using net::withKey;

extern "C" {

// Carries lock requests, network switches and lock queries into the call frame. The raw region
// locks call the driver through function pointers in ProcessData and name a bare file handle,
// while fileblock and record locks go through net and depend on fb->netState, which is null for a
// local fileblock. Calls on all open fileblocks walk pd->openList. Out values are cleared before
// the frame is entered, so a call whose body does not run reads as "no".
KW_EXPORT int32_t KWISAMLOCKRECORD(ProcessData* pd, int32_t offset, int32_t length, int16_t handle,
                                   int16_t timeout, int16_t step, uint8_t* locked) {
  if (locked != nullptr) *locked = 0;
  return framed(pd, NO_FILEBLOCK, 0, [&] {
    // The driver is called before locked is looked at, so a null locked still takes the lock and
    // merely loses the answer.
    const uint8_t result = pd->lockRegion(pd, offset, length, handle, timeout, step) ? 1 : 0;
    if (locked != nullptr) *locked = result;
  });
}

KW_EXPORT int32_t KWISAMUNLOCKRECORD(ProcessData* pd, int32_t offset, int32_t length,
                                     int16_t handle, uint8_t* unlocked) {
  if (unlocked != nullptr) *unlocked = 0;
  return framed(pd, NO_FILEBLOCK, 0, [&] {
    const uint8_t result = pd->unlockRegion(pd, offset, length, handle) ? 1 : 0;
    if (unlocked != nullptr) *unlocked = result;
  });
}

KW_EXPORT int32_t KWNONETCOMPILED(ProcessData* pd, uint8_t* noNet) {
  if (noNet != nullptr) *noNet = 0;  // network support is always present
  // The empty body still passes through the frame, so this call reports a bad state of pd the way
  // its neighbours do.
  return framed(pd, NO_FILEBLOCK, 0, [] {});
}

KW_EXPORT int32_t KWPEEKNONETCOMPILED(ProcessData* pd, uint8_t* noNet) {
  // peek wraps the complete ordinary call, frame included, so that a successful query leaves the
  // previous call's error state in place.
  return peek(pd, [&] { return KWNONETCOMPILED(pd, noNet); });
}

KW_EXPORT int32_t KWNETSUPPORTED(ProcessData* pd, int16_t* netMode) {
  if (netMode != nullptr) *netMode = 0;
  return framed(pd, NO_FILEBLOCK, 0, [&] {
    if (netMode != nullptr) *netMode = pd->netMode;
  });
}

KW_EXPORT int32_t KWPEEKNETSUPPORTED(ProcessData* pd, int16_t* netMode) {
  return peek(pd, [&] { return KWNETSUPPORTED(pd, netMode); });
}

KW_EXPORT int32_t KWFORCEWRITINGMARK(ProcessData* pd, uint8_t value) {
  // Any non-zero value is stored as 1. KWINITISAM resets this switch to 0, so it has to be set
  // again after each initialisation.
  return framed(pd, NO_FILEBLOCK, 0, [&] { pd->forceWritingMark = value ? 1 : 0; });
}

KW_EXPORT int32_t KWFORCENETBUFFERWRITETHROUGH(ProcessData* pd, uint8_t value) {
  // Overrides the default from KWINITISAM, which is 1 for KW_NET_NONE and 0 for the other modes.
  // The override lasts until the next initialisation.
  return framed(pd, NO_FILEBLOCK, 0, [&] { pd->writeThrough = value ? 1 : 0; });
}

}  // extern "C"

namespace {

// A Boolean query in the frame: false until the body says otherwise.
template <typename Value>
int32_t booleanQuery(ProcessData* pd, FileBlock* fb, uint16_t flags, uint8_t* out, Value&& value) {
  if (out != nullptr) *out = 0;
  return framed(pd, fb, flags, [&] {
    // The query runs even when out is null, so any error it raises still reaches the caller.
    const bool result = value();
    if (out != nullptr) *out = result ? 1 : 0;
  });
}

// Runs `lock` on every open fileblock in the order of opening; at the
// first failure every open fileblock is unlocked again and the failure's
// code is the result.
template <typename Lock>
void lockAllOpen(ProcessData* pd, Lock&& lock) {
  for (auto* node = static_cast<fileblock::OpenListNode*>(pd->openList); node != nullptr;
       node = node->next) {
    lock(pd, node->fileBlock);
    // This test relies on errorCode being 0 when the walk starts; an older error would look like a
    // failure of the first lock.
    if (pd->errorCode == 0) continue;
    // Must come before the loop below, which clears the error at each step; keep holds the
    // failure's code and brings it back at the return.
    frame::KeepError keep(pd);
    // Starts again from the head, not from the failed node. With A, B and C open and B failing,
    // unlockFileBlock runs on all three, so a lock the caller had on C before this call is given
    // up as well.
    for (auto* open = static_cast<fileblock::OpenListNode*>(pd->openList); open != nullptr;
         open = open->next) {
      // Cleared before each unlock, so that an error from one fileblock does not carry over into
      // the next.
      frame::setError(pd, 0);
      net::unlockFileBlock(pd, open->fileBlock);
    }
    return;
  }
}

}  // namespace

extern "C" {

KW_EXPORT int32_t KWREADLOCKFILEBLOCK(ProcessData* pd, FileBlock* fb) {
  // netState is not tested here, nor in the lock and unlock exports below or in lockAllOpen, so
  // the net routines receive local fileblocks too and must cope with them.
  return framed(pd, fb, fileblock::FRAME_FILEBLOCK, [&] { net::readLockFileBlock(pd, fb); });
}

KW_EXPORT int32_t KWLOCKFILEBLOCK(ProcessData* pd, FileBlock* fb) {
  return framed(pd, fb, fileblock::FRAME_FILEBLOCK, [&] { net::lockFileBlock(pd, fb); });
}

KW_EXPORT int32_t KWUNLOCKFILEBLOCK(ProcessData* pd, FileBlock* fb) {
  return framed(pd, fb, fileblock::FRAME_FILEBLOCK, [&] { net::unlockFileBlock(pd, fb); });
}

KW_EXPORT int32_t KWREADLOCKALLOPENFILEBLOCKS(ProcessData* pd) {
  return framed(pd, NO_FILEBLOCK, 0, [&] { lockAllOpen(pd, net::readLockFileBlock); });
}

KW_EXPORT int32_t KWLOCKALLOPENFILEBLOCKS(ProcessData* pd) {
  return framed(pd, NO_FILEBLOCK, 0, [&] { lockAllOpen(pd, net::lockFileBlock); });
}

KW_EXPORT int32_t KWUNLOCKALLOPENFILEBLOCKS(ProcessData* pd) {
  return framed(pd, NO_FILEBLOCK, 0, [&] {
    // A failed unlock does not stop the walk; its code is set aside and the error cleared for the
    // next fileblock. If B and C both fail, the result is C's code, and if only B fails, it is
    // B's.
    int32_t last = 0;
    for (auto* node = static_cast<fileblock::OpenListNode*>(pd->openList); node != nullptr;
         node = node->next) {
      net::unlockFileBlock(pd, node->fileBlock);
      if (frame::failed(pd)) last = pd->errorCode;
      frame::setError(pd, 0);
    }
    // Also needed when nothing failed: it then writes 0, which makes the call a success.
    frame::setError(pd, last);
  });
}

KW_EXPORT int32_t KWLOCKREC(ProcessData* pd, FileBlock* fb, int32_t ref) {
  return framed(pd, fb, fileblock::FRAME_FILEBLOCK, [&] {
    // fb is read inside the body, never before the frame, since the frame has to accept fb first.
    // The record routines are called only with a netState present.
    if (fb->netState != nullptr) net::lockRecord(pd, fb, ref);
  });
}

KW_EXPORT int32_t KWUNLOCKREC(ProcessData* pd, FileBlock* fb, int32_t ref) {
  return framed(pd, fb, fileblock::FRAME_FILEBLOCK, [&] {
    if (fb->netState != nullptr) net::unlockRecord(pd, fb, ref);
  });
}

KW_EXPORT int32_t KWUNLOCKALLRECS(ProcessData* pd, FileBlock* fb) {
  return framed(pd, fb, fileblock::FRAME_FILEBLOCK, [&] {
    if (fb->netState != nullptr) net::unlockAllRecords(pd, fb);
  });
}

KW_EXPORT int32_t KWRECISLOCKED(ProcessData* pd, FileBlock* fb, int32_t ref, uint8_t* locked) {
  // The netState test must stay on the left, because && then keeps recordHeld from being called
  // for a local fileblock.
  return booleanQuery(pd, fb, fileblock::FRAME_FILEBLOCK, locked,
                      [&] { return fb->netState != nullptr && net::recordHeld(fb, ref); });
}

KW_EXPORT int32_t KWPEEKRECISLOCKED(ProcessData* pd, FileBlock* fb, int32_t ref, uint8_t* locked) {
  return peek(pd, [&] { return KWRECISLOCKED(pd, fb, ref, locked); });
}

KW_EXPORT int32_t KWARECISLOCKED(ProcessData* pd, FileBlock* fb, uint8_t* locked) {
  return booleanQuery(pd, fb, fileblock::FRAME_FILEBLOCK, locked,
                      [&] { return fb->netState != nullptr && net::anyRecordHeld(fb); });
}

KW_EXPORT int32_t KWPEEKARECISLOCKED(ProcessData* pd, FileBlock* fb, uint8_t* locked) {
  return peek(pd, [&] { return KWARECISLOCKED(pd, fb, locked); });
}

KW_EXPORT int32_t KWFILEBLOCKISLOCKED(ProcessData* pd, FileBlock* fb, uint8_t* locked) {
  // Reports the locked flag only. A read lock has its own flag and its own export, so a caller
  // interested in either kind must ask both.
  return booleanQuery(pd, fb, fileblock::FRAME_FILEBLOCK, locked,
                      [&] { return fb->netState != nullptr && fb->netState->locked; });
}

KW_EXPORT int32_t KWPEEKFILEBLOCKISLOCKED(ProcessData* pd, FileBlock* fb, uint8_t* locked) {
  return peek(pd, [&] { return KWFILEBLOCKISLOCKED(pd, fb, locked); });
}

KW_EXPORT int32_t KWFILEBLOCKISREADLOCKED(ProcessData* pd, FileBlock* fb, uint8_t* locked) {
  return booleanQuery(pd, fb, fileblock::FRAME_FILEBLOCK, locked,
                      [&] { return fb->netState != nullptr && fb->netState->readLocked; });
}

KW_EXPORT int32_t KWPEEKFILEBLOCKISREADLOCKED(ProcessData* pd, FileBlock* fb, uint8_t* locked) {
  return peek(pd, [&] { return KWFILEBLOCKISREADLOCKED(pd, fb, locked); });
}

KW_EXPORT int32_t KWISNETFILEBLOCK(ProcessData* pd, FileBlock* fb, uint8_t* network) {
  // The presence of netState is the whole test, the same one that the record locks above use to
  // skip local fileblocks.
  return booleanQuery(pd, fb, fileblock::FRAME_FILEBLOCK, network,
                      [&] { return fb->netState != nullptr; });
}

KW_EXPORT int32_t KWPEEKISNETFILEBLOCK(ProcessData* pd, FileBlock* fb, uint8_t* network) {
  return peek(pd, [&] { return KWISNETFILEBLOCK(pd, fb, network); });
}

KW_EXPORT int32_t KWINFORMTTSABORTSUCCESSFUL(ProcessData* pd, FileBlock* fb) {
  return framed(pd, fb, fileblock::FRAME_FILEBLOCK, [&] { net::abortTransaction(pd, fb); });
}

KW_EXPORT int32_t KWOTHERWSCHANGEDKEY(ProcessData* pd, FileBlock* fb, int16_t key,
                                      uint8_t* changed) {
  if (changed != nullptr) *changed = 0;
  return framed(pd, fb, withKey(0, key), [&] {
    // A local byte takes the answer, so otherWorkstationChangedKey gets a valid pointer even when
    // changed is null.
    uint8_t result = 0;
    net::otherWorkstationChangedKey(pd, fb, key, &result);
    if (changed != nullptr) *changed = result;
  });
}

}  // extern "C"
