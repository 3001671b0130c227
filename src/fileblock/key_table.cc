/*
 * Builds and frees a fileblock's descriptor table, storing it in the FileBlock only once every
 * entry exists.
 */
#include "fileblock/key_table.h"

#include "frame/memory.h"
#include "frame/process_data.h"

namespace tormeld::fileblock {
namespace {

// Sizes both allocation and release, so numberOfKeys must not change in between; 3 keys give 4
// pointers, 32 bytes at 8 each.
uint16_t tableBytes(const FileBlock* fb) {
  return static_cast<uint16_t>((fb->numberOfKeys + 1) * sizeof(KeyDescriptor*));
}

}  // namespace

void allocateKeyTable(ProcessData* pd, FileBlock* fb) {
  frame::setError(pd, KW_ERR_NO_MEMORY_KEY_DESCRIPTORS);
  auto** table = static_cast<KeyDescriptor**>(frame::allocate(pd, tableBytes(fb)));
  if (table == nullptr) return;
  for (int i = 0; i <= fb->numberOfKeys; ++i) {
    table[i] = frame::allocateRecord<KeyDescriptor>(pd);
    // A failure at i = 2 releases entries 1 and 0, then the table.
    if (table[i] == nullptr) {
      while (i-- > 0) frame::releaseRecord(pd, table[i]);
      frame::release(pd, table, tableBytes(fb));
      return;
    }
    table[i]->pathDepth = -1;
  }
  fb->keyDescriptors = table;
  frame::clearErrorState(pd);
}

void releaseKeyTable(ProcessData* pd, FileBlock* fb) {
  // A second release ends here, because the first nulls the pointer.
  if (fb->keyDescriptors == nullptr) return;
  for (int i = fb->numberOfKeys; i >= 0; --i) frame::releaseRecord(pd, fb->keyDescriptors[i]);
  frame::release(pd, fb->keyDescriptors, tableBytes(fb));
  fb->keyDescriptors = nullptr;
}

}  // namespace tormeld::fileblock
