#include "index/search.h"

#include "fileblock/headers.h"
#include "fileio/dos_file.h"
#include "frame/process_data.h"
#include "index/keys.h"
#include "pager/page_cache.h"
#include "pager/page_format.h"

namespace tormeld::index {

using pager::entryAt;
using pager::entryChild;
using pager::entryKey;
using pager::entryRef;
using pager::getPage;
using pager::leftChild;
using pager::pageCount;
using pager::PageNode;

namespace {

using fileblock::kMaxHeight;
using frame::failed;

bool isSearchOutcome(int32_t code) {
  return code >= 10200 && code <= 10299;
}

// Reads the page of path step `depth`.
const uint8_t* stepPage(KeyCursor& c, int depth) {
  PageNode* node = treePage(c.pd, c.fb, c.k, c.d.path[depth].page);
  return node != nullptr ? node->page : nullptr;
}

// Adds a step for page p; a path longer than the greatest height means the
// child pages form a cycle or the tree is damaged.
bool pushStep(KeyCursor& c, int32_t page, int16_t index) {
  if (c.d.pathDepth + 1 >= kMaxHeight) {
    frame::setError(c.pd, KW_ERR_CONSISTENCY);
    return false;
  }
  ++c.d.pathDepth;
  c.d.path[c.d.pathDepth] = {page, index};
  return true;
}

// Where a step starts its descent: the root without a position, else the
// subtree after the current entry moved by `shift` (0 forwards: the
// subtree after it; -1 backwards: the one before it). *page receives the
// page of the current step when there is one.
bool subtreeAtPosition(KeyCursor& c, int shift, int32_t* p, const uint8_t** page = nullptr) {
  if (c.d.pathDepth == -1) {
    *p = c.d.rootPage;
    return true;
  }
  const uint8_t* area = stepPage(c, c.d.pathDepth);
  if (area == nullptr) return false;
  if (page != nullptr) *page = area;
  fileblock::PathStep& last = c.d.path[c.d.pathDepth];
  last.index = static_cast<int16_t>(last.index + shift);
  *p = subtreeOf(area, last.index);
  return true;
}

void handBack(KeyCursor& c, const uint8_t* area, int index, uint8_t* callerKey, int32_t* ref) {
  const uint8_t* e = entryAt(area, index);
  toCallerForm(c.pd, entryKey(e), c.d.keyLength, callerKey);
  *ref = entryRef(e);
}

// A walk reads record after record in key order, which is not the order of
// the data file: the record of the entry `index` is asked for ahead, so
// that its fetch overlaps the work of the steps before it.
// A damaged reference costs nothing: the platform ignores bytes outside the
// file.
void announceRecord(const KeyCursor& c, const uint8_t* area, int index) {
  if (index < 0 || index >= pageCount(area)) return;
  int32_t offset = 0;
  if (!fileblock::slotOffset(c.fb, 0, entryRef(entryAt(area, index)), &offset)) return;
  fileio::prefetch(&c.fb->dataFile, offset, fileblock::descriptor(c.fb, 0).unitSize);
}

// How many entries ahead of the one handed back a walk announces records:
// one step takes less time than a fetch from memory, so the announcement of
// the next entry alone came too late to hide it.
constexpr int kAnnounceAhead = 8;

// After a step in `direction` (1 or -1) onto entry `index` of a leaf: the
// record kAnnounceAhead entries on, and, when the walk has just entered
// the page, also those of the entries before that one.
void announceAhead(const KeyCursor& c, const uint8_t* area, int index, int direction) {
  // In an inner page the next entry lies a whole subtree further on.
  if (leftChild(area) != 0) return;
  const int entered = direction > 0 ? 0 : pageCount(area) - 1;
  if (index == entered) {
    for (int i = 1; i < kAnnounceAhead; ++i) announceRecord(c, area, index + direction * i);
  }
  announceRecord(c, area, index + direction * kAnnounceAhead);
}

// Hands back the entry the position is on (after a search that found it):
// the buffer then holds the key as stored, which differs from the caller's
// when the conversion cut it.
void handBackCurrent(KeyCursor& c, uint8_t* callerKey, int32_t* ref) {
  const uint8_t* area = stepPage(c, c.d.pathDepth);
  if (area != nullptr) handBack(c, area, c.d.path[c.d.pathDepth].index, callerKey, ref);
}

}  // namespace

PageSearch searchPage(const uint8_t* area, const uint8_t* key, int32_t ref, bool withRefs,
                      bool zeroTerminated) {
  int lo = 0;
  int hi = pageCount(area) - 1;
  int mid = -1;
  while (lo <= hi) {
    mid = (lo + hi) >> 1;
    const uint8_t* e = entryAt(area, mid);
    const int c = compareKeys(key, ref, entryKey(e), entryRef(e), withRefs, zeroTerminated);
    if (c <= 0) hi = mid - 1;
    if (c >= 0) lo = mid + 1;
  }
  if (lo - hi == 2) return {true, mid};
  return {false, hi};
}

int32_t subtreeOf(const uint8_t* area, int index) {
  return index < 0 ? leftChild(area) : entryChild(entryAt(area, index));
}

PageNode* treePage(ProcessData* pd, FileBlock* fb, int k, int32_t n) {
  if (n < 1 || n > fileblock::descriptor(fb, k).lastNumber) {
    frame::setError(pd, KW_ERR_CONSISTENCY);
    return nullptr;
  }
  return getPage(pd, fb, k, n);
}

Match locate(KeyCursor& c, const uint8_t* indexKey, int32_t* ref) {
  c.d.positionCurrent = 0;
  c.d.pathDepth = -1;
  int32_t p = c.d.rootPage;
  bool found = false;
  while (p != 0 && !found) {
    if (!pushStep(c, p, -1)) return Match::kNoMatch;
    const uint8_t* area = stepPage(c, c.d.pathDepth);
    if (area == nullptr) return Match::kNoMatch;
    const PageSearch s =
        searchPage(area, indexKey, *ref, c.d.allowDuplicates != 0, c.zeroTerminated());
    if (s.found) {
      *ref = entryRef(entryAt(area, s.index));
      c.d.path[c.d.pathDepth].index = static_cast<int16_t>(s.index);
      found = true;
    } else {
      c.d.path[c.d.pathDepth].index = static_cast<int16_t>(s.index);
      p = subtreeOf(area, s.index);
    }
  }
  if (!found) {
    while (c.d.pathDepth > -1 && c.d.path[c.d.pathDepth].index == -1) --c.d.pathDepth;
  }
  c.d.positionCurrent = 1;
  return found ? Match::kFound : Match::kNoMatch;
}

void stepNext(KeyCursor& c, uint8_t* callerKey, int32_t* ref) {
  if (!c.d.positionCurrent) {
    if (!c.d.searchForSequential) {
      frame::setError(c.pd, KW_ERR_NEXT_NOT_SEQUENTIAL);
      return;
    }
    uint8_t key[kKeyBuffer];
    toIndexForm(c.pd, callerKey, c.d.keyLength, key);
    locate(c, key, ref);
    if (failed(c.pd)) return;
  }
  c.d.positionCurrent = 0;
  int32_t p = 0;
  // The page of the deepest step, read once (a step within a leaf reads
  // no other page).
  const uint8_t* area = nullptr;
  if (!subtreeAtPosition(c, 0, &p, &area)) return;
  while (p != 0) {
    if (!pushStep(c, p, -1)) return;
    area = stepPage(c, c.d.pathDepth);
    if (area == nullptr) return;
    p = leftChild(area);
  }
  if (c.d.pathDepth == -1) {
    c.d.positionCurrent = 1;
    frame::setError(c.pd, KW_ERR_NO_NEXT_KEY);
    return;
  }
  while (c.d.pathDepth > 0 && c.d.path[c.d.pathDepth].index >= pageCount(area) - 1) {
    --c.d.pathDepth;
    area = stepPage(c, c.d.pathDepth);
    if (area == nullptr) return;
  }
  fileblock::PathStep& last = c.d.path[c.d.pathDepth];
  if (last.index < pageCount(area) - 1) {
    ++last.index;
    handBack(c, area, last.index, callerKey, ref);
    announceAhead(c, area, last.index, 1);
  } else {
    c.d.pathDepth = -1;
    frame::setError(c.pd, KW_ERR_NO_NEXT_KEY);
  }
  c.d.positionCurrent = 1;
}

void stepPrev(KeyCursor& c, uint8_t* callerKey, int32_t* ref) {
  if (!c.d.positionCurrent) {
    if (!c.d.searchForSequential) {
      frame::setError(c.pd, KW_ERR_PREV_NOT_SEQUENTIAL);
      return;
    }
    locateKeyAndRef(c, callerKey, ref, 0);
    if (c.pd->errorCode == KW_ERR_KEY_AND_REF_NOT_FOUND) {
      frame::clearErrorState(c.pd);
      locateKeyAndRef(c, callerKey, ref, -1);
      return;
    }
    if (failed(c.pd)) return;
  }
  c.d.positionCurrent = 0;
  int32_t p = 0;
  if (!subtreeAtPosition(c, -1, &p)) return;
  while (p != 0) {
    if (!pushStep(c, p, -1)) return;
    const uint8_t* area = stepPage(c, c.d.pathDepth);
    if (area == nullptr) return;
    const int last = pageCount(area) - 1;
    c.d.path[c.d.pathDepth].index = static_cast<int16_t>(last);
    p = last >= 0 ? entryChild(entryAt(area, last)) : 0;
  }
  if (c.d.pathDepth == -1) {
    c.d.positionCurrent = 1;
    frame::setError(c.pd, KW_ERR_NO_PREV_KEY);
    return;
  }
  while (c.d.pathDepth > 0 && c.d.path[c.d.pathDepth].index < 0) --c.d.pathDepth;
  const fileblock::PathStep& last = c.d.path[c.d.pathDepth];
  if (last.index >= 0) {
    const uint8_t* area = stepPage(c, c.d.pathDepth);
    if (area == nullptr) return;
    handBack(c, area, last.index, callerKey, ref);
    announceAhead(c, area, last.index, -1);
  } else {
    c.d.pathDepth = -1;
    frame::setError(c.pd, KW_ERR_NO_PREV_KEY);
  }
  c.d.positionCurrent = 1;
}

void locateKeyAndRef(KeyCursor& c, uint8_t* callerKey, int32_t* ref, int direction) {
  uint8_t key[kKeyBuffer];
  toIndexForm(c.pd, callerKey, c.d.keyLength, key);
  const Match match = locate(c, key, ref);
  if (failed(c.pd)) return;
  if (match == Match::kFound) {
    handBackCurrent(c, callerKey, ref);
    return;
  }
  frame::clearErrorState(c.pd);
  if (direction > 0) {
    stepNext(c, callerKey, ref);
  } else if (direction == 0) {
    frame::setError(c.pd, KW_ERR_KEY_AND_REF_NOT_FOUND);
  } else if (c.d.pathDepth == -1) {
    frame::setError(c.pd, KW_ERR_NO_PREV_KEY);
  } else {
    const uint8_t* area = stepPage(c, c.d.pathDepth);
    if (area != nullptr) handBack(c, area, c.d.path[c.d.pathDepth].index, callerKey, ref);
  }
}

void locateAtOrAfter(KeyCursor& c, uint8_t* callerKey, int32_t* ref) {
  uint8_t key[kKeyBuffer];
  toIndexForm(c.pd, callerKey, c.d.keyLength, key);
  *ref = 0;
  const Match match = locate(c, key, ref);
  if (!failed(c.pd)) {
    if (match == Match::kFound) {
      handBackCurrent(c, callerKey, ref);
    } else {
      frame::clearErrorState(c.pd);
      stepNext(c, callerKey, ref);
    }
  }
  if (isSearchOutcome(c.pd->errorCode)) frame::setError(c.pd, KW_ERR_NO_KEY_AT_OR_AFTER);
}

}  // namespace tormeld::index
