/*
 * Conversion callbacks that fill newRecord from oldRecord and return 1 when the result is to be
 * kept. They read the old length without changing it, and the caller must provide enough room in
 * newRecord.
 */
#include "reorg/change_callbacks.h"

#include <cstring>

#include "util/coding.h"

namespace tormeld::reorg {
namespace {

bool isLive(const void* record) {
  return util::load32(record) == 0;
}

void copy(void* to, const void* from, uint16_t length) {
  if (length != 0) std::memmove(to, from, length);
}

}  // namespace

uint8_t copyUnchanged(void* oldRecord, void* newRecord, int16_t* oldLength, int32_t) {
  copy(newRecord, oldRecord, lengthWord(oldLength));
  return 1;
}

uint8_t copyLiveFixed(void* oldRecord, void* newRecord, int16_t* oldLength, int32_t) {
  if (!isLive(oldRecord)) return 0;
  copy(newRecord, oldRecord, lengthWord(oldLength));
  return 1;
}

uint8_t elongateToChainHead(void* oldRecord, void* newRecord, int16_t* oldLength, int32_t) {
  const uint16_t length = lengthWord(oldLength);
  auto* out = static_cast<uint8_t*>(newRecord);
  copy(out, oldRecord, length);
  // For a length of 100, the piece length goes to bytes 100 and 101 and the link to 102 to 105,
  // 106 bytes in all.
  util::storeU16(out + length, length);
  util::store32(out + length + 2, 0);
  return isLive(oldRecord) ? 1 : 0;
}

uint8_t copyLiveVariable(void* oldRecord, void* newRecord, int16_t* oldLength, int32_t user) {
  return copyLiveFixed(oldRecord, newRecord, oldLength, user);
}

}  // namespace tormeld::reorg
