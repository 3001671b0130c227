// Items of the sorted key passes (key_item_format.h): made from a key in
// the index form, and turned back into the key field of an index entry and
// into the key as the report file prints it.
#ifndef TORMELD_REORG_KEY_ITEMS_H
#define TORMELD_REORG_KEY_ITEMS_H

#include <cstdint>

#include "reorg/key_item_format.h"

namespace tormeld::reorg {

// The forms of one key's items.
struct KeyItemForm {
  int keyLength;
  int words;  // key_item::itemWords(keyLength)
  bool zeroTermIndex;
  bool zeroTermCaller;
};

KeyItemForm keyItemForm(int keyLength, bool zeroTermIndex, bool zeroTermCaller);

// The item of a key in the index form (at most keyLength characters) and
// `ref`; callerLength is the caller's length byte for length-prefixed
// caller keys.
void makeKeyItem(const KeyItemForm& f, const uint8_t* indexKey, uint8_t callerLength, int32_t ref,
                 uint64_t* item);
// The same for a key given as its `count` characters, none of them zero
// when the index form is zero-terminated.
void makeKeyItem(const KeyItemForm& f, const uint8_t* characters, int count, uint8_t callerLength,
                 int32_t ref, uint64_t* item);
// The item of a record that has no entry in the key.
void makeNoEntryItem(const KeyItemForm& f, int32_t ref, uint64_t* item);
inline bool hasEntry(const KeyItemForm& f, const uint64_t* item) {
  return (item[f.words - 1] & key_item::kNoEntry) == 0;
}
// Whether two items hold keys the index takes for equal.
bool sameKey(const KeyItemForm& f, const uint64_t* a, const uint64_t* b);
// The key field of the item's index entry: keyLength + 1 bytes, zero
// behind the key.
void keyFieldOf(const KeyItemForm& f, const uint64_t* item, uint8_t* field);
// The caller's key of the item as the report file prints it (up to its
// first zero byte); returns its length.
int reportedKeyOf(const KeyItemForm& f, const uint64_t* item, uint8_t* text);

}  // namespace tormeld::reorg

#endif  // TORMELD_REORG_KEY_ITEMS_H
