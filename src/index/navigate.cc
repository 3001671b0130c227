// The searches and steps over a key that the key exports run, each on the
// cursor of the key inside the call frame.
#include "index/navigate.h"

#include <cstring>

#include "frame/process_data.h"
#include "index/keys.h"
#include "pager/page_cache.h"

namespace tormeld::index {
namespace {

using frame::failed;

bool isSearchOutcome(int32_t code) {
  return code >= 10200 && code <= 10299;
}

// The smallest key above every key equal to the caller's. A key shorter
// than the key length gets the smallest character appended (the byte 1, or
// 0 when caller and index keys are both length-prefixed). A full-length key has
// its last character raised; a character at 255 cannot be raised, so it is
// dropped and the one before it raised instead: "B\xff" gives "C", which is
// above every key starting with "B\xff" and below every other key above
// them (raising it to "C\x01" would pass over an entry "C"). False, with the
// buffer unchanged, when every character is 255.
bool raiseAboveEqualKeys(const ProcessData* pd, uint8_t* key, int keyLength) {
  const bool zero = pd->zeroTermKeys != 0;
  int n = callerKeyLength(key, zero, keyLength);
  if (n > keyLength) n = keyLength;
  uint8_t* text = zero ? key : key + 1;
  auto setLength = [&](int length) {
    if (zero) {
      text[length] = 0;
    } else {
      key[0] = static_cast<uint8_t>(length);
    }
  };
  if (n < keyLength) {
    // The byte 0 only when both forms can hold it; a zero-terminated index
    // holds no key with a zero byte, so 1 is its smallest character.
    text[n] = zero || pd->zeroTermIndexKeys != 0 ? 1 : 0;
    setLength(n + 1);
    return true;
  }
  for (int i = n - 1; i >= 0; --i) {
    if (text[i] != 255) {
      ++text[i];
      setLength(i + 1);
      return true;
    }
  }
  return false;
}

}  // namespace

void clearPosition(KeyCursor& c) {
  c.d.pathDepth = -1;
  c.d.positionCurrent = 1;
}

void nextKey(KeyCursor& c, uint8_t* keyBuffer, int32_t* ref) {
  if (c.d.pathDepth == -1) clearPosition(c);
  stepNext(c, keyBuffer, ref);
}

void prevKey(KeyCursor& c, uint8_t* keyBuffer, int32_t* ref) {
  if (c.d.pathDepth == -1) clearPosition(c);
  stepPrev(c, keyBuffer, ref);
}

void findKey(KeyCursor& c, const uint8_t* keyBuffer, int32_t* ref) {
  ProcessData* pd = c.pd;
  uint8_t sought[kKeyBuffer];
  toIndexForm(pd, keyBuffer, c.d.keyLength, sought);
  *ref = 0;
  Match match = locate(c, sought, ref);
  if (failed(pd)) match = Match::kNoMatch;
  if (match == Match::kNoMatch && !failed(pd) && c.d.allowDuplicates) {
    // With duplicates the search for (key, 0) ends just before the first
    // equal entry: the next step lands on it, if there is one.
    uint8_t found[kKeyBuffer] = {};
    stepNext(c, found, ref);
    if (!failed(pd)) {
      uint8_t foundIndex[kKeyBuffer];
      toIndexForm(pd, found, c.d.keyLength, foundIndex);
      if (compareKeys(foundIndex, 0, sought, 0, false, c.zeroTerminated()) == 0) {
        match = Match::kFound;
      }
    }
  }
  if ((match == Match::kNoMatch && !failed(pd)) || isSearchOutcome(pd->errorCode)) {
    frame::setError(pd, KW_ERR_KEY_NOT_FOUND);
  }
  if (failed(pd)) *ref = 0;
}

void searchKeyAndRef(KeyCursor& c, uint8_t* keyBuffer, int32_t* ref) {
  locateKeyAndRef(c, keyBuffer, ref, 1);
  if (c.pd->errorCode == KW_ERR_NO_NEXT_KEY) {
    // Nothing greater: the failure cleared the position, so the step back
    // hands back the last entry of the index.
    frame::clearErrorState(c.pd);
    stepPrev(c, keyBuffer, ref);
  }
}

bool keyExists(KeyCursor& c, const uint8_t* keyBuffer, int32_t ref) {
  ProcessData* pd = c.pd;
  uint8_t sought[kKeyBuffer];
  toIndexForm(pd, keyBuffer, c.d.keyLength, sought);
  const bool withRefs = ref != 0 && c.d.allowDuplicates;
  int32_t p = c.d.rootPage;
  for (int depth = 0; p != 0; ++depth) {
    if (depth >= fileblock::kMaxHeight) {
      frame::setError(pd, KW_ERR_CONSISTENCY);
      return false;
    }
    pager::PageNode* node = treePage(pd, c.fb, c.k, p);
    if (node == nullptr) return false;
    const PageSearch s = searchPage(node->page, sought, ref, withRefs, c.zeroTerminated());
    if (s.found) return true;
    p = subtreeOf(node->page, s.index);
  }
  return false;
}

void nextDifferentKey(KeyCursor& c, uint8_t* keyBuffer, int32_t* ref) {
  ProcessData* pd = c.pd;
  if (!raiseAboveEqualKeys(pd, keyBuffer, c.d.keyLength)) {
    clearPosition(c);
    frame::setError(pd, KW_ERR_NO_NEXT_DIFF_KEY);
    return;
  }
  locateAtOrAfter(c, keyBuffer, ref);
  if (isSearchOutcome(pd->errorCode)) frame::setError(pd, KW_ERR_NO_NEXT_DIFF_KEY);
}

void prevDifferentKey(KeyCursor& c, uint8_t* keyBuffer, int32_t* ref) {
  ProcessData* pd = c.pd;
  locateAtOrAfter(c, keyBuffer, ref);
  if (failed(pd) && !isSearchOutcome(pd->errorCode)) return;
  frame::clearErrorState(pd);
  stepPrev(c, keyBuffer, ref);
  if (pd->errorCode == KW_ERR_NO_PREV_KEY) frame::setError(pd, KW_ERR_NO_PREV_DIFF_KEY);
}

}  // namespace tormeld::index
