// On-disk layout of the fileblock headers and of the save-mode journal.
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
// Dialog file: byte 0 is a placeholder; the journal follows from offset 1.
// A dialog file exactly 1 byte long holds an empty journal. The journal is
// a sequence of records, each starting with a 16-bit code:
//   1000      header image record (36 bytes)
//   1 .. 62   page image record; the code is the page's entry count
//   2000      end of the journal (also the marker of the network slot area)
//
// Header image record (36 bytes):
//   OFFSET SIZE FIELD      MEANING
//        0    2 code       1000
//        2    2 keyNumber  0 = data file, 1 .. 254 = key
//        4   28 image      the header before the operation (below)
//       32    4 chainLink  -2, or the link to write back into the first 4
//                          bytes of the slot that the image's freeHead names
// Header image: bytes 0-15 freeHead, freeCount, lastNumber, unitSize; for a
// key bytes 16-27 as in the key header; for the data file bytes 16-19 hold
// numberOfKeys and byte 20 is 0.
//
// Page image record (L = key length, n = entry count):
//   OFFSET           SIZE        FIELD
//        0              2        n
//        2              2        keyNumber
//        4              2        (upper half of leftChild, no meaning)
//        6      n * (L+9)        the entries in stored form
//   6 + n*(L+9)         4        page number
//  10 + n*(L+9)         4        leftChild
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

namespace journal {
inline constexpr int16_t kHeaderImageCode = 1000;
inline constexpr int16_t kEndCode = 2000;
inline constexpr int kPlaceholder = 0;  // offset of the placeholder byte
inline constexpr int kStart = 1;        // offset of the first record
inline constexpr int32_t kNoChainLink = -2;

namespace header_record {
inline constexpr int kCode = 0, kKeyNumber = 2, kImage = 4, kChainLink = 32, kSize = 36;
}  // namespace header_record

namespace page_record {
inline constexpr int kCount = 0, kKeyNumber = 2, kEntries = 6;
inline constexpr int kTrailer = 8;  // page number and leftChild after the entries
}  // namespace page_record
}  // namespace journal

inline constexpr int kMinRecordSize = 21;
inline constexpr int kMaxKeys = 254;
inline constexpr uint16_t kDefaultPageCapacity = 62;

static_assert(data_header::kWritingMark + 1 == data_header::kSize);
static_assert(key_header::kPageCapacity + 2 == key_header::kSize);
static_assert(key_header::kSize == header_image::kSize);
static_assert(journal::header_record::kImage + header_image::kSize ==
              journal::header_record::kChainLink);
static_assert(journal::header_record::kChainLink + 4 == journal::header_record::kSize);

}  // namespace tormeld::fileblock

#endif  // TORMELD_FILEBLOCK_HEADER_FORMAT_H
