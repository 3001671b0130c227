// The page cache: the ProcessData's ring of page buffers, shared by every
// fileblock and key the record has open. Search, insertion and deletion
// reach index pages only through these operations.
//
// Invariants:
//  1. pd->pageRing is the least recently used node; pageRing->next the most
//     recently used one. Eviction takes pageRing.
//  2. At most one node holds a given (owner, keyNumber, pageNumber); a node
//     is in the lookup index exactly while its owner is not null.
//  3. A resident page is spread (137-byte stride) except inside writeBack
//     with keepPacked and inside saveBeforeImage.
//  4. In save mode a page whose before-image was journalled (imageSaved) is
//     not written back before the dialog file has been flushed.
//  5. A slot whose read or allocation failed holds no page (owner null).
//  6. Every dirty node is in the cache's dirty list and every node with
//     imageSaved in its saved list (both may also hold nodes that are no
//     longer so): writing a fileblock's pages and clearing the saved marks
//     visit those nodes, not the whole ring.
#ifndef TORMELD_PAGER_PAGE_CACHE_H
#define TORMELD_PAGER_PAGE_CACHE_H

#include <cstdint>

#include "fileblock/descriptors.h"
#include "pager/page_ring.h"

namespace tormeld::pager {

// The lookup index of the ring: a hash of (owner, key, page) over the
// nodes, so that a hit costs the same however many buffers there are, with
// the heads of the dirty and saved lists. A small one is carried in the
// block of the ring's first node, made with it, so that a ring is never
// without an index, also when memory runs out with the buffers; once every
// buffer exists, a block of its own sized for the ring replaces it when
// memory allows.
//
// Bytes that the first node's block holds behind the node for the carried
// index (one bucket).
uint16_t carriedIndexBytes();
// Sets up the index carried behind `first`, whose block has room for it;
// every node made later is given it.
PageCache* setUpCarriedIndex(PageNode* first);
// Once the buffers exist: an index of its own with a bucket per buffer (at
// most as many as one block holds; half as many after each refusal); the
// carried one stays when none can be had. Never fails.
void sizePageIndex(ProcessData* pd);
// Releases an index that has a block of its own (the carried one goes with
// its node).
void releasePageIndex(ProcessData* pd);

// The page of key k with number n, resident and spread, made the most
// recently used; nullptr with the error stored when it cannot be read. A
// stored count above the key's capacity is 10170.
PageNode* getPage(ProcessData* pd, FileBlock* fb, int k, int32_t n);
// A slot for a new page of key k with a number from the allocator; the
// area's bytes are left as they were. nullptr with the error stored.
PageNode* newPage(ProcessData* pd, FileBlock* fb, int k);
void markDirty(PageNode* node);
// Notes that the page's old bytes are in the journal (imageSaved).
void markImageSaved(PageNode* node);
// Gives the page back to its key's free chain and empties the slot.
void freePage(ProcessData* pd, PageNode* node);
// Writes the page to its place in the index file; with keepPacked the area
// is left packed. When the write fails the page stays spread and dirty.
void writeBackPage(ProcessData* pd, PageNode* node, bool keepPacked);

void promote(ProcessData* pd, PageNode* node);
// Makes the node the least recently used one: the next slot reused.
void demote(ProcessData* pd, PageNode* node);
// Moves every empty slot behind the occupied ones, so that the empty ones
// are reused first; the occupied slots keep their order of use, and so do
// the empty ones.
void reorderSlots(ProcessData* pd);
// Forgets the imageSaved marks of the fileblock's pages: its journal is
// durable or gone.
void clearImageSaved(ProcessData* pd, FileBlock* fb);

// Writes every dirty page of the fileblock; with release also empties its
// slots.
void writeFileBlockPages(ProcessData* pd, FileBlock* fb, bool release);
// Empty the slots without writing.
void dropFileBlockPages(ProcessData* pd, FileBlock* fb);
void dropKeyPages(ProcessData* pd, FileBlock* fb, int k);

// Takes the least recently used slot for other use (the journal replay):
// writes it back when dirty and empties it. nullptr with the error stored.
PageNode* takeLeastRecentlyUsed(ProcessData* pd);
// Gives a slot an identity (owner, key, page) and enters it in the index;
// forgets the identity (owner null).
void assignSlot(ProcessData* pd, PageNode* node, FileBlock* fb, int k, int32_t n);
void emptySlot(ProcessData* pd, PageNode* node);

}  // namespace tormeld::pager

#endif  // TORMELD_PAGER_PAGE_CACHE_H
