// Little-endian loads and stores for on-disk and interface layouts. Every
// binary format of the library is read and written through these helpers;
// no struct is ever cast onto file bytes.
#ifndef TORMELD_UTIL_CODING_H
#define TORMELD_UTIL_CODING_H

#include <cstdint>
#include <cstring>

namespace tormeld::util {

inline uint16_t loadU16(const void* p) {
  const auto* b = static_cast<const uint8_t*>(p);
  return static_cast<uint16_t>(b[0] | (b[1] << 8));
}
inline int16_t load16(const void* p) { return static_cast<int16_t>(loadU16(p)); }
inline uint32_t loadU32(const void* p) {
  const auto* b = static_cast<const uint8_t*>(p);
  return static_cast<uint32_t>(b[0]) | (static_cast<uint32_t>(b[1]) << 8) |
         (static_cast<uint32_t>(b[2]) << 16) | (static_cast<uint32_t>(b[3]) << 24);
}
inline int32_t load32(const void* p) { return static_cast<int32_t>(loadU32(p)); }
inline uint64_t loadU64(const void* p) {
  return loadU32(p) | (static_cast<uint64_t>(loadU32(static_cast<const uint8_t*>(p) + 4)) << 32);
}

inline void storeU16(void* p, uint16_t v) {
  auto* b = static_cast<uint8_t*>(p);
  b[0] = static_cast<uint8_t>(v);
  b[1] = static_cast<uint8_t>(v >> 8);
}
inline void store16(void* p, int16_t v) { storeU16(p, static_cast<uint16_t>(v)); }
inline void storeU32(void* p, uint32_t v) {
  auto* b = static_cast<uint8_t*>(p);
  b[0] = static_cast<uint8_t>(v);
  b[1] = static_cast<uint8_t>(v >> 8);
  b[2] = static_cast<uint8_t>(v >> 16);
  b[3] = static_cast<uint8_t>(v >> 24);
}
inline void store32(void* p, int32_t v) { storeU32(p, static_cast<uint32_t>(v)); }
inline void storeU64(void* p, uint64_t v) {
  storeU32(p, static_cast<uint32_t>(v));
  storeU32(static_cast<uint8_t*>(p) + 4, static_cast<uint32_t>(v >> 32));
}

}  // namespace tormeld::util

#endif  // TORMELD_UTIL_CODING_H
