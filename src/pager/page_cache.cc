#include "pager/page_cache.h"

#include <cstring>

#include "fileblock/allocator.h"
#include "fileblock/headers.h"
#include "fileio/dos_file.h"
#include "frame/memory.h"
#include "frame/process_data.h"
#include "pager/group.h"
#include "pager/journal.h"
#include "pager/page_format.h"
#include "util/coding.h"

namespace tormeld::pager {

// One block: the list heads, the bucket count and the bucket heads. A block
// may not exceed 65535 bytes, which bounds the buckets at 8187; with the
// largest rings the chains are then a few nodes long, which keeps a hit
// flat in cost.
struct PageCache {
  PageNode* dirtyHead;  // nodes made dirty (invariant 6 of page_cache.h)
  PageNode* savedHead;  // nodes given imageSaved
  PageNode* carrier;    // the first node, whose block carries the smallest index
  uint8_t ownBlock;     // this index is a block of its own
  uint32_t bucketCount;
  PageNode* buckets[1];
};

namespace {

constexpr uint32_t kMaxBuckets = (0xFFFF - offsetof(PageCache, buckets)) / sizeof(PageNode*);

PageNode* anchor(ProcessData* pd) {
  return static_cast<PageNode*>(pd->pageRing);
}

uint16_t cacheBytes(uint32_t buckets) {
  return static_cast<uint16_t>(offsetof(PageCache, buckets) + buckets * sizeof(PageNode*));
}

PageCache* cacheOf(ProcessData* pd) {
  return anchor(pd)->cache;
}

uint32_t bucketOf(const PageCache* cache, const FileBlock* fb, int k, int32_t n) {
  uint64_t h = reinterpret_cast<uintptr_t>(fb);
  h ^= (static_cast<uint64_t>(static_cast<uint32_t>(n)) << 8) ^ static_cast<uint64_t>(k);
  h *= 0x9E3779B97F4A7C15ull;
  // The high half of the product scaled to the bucket count: the same
  // spread as a remainder, without a division on every look-up.
  return static_cast<uint32_t>(((h >> 32) * cache->bucketCount) >> 32);
}

void indexInsert(ProcessData* pd, PageNode* node) {
  PageCache* cache = cacheOf(pd);
  PageNode*& head = cache->buckets[bucketOf(cache, node->owner, node->keyNumber, node->pageNumber)];
  node->hashNext = head;
  head = node;
}

void indexRemove(ProcessData* pd, PageNode* node) {
  PageCache* cache = cacheOf(pd);
  PageNode** link =
      &cache->buckets[bucketOf(cache, node->owner, node->keyNumber, node->pageNumber)];
  while (*link != nullptr && *link != node) link = &(*link)->hashNext;
  if (*link == node) *link = node->hashNext;
  node->hashNext = nullptr;
}

PageNode* lookup(ProcessData* pd, FileBlock* fb, int k, int32_t n) {
  PageCache* cache = cacheOf(pd);
  for (PageNode* node = cache->buckets[bucketOf(cache, fb, k, n)]; node != nullptr;
       node = node->hashNext) {
    if (node->owner == fb && node->keyNumber == k && node->pageNumber == n) return node;
  }
  return nullptr;
}

int keyLengthOf(PageNode* node) {
  return fileblock::descriptor(node->owner, node->keyNumber).keyLength;
}

// Writes a dirty least-recently-used slot back (packed) before its reuse.
bool makeReusable(ProcessData* pd, PageNode* node) {
  if (node->owner != nullptr && node->dirty) {
    writeBackPage(pd, node, true);
    if (frame::failed(pd)) return false;
  }
  return true;
}

void initialiseIndex(PageCache* cache, uint32_t buckets) {
  cache->bucketCount = buckets;
  cache->dirtyHead = nullptr;
  cache->savedHead = nullptr;
  for (uint32_t i = 0; i < buckets; ++i) cache->buckets[i] = nullptr;
}

// The index in the block of the ring's first node, right behind the node.
PageCache* carriedIndexOf(PageNode* first) {
  static_assert(sizeof(PageNode) % alignof(PageCache) == 0, "the carried index is aligned");
  return reinterpret_cast<PageCache*>(reinterpret_cast<uint8_t*>(first) + sizeof(PageNode));
}

}  // namespace

uint16_t carriedIndexBytes() {
  return cacheBytes(1);
}

PageCache* setUpCarriedIndex(PageNode* first) {
  PageCache* cache = carriedIndexOf(first);
  initialiseIndex(cache, 1);
  cache->carrier = first;
  cache->ownBlock = 0;
  first->cache = cache;
  return cache;
}

void sizePageIndex(ProcessData* pd) {
  PageCache* carried = cacheOf(pd);
  PageCache* own = nullptr;
  uint32_t buckets = pd->pageCount < kMaxBuckets ? pd->pageCount : kMaxBuckets;
  for (; own == nullptr && buckets > carried->bucketCount; buckets /= 2) {
    own = static_cast<PageCache*>(frame::allocate(pd, cacheBytes(buckets)));
    if (own != nullptr) initialiseIndex(own, buckets);
  }
  if (own == nullptr) return;  // the carried index serves
  own->carrier = carried->carrier;
  own->ownBlock = 1;
  PageNode* node = anchor(pd);
  for (uint16_t i = 0; i < pd->pageCount; ++i, node = node->next) node->cache = own;
}

void releasePageIndex(ProcessData* pd) {
  PageNode* first = anchor(pd);
  if (first == nullptr || first->cache == nullptr || !first->cache->ownBlock) return;
  PageCache* own = first->cache;
  PageCache* carried = carriedIndexOf(own->carrier);
  PageNode* node = first;
  for (uint16_t i = 0; i < pd->pageCount; ++i, node = node->next) node->cache = carried;
  frame::release(pd, own, cacheBytes(own->bucketCount));
}

void assignSlot(ProcessData* pd, PageNode* node, FileBlock* fb, int k, int32_t n) {
  if (node->owner != nullptr) indexRemove(pd, node);
  node->owner = fb;
  node->keyNumber = static_cast<uint16_t>(k);
  node->pageNumber = n;
  node->dirty = 0;
  indexInsert(pd, node);
}

void emptySlot(ProcessData* pd, PageNode* node) {
  if (node->owner != nullptr) indexRemove(pd, node);
  node->owner = nullptr;
  node->dirty = 0;
  // The mark guards the writes of the page this slot held; it holds none.
  node->imageSaved = 0;
}

void promote(ProcessData* pd, PageNode* node) {
  PageNode* ring = anchor(pd);
  if (node == ring->next) return;
  if (node == ring) {
    pd->pageRing = node->prev;
    return;
  }
  node->prev->next = node->next;
  node->next->prev = node->prev;
  node->prev = ring;
  node->next = ring->next;
  ring->next->prev = node;
  ring->next = node;
}

void demote(ProcessData* pd, PageNode* node) {
  promote(pd, node);
  pd->pageRing = node;
}

void reorderSlots(ProcessData* pd) {
  // Walk from the most recently used node to the anchor and demote each
  // empty one: each demoted node lands behind the ones demoted before it,
  // and always behind the part of the ring still to be walked.
  PageNode* last = anchor(pd);
  PageNode* node = last->next;
  for (uint16_t i = 0; i < pd->pageCount; ++i) {
    PageNode* next = node->next;
    if (node->owner == nullptr) demote(pd, node);
    if (node == last) break;
    node = next;
  }
}

namespace {

// Puts the node at the head of one of the cache's lists unless it is in it.
void linkOnce(PageNode* node, uint8_t& listed, PageNode*& next, PageNode*& head) {
  if (listed) return;
  listed = 1;
  next = head;
  head = node;
}

}  // namespace

void markDirty(PageNode* node) {
  node->dirty = 1;
  linkOnce(node, node->inDirtyList, node->dirtyNext, node->cache->dirtyHead);
}

void markImageSaved(PageNode* node) {
  node->imageSaved = 1;
  linkOnce(node, node->inSavedList, node->savedNext, node->cache->savedHead);
}

void clearImageSaved(ProcessData* pd, FileBlock* fb) {
  // The marks of other fileblocks' pages stay (invariant 7 of journal.cc);
  // entries whose mark is gone leave the list.
  PageNode** link = &cacheOf(pd)->savedHead;
  while (PageNode* node = *link) {
    if (node->owner == fb) node->imageSaved = 0;
    if (node->imageSaved) {
      link = &node->savedNext;
      continue;
    }
    *link = node->savedNext;
    node->inSavedList = 0;
    node->savedNext = nullptr;
  }
}

namespace {

// The miss of getPage: the least recently used slot takes the page. Kept
// out of getPage, whose hit then saves and restores few registers.
[[gnu::noinline]] PageNode* readIntoSlot(ProcessData* pd, FileBlock* fb, int k, int32_t n) {
  PageNode* node = anchor(pd);
  if (!makeReusable(pd, node)) return nullptr;
  emptySlot(pd, node);
  const fileblock::KeyDescriptor& d = fileblock::descriptor(fb, k);
  int32_t offset = 0;
  if (n < 1 || n > fb->rowsAllocated || !fileblock::slotOffset(fb, k, n, &offset)) {
    frame::setError(pd, KW_ERR_CONSISTENCY);  // a page number outside the index file
    return nullptr;
  }
  fileio::getBlock(pd, &fb->indexFile, offset, d.unitSize, node->page);
  if (frame::failed(pd)) return nullptr;
  if (pageCount(node->page) > d.pageCapacity) {
    frame::setError(pd, KW_ERR_CONSISTENCY);
    return nullptr;
  }
  unpackPage(node->page, d.keyLength);
  assignSlot(pd, node, fb, k, n);
  promote(pd, node);
  return node;
}

}  // namespace

PageNode* getPage(ProcessData* pd, FileBlock* fb, int k, int32_t n) {
  // A walk asks for the page of its last step again: the most recently used
  // slot is tried before the index (promoting it would change nothing).
  PageNode* recent = anchor(pd)->next;
  if (recent->owner == fb && recent->keyNumber == k && recent->pageNumber == n) return recent;
  if (PageNode* hit = lookup(pd, fb, k, n)) {
    promote(pd, hit);
    return hit;
  }
  return readIntoSlot(pd, fb, k, n);
}

PageNode* newPage(ProcessData* pd, FileBlock* fb, int k) {
  PageNode* node = anchor(pd);
  if (!makeReusable(pd, node)) return nullptr;
  emptySlot(pd, node);
  int32_t number = 0;
  fileblock::allocateNumber(pd, fb, k, &number, mayReuseSlots(fb, k));
  if (frame::failed(pd)) return nullptr;
  // A free chain that names a page the cache holds names a page in use: two
  // slots must never hold one page.
  if (lookup(pd, fb, k, number) != nullptr) {
    frame::setError(pd, KW_ERR_CONSISTENCY);
    return nullptr;
  }
  assignSlot(pd, node, fb, k, number);
  promote(pd, node);
  return node;
}

void freePage(ProcessData* pd, PageNode* node) {
  // The release writes the chain link into the page's slot at once.
  if (!commitJournalFor(pd, node)) return;
  fileblock::releaseNumber(pd, node->owner, node->pageNumber, node->keyNumber);
  if (frame::failed(pd)) return;
  noteSlotFreed(node->owner, node->keyNumber);
  emptySlot(pd, node);
  demote(pd, node);
}

void writeBackPage(ProcessData* pd, PageNode* node, bool keepPacked) {
  FileBlock* fb = node->owner;
  if (!commitJournalFor(pd, node)) return;
  node->dirty = 0;
  const int keyLength = keyLengthOf(node);
  packPage(node->page, keyLength);
  int32_t offset = 0;
  if (!fileblock::slotOffset(fb, node->keyNumber, node->pageNumber, &offset)) {
    frame::setError(pd, KW_ERR_WRITE);
  } else {
    fileio::putBlock(pd, &fb->indexFile, offset, pageBytes(pageCount(node->page), keyLength),
                     node->page);
  }
  if (frame::failed(pd)) {
    // The change is not on the disk: the page stays resident, spread and
    // dirty, so that a later hit sees it whole and a later flush or close
    // writes it (instead of a clean mark over a page that was never written).
    unpackPage(node->page, keyLength);
    markDirty(node);
    return;
  }
  if (!keepPacked) unpackPage(node->page, keyLength);
}

void writeFileBlockPages(ProcessData* pd, FileBlock* fb, bool release) {
  if (!release) {
    // Only the nodes of the dirty list can be dirty; the walk also drops
    // the entries that are no longer dirty or whose pages are written.
    PageNode** link = &cacheOf(pd)->dirtyHead;
    while (PageNode* node = *link) {
      if (node->owner == fb && node->dirty) {
        writeBackPage(pd, node, false);
        if (frame::failed(pd)) return;
      }
      if (node->owner == nullptr || !node->dirty) {
        *link = node->dirtyNext;
        node->inDirtyList = 0;
        node->dirtyNext = nullptr;
      } else {
        link = &node->dirtyNext;
      }
    }
    return;
  }
  PageNode* node = anchor(pd);
  for (uint16_t i = 0; i < pd->pageCount; ++i) {
    PageNode* next = node->next;
    if (node->owner == fb) {
      if (node->dirty) {
        writeBackPage(pd, node, true);
        if (frame::failed(pd)) return;
      }
      emptySlot(pd, node);
    }
    node = next;
  }
  reorderSlots(pd);
}

namespace {

template <typename Match>
void dropPages(ProcessData* pd, Match&& match) {
  PageNode* node = anchor(pd);
  for (uint16_t i = 0; i < pd->pageCount; ++i, node = node->next) {
    if (node->owner != nullptr && match(node)) {
      node->imageSaved = 0;
      emptySlot(pd, node);
    }
  }
}

}  // namespace

void dropFileBlockPages(ProcessData* pd, FileBlock* fb) {
  dropPages(pd, [fb](PageNode* node) { return node->owner == fb; });
}

void dropKeyPages(ProcessData* pd, FileBlock* fb, int k) {
  dropPages(pd, [fb, k](PageNode* node) { return node->owner == fb && node->keyNumber == k; });
}

PageNode* takeLeastRecentlyUsed(ProcessData* pd) {
  PageNode* node = anchor(pd);
  if (!makeReusable(pd, node)) return nullptr;
  emptySlot(pd, node);
  return node;
}

}  // namespace tormeld::pager
