#include "pager/page_ring.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "frame/memory.h"
#include "frame/process_data.h"
#include "pager/page_cache.h"
#include "util/coding.h"

namespace tormeld::pager {
namespace {

// Links `node` into the ring just before the anchor (the first node becomes
// the anchor and links to itself).
void linkBeforeAnchor(ProcessData* pd, PageNode* node) {
  auto* anchor = static_cast<PageNode*>(pd->pageRing);
  if (anchor == nullptr) {
    node->next = node;
    node->prev = node;
    pd->pageRing = node;
    return;
  }
  node->next = anchor;
  node->prev = anchor->prev;
  anchor->prev->next = node;
  anchor->prev = node;
}

// The first node's block also carries the smallest lookup index
// (page_cache.h), so that the ring has one whatever memory is left after
// the buffers.
PageNode* makeFirstNode(ProcessData* pd) {
  const uint16_t bytes = static_cast<uint16_t>(sizeof(PageNode) + carriedIndexBytes());
  void* block = frame::allocate(pd, bytes);
  if (block == nullptr) return nullptr;
  std::memset(block, 0, bytes);
  auto* node = static_cast<PageNode*>(block);
  node->blockBytes = bytes;
  setUpCarriedIndex(node);
  return node;
}

PageNode* makeNode(ProcessData* pd) {
  auto* node = frame::allocateRecord<PageNode>(pd);
  if (node != nullptr) node->blockBytes = sizeof(PageNode);
  return node;
}

void releaseNode(ProcessData* pd, PageNode* node) {
  frame::release(pd, node->page, kPageAreaSize);
  frame::release(pd, node, node->blockBytes);
}

// The buffers were allocated one after another and mostly lie in one
// stretch of the heap; a lookup lands on any of them, so with ordinary
// pages a large ring misses the processor's address translation cache on
// nearly every page it touches. Only a stretch that is mostly the ring's
// is advised: one spread over other memory (buffers from far apart parts
// of the heap) would change how that memory is kept too.
void adviseRingPages(ProcessData* pd) {
  auto* anchor = static_cast<PageNode*>(pd->pageRing);
  if (anchor == nullptr) return;
  auto lowest = reinterpret_cast<uintptr_t>(anchor->page);
  uintptr_t highest = lowest;
  for (PageNode* node = anchor->next; node != anchor; node = node->next) {
    const auto at = reinterpret_cast<uintptr_t>(node->page);
    lowest = std::min(lowest, at);
    highest = std::max(highest, at);
  }
  const uintptr_t span = highest - lowest + kPageAreaSize;
  if (span / 2 > uintptr_t{pd->pageCount} * kPageAreaSize) return;
  frame::adviseLargePages(pd, reinterpret_cast<void*>(lowest), span);
}

}  // namespace

void setupPageRing(ProcessData* pd, uint16_t bufferCount, int32_t* obtained) {
  pd->pageCount = 0;
  pd->pageRing = nullptr;
  const uint16_t wanted = (bufferCount & 0x8000) ? kMinimumBuffers : bufferCount;
  PageCache* carried = nullptr;
  while (pd->pageCount < wanted) {
    PageNode* node = carried == nullptr ? makeFirstNode(pd) : makeNode(pd);
    if (node == nullptr) break;
    auto* area = static_cast<uint8_t*>(frame::allocate(pd, kPageAreaSize));
    if (area == nullptr) {
      frame::release(pd, node, node->blockBytes);
      break;
    }
    if (carried == nullptr) carried = node->cache;
    node->cache = carried;
    std::memset(area, 0, kPageAreaSize);
    node->page = area;
    util::storeU32(area + kBackReference, static_cast<uint32_t>(pd->pageCount) + 1);
    linkBeforeAnchor(pd, node);
    ++pd->pageCount;
  }
  if (obtained != nullptr) *obtained = pd->pageCount;
  if (pd->pageCount < kMinimumBuffers) {
    releasePageRing(pd);
    frame::setError(pd, KW_ERR_TOO_FEW_PAGE_BUFFERS);
    return;
  }
  adviseRingPages(pd);
  sizePageIndex(pd);
}

void releasePageRing(ProcessData* pd) {
  auto* anchor = static_cast<PageNode*>(pd->pageRing);
  if (anchor == nullptr) return;
  releasePageIndex(pd);
  PageNode* node = anchor->prev;
  while (node != anchor) {
    PageNode* before = node->prev;
    releaseNode(pd, node);
    node = before;
  }
  releaseNode(pd, anchor);
  pd->pageRing = nullptr;
}

}  // namespace tormeld::pager
