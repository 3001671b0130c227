// Per-fileblock network state of a fileblock opened for use by several
// workstations. A local fileblock has none.
#ifndef TORMELD_FILEBLOCK_NET_STATE_H
#define TORMELD_FILEBLOCK_NET_STATE_H

#include <cstdint>

namespace tormeld::fileblock {

// One node of the record-lock list: entries are appended to the last node;
// the first node (embedded in the NetState) is empty only when the list is.
struct RecLockNode {
  int32_t refs[4];
  uint8_t used;
  RecLockNode* next;
};

inline constexpr int kRecLocksPerNode = 4;
// Room for the dialog file's header and slot area when they are read in
// one transfer (dialog::kOneTransfer).
inline constexpr int kAreaCopyBytes = 512;

struct NetState {
  uint8_t locked;          // the fileblock lock (slot area) is held
  uint8_t readLocked;      // an explicit read lock (own slot) is held
  uint8_t autoLocked;      // the call frame took the own-slot lock for this call
  uint8_t withoutDialog;   // opened without the dialog protocol
  uint8_t reloadAll;       // the next synchronisation treats every descriptor as changed
  uint8_t announceAll;     // the next announcement sets every bit of the mask
  int32_t slotAreaLength;  // (workstationCount + 1) * slotSize
  uint16_t slotSize;       // bytes per slot
  uint16_t workstation;    // own workstation number, 0 when none was taken
  uint16_t workstationCount;
  RecLockNode recLocks;  // first node of the record-lock list
  // While `locked`: the dialog file's first 3 + slotAreaLength bytes as
  // this workstation last read or wrote them, when areaCopied (the whole
  // area fits kAreaCopyBytes). Nobody else writes the slot area while the
  // fileblock lock is held, so an announcement ORs its mask into this copy
  // instead of reading the area again.
  uint8_t areaCopied;
  uint8_t areaCopy[kAreaCopyBytes];
};

}  // namespace tormeld::fileblock

#endif  // TORMELD_FILEBLOCK_NET_STATE_H
