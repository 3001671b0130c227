// Layout of a variable-length record inside the data file of a fileblock.
//
// A variable record of up to 65520 bytes is a chain of fixed records of the
// fileblock's record length L: a head, whose RecRef names the variable
// record, and continuation records.
//
// Head record:
//   OFFSET SIZE   FIELD        MEANING
//        0 L - 6  data         the first up to L - 6 bytes of the record; its
//                              first 4 bytes are the deletion mark, so they
//                              are 0 in every live head
//    L - 6     2  pieceLength  data bytes held by this record
//    L - 4     4  link         first continuation record, 0 = none
//
// Continuation record:
//   OFFSET SIZE   FIELD        MEANING
//        0     1  marker       1 (the deletion mark is not 0, so every scan
//                              for live records passes over it)
//        1 L - 7  data         the next up to L - 7 bytes
//    L - 6     2  pieceLength  data bytes held by this record, 1 .. L - 7
//    L - 4     4  link         next continuation record, 0 = last
//
// A record of n bytes is one head when n <= L - 6; otherwise the head holds
// L - 6 bytes and the rest, T = n - (L - 6) bytes, lies in ceil(T / (L - 7))
// continuations, all full except the last. Bytes of a record behind its
// piece have no meaning (this library writes zeros there).
#ifndef TORMELD_VREC_CHAIN_FORMAT_H
#define TORMELD_VREC_CHAIN_FORMAT_H

#include <cstdint>

namespace tormeld::vrec {

namespace chain {
inline constexpr int kTrailer = 6;      // pieceLength and link at the end
inline constexpr int kPieceLength = 6;  // offset from the record's end
inline constexpr int kLink = 4;         // offset from the record's end
inline constexpr int kHeadData = 0;
inline constexpr int kContinuationData = 1;
inline constexpr uint8_t kContinuationMarker = 1;
}  // namespace chain

// The longest variable record: what one read delivers at most.
inline constexpr int32_t kMaxVariableLength = 0xFFF0;  // 65520

// The room for data in a head and in a continuation of record length L.
inline constexpr int32_t headCapacity(int32_t recordLength) {
  return recordLength - chain::kTrailer;
}
inline constexpr int32_t continuationCapacity(int32_t recordLength) {
  return recordLength - chain::kTrailer - chain::kContinuationData;
}

static_assert(chain::kPieceLength - 2 == chain::kLink);

}  // namespace tormeld::vrec

#endif  // TORMELD_VREC_CHAIN_FORMAT_H
