// On-disk layout of the fileblock headers (the journal of the dialog file is
// in pager/journal_format.h).
// All integers are little-endian; 32-bit numbers are signed.
//
// Data file: slots of R bytes (R = unitSize, 21 .. 2^31-1). Slot 0 holds the
// data header in its first 21 bytes, zeros after it; record r lies at r * R.
// The first 4 bytes of every record are its deletion mark: 0 while in use,
// else the next deleted record (-1 ends the chain).
//
// Data header (21 bytes at offset 0 of the data file):
//   OFFSET SIZE FIELD          MEANING
//        0    4 freeHead       first deleted record, -1 when none
//        4    4 freeCount      deleted records on the chain
//        8    4 lastNumber     highest record number handed out
//       12    4 unitSize       record size R
//       16    4 numberOfKeys   0 .. 254; only the low byte is read
//       20    1 writingMark    1 while changes are not completed by a flush
//
// Index file: rows of rowSize bytes; in every row key k owns a slot of its
// page size at rowOffset(k). Row 0 holds the key headers, row n page n of
// every key.
//
// Key header (28 bytes at rowOffset(k) of row 0):
//   OFFSET SIZE FIELD           MEANING
//        0    4 freeHead        first free page, -1 when none
//        4    4 freeCount       pages on the free chain
//        8    4 lastNumber      highest page number handed out
//       12    4 unitSize        page size of the key
//       16    4 rootPage        root page, 0 for an empty index
//       20    1 allowDuplicates 1 = equal keys allowed
//       21    1 (reserved)      written as 0
//       22    4 keyCount        entries stored under the key
//       26    2 pageCapacity    entries per page; 0 reads as 62
//
#ifndef TORMELD_FILEBLOCK_HEADER_FORMAT_H
#define TORMELD_FILEBLOCK_HEADER_FORMAT_H

#include <cstdint>

namespace tormeld::fileblock {

namespace data_header {
inline constexpr int kFreeHead = 0, kFreeCount = 4, kLastNumber = 8, kUnitSize = 12,
                     kNumberOfKeys = 16, kWritingMark = 20, kSize = 21;
}  // namespace data_header

namespace key_header {
inline constexpr int kFreeHead = 0, kFreeCount = 4, kLastNumber = 8, kUnitSize = 12,
                     kRootPage = 16, kAllowDuplicates = 20, kReserved = 21, kKeyCount = 22,
                     kPageCapacity = 26, kSize = 28;
}  // namespace key_header

namespace header_image {
inline constexpr int kSize = 28;
}  // namespace header_image

inline constexpr int kMinRecordSize = 21;
inline constexpr int kMaxKeys = 254;
inline constexpr uint16_t kDefaultPageCapacity = 62;

static_assert(data_header::kWritingMark + 1 == data_header::kSize);
static_assert(key_header::kPageCapacity + 2 == key_header::kSize);
static_assert(key_header::kSize == header_image::kSize);

}  // namespace tormeld::fileblock

#endif  // TORMELD_FILEBLOCK_HEADER_FORMAT_H
