// Packing and spreading of page areas, for every key length and entry
// count: the stored form holds the entries back to back behind the page
// head, the spread form one per stride, and a round trip gives every entry
// back byte for byte (also the last one of a full page, whose stride ends
// the area).
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "pager/page_format.h"
#include "pager/page_ring.h"

namespace tormeld::test {
namespace {

using namespace tormeld::pager;

// Byte `b` of entry `i` of a page of `keyLength`: differs between entries
// and positions, never the filler.
uint8_t entryByte(int keyLength, int i, int b) {
  return static_cast<uint8_t>(1 + (keyLength * 7 + i * 31 + b * 3) % 251);
}

TEST(PackTest, RoundTripsOfEveryKeyLengthAndCount) {
  constexpr uint8_t kFiller = 0;
  for (int keyLength = 1; keyLength <= page::kMaxKeyLength; ++keyLength) {
    const int size = entrySize(keyLength);
    for (int count : {0, 1, 2, 3, 17, page::kMaxCapacity - 1, page::kMaxCapacity}) {
      SCOPED_TRACE("key length " + std::to_string(keyLength) + ", " + std::to_string(count) +
                   " entries");
      std::vector<uint8_t> area(kPageAreaSize, kFiller);
      setPageCount(area.data(), count);
      setLeftChild(area.data(), 0x01020304);
      for (int i = 0; i < count; ++i) {
        for (int b = 0; b < size; ++b) entryAt(area.data(), i)[b] = entryByte(keyLength, i, b);
      }
      packPage(area.data(), keyLength);
      ASSERT_EQ(pageCount(area.data()), count);
      ASSERT_EQ(leftChild(area.data()), 0x01020304);
      for (int i = 0; i < count; ++i) {
        for (int b = 0; b < size; ++b) {
          ASSERT_EQ(area[page::kEntries + i * size + b], entryByte(keyLength, i, b))
              << "stored entry " << i << " byte " << b;
        }
      }
      unpackPage(area.data(), keyLength);
      ASSERT_EQ(pageCount(area.data()), count);
      ASSERT_EQ(leftChild(area.data()), 0x01020304);
      for (int i = 0; i < count; ++i) {
        for (int b = 0; b < size; ++b) {
          ASSERT_EQ(entryAt(area.data(), i)[b], entryByte(keyLength, i, b))
              << "spread entry " << i << " byte " << b;
        }
      }
      // Nothing behind the page's last stride is touched.
      for (size_t at = page::kEntries + page::kMaxCapacity * page::kStride; at < area.size();
           ++at) {
        ASSERT_EQ(area[at], kFiller) << "byte " << at;
      }
    }
  }
}

}  // namespace
}  // namespace tormeld::test
