#include "frame/memory.h"

#include "platform/platform.h"

namespace tormeld::frame {

void* allocate(ProcessData* pd, uint16_t bytes) {
  if (pd->allocHook != nullptr && pd->freeHook != nullptr) return pd->allocHook(bytes);
  return platform::current().allocate(bytes);
}

void release(ProcessData* pd, void* block, uint16_t bytes) {
  if (block == nullptr) return;
  if (pd->allocHook != nullptr && pd->freeHook != nullptr) {
    pd->freeHook(block, bytes);
    return;
  }
  platform::current().release(block);
}

void adviseLargePages(ProcessData* pd, void* begin, size_t bytes) {
  if (pd->allocHook != nullptr && pd->freeHook != nullptr) return;
  platform::current().adviseLargePages(begin, bytes);
}

}  // namespace tormeld::frame
