// The dialog file as the workstations that share a fileblock use it: the
// slot area behind the placeholder byte, and every lock region of the
// sharing protocol. (The same file carries the save-mode journal while a
// save-mode writer holds the fileblock lock: pager/journal_format.h.)
//
// Slot area, all values little-endian:
//   OFFSET            SIZE      MEANING
//        0               1      placeholder byte (the journal starts behind it)
//        1               2      marker 2000: the slot area is valid and no
//                               journal is pending (2000 also ends a journal)
//        3        slotSize      slot 0: reserved, carries no mask; its first
//                               byte is the open mutex region
//   3 + W * slotSize  slotSize  slot W: change mask of workstation W,
//                               W = 1 .. workstationCount
//
//   slotSize      = ((numberOfKeys + 1) >> 3) + 1 bytes (1 .. 32): room for
//                   numberOfKeys + 2 bits
//   file length   = 3 + (workstationCount + 1) * slotSize
//   mask bit i    = byte i >> 3, value 1 << (i & 7). Bit k (0 .. numberOfKeys)
//                   says that descriptor k changed (0 = data file); bit
//                   numberOfKeys + 1 is the changes-present bit, and a mask
//                   without it is ignored. Higher bits mean nothing.
//
// Validity at open: a file of exactly 1 byte is new (to be laid out). Any
// other file is valid when the marker is 2000, length - 3 is a multiple k of
// slotSize, and k > 1 for a shared open (k == 1 for an exclusive one); then
// workstationCount = k - 1. Anything else is a pending journal or damage,
// and is rolled back.
//
// Lock regions (32-bit offset and length; the timing is the timeout and the
// retry step passed to the lock callback):
//   PURPOSE              FILE    OFFSET                LENGTH                TIMING          HELD
//   open mutex           dialog  3                     1                     fileblock network part
//   of open double-lock test     dialog  3                     1                     single attempt
//   must be refused workstation number W dialog  2^31 - 1 - W          1                     single
//   attempt  open to close exclusive-use test   dialog  2^31 - 65535          65535 single attempt
//   released at once own slot             dialog  3 + W * slotSize      slotSize record one call,
//   or read-locked slot area            dialog  3                     slotAreaLength fileblock
//   while locked other slots (low)    dialog  3                     W * slotSize          single
//   attempt  during a rollback other slots (high)   dialog  3 + (W+1) * slotSize  (count - W) *
//   slotSize single attempt during a rollback record r             data    r * recordSize        4
//   record, or      until unlocked, or
//                                                                            single attempt  for
//                                                                            one read
//
//   record timing    = lockTimeout, lockRetryStep
//   fileblock timing = fbLockFactor * lockTimeout (16 bits), lockRetryStep
//   single attempt   = 0, 0
//
// slotAreaLength = (workstationCount + 1) * slotSize covers every slot,
// slot 0 included, so the slot area overlaps the open mutex: no open can
// join while a writer holds the fileblock lock, and no writer can lock while
// an open is joining. The exclusive-use region covers the number bytes of
// workstations 0 .. 65534: it can be had only while no workstation holds a
// number.
#ifndef TORMELD_NET_DIALOG_FORMAT_H
#define TORMELD_NET_DIALOG_FORMAT_H

#include <cstdint>

namespace tormeld::net::dialog {

inline constexpr int32_t kPlaceholder = 0;
inline constexpr int32_t kMarker = 1;
inline constexpr int16_t kMarkerValid = 2000;
inline constexpr int32_t kHeaderSize = 3;  // placeholder and marker
inline constexpr int32_t kSlotAreaStart = 3;
inline constexpr int kMaxSlotSize = 32;  // 254 keys

// Slot areas are read and written in pieces of at most this many bytes of
// whole slots, and read with the header in one transfer when they fit.
inline constexpr int32_t kChunkBytes = 513;
inline constexpr int32_t kOneTransfer = 512;

inline constexpr int slotSize(int numberOfKeys) {
  return ((numberOfKeys + 1) >> 3) + 1;
}
inline constexpr int changesPresentBit(int numberOfKeys) {
  return numberOfKeys + 1;
}
inline constexpr int32_t slotOffset(int workstation, int size) {
  return kSlotAreaStart + workstation * size;
}
inline constexpr int32_t slotAreaLength(int workstationCount, int size) {
  return (workstationCount + 1) * size;
}

inline bool maskBit(const uint8_t* mask, int bit) {
  return (mask[bit >> 3] >> (bit & 7)) & 1;
}
inline void setMaskBit(uint8_t* mask, int bit) {
  mask[bit >> 3] = static_cast<uint8_t>(mask[bit >> 3] | (1u << (bit & 7)));
}

// Lock regions of the dialog file.
inline constexpr int32_t kOpenMutexOffset = 3;
inline constexpr int32_t kOpenMutexLength = 1;
inline constexpr int32_t workstationNumberOffset(int workstation) {
  return INT32_MAX - workstation;
}
inline constexpr int32_t kWorkstationNumberLength = 1;
inline constexpr int32_t kExclusiveUseOffset = INT32_MAX - 65534;  // 2^31 - 65535
inline constexpr int32_t kExclusiveUseLength = 65535;
// The highest workstation number whose number byte the exclusive-use test
// covers; no dialog file may have more workstation slots.
inline constexpr int kMaxWorkstations = 65534;

// The record region covers the record's first 4 bytes.
inline constexpr int32_t kRecordLockLength = 4;

static_assert(workstationNumberOffset(0) == 2147483647);
static_assert(kExclusiveUseOffset == 2147418113);
static_assert(kExclusiveUseOffset == workstationNumberOffset(kMaxWorkstations));
static_assert(slotSize(0) == 1 && slotSize(6) == 1 && slotSize(7) == 2 && slotSize(254) == 32);

}  // namespace tormeld::net::dialog

#endif  // TORMELD_NET_DIALOG_FORMAT_H
