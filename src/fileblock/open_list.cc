#include "fileblock/open_list.h"

#include "frame/memory.h"

namespace tormeld::fileblock {

// The list head lives in the packed ProcessData, where it need not be
// aligned: it is read and written as a value, never through a pointer.
bool appendToOpenList(ProcessData* pd, FileBlock* fb) {
  auto* node = frame::allocateRecord<OpenListNode>(pd);
  if (node == nullptr) return false;
  node->next = nullptr;
  node->fileBlock = fb;
  auto* last = static_cast<OpenListNode*>(pd->openList);
  if (last == nullptr) {
    pd->openList = node;
    return true;
  }
  while (last->next != nullptr) last = last->next;
  last->next = node;
  return true;
}

void removeFromOpenList(ProcessData* pd, FileBlock* fb) {
  auto* node = static_cast<OpenListNode*>(pd->openList);
  OpenListNode* before = nullptr;
  while (node != nullptr && node->fileBlock != fb) {
    before = node;
    node = node->next;
  }
  if (node == nullptr) return;
  if (before == nullptr) {
    pd->openList = node->next;
  } else {
    before->next = node->next;
  }
  frame::releaseRecord(pd, node);
}

}  // namespace tormeld::fileblock
