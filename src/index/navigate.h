// The searches and steps of the key exports, on a key's cursor (search.h).
// Keys are in the caller's form (pd->zeroTermKeys); the buffers hold
// keyLength + 1 bytes. The outcome is left in pd->errorCode.
#ifndef TORMELD_INDEX_NAVIGATE_H
#define TORMELD_INDEX_NAVIGATE_H

#include <cstdint>

#include "index/search.h"

namespace tormeld::index {

// Forgets the position: the next key is the first, the previous the last.
void clearPosition(KeyCursor& c);
// One entry forwards / backwards (from either end without a position);
// 10250 / 10260 at the ends.
void nextKey(KeyCursor& c, uint8_t* keyBuffer, int32_t* ref);
void prevKey(KeyCursor& c, uint8_t* keyBuffer, int32_t* ref);
// The first entry equal to the key, *ref its RecRef (0 when none: 10200).
void findKey(KeyCursor& c, const uint8_t* keyBuffer, int32_t* ref);
// The entry (key, ref) or the next one; when none is greater, the last entry
// of the index.
void searchKeyAndRef(KeyCursor& c, uint8_t* keyBuffer, int32_t* ref);
// Whether the index holds the key (with duplicates and ref != 0: the exact
// entry), without moving the position.
bool keyExists(KeyCursor& c, const uint8_t* keyBuffer, int32_t ref);
// The first entry with a key above / the last with a key below the caller's
// key; 10240 / 10245 when there is none.
void nextDifferentKey(KeyCursor& c, uint8_t* keyBuffer, int32_t* ref);
void prevDifferentKey(KeyCursor& c, uint8_t* keyBuffer, int32_t* ref);

}  // namespace tormeld::index

#endif  // TORMELD_INDEX_NAVIGATE_H
