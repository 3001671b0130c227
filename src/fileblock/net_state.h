// Per-fileblock network state of a fileblock opened for use by several
// workstations. A local fileblock has none.
#ifndef TORMELD_FILEBLOCK_NET_STATE_H
#define TORMELD_FILEBLOCK_NET_STATE_H

#include <cstdint>

namespace tormeld::fileblock {

struct RecLockNode {
  int32_t refs[4];
  uint8_t used;
  RecLockNode* next;
};

struct NetState {
  uint8_t locked;         // the fileblock lock (slot area) is held
  uint8_t readLocked;     // an explicit read lock (own slot) is held
  uint8_t autoLocked;     // the call frame took the own-slot lock for this call
  uint8_t withoutDialog;  // opened without the dialog protocol
  uint8_t reloadAll;
  uint8_t announceAll;
  int32_t slotAreaLength;
  uint16_t slotSize;
  uint16_t workstation;
  uint16_t workstationCount;
  RecLockNode recLocks;
};

}  // namespace tormeld::fileblock

#endif  // TORMELD_FILEBLOCK_NET_STATE_H
