// A set of page numbers 0 .. bits-1 for the tree walk of the integrity check,
// held in blocks of 32 KB, so that a key with millions of pages needs no
// block above the library's 65535-byte limit. Its size is bounded by the
// rows the index file holds, never by a header value alone.
#ifndef TORMELD_MAINT_PAGE_BITMAP_H
#define TORMELD_MAINT_PAGE_BITMAP_H

#include <cstdint>

#include "tormeld.h"

namespace tormeld::maint {

class PageBitmap {
 public:
  static constexpr int32_t kBlockBytes = 0x8000;
  static constexpr int32_t kBlockBits = kBlockBytes * 8;

  PageBitmap() = default;
  PageBitmap(const PageBitmap&) = delete;
  PageBitmap& operator=(const PageBitmap&) = delete;

  // All bits clear. False with 10040 stored when memory is refused; nothing
  // is held then.
  bool init(ProcessData* pd, int32_t bits);
  void release(ProcessData* pd);

  // REQUIRES: 0 <= n < bits.
  bool test(int32_t n) const {
    return (blocks_[n / kBlockBits][(n % kBlockBits) >> 3] >> (n & 7)) & 1;
  }
  void set(int32_t n) {
    blocks_[n / kBlockBits][(n % kBlockBits) >> 3] |= static_cast<uint8_t>(1u << (n & 7));
  }

 private:
  uint8_t** blocks_ = nullptr;
  int32_t blockCount_ = 0;
  uint16_t tableBytes_ = 0;
};

}  // namespace tormeld::maint

#endif  // TORMELD_MAINT_PAGE_BITMAP_H
