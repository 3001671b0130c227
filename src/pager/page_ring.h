// The ring of page buffers that hangs on a ProcessData: one PageNode and one
// 8512-byte page area per buffer, allocated once at KWINITISAM.
//
// The nodes form a circular doubly linked ring whose anchor (pd->pageRing)
// is always the least recently used node; anchor->next is the most recently
// used one, and following next leads to ever less recently used nodes.
//
// Page area (8512 bytes):
//   OFFSET SIZE CONTENT
//        0    2 count
//        2    4 leftChild
//        6  137 entry i at 6 + i * 137, i = 0 .. 61 (spread form)
//     8500    8 room for the trailer of a page image record
//     8508    4 back reference to the slot's node (see below)
//
// A native pointer does not fit the 4 bytes at 8508 on LP64, so they hold the
// node's ordinal in the ring (1 = the first node made). The page layer never
// needs to get from an area to its node: its operations pass the PageNode,
// which carries the area.
#ifndef TORMELD_PAGER_PAGE_RING_H
#define TORMELD_PAGER_PAGE_RING_H

#include <cstdint>

#include "tormeld.h"

namespace tormeld::pager {

inline constexpr uint16_t kPageAreaSize = KW_PAGE_BUFFER_SIZE;  // 8512
inline constexpr int kBackReference = 8508;
inline constexpr uint16_t kMinimumBuffers = KW_MAX_HEIGHT;  // 8

struct PageCache;

struct PageNode {
  PageNode* next;
  PageNode* prev;
  FileBlock* owner;  // nullptr: the slot is empty
  int32_t pageNumber;
  uint8_t* page;  // the slot's page area
  uint16_t keyNumber;
  uint8_t dirty;       // changed since it was read or last written
  uint8_t spare;       // always 0
  uint8_t imageSaved;  // before-image journalled, dialog file not yet flushed
  // Bookkeeping of the page cache (page_cache.cc).
  PageCache* cache;     // the ring's shared control block
  PageNode* hashNext;   // next node in the same hash bucket
  PageNode* dirtyNext;  // next node in the list of nodes made dirty
  PageNode* savedNext;  // next node in the list of nodes with imageSaved
  uint8_t inDirtyList;
  uint8_t inSavedList;
  uint16_t blockBytes;  // size of the node's block (the first one carries an index)
};

// Sets up `wanted` buffers (8 when the top bit of `bufferCount` is set).
// Stores in *obtained the number of buffers it got; fewer than 8 release
// them all and store 10000.
void setupPageRing(ProcessData* pd, uint16_t bufferCount, int32_t* obtained);
// Releases every buffer, walking backwards from the node before the anchor;
// pd->pageRing becomes nullptr, pd->pageCount stays.
void releasePageRing(ProcessData* pd);

}  // namespace tormeld::pager

#endif  // TORMELD_PAGER_PAGE_RING_H
