// The slot area of the dialog file (dialog_format.h): reading a
// workstation's own slot, clearing it, and distributing a change mask over
// every other slot. Every operation reports through pd->errorCode.
#ifndef TORMELD_NET_SLOT_AREA_H
#define TORMELD_NET_SLOT_AREA_H

#include <cstdint>

#include "fileblock/descriptors.h"
#include "net/dialog_format.h"

namespace tormeld::net {

struct OwnSlot {
  bool valid;  // read without error, and the marker says the area is valid
  uint8_t bytes[dialog::kMaxSlotSize];
};

// The regions of the own slot and of the whole slot area.
bool lockOwnSlot(ProcessData* pd, FileBlock* fb);
bool unlockOwnSlot(ProcessData* pd, FileBlock* fb);
bool lockSlotArea(ProcessData* pd, FileBlock* fb);
bool unlockSlotArea(ProcessData* pd, FileBlock* fb);

// Reads the marker and this workstation's slot. REQUIRES: the own slot
// held, or (fileBlockLocked) the slot area. Header and slot come in one
// transfer when they fit dialog::kOneTransfer bytes (the bytes of other
// slots in between are read and ignored); with the fileblock lock a slot
// area that fits is read whole and kept in the NetState's area copy. An
// error stays in pd (slot->valid false); a wrong marker is no error.
void readOwnSlot(ProcessData* pd, FileBlock* fb, bool fileBlockLocked, OwnSlot* slot);

// Writes zeros over this workstation's slot. REQUIRES: the own slot or the
// slot area held.
void clearOwnSlot(ProcessData* pd, FileBlock* fb);

// ORs `mask` (slotSize bytes) into every other slot and zeros the own slot,
// writing the marker with the first piece; a full mask (bits 0 ..
// numberOfKeys all set) is written without reading the area first.
// REQUIRES: the whole slot area held (fileblock lock, or own and other
// slots during a rollback).
void distributeMask(ProcessData* pd, FileBlock* fb, const uint8_t* mask);

// The other-slots regions taken during a rollback without the fileblock
// lock: below and above the own slot. lock... takes both or neither.
bool lockOtherSlots(ProcessData* pd, FileBlock* fb);
void unlockOtherSlots(ProcessData* pd, FileBlock* fb);

}  // namespace tormeld::net

#endif  // TORMELD_NET_SLOT_AREA_H
