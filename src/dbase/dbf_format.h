// The dBASE III/IV files as the exchange layer reads and writes them. All
// integers little-endian.
//
// .DBF header: 32 bytes at offset 0.
//   OFFSET SIZE FIELD          MEANING
//        0    1 version        masked with 0x8B: 0x03 no memo, 0x83 dBASE III
//                              memo (512-byte blocks), 0x8B dBASE IV memo
//        1    1 year           year of last update - 1900
//        2    1 month          1..12
//        3    1 day            1..31
//        4    4 recordCount    number of records
//        8    2 headerLength   32 + 32 * fields + 1 (the terminator 0x0D)
//       10    2 recordLength   deletion flag and all fields
//       12   20 reserved       written as zeros, never read
//
// Field descriptor: 32 bytes each from offset 32, in record order.
//   OFFSET SIZE FIELD          MEANING
//        0   11 name           up to 10 characters, zero-padded
//       11    1 type           'C', 'N', 'F', 'D', 'L', 'M'
//       12    4 reserved       zero when written, never read
//       16    1 width          characters of the field
//       17    1 decimals
//       18   14 reserved       zero when written, never read
// The header ends with 0x0D (dBASE IV writes 0x0D 0x1A; the 0x1A is the
// first byte of the record area). Record n (from 1) starts at headerLength +
// (n - 1) * recordLength: the deletion flag (' ' valid, '*' deleted), then
// each field as text of its width. 0x1A follows the last record.
//
// .DBT, dBASE III: 512-byte blocks; block 0 holds the next free block in
// bytes 0-3, zeros after. A memo fills whole blocks from its first: the
// text, one 0x1A, zeros to the end of its last block.
//
// .DBT, dBASE IV: block 0 (512 bytes):
//   OFFSET SIZE FIELD          MEANING
//        0    4 nextFree       next free block
//        4    4 reserved       zero
//        8    8 baseName       the .DBF's base name, upper case, zero-padded
//       16    2 reserved       0
//       18    2 marker         0x0102 (bytes 02 01)
//       20    2 blockSize      bytes per block (512 when written)
//       22  490 reserved       zero
// A memo starts at a block boundary: FF FF 08 00, a 32-bit length = text
// length + 8, the text (no terminator), zeros to the end of its last block.
#ifndef TORMELD_DBASE_DBF_FORMAT_H
#define TORMELD_DBASE_DBF_FORMAT_H

#include <cstdint>

#include "util/coding.h"

namespace tormeld::dbase {

namespace dbf_header {
inline constexpr int kVersion = 0, kYear = 1, kMonth = 2, kDay = 3, kRecordCount = 4;
inline constexpr int kHeaderLength = 8, kRecordLength = 10, kSize = 32;
// The part of the header a list keeps (DBaseFileInfo.header).
inline constexpr int kKeptSize = 12;
static_assert(kRecordLength + 2 == kKeptSize);

inline constexpr uint8_t kVersionMask = 0x8B;
inline constexpr uint8_t kNoMemo = 0x03;
inline constexpr uint8_t kMemoIII = 0x83;
inline constexpr uint8_t kMemoIV = 0x8B;

inline int32_t recordCount(const uint8_t* h) {
  return util::load32(h + kRecordCount);
}
inline uint16_t headerLength(const uint8_t* h) {
  return util::loadU16(h + kHeaderLength);
}
inline uint16_t recordLength(const uint8_t* h) {
  return util::loadU16(h + kRecordLength);
}
inline uint8_t maskedVersion(const uint8_t* h) {
  return h[kVersion] & kVersionMask;
}
}  // namespace dbf_header

namespace field_descriptor {
inline constexpr int kName = 0, kNameSize = 11, kType = 11, kWidth = 16, kDecimals = 17;
inline constexpr int kSize = 32;
// Characters of a field name.
inline constexpr int kMaxName = 10;
}  // namespace field_descriptor

// Bytes after the descriptors: the terminator, and dBASE IV's 0x1A.
inline constexpr uint8_t kHeaderEnd = 0x0D;
inline constexpr uint8_t kEndOfFile = 0x1A;
inline constexpr uint8_t kValidRecord = ' ';
inline constexpr uint8_t kDeletedRecord = '*';

// The largest dBASE record: the deletion flag and 4000 bytes of fields.
inline constexpr uint32_t kMaxRecordLength = 4001;
inline constexpr int kMaxFieldsIII = 128, kMaxFieldsIV = 255;
// Widths of 'N' and 'F' fields, and their decimals.
inline constexpr int kMaxNumberIII = 19, kMaxNumberIV = 20;
inline constexpr int kMaxDecimalsIII = 15, kMaxDecimalsIV = 18;
inline constexpr int kMaxCharacter = 254;

namespace dbt_header {
inline constexpr int kNextFree = 0, kBaseName = 8, kBaseNameSize = 8, kMarker = 18;
inline constexpr int kBlockSize = 20;
// The part a list keeps (MemoInfo.memoHeader), and block 0 as written.
inline constexpr int kKeptSize = 24, kSize = 512;
inline constexpr uint16_t kMarkerValue = 0x0102;
inline constexpr uint16_t kBlockSizeIII = 512;
inline constexpr uint16_t kBlockSizeWritten = 512;
}  // namespace dbt_header

namespace memo_block_iv {
inline constexpr int kSignature = 0, kLength = 4, kSize = 8;
inline constexpr uint8_t kSignatureBytes[4] = {0xFF, 0xFF, 0x08, 0x00};
}  // namespace memo_block_iv

// dBASE III writes at most this many blocks per memo.
inline constexpr uint32_t kMaxMemoBlocksIII = 128;

}  // namespace tormeld::dbase

#endif  // TORMELD_DBASE_DBF_FORMAT_H
