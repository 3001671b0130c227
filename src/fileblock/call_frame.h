// The checks of the call frame that every export makes. Each framed export
// has the shape
//
//   if (enterCall(pd, fb, flags) == 0) { ...body, errors into pd->errorCode... }
//   return leaveCall(pd, fb);
//
// except that an invalid ProcessData (10500) skips leaveCall as well: the
// record is not touched at all. The lock a call on a shared fileblock takes
// around its body belongs to a higher floor: net::framed (net/call_lock.h)
// packs the whole shape, and every export runs through it.
#ifndef TORMELD_FILEBLOCK_CALL_FRAME_H
#define TORMELD_FILEBLOCK_CALL_FRAME_H

#include <cstdint>

#include "fileblock/descriptors.h"
#include "fileblock/net_state.h"
#include "frame/process_data.h"
#include "tormeld.h"

namespace tormeld::fileblock {

// Call flags; the low byte carries the key number with FRAME_KEY.
inline constexpr uint16_t FRAME_NEEDS_LOCK = 0x0100;
inline constexpr uint16_t FRAME_AUTO_LOCK = 0x0200;
inline constexpr uint16_t FRAME_KEY = 0x0400;
inline constexpr uint16_t FRAME_WRITE = 0x0800;
// The operation works on the fileblock the caller passes (also when it needs
// none of the flags above): NO_FILEBLOCK is then refused with 10445 like
// every handle that is not open. Each flag above implies it; only the calls
// that take no fileblock pass 0.
inline constexpr uint16_t FRAME_FILEBLOCK = 0x1000;

// The flags of a call that addresses key `keyNumber`. A key number outside
// 1..255 cannot be carried in the low byte; it is passed as 0, which the
// entry step refuses with 10164 like every other invalid key number.
inline uint16_t withKey(uint16_t flags, int16_t keyNumber) {
  const uint16_t key = (keyNumber >= 1 && keyNumber <= 255) ? static_cast<uint16_t>(keyNumber) : 0;
  return static_cast<uint16_t>(flags | FRAME_KEY | key);
}

// Entry step. Returns 0 to go ahead; anything else (except 10500) is also
// stored in pd->errorCode. Inline: every export runs it, and the flags are
// a constant in each.
// The tests run in this order; the first that fails decides.
inline int32_t enterCall(ProcessData* pd, FileBlock* fb, uint16_t flags) {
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

// Exit step: translates access denials and returns the call's code, which
// also stays in pd->errorCode.
int32_t leaveCall(ProcessData* pd, FileBlock* fb);
// The translation of the exit step for a handle open on pd: an access
// denial on a read-only or shared fileblock becomes 10397.
inline void translateAtExit(ProcessData* pd, const FileBlock* fb) {
  if (pd->errorCode == KW_ERR_ACCESS_DENIED && (fb->readOnly || fb->netState != nullptr)) {
    frame::setError(pd, KW_ERR_LOCKED_AT_EXIT);
  }
}

// A query variant: saves the error state, runs the plain export, and writes
// the saved state back when the plain export succeeded.
template <typename Plain>
int32_t peek(ProcessData* pd, Plain&& plain) {
  frame::ErrorState saved{};
  frame::saveErrorState(pd, &saved);
  const int32_t result = plain();
  if (result == 0) frame::restoreErrorState(pd, saved);
  return result;
}

}  // namespace tormeld::fileblock

#endif  // TORMELD_FILEBLOCK_CALL_FRAME_H
