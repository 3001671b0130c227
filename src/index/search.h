// Search inside a page, and the position every key keeps for stepping.
//
// Position (in the key's descriptor): path[0] is the root; in every step
// above the last the index names the entry whose child leads to the next
// step (-1 = leftChild); in the last step (pathDepth) it names the current
// entry. pathDepth -1 means no position: the next key is then the first of
// the index and the previous key the last one. positionCurrent is 1 when
// the path describes the tree as it is now; it is 0 while a search or step
// runs (so an error leaves it 0) and after every change of the key.
#ifndef TORMELD_INDEX_SEARCH_H
#define TORMELD_INDEX_SEARCH_H

#include <cstdint>

#include "fileblock/descriptors.h"
#include "pager/page_cache.h"

namespace tormeld::index {

// The outcome of a search that is not an error.
enum class Match { kFound, kNoMatch };

struct PageSearch {
  bool found;
  int index;  // found: the entry; else the last entry below the key (-1: none)
};

// Binary search of a spread page for (key, ref).
PageSearch searchPage(const uint8_t* area, const uint8_t* key, int32_t ref, bool withRefs,
                      bool zeroTerminated);
// The subtree before entry `index + 1`: leftChild for -1, else the entry's child.
int32_t subtreeOf(const uint8_t* area, int index);

// Page n of key k's tree, resident and spread. A tree only holds pages that
// the key's allocator handed out, so a number outside 1 .. lastNumber (a
// damaged child or root that may still lie inside the file, in a row of
// another key) is 10170, as is every error of getPage; nullptr then.
pager::PageNode* treePage(ProcessData* pd, FileBlock* fb, int k, int32_t n);

// The search context of one key of a fileblock.
struct KeyCursor {
  ProcessData* pd;
  FileBlock* fb;
  int k;
  fileblock::KeyDescriptor& d;
  bool zeroTerminated() const { return pd->zeroTermIndexKeys != 0; }
};

// Positions the path on the entry equal to (key, *ref), or just before where
// it would be; *ref receives the entry's RecRef when found. Errors (page
// reads, a tree deeper than 8 levels) are left in errorCode.
Match locate(KeyCursor& c, const uint8_t* indexKey, int32_t* ref);
// One entry forwards / backwards from the position, handed back into the
// caller's key buffer (caller's form) and *ref. 10250/10255 and
// 10260/10265 at the ends and when the position may not be re-found.
void stepNext(KeyCursor& c, uint8_t* callerKey, int32_t* ref);
void stepPrev(KeyCursor& c, uint8_t* callerKey, int32_t* ref);
// Exact (key, ref), else by direction the next entry (> 0), failure with
// 10270 (0), or the greatest entry below (< 0, 10260 when none).
void locateKeyAndRef(KeyCursor& c, uint8_t* callerKey, int32_t* ref, int direction);
// The first entry whose key is equal or greater; 10210 when none.
void locateAtOrAfter(KeyCursor& c, uint8_t* callerKey, int32_t* ref);

}  // namespace tormeld::index

#endif  // TORMELD_INDEX_SEARCH_H
