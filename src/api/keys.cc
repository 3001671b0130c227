// The key exports: searches and steps over a key, adding and deleting
// entries, the sequential-search switch. Each runs in the call frame with
// the key number checked and, on a network fileblock, a temporary lock.
#include <cstdint>

#include "fileblock/call_frame.h"
#include "fileblock/descriptors.h"
#include "index/delete.h"
#include "index/insert.h"
#include "index/navigate.h"
#include "index/search.h"
#include "net/call_lock.h"

using namespace tormeld;
using fileblock::FRAME_AUTO_LOCK;
using fileblock::FRAME_NEEDS_LOCK;
using fileblock::FRAME_WRITE;
using index::KeyCursor;

namespace {

// Runs a body on a key's cursor in the frame.
template <typename Body>
int32_t onKey(ProcessData* pd, FileBlock* fb, int16_t key, uint16_t flags, Body&& body) {
  // withKey packs the key number into the flags, which is how the frame learns which key to check
  // before the body runs.
  return net::framed(pd, fb, fileblock::withKey(flags, key), [&] {
    // Built inside the body because the descriptor lookup reads through fb with this key number;
    // done before the frame, it would use both unchecked.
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
    // The test sits inside the frame, so the frame's own errors come first and missingCode is set
    // only once the body runs. KWNEXTKEY with a null ref, for example, ends with
    // KW_ERR_NO_NEXT_KEY, the code a caller's loop already treats as the end.
    if (keyBuffer == nullptr || ref == nullptr) {
      frame::setError(pd, missingCode);
      return;
    }
    body(c);
  });
}

// The flags of a call that changes key `key`.
uint16_t changing(int16_t key) {
  // Shared by the add and delete exports. They ask for FRAME_NEEDS_LOCK and FRAME_WRITE where the
  // searches ask for FRAME_AUTO_LOCK, so a change here affects all three of them.
  return fileblock::withKey(FRAME_NEEDS_LOCK | FRAME_WRITE, key);
}

uint8_t* bytes(char* p) {
  return reinterpret_cast<uint8_t*>(p);
}
const uint8_t* bytes(const char* p) {
  return reinterpret_cast<const uint8_t*>(p);
}

}  // namespace

extern "C" {

// Takes neither buffer nor ref, so it uses onKey directly and has no missing-argument code.
KW_EXPORT int32_t KWCLEARKEY(ProcessData* pd, FileBlock* fb, int16_t key) {
  return onKey(pd, fb, key, FRAME_AUTO_LOCK, [](KeyCursor& c) { index::clearPosition(c); });
}

KW_EXPORT int32_t KWNEXTKEY(ProcessData* pd, FileBlock* fb, int16_t key, int32_t* ref,
                            char* keyBuffer) {
  return onKeyWith(pd, fb, key, keyBuffer, ref, KW_ERR_NO_NEXT_KEY,
                   [&](KeyCursor& c) { index::nextKey(c, bytes(keyBuffer), ref); });
}

KW_EXPORT int32_t KWPREVKEY(ProcessData* pd, FileBlock* fb, int16_t key, int32_t* ref,
                            char* keyBuffer) {
  return onKeyWith(pd, fb, key, keyBuffer, ref, KW_ERR_NO_PREV_KEY,
                   [&](KeyCursor& c) { index::prevKey(c, bytes(keyBuffer), ref); });
}

KW_EXPORT int32_t KWFINDKEY(ProcessData* pd, FileBlock* fb, int16_t key, int32_t* ref,
                            char* keyBuffer) {
  return onKeyWith(pd, fb, key, keyBuffer, ref, KW_ERR_KEY_NOT_FOUND,
                   [&](KeyCursor& c) { index::findKey(c, bytes(keyBuffer), ref); });
}

// Unlike KWFINDKEY this accepts a later key when the wanted one is absent, hence the different
// code: failure here means that nothing lies at or after the key.
KW_EXPORT int32_t KWSEARCHKEY(ProcessData* pd, FileBlock* fb, int16_t key, int32_t* ref,
                              char* keyBuffer) {
  return onKeyWith(pd, fb, key, keyBuffer, ref, KW_ERR_NO_KEY_AT_OR_AFTER,
                   [&](KeyCursor& c) { index::locateAtOrAfter(c, bytes(keyBuffer), ref); });
}

// direction is passed on unchecked; locateKeyAndRef alone decides what its values mean.
KW_EXPORT int32_t KWFINDKEYANDREF(ProcessData* pd, FileBlock* fb, int16_t key, int32_t* ref,
                                  char* keyBuffer, int16_t direction) {
  return onKeyWith(pd, fb, key, keyBuffer, ref, KW_ERR_KEY_AND_REF_NOT_FOUND, [&](KeyCursor& c) {
    index::locateKeyAndRef(c, bytes(keyBuffer), ref, direction);
  });
}

// A missing buffer or ref gives the same code as in KWNEXTKEY, so the code alone does not tell a
// caller which of the two exports failed.
KW_EXPORT int32_t KWSEARCHKEYANDREF(ProcessData* pd, FileBlock* fb, int16_t key, int32_t* ref,
                                    char* keyBuffer) {
  return onKeyWith(pd, fb, key, keyBuffer, ref, KW_ERR_NO_NEXT_KEY,
                   [&](KeyCursor& c) { index::searchKeyAndRef(c, bytes(keyBuffer), ref); });
}

// Takes ref by value and the key as const: the caller's search values stay as they are, and only
// the yes or no comes back.
KW_EXPORT int32_t KWKEYEXISTS(ProcessData* pd, FileBlock* fb, int16_t key, int32_t ref,
                              const char* keyBuffer, uint8_t* exists) {
  if (exists != nullptr) *exists = 0;
  return onKey(pd, fb, key, FRAME_AUTO_LOCK, [&](KeyCursor& c) {
    // A missing key leaves the answer at 0 and sets no error, unlike the searches that go through
    // onKeyWith.
    if (keyBuffer == nullptr) return;
    // keyExists stands first in the condition, so the search runs, and can set an error, even when
    // the caller gave no place for the answer.
    if (index::keyExists(c, bytes(keyBuffer), ref) && exists != nullptr) *exists = 1;
  });
}

KW_EXPORT int32_t KWNEXTDIFFKEY(ProcessData* pd, FileBlock* fb, int16_t key, int32_t* ref,
                                char* keyBuffer) {
  return onKeyWith(pd, fb, key, keyBuffer, ref, KW_ERR_NO_NEXT_DIFF_KEY,
                   [&](KeyCursor& c) { index::nextDifferentKey(c, bytes(keyBuffer), ref); });
}

KW_EXPORT int32_t KWPREVDIFFKEY(ProcessData* pd, FileBlock* fb, int16_t key, int32_t* ref,
                                char* keyBuffer) {
  return onKeyWith(pd, fb, key, keyBuffer, ref, KW_ERR_NO_PREV_DIFF_KEY,
                   [&](KeyCursor& c) { index::prevDifferentKey(c, bytes(keyBuffer), ref); });
}

// Goes to net::framed without onKey, because addKey takes the fileblock and key number instead of
// a cursor. The key number is therefore given twice, in the flags for the frame's check and as an
// argument for the work.
KW_EXPORT int32_t KWADDKEY(ProcessData* pd, FileBlock* fb, int16_t key, int32_t ref,
                           const char* keyBuffer) {
  return net::framed(pd, fb, changing(key),
                     [&] { index::addKey(pd, fb, key, ref, bytes(keyBuffer)); });
}

// Needs ref as well as the key string, because with duplicates allowed the string alone would not
// single out one entry.
KW_EXPORT int32_t KWDELETEKEY(ProcessData* pd, FileBlock* fb, int16_t key, int32_t ref,
                              const char* keyBuffer) {
  return net::framed(pd, fb, changing(key),
                     [&] { index::deleteKeyEntry(pd, fb, key, ref, bytes(keyBuffer)); });
}

KW_EXPORT int32_t KWDELETEALLKEYS(ProcessData* pd, FileBlock* fb, int16_t key) {
  return net::framed(pd, fb, changing(key), [&] { index::deleteAllKeys(pd, fb, key); });
}

KW_EXPORT int32_t KWSETSEARCHFORSEQUENTIAL(ProcessData* pd, FileBlock* fb, int16_t key,
                                           int16_t value) {
  // Only the low byte is kept: 1 stays 1, -1 becomes 255 and 256 becomes 0. The flags ask for no
  // lock, as the call touches only the descriptor in memory.
  return onKey(pd, fb, key, 0,
               [&](KeyCursor& c) { c.d.searchForSequential = static_cast<uint8_t>(value & 0xFF); });
}

KW_EXPORT int32_t KWGETSEARCHFORSEQUENTIAL(ProcessData* pd, FileBlock* fb, int16_t key,
                                           uint8_t* value) {
  if (value != nullptr) *value = 0;
  return onKey(pd, fb, key, 0, [&](KeyCursor& c) {
    // Returns the stored byte as it is, so a value set as -1 reads back as 255 and not as 1.
    if (value != nullptr) *value = c.d.searchForSequential;
  });
}

KW_EXPORT int32_t KWISAMGETSEQUENTIALOK(ProcessData* pd, FileBlock* fb, int16_t key,
                                        uint8_t* current) {
  if (current != nullptr) *current = 0;
  return onKey(pd, fb, key, 0, [&](KeyCursor& c) {
    // Copies the descriptor's positionCurrent without a search or a lock request, so asking does
    // not move the position.
    if (current != nullptr) *current = c.d.positionCurrent;
  });
}

}  // extern "C"
