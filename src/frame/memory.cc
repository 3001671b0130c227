#include "frame/memory.h"

#include "platform/platform.h"

namespace tormeld::frame {
namespace {

// Both hooks or neither: a block must go back to the heap it came from.
bool usesHooks(const ProcessData* pd) {
  return pd->allocHook != nullptr && pd->freeHook != nullptr;
}

}  // namespace

void* allocate(ProcessData* pd, uint16_t bytes) {
  if (usesHooks(pd)) return pd->allocHook(bytes);
  return platform::current().allocate(bytes);
}

void release(ProcessData* pd, void* block, uint16_t bytes) {
  if (block == nullptr) return;
  if (usesHooks(pd)) {
    pd->freeHook(block, bytes);
    return;
  }
  platform::current().release(block);
}

void adviseLargePages(ProcessData* pd, void* begin, size_t bytes) {
  if (usesHooks(pd)) return;
  platform::current().adviseLargePages(begin, bytes);
}

}  // namespace tormeld::frame
