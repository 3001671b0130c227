// Layout of an index page, on disk (packed) and in a page buffer (spread).
//
// Stored page (in key k's slot of row n of the index file):
//   OFFSET           SIZE      FIELD      MEANING
//        0              2      count      entries in the page, 0 .. capacity
//        2              4      leftChild  subtree before entry 0; 0 in a leaf
//        6      count*(L+9)    entries    ascending, packed
// Entry (L + 9 bytes):
//        0              4      ref        RecRef of the data record
//        4              4      child      subtree after this entry; 0 in a leaf
//        8            L+1      key        zero-terminated or length-prefixed
// Only the first 6 + count * (L + 9) bytes of a slot are ever written.
//
// While resident, a page is spread to a fixed stride of 137 bytes, so entry
// i lies at 6 + i * 137 whatever the key length; it is packed to the stored
// stride only for writing and spread again after reading. Entry 0 never
// moves.
#ifndef TORMELD_PAGER_PAGE_FORMAT_H
#define TORMELD_PAGER_PAGE_FORMAT_H

#include <cstdint>
#include <cstring>

#include "util/coding.h"

namespace tormeld::pager {

namespace page {
inline constexpr int kCount = 0, kLeftChild = 2, kEntries = 6;
inline constexpr int kStride = 137;  // spread entry: ref, child, 129 key bytes
inline constexpr int kMaxCapacity = 62;
inline constexpr int kMaxKeyLength = 128;
inline constexpr int kEntryOverhead = 9;  // ref, child and the key's terminator/length byte
}  // namespace page

namespace entry {
inline constexpr int kRef = 0, kChild = 4, kKey = 8;
}  // namespace entry

static_assert(page::kEntries + page::kMaxCapacity * page::kStride == 8500);
static_assert(page::kStride == entry::kKey + page::kMaxKeyLength + 1);

// Stored size of an entry and of a page with `count` entries.
inline constexpr int entrySize(int keyLength) {
  return keyLength + page::kEntryOverhead;
}
inline constexpr int pageBytes(int count, int keyLength) {
  return page::kEntries + count * entrySize(keyLength);
}
// Size of a key's page slot for a capacity.
inline constexpr int32_t pageSlotSize(int capacity, int keyLength) {
  return 6 + capacity * entrySize(keyLength);
}

// Accessors of a spread page area.
inline uint16_t pageCount(const uint8_t* area) {
  return util::loadU16(area + page::kCount);
}
inline void setPageCount(uint8_t* area, int count) {
  util::storeU16(area + page::kCount, static_cast<uint16_t>(count));
}
inline int32_t leftChild(const uint8_t* area) {
  return util::load32(area + page::kLeftChild);
}
inline void setLeftChild(uint8_t* area, int32_t page) {
  util::store32(area + page::kLeftChild, page);
}
inline uint8_t* entryAt(uint8_t* area, int i) {
  return area + page::kEntries + i * page::kStride;
}
inline const uint8_t* entryAt(const uint8_t* area, int i) {
  return area + page::kEntries + i * page::kStride;
}
inline int32_t entryRef(const uint8_t* e) {
  return util::load32(e + entry::kRef);
}
inline void setEntryRef(uint8_t* e, int32_t ref) {
  util::store32(e + entry::kRef, ref);
}
inline int32_t entryChild(const uint8_t* e) {
  return util::load32(e + entry::kChild);
}
inline void setEntryChild(uint8_t* e, int32_t child) {
  util::store32(e + entry::kChild, child);
}
inline uint8_t* entryKey(uint8_t* e) {
  return e + entry::kKey;
}
inline const uint8_t* entryKey(const uint8_t* e) {
  return e + entry::kKey;
}

// Packing moves entries 1 .. count-1 from the spread stride to the stored
// one (ascending); spreading moves them back (descending).
void packPage(uint8_t* area, int keyLength);
void unpackPage(uint8_t* area, int keyLength);

}  // namespace tormeld::pager

#endif  // TORMELD_PAGER_PAGE_FORMAT_H
