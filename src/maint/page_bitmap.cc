/*
 * Allocates and frees the page set as a table of pointers to zeroed blocks. The owner must call
 * release itself with the process data, since the class has no destructor to do it.
 */
#include "maint/page_bitmap.h"

#include <cstring>

#include "frame/memory.h"
#include "frame/process_data.h"

namespace tormeld::maint {

bool PageBitmap::init(ProcessData* pd, int32_t bits) {
  release(pd);
  if (bits < 1) bits = 1;
  // Rounds up to whole blocks: 262144 bits fit in one block, 262145 need two.
  const int64_t count = (int64_t{bits} + kBlockBits - 1) / kBlockBits;
  const int64_t tableBytes = count * static_cast<int64_t>(sizeof(uint8_t*));
  if (tableBytes > 0xFFFF) {
    frame::setError(pd, KW_ERR_NO_MEMORY);
    return false;
  }
  tableBytes_ = static_cast<uint16_t>(tableBytes);
  blocks_ = static_cast<uint8_t**>(frame::allocate(pd, tableBytes_));
  if (blocks_ == nullptr) {
    frame::setError(pd, KW_ERR_NO_MEMORY);
    return false;
  }
  blockCount_ = 0;
  for (int64_t i = 0; i < count; ++i) {
    auto* block = static_cast<uint8_t*>(frame::allocate(pd, kBlockBytes));
    if (block == nullptr) {
      release(pd);
      frame::setError(pd, KW_ERR_NO_MEMORY);
      return false;
    }
    std::memset(block, 0, kBlockBytes);
    // Counting a block only once it is stored lets release free exactly what was obtained when a
    // later allocation fails.
    blocks_[blockCount_++] = block;
  }
  return true;
}

void PageBitmap::release(ProcessData* pd) {
  if (blocks_ == nullptr) return;
  for (int32_t i = 0; i < blockCount_; ++i) frame::release(pd, blocks_[i], kBlockBytes);
  frame::release(pd, blocks_, tableBytes_);
  blocks_ = nullptr;
  blockCount_ = 0;
}

}  // namespace tormeld::maint
