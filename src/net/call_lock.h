// The call frame of every export with its network steps. fileblock/'s
// enterCall and leaveCall make the checks every call makes; a call on a
// shared fileblock also takes this workstation's own slot for its duration
// when it reads (FRAME_AUTO_LOCK) and the fileblock is neither locked nor
// read-locked, and brings its view up to date first:
//
//   entry: enterCall (10500, 10455, 10445, 10065, 10398, 10164), then
//          enterSharedCall: clear autoLocked; with FRAME_AUTO_LOCK on a
//          shared fileblock that is not locked, read-locked or without
//          dialog, synchronise (10140 becomes 10399) and set autoLocked
//   body:  only when both succeeded
//   exit:  leaveSharedCall: release the own slot when autoLocked (10341
//          when that fails), then leaveCall (10140 becomes 10397)
//
// Every export's shim runs through framed() below: there is no frame
// without these steps.
#ifndef TORMELD_NET_CALL_LOCK_H
#define TORMELD_NET_CALL_LOCK_H

#include <cstdint>

#include "fileblock/call_frame.h"
#include "fileblock/descriptors.h"
#include "tormeld.h"

namespace tormeld::net {

using fileblock::FRAME_AUTO_LOCK;
using fileblock::FRAME_KEY;
using fileblock::FRAME_NEEDS_LOCK;
using fileblock::FRAME_WRITE;
using fileblock::peek;
using fileblock::withKey;

// REQUIRES: enterCall(pd, fb, flags) returned 0.
void enterSharedCall(ProcessData* pd, FileBlock* fb, uint16_t flags);
// REQUIRES: enterCall(pd, fb, ...) returned 0 for this call.
void leaveSharedCall(ProcessData* pd, FileBlock* fb);

// Runs a body inside the frame and returns the call's code.
//
// After a successful entry the handle is NO_FILEBLOCK or open on pd, so the
// network steps are called only for a fileblock with network state (for
// any other they do nothing), and the exit looks the handle up once: the
// body may have closed it. The exit is then leaveSharedCall followed by
// leaveCall, step for step.
template <typename Body>
int32_t framed(ProcessData* pd, FileBlock* fb, uint16_t flags, Body&& body) {
  const int32_t entry = fileblock::enterCall(pd, fb, flags);
  if (entry == KW_ERR_BAD_PROCESS_DATA) return entry;
  if (entry != 0) return fileblock::leaveCall(pd, fb);
  const bool shared = fb != NO_FILEBLOCK && fb->netState != nullptr;
  if (shared) enterSharedCall(pd, fb, flags);
  if (pd->errorCode == 0) body();
  if (fb == NO_FILEBLOCK || !fileblock::isOpenOn(pd, fb)) return pd->errorCode;
  if (fb->netState != nullptr) leaveSharedCall(pd, fb);
  fileblock::translateAtExit(pd, fb);
  return pd->errorCode;
}

}  // namespace tormeld::net

#endif  // TORMELD_NET_CALL_LOCK_H
