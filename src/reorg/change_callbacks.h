// The ready-made conversion callbacks of a reorganisation (the
// FuncChangeDatS contract: old record, new record, the 16-bit length of the
// old record, a user value that they ignore).
#ifndef TORMELD_REORG_CHANGE_CALLBACKS_H
#define TORMELD_REORG_CHANGE_CALLBACKS_H

#include <cstdint>

namespace tormeld::reorg {

// Copies the old record (its length word of bytes); always true.
uint8_t copyUnchanged(void* oldRecord, void* newRecord, int16_t* oldLength, int32_t user);
// Copies a live record (first 4 bytes 0); false, copying nothing, for a
// deleted one.
uint8_t copyLiveFixed(void* oldRecord, void* newRecord, int16_t* oldLength, int32_t user);
// Copies the record and appends the trailer of a one-record variable
// record: its length as the piece length and the link 0 (6 bytes more).
// True for a live record.
uint8_t elongateToChainHead(void* oldRecord, void* newRecord, int16_t* oldLength, int32_t user);
// Copies a live variable record; false for one whose first 4 bytes are not 0.
uint8_t copyLiveVariable(void* oldRecord, void* newRecord, int16_t* oldLength, int32_t user);

// The length word as the 16-bit unsigned value it is.
inline uint16_t lengthWord(const int16_t* word) {
  return static_cast<uint16_t>(*word);
}

}  // namespace tormeld::reorg

#endif  // TORMELD_REORG_CHANGE_CALLBACKS_H
