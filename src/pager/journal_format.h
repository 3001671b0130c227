// On-disk layout of the save-mode journal in the dialog file. All integers
// are little-endian.
//
// Dialog file: byte 0 is a placeholder; the journal follows from offset 1.
// A dialog file exactly 1 byte long holds an empty journal. The journal is
// a sequence of records, each starting with a 16-bit code:
//   1000      header image record (36 bytes)
//   1 .. 62   page image record; the code is the page's entry count
//   2000      end of the journal (also the marker of the network slot area)
//   3000      slot image record (this library's own; only groups write it)
//   3001      group mark (this library's own): the first record of a group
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
//
// Group mark (2 bytes): the code 3001 alone. A reader that knows only the
// codes above stops at it with 10180 before it restores anything.
//
// Slot image record (12 + count bytes), the bytes of a record as they were
// before the group first rewrote it:
//   OFFSET SIZE FIELD      MEANING
//        0    2 code       3000
//        2    2 keyNumber  0 (a record of the data file)
//        4    4 slot       the record number
//        8    4 count      the record size
//       12    n bytes      the record's bytes
#ifndef TORMELD_PAGER_JOURNAL_FORMAT_H
#define TORMELD_PAGER_JOURNAL_FORMAT_H

#include <cstdint>

#include "fileblock/header_format.h"

namespace tormeld::pager {

namespace journal {
inline constexpr int16_t kHeaderImageCode = 1000;
inline constexpr int16_t kEndCode = 2000;
inline constexpr int kPlaceholder = 0;  // offset of the placeholder byte
inline constexpr int kStart = 1;        // offset of the first record
inline constexpr int32_t kNoChainLink = -2;
inline constexpr int16_t kSlotImageCode = 3000;
inline constexpr int16_t kGroupMarkCode = 3001;

namespace header_record {
inline constexpr int kCode = 0, kKeyNumber = 2, kImage = 4, kChainLink = 32, kSize = 36;
}  // namespace header_record

namespace slot_record {
inline constexpr int kCode = 0, kKeyNumber = 2, kSlot = 4, kCount = 8, kBytes = 12;
}  // namespace slot_record

namespace page_record {
inline constexpr int kCount = 0, kKeyNumber = 2, kEntries = 6;
inline constexpr int kTrailer = 8;  // page number and leftChild after the entries
}  // namespace page_record
}  // namespace journal

static_assert(journal::header_record::kImage + fileblock::header_image::kSize ==
              journal::header_record::kChainLink);
static_assert(journal::header_record::kChainLink + 4 == journal::header_record::kSize);

}  // namespace tormeld::pager

#endif  // TORMELD_PAGER_JOURNAL_FORMAT_H
