// Memory of the library. Every block comes through KWISAMALLOC and goes back
// through KWISAMFREE: the caller's hooks when both are set, else the global
// heap of the platform. No block exceeds 65535 bytes.
#ifndef TORMELD_FRAME_MEMORY_H
#define TORMELD_FRAME_MEMORY_H

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "tormeld.h"

namespace tormeld::frame {

void* allocate(ProcessData* pd, uint16_t bytes);
void release(ProcessData* pd, void* block, uint16_t bytes);
// Tells the platform that the blocks in [begin, begin + bytes) stay in use
// and are read at random (Platform::adviseLargePages). Memory of the
// caller's hooks is the caller's: nothing is advised for it.
void adviseLargePages(ProcessData* pd, void* begin, size_t bytes);

// A zero-filled block for one plain record type T; nullptr when no memory.
template <typename T>
T* allocateRecord(ProcessData* pd) {
  static_assert(sizeof(T) <= 0xFFFF, "records are allocated in one block");
  void* block = allocate(pd, static_cast<uint16_t>(sizeof(T)));
  if (block != nullptr) std::memset(block, 0, sizeof(T));
  return static_cast<T*>(block);
}

template <typename T>
void releaseRecord(ProcessData* pd, T* record) {
  release(pd, record, static_cast<uint16_t>(sizeof(T)));
}

}  // namespace tormeld::frame

#endif  // TORMELD_FRAME_MEMORY_H
