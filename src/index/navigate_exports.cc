// The exported searches and steps over a key. Each runs in the call frame
// with the key number checked and, on a network fileblock, a temporary lock.
#include <cstring>

#include "frame/call_frame.h"
#include "index/keys.h"
#include "index/page_cache.h"
#include "index/page_format.h"
#include "index/search.h"

using namespace tormeld;
using frame::FRAME_AUTO_LOCK;
using frame::failed;
using index::KeyCursor;

namespace {

bool isSearchOutcome(int32_t code) { return code >= 10200 && code <= 10299; }

// Runs a body on a key's cursor in the frame.
template <typename Body>
int32_t onKey(ProcessData* pd, FileBlock* fb, int16_t key, uint16_t flags, Body&& body) {
  return frame::framed(pd, fb, frame::withKey(flags, key), [&] {
    KeyCursor c{pd, fb, key, fileblock::descriptor(fb, key)};
    body(c);
  });
}

// A search or step with a missing key buffer or RecRef finds nothing: it
// reports the operation's own code instead of touching memory it was not
// given.
template <typename Body>
int32_t onKeyWith(ProcessData* pd, FileBlock* fb, int16_t key, const void* keyBuffer,
                  const int32_t* ref, int32_t missingCode, Body&& body) {
  return onKey(pd, fb, key, FRAME_AUTO_LOCK, [&](KeyCursor& c) {
    if (keyBuffer == nullptr || ref == nullptr) {
      pd->errorCode = missingCode;
      return;
    }
    body(c);
  });
}

void clearPosition(KeyCursor& c) {
  c.d.pathDepth = -1;
  c.d.positionCurrent = 1;
}

uint8_t* bytes(char* p) { return reinterpret_cast<uint8_t*>(p); }
const uint8_t* bytes(const char* p) { return reinterpret_cast<const uint8_t*>(p); }

// The smallest key above every key equal to the caller's. A key shorter
// than the key length gets the smallest character appended (the byte 1, or
// 0 when caller and index keys are both length-prefixed). A full-length key has
// its last character raised; a character at 255 cannot be raised, so it is
// dropped and the one before it raised instead: "B\xff" gives "C", which is
// above every key starting with "B\xff" and below every other key above
// them (raising it to "C\x01" would pass over an entry "C"). False, with the
// buffer unchanged, when every character is 255.
bool nextDifferentKey(const ProcessData* pd, uint8_t* key, int keyLength) {
  const bool zero = pd->zeroTermKeys != 0;
  int n = index::callerKeyLength(key, zero, keyLength);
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

extern "C" {

KW_EXPORT int32_t KWCLEARKEY(ProcessData* pd, FileBlock* fb, int16_t key) {
  return onKey(pd, fb, key, FRAME_AUTO_LOCK, [](KeyCursor& c) { clearPosition(c); });
}

KW_EXPORT int32_t KWNEXTKEY(ProcessData* pd, FileBlock* fb, int16_t key, int32_t* ref,
                            char* keyBuffer) {
  return onKeyWith(pd, fb, key, keyBuffer, ref, KW_ERR_NO_NEXT_KEY, [&](KeyCursor& c) {
    if (c.d.pathDepth == -1) clearPosition(c);
    index::stepNext(c, bytes(keyBuffer), ref);
  });
}

KW_EXPORT int32_t KWPREVKEY(ProcessData* pd, FileBlock* fb, int16_t key, int32_t* ref,
                            char* keyBuffer) {
  return onKeyWith(pd, fb, key, keyBuffer, ref, KW_ERR_NO_PREV_KEY, [&](KeyCursor& c) {
    if (c.d.pathDepth == -1) clearPosition(c);
    index::stepPrev(c, bytes(keyBuffer), ref);
  });
}

KW_EXPORT int32_t KWFINDKEY(ProcessData* pd, FileBlock* fb, int16_t key, int32_t* ref,
                            char* keyBuffer) {
  return onKeyWith(pd, fb, key, keyBuffer, ref, KW_ERR_KEY_NOT_FOUND, [&](KeyCursor& c) {
    uint8_t sought[index::kKeyBuffer];
    index::toIndexForm(pd, bytes(keyBuffer), c.d.keyLength, sought);
    *ref = 0;
    index::Match match = index::locate(c, sought, ref);
    if (failed(pd)) match = index::Match::kNoMatch;
    if (match == index::Match::kNoMatch && !failed(pd) && c.d.allowDuplicates) {
      // With duplicates the search for (key, 0) ends just before the first
      // equal entry: the next step lands on it, if there is one.
      uint8_t found[index::kKeyBuffer] = {};
      index::stepNext(c, found, ref);
      if (!failed(pd)) {
        uint8_t foundIndex[index::kKeyBuffer];
        index::toIndexForm(pd, found, c.d.keyLength, foundIndex);
        if (index::compareKeys(foundIndex, 0, sought, 0, false, c.zeroTerminated()) == 0) {
          match = index::Match::kFound;
        }
      }
    }
    if ((match == index::Match::kNoMatch && !failed(pd)) || isSearchOutcome(pd->errorCode)) {
      pd->errorCode = KW_ERR_KEY_NOT_FOUND;
    }
    if (failed(pd)) *ref = 0;
  });
}

KW_EXPORT int32_t KWSEARCHKEY(ProcessData* pd, FileBlock* fb, int16_t key, int32_t* ref,
                              char* keyBuffer) {
  return onKeyWith(pd, fb, key, keyBuffer, ref, KW_ERR_NO_KEY_AT_OR_AFTER,
               [&](KeyCursor& c) { index::locateAtOrAfter(c, bytes(keyBuffer), ref); });
}

KW_EXPORT int32_t KWFINDKEYANDREF(ProcessData* pd, FileBlock* fb, int16_t key, int32_t* ref,
                                  char* keyBuffer, int16_t direction) {
  return onKeyWith(pd, fb, key, keyBuffer, ref, KW_ERR_KEY_AND_REF_NOT_FOUND, [&](KeyCursor& c) {
    index::locateKeyAndRef(c, bytes(keyBuffer), ref, direction);
  });
}

KW_EXPORT int32_t KWSEARCHKEYANDREF(ProcessData* pd, FileBlock* fb, int16_t key, int32_t* ref,
                                    char* keyBuffer) {
  return onKeyWith(pd, fb, key, keyBuffer, ref, KW_ERR_NO_NEXT_KEY, [&](KeyCursor& c) {
    index::locateKeyAndRef(c, bytes(keyBuffer), ref, 1);
    if (pd->errorCode == KW_ERR_NO_NEXT_KEY) {
      // Nothing greater: the failure cleared the position, so the step back
      // hands back the last entry of the index.
      frame::clearErrorState(pd);
      index::stepPrev(c, bytes(keyBuffer), ref);
    }
  });
}

KW_EXPORT int32_t KWKEYEXISTS(ProcessData* pd, FileBlock* fb, int16_t key, int32_t ref,
                              const char* keyBuffer, uint8_t* exists) {
  if (exists != nullptr) *exists = 0;
  return onKey(pd, fb, key, FRAME_AUTO_LOCK, [&](KeyCursor& c) {
    if (keyBuffer == nullptr) return;
    uint8_t sought[index::kKeyBuffer];
    index::toIndexForm(pd, bytes(keyBuffer), c.d.keyLength, sought);
    const bool withRefs = ref != 0 && c.d.allowDuplicates;
    int32_t p = c.d.rootPage;
    for (int depth = 0; p != 0; ++depth) {
      if (depth >= fileblock::kMaxHeight) {
        pd->errorCode = KW_ERR_CONSISTENCY;
        return;
      }
      index::PageNode* node = index::treePage(pd, fb, key, p);
      if (node == nullptr) return;
      const index::PageSearch s =
          index::searchPage(node->page, sought, ref, withRefs, c.zeroTerminated());
      if (s.found) {
        if (exists != nullptr) *exists = 1;
        return;
      }
      p = index::subtreeOf(node->page, s.index);
    }
  });
}

KW_EXPORT int32_t KWNEXTDIFFKEY(ProcessData* pd, FileBlock* fb, int16_t key, int32_t* ref,
                                char* keyBuffer) {
  return onKeyWith(pd, fb, key, keyBuffer, ref, KW_ERR_NO_NEXT_DIFF_KEY, [&](KeyCursor& c) {
    if (!nextDifferentKey(pd, bytes(keyBuffer), c.d.keyLength)) {
      clearPosition(c);
      pd->errorCode = KW_ERR_NO_NEXT_DIFF_KEY;
      return;
    }
    index::locateAtOrAfter(c, bytes(keyBuffer), ref);
    if (isSearchOutcome(pd->errorCode)) pd->errorCode = KW_ERR_NO_NEXT_DIFF_KEY;
  });
}

KW_EXPORT int32_t KWPREVDIFFKEY(ProcessData* pd, FileBlock* fb, int16_t key, int32_t* ref,
                                char* keyBuffer) {
  return onKeyWith(pd, fb, key, keyBuffer, ref, KW_ERR_NO_PREV_DIFF_KEY, [&](KeyCursor& c) {
    index::locateAtOrAfter(c, bytes(keyBuffer), ref);
    if (failed(pd) && !isSearchOutcome(pd->errorCode)) return;
    frame::clearErrorState(pd);
    index::stepPrev(c, bytes(keyBuffer), ref);
    if (pd->errorCode == KW_ERR_NO_PREV_KEY) pd->errorCode = KW_ERR_NO_PREV_DIFF_KEY;
  });
}

KW_EXPORT int32_t KWSETSEARCHFORSEQUENTIAL(ProcessData* pd, FileBlock* fb, int16_t key,
                                           int16_t value) {
  return onKey(pd, fb, key, 0, [&](KeyCursor& c) {
    c.d.searchForSequential = static_cast<uint8_t>(value & 0xFF);
  });
}

KW_EXPORT int32_t KWGETSEARCHFORSEQUENTIAL(ProcessData* pd, FileBlock* fb, int16_t key,
                                           uint8_t* value) {
  if (value != nullptr) *value = 0;
  return onKey(pd, fb, key, 0, [&](KeyCursor& c) {
    if (value != nullptr) *value = c.d.searchForSequential;
  });
}

KW_EXPORT int32_t KWISAMGETSEQUENTIALOK(ProcessData* pd, FileBlock* fb, int16_t key,
                                        uint8_t* current) {
  if (current != nullptr) *current = 0;
  return onKey(pd, fb, key, 0, [&](KeyCursor& c) {
    if (current != nullptr) *current = c.d.positionCurrent;
  });
}

}  // extern "C"
