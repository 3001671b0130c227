#include "fileblock/open_list.h"

#include "frame/memory.h"

namespace tormeld::fileblock {

bool appendToOpenList(ProcessData* pd, FileBlock* fb) {
  auto* node = frame::allocateRecord<OpenListNode>(pd);
  if (node == nullptr) return false;
  node->next = nullptr;
  node->fileBlock = fb;
  auto** link = reinterpret_cast<OpenListNode**>(&pd->openList);
  while (*link != nullptr) link = &(*link)->next;
  *link = node;
  return true;
}

void removeFromOpenList(ProcessData* pd, FileBlock* fb) {
  auto** link = reinterpret_cast<OpenListNode**>(&pd->openList);
  while (*link != nullptr && (*link)->fileBlock != fb) link = &(*link)->next;
  if (*link == nullptr) return;
  OpenListNode* node = *link;
  *link = node->next;
  frame::releaseRecord(pd, node);
}

}  // namespace tormeld::fileblock
