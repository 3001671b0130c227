#include <cstring>

#include "pager/page_format.h"

namespace tormeld::pager {
namespace {

constexpr int kChunk = 16;
constexpr int kMostChunks = 8;
static_assert(kChunk * kMostChunks <= page::kStride);

// Calls move(i) for entries 1 .. count - 1 in the order that never
// overwrites an entry not yet moved: spreading moves entries up, so it
// starts from the last one; packing moves them down, from the first.
template <bool kSpread, typename Move>
void eachEntry(int count, Move&& move) {
  if (kSpread) {
    for (int i = count - 1; i >= 1; --i) move(i);
  } else {
    for (int i = 1; i < count; ++i) move(i);
  }
}

// Where entry i lies before and after the move.
template <bool kSpread>
uint8_t* source(uint8_t* entries, int i, int size) {
  return entries + i * (kSpread ? size : page::kStride);
}
template <bool kSpread>
uint8_t* target(uint8_t* entries, int i, int size) {
  return entries + i * (kSpread ? page::kStride : size);
}

// Moves entries of `size` bytes in whole chunks of 16 through a buffer:
// each entry is read before any byte of it is written. The chunks of an
// entry (at most 128 bytes) end inside its stride, and the bytes they carry
// behind the entry land where no entry lies yet (the rest of the stride, or
// the stored place of the entry moved next; behind the last one, bytes of
// the area that no page write covers). Page areas hold page::kEntries +
// page::kMaxCapacity * page::kStride bytes, so no chunk leaves them.
template <int kChunks, bool kSpread>
void moveEntries(uint8_t* entries, int count, int size) {
  uint8_t chunks[kChunks * kChunk];
  eachEntry<kSpread>(count, [&](int i) {
    std::memcpy(chunks, source<kSpread>(entries, i, size), sizeof chunks);
    std::memcpy(target<kSpread>(entries, i, size), chunks, sizeof chunks);
  });
}

template <bool kSpread>
void move(uint8_t* area, int keyLength) {
  const int count = pageCount(area);
  const int size = entrySize(keyLength);
  uint8_t* entries = area + page::kEntries;
  switch ((size + kChunk - 1) / kChunk) {
    case 1:
      return moveEntries<1, kSpread>(entries, count, size);
    case 2:
      return moveEntries<2, kSpread>(entries, count, size);
    case 3:
      return moveEntries<3, kSpread>(entries, count, size);
    case 4:
      return moveEntries<4, kSpread>(entries, count, size);
    case 5:
      return moveEntries<5, kSpread>(entries, count, size);
    case 6:
      return moveEntries<6, kSpread>(entries, count, size);
    case 7:
      return moveEntries<7, kSpread>(entries, count, size);
    case 8:
      return moveEntries<8, kSpread>(entries, count, size);
    default:
      break;
  }
  // Longer entries move byte-exact.
  eachEntry<kSpread>(count, [&](int i) {
    std::memmove(target<kSpread>(entries, i, size), source<kSpread>(entries, i, size),
                 static_cast<size_t>(size));
  });
}

}  // namespace

void packPage(uint8_t* area, int keyLength) {
  move<false>(area, keyLength);
}

void unpackPage(uint8_t* area, int keyLength) {
  move<true>(area, keyLength);
}

}  // namespace tormeld::pager
