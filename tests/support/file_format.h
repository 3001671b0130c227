// The on-disk format as the tests state it, independently of the library's
// reading of it (src/fileblock/header_format.h, src/pager/page_format.h,
// src/pager/journal_format.h): a test that checks the bytes on disk must
// not take its expectations from the code it checks.
#ifndef TORMELD_TESTS_SUPPORT_FILE_FORMAT_H
#define TORMELD_TESTS_SUPPORT_FILE_FORMAT_H

#include <cstdint>

namespace tormeld::test::format {

// Data file: slot 0 holds the 21-byte data header.
namespace data_header {
inline constexpr int kFreeHead = 0, kFreeCount = 4, kLastNumber = 8, kUnitSize = 12,
                     kNumberOfKeys = 16, kWritingMark = 20, kSize = 21;
}  // namespace data_header

// Index file: row 0 holds a 28-byte key header at every key's row offset.
namespace key_header {
inline constexpr int kFreeHead = 0, kFreeCount = 4, kLastNumber = 8, kUnitSize = 12, kRootPage = 16,
                     kAllowDuplicates = 20, kReserved = 21, kKeyCount = 22, kPageCapacity = 26,
                     kSize = 28;
}  // namespace key_header

// A page: count (2), leftChild (4), then entries of ref (4), child (4) and
// the key's L + 1 bytes.
inline constexpr int kPageHead = 6;
inline constexpr int kEntryOverhead = 9;
inline constexpr int kDefaultCapacity = 62;
inline constexpr int32_t entrySize(int keyLength) {
  return keyLength + kEntryOverhead;
}
// The size of a key's page slot in every row of the index file.
inline constexpr int32_t pageSlotSize(int keyLength, int capacity = kDefaultCapacity) {
  return kPageHead + capacity * entrySize(keyLength);
}

// The journal of the dialog file: a placeholder byte, then records.
namespace journal {
inline constexpr int kStart = 1;
inline constexpr int16_t kHeaderImageCode = 1000;
inline constexpr int16_t kEndCode = 2000;
inline constexpr int kHeaderRecordSize = 36;  // code, key number, 28-byte image, chain link
inline constexpr int32_t kNoChainLink = -2;
// Records of this library's own, which only a group writes. The mark (its
// code alone) is a group's first record. A slot image holds a record as it
// was before the group: code, descriptor (0), slot number, byte count,
// then the bytes.
inline constexpr int16_t kGroupMarkCode = 3001;
inline constexpr int kGroupMarkSize = 2;
inline constexpr int16_t kSlotImageCode = 3000;
inline constexpr int kSlotImageHead = 12;
}  // namespace journal

static_assert(pageSlotSize(4) == 812, "a key of length 4 has pages of 812 bytes");

}  // namespace tormeld::test::format

#endif  // TORMELD_TESTS_SUPPORT_FILE_FORMAT_H
