// The network steps of opening and closing a fileblock: joining the
// workstations that share it, and leaving them. The open itself (open.cc)
// runs these at its numbered steps; the cleanup stages are its own.
#ifndef TORMELD_NET_JOIN_LEAVE_H
#define TORMELD_NET_JOIN_LEAVE_H

#include <cstdint>

#include "fileblock/descriptors.h"

namespace tormeld::net {

// What a dialog file found at open holds, by the validity rule of
// dialog_format.h: `length` is the file's length, `shared` whether the open
// is shared (the protocol's slots: more than one), `numberOfKeys` the
// fileblock's.
enum class DialogContent { kEmpty, kValid, kNeedsRollback };
DialogContent classifyDialog(int32_t length, const uint8_t* marker, int numberOfKeys, bool shared);

// Open, step 7: allocates and fills the NetState (10356 without memory):
// the slot size from the number of keys, the slot area from the valid
// dialog file's length (`validLength`, 0 when the file is new) or from
// netMaxWorkstations, and, when the protocol is in force (shared and not
// without dialog), a workstation number (10306). Shared files whose
// regions only the protocol locks (dialog and index) stop paying the
// mandatory-locking test of every transfer. On failure the NetState stays
// in place for the open's cleanup (releaseNetState).
void joinFileBlock(ProcessData* pd, FileBlock* fb, bool shared, bool withoutDialog,
                   int32_t validLength);
// Open, step 9: a new dialog file gets its marker and every slot set to an
// all-ones mask. Nothing without the dialog protocol.
void layOutSlotArea(ProcessData* pd, FileBlock* fb);
// Frees the NetState and the record-lock nodes behind its first one.
void releaseNetState(ProcessData* pd, FileBlock* fb);

// Close, step 2: every record lock (10323), then the fileblock lock or read
// lock (10322), each released as its export does.
void leaveLocks(ProcessData* pd, FileBlock* fb);
// Close, step 4: the workstation number, when one was taken; false when it
// could not be released.
bool releaseNumber(ProcessData* pd, FileBlock* fb);

}  // namespace tormeld::net

#endif  // TORMELD_NET_JOIN_LEAVE_H
