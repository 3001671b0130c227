// Little-endian fields of a file's bytes as the tests see them (read whole,
// without the library): the readers, and the writers that build or patch
// files. A field that does not lie wholly in the bytes reads as INT32_MIN
// (32-bit) or -1 (16-bit), which no stored field of these tests holds; a
// writer grows the bytes to hold its field.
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

inline void put32(Bytes& b, size_t at, int32_t v) {
  if (b.size() < at + 4) b.resize(at + 4);
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(static_cast<uint32_t>(v) >> (8 * i));
}
inline void put16(Bytes& b, size_t at, int v) {
  if (b.size() < at + 2) b.resize(at + 2);
  b[at] = static_cast<uint8_t>(v);
  b[at + 1] = static_cast<uint8_t>(v >> 8);
}
inline void append16(Bytes& b, int v) {
  put16(b, b.size(), v);
}
inline void append32(Bytes& b, int32_t v) {
  put32(b, b.size(), v);
}

}  // namespace tormeld::test

#endif  // TORMELD_TESTS_SUPPORT_FILE_BYTES_H
