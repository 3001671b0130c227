/*
 * Packs a key and its RecRef into 64-bit words that sort by plain unsigned comparison, and unpacks
 * them for index entries and the report file. keyItemForm settles the word count and both key
 * forms, and an item must be read with the form it was made with. Characters pass through a
 * zero-padded byte buffer and are byte-swapped in each direction. The caller supplies the item,
 * field and text buffers.
 */
#include "reorg/key_items.h"

#include <cstring>

#include "pager/page_format.h"
#include "util/coding.h"

namespace tormeld::reorg {
namespace {

constexpr int kMaxKeyBytes = key_item::keyWords(pager::page::kMaxKeyLength) * 8;

// The key's characters of an item, zero behind them; returns how many.
int charactersOf(const KeyItemForm& f, const uint64_t* item, uint8_t* chars) {
  const int P = f.words - 1;
  for (int w = 0; w < P; ++w) util::storeU64(chars + 8 * w, __builtin_bswap64(item[w]));
  if (!f.zeroTermIndex) return static_cast<int>((item[P] & key_item::kKeyLengthMask) >> 48);
  return static_cast<int>(strnlen(reinterpret_cast<const char*>(chars), 8 * P));
}

}  // namespace

KeyItemForm keyItemForm(int keyLength, bool zeroTermIndex, bool zeroTermCaller) {
  return KeyItemForm{keyLength, key_item::itemWords(keyLength), zeroTermIndex, zeroTermCaller};
}

void makeKeyItem(const KeyItemForm& f, const uint8_t* indexKey, uint8_t callerLength, int32_t ref,
                 uint64_t* item) {
  if (f.zeroTermIndex) {
    const auto n = static_cast<int>(strnlen(reinterpret_cast<const char*>(indexKey), f.keyLength));
    makeKeyItem(f, indexKey, n, callerLength, ref, item);
  } else {
    // A length byte above keyLength is cut to it: 12 with keyLength 10 takes 10 characters, so the
    // copy stays inside the zeroed words.
    makeKeyItem(f, indexKey + 1, indexKey[0] < f.keyLength ? indexKey[0] : f.keyLength,
                callerLength, ref, item);
  }
}

void makeKeyItem(const KeyItemForm& f, const uint8_t* characters, int count, uint8_t callerLength,
                 int32_t ref, uint64_t* item) {
  const int P = f.words - 1;
  uint8_t bytes[kMaxKeyBytes];
  std::memset(bytes, 0, static_cast<size_t>(8 * P));
  std::memcpy(bytes, characters, static_cast<size_t>(count));
  // The swap puts the first character in the highest byte, so comparing words compares characters
  // from the left: "AB" becomes 0x4142000000000000.
  for (int w = 0; w < P; ++w) item[w] = __builtin_bswap64(util::loadU64(bytes + 8 * w));
  const uint64_t length = f.zeroTermIndex ? 0 : static_cast<uint64_t>(count);
  // The cast through uint32_t keeps a negative ref from spreading its sign into the length bits.
  // Length 3, ref 5 and caller length 3 give 0x0003000000050003.
  item[P] = length << key_item::kKeyLengthShift |
            uint64_t{static_cast<uint32_t>(ref)} << key_item::kRefShift |
            (f.zeroTermCaller ? 0 : callerLength);
}

void makeNoEntryItem(const KeyItemForm& f, int32_t ref, uint64_t* item) {
  for (int w = 0; w + 1 < f.words; ++w) item[w] = 0;
  item[f.words - 1] =
      uint64_t{static_cast<uint32_t>(ref)} << key_item::kRefShift | key_item::kNoEntry;
}

// The flag bits are not compared, so a no-entry item equals the item of an empty key; hasEntry
// tells the two apart.
bool sameKey(const KeyItemForm& f, const uint64_t* a, const uint64_t* b) {
  const int P = f.words - 1;
  for (int w = 0; w < P; ++w) {
    if (a[w] != b[w]) return false;
  }
  return ((a[P] ^ b[P]) & key_item::kKeyLengthMask) == 0;
}

void keyFieldOf(const KeyItemForm& f, const uint64_t* item, uint8_t* field) {
  // The characters behind the key are zero in the item: they fill the
  // field as the zeros behind the key.
  const int P = f.words - 1;
  uint8_t chars[kMaxKeyBytes];
  for (int w = 0; w < P; ++w) util::storeU64(chars + 8 * w, __builtin_bswap64(item[w]));
  const auto L = static_cast<size_t>(f.keyLength);
  if (f.zeroTermIndex) {
    std::memcpy(field, chars, L);
    field[L] = 0;
  } else {
    field[0] = static_cast<uint8_t>((item[P] & key_item::kKeyLengthMask) >> 48);
    std::memcpy(field + 1, chars, L);
  }
}

int reportedKeyOf(const KeyItemForm& f, const uint64_t* item, uint8_t* text) {
  uint8_t chars[kMaxKeyBytes + 1];
  const int n = charactersOf(f, item, chars);
  chars[n] = 0;
  // A length-prefixed key may hold a zero byte, and the printed text stops there: "ab", a zero and
  // "c" have n = 4 but show 2 characters.
  const int shown = static_cast<int>(strnlen(reinterpret_cast<const char*>(chars), n));
  if (f.zeroTermCaller) {
    std::memcpy(text, chars, static_cast<size_t>(shown));
    return shown;
  }
  // A length-prefixed key prints from its length byte on.
  const auto length = static_cast<uint8_t>(item[f.words - 1] & key_item::kCallerLengthMask);
  if (length == 0) return 0;
  text[0] = length;
  std::memcpy(text + 1, chars, static_cast<size_t>(shown));
  return shown + 1;
}

}  // namespace tormeld::reorg
