/*
 * Converts numbers to and from bytes that carry seven bits each, with a shift accumulator for
 * spans of any length and fixed shifts for the 32-bit layout.
 */
#include "keyenc/seven_bit.h"

namespace tormeld::keyenc {

std::size_t spreadSevenBit(std::span<const uint8_t> value, uint8_t* out) {
  uint32_t pending = 0;  // bits not yet written, right-aligned
  int pendingBits = 0;
  std::size_t written = 0;
  for (uint8_t byte : value) {
    pending = (pending << 8) | byte;
    pendingBits += 8;
    while (pendingBits >= 7) {
      pendingBits -= 7;
      out[written++] = static_cast<uint8_t>(0x80 | ((pending >> pendingBits) & 0x7F));
    }
    // At most 6 bits stay behind, so pending never holds more than 14 bits, however long the value
    // is.
    pending &= (1u << pendingBits) - 1;
  }
  // The single byte 0xFF gives 0xFF first; its last bit, moved up by 6, then gives 0xC0.
  if (pendingBits > 0) {
    out[written++] = static_cast<uint8_t>(0x80 | ((pending << (7 - pendingBits)) & 0x7F));
  }
  return written;
}

void gatherSevenBit(std::span<const uint8_t> sevenBit, std::span<uint8_t> value) {
  uint32_t pending = 0;
  int pendingBits = 0;
  std::size_t next = 0;
  for (uint8_t& byte : value) {
    // Takes two groups when no bits are left over, otherwise one; seven value bytes use up eight
    // groups.
    while (pendingBits < 8) {
      uint8_t group = next < sevenBit.size() ? (sevenBit[next] & 0x7F) : 0;
      ++next;
      pending = (pending << 7) | group;
      pendingBits += 7;
    }
    pendingBits -= 8;
    byte = static_cast<uint8_t>(pending >> pendingBits);
    pending &= (1u << pendingBits) - 1;
  }
}

void storeULongLayout(uint32_t value, uint8_t* out) {
  out[0] = static_cast<uint8_t>(((value >> 28) << 4) | 1);
  out[1] = static_cast<uint8_t>(0x80 | ((value >> 21) & 0x7F));
  out[2] = static_cast<uint8_t>(0x80 | ((value >> 14) & 0x7F));
  out[3] = static_cast<uint8_t>(0x80 | ((value >> 7) & 0x7F));
  out[4] = static_cast<uint8_t>(0x80 | (value & 0x7F));
}

uint32_t loadULongLayout(std::span<const uint8_t> layout) {
  auto at = [&](std::size_t i) -> uint32_t { return i < layout.size() ? layout[i] : 0; };
  // Shifting byte 0 down by 4 drops its constant low 1.
  return ((at(0) >> 4) << 28) | ((at(1) & 0x7F) << 21) | ((at(2) & 0x7F) << 14) |
         ((at(3) & 0x7F) << 7) | (at(4) & 0x7F);
}

}  // namespace tormeld::keyenc
