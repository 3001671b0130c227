// Little-endian fields read from a file's bytes as the tests see them
// (read whole, without the library). A field that does not lie wholly in
// the bytes reads as INT32_MIN (32-bit) or -1 (16-bit), which no stored
// field of these tests holds.
#ifndef TORMELD_TESTS_SUPPORT_FILE_BYTES_H
#define TORMELD_TESTS_SUPPORT_FILE_BYTES_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tormeld::test {

using Bytes = std::vector<uint8_t>;

inline int32_t le32(const Bytes& b, size_t at) {
  if (at + 4 > b.size()) return INT32_MIN;
  return static_cast<int32_t>(
      static_cast<uint32_t>(b[at]) | (static_cast<uint32_t>(b[at + 1]) << 8) |
      (static_cast<uint32_t>(b[at + 2]) << 16) | (static_cast<uint32_t>(b[at + 3]) << 24));
}
inline int le16(const Bytes& b, size_t at) {
  return at + 2 > b.size() ? -1 : (b[at] | (b[at + 1] << 8));
}

}  // namespace tormeld::test

#endif  // TORMELD_TESTS_SUPPORT_FILE_BYTES_H
