// A (key, RecRef) pair of a key pass as a sort item, and the run file that
// holds sorted items when they do not fit in memory.
//
// An item is W = P + 1 64-bit words, P = (keyLength + 7) / 8. Items sort by
// their words compared as unsigned numbers, first to last, which is the
// order of the keys in the index and, for equal keys, of their RecRefs.
//   WORD  BITS    MEANING
//   0..P-1        the key's characters in the index form, eight to a word,
//                 the first in the highest byte, zero bytes behind the key.
//                 A zero-terminated key ends at its first zero byte (the
//                 index compares it as a string)
//   P     56..63  0
//         48..55  the key's length when the index form is length-prefixed
//                 (a shorter key sorts first among equal characters); 0
//                 when it is zero-terminated
//         16..47  the RecRef
//          8..15  flags: bit 8 set for a record that has no entry (an empty
//                 key value that is not added)
//          0..7   the length byte of the caller's key when the caller's
//                 form is length-prefixed (for the report file), else 0
// RecRefs differ within a pass, so the bits below them never decide an
// order, and two items hold the same key exactly when their first P words
// and bits 48..55 are equal.
//
// Run file (a temporary file beside the fileblock, never kept): sorted runs
// of items one after the other, each word in little-endian order as it lies
// in memory. Where each run starts and how many items it holds is kept in
// memory; the file is made again for every key pass and removed at the end
// of the reorganisation.
#ifndef TORMELD_REORG_KEY_ITEM_FORMAT_H
#define TORMELD_REORG_KEY_ITEM_FORMAT_H

#include <bit>
#include <cstdint>

namespace tormeld::reorg::key_item {

static_assert(std::endian::native == std::endian::little,
              "run files hold items as they lie in memory, little-endian");

inline constexpr int kKeyLengthShift = 48;
inline constexpr int kRefShift = 16;
inline constexpr uint64_t kNoEntry = uint64_t{1} << 8;
inline constexpr uint64_t kCallerLengthMask = 0xFF;
inline constexpr uint64_t kKeyLengthMask = uint64_t{0xFF} << kKeyLengthShift;

inline constexpr int keyWords(int keyLength) {
  return (keyLength + 7) / 8;
}
inline constexpr int itemWords(int keyLength) {
  return keyWords(keyLength) + 1;
}

inline int32_t refOf(const uint64_t* item, int words) {
  return static_cast<int32_t>(static_cast<uint32_t>(item[words - 1] >> kRefShift));
}

}  // namespace tormeld::reorg::key_item

#endif  // TORMELD_REORG_KEY_ITEM_FORMAT_H
