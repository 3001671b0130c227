// Key strings and their order.
//
// A key is either zero-terminated (at most keyLength characters, then a zero
// byte) or length-prefixed (a length byte 0 .. keyLength, then the bytes).
// pd->zeroTermKeys gives the form of the keys the caller passes and
// receives, pd->zeroTermIndexKeys the form stored in the pages; keys are
// converted between the two, cut to the key length, when they differ.
#ifndef TORMELD_INDEX_KEYS_H
#define TORMELD_INDEX_KEYS_H

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "tormeld.h"

namespace tormeld::index {

// Room for any key in either form: 255 characters and a terminator or a
// length byte.
inline constexpr int kKeyBuffer = 257;

// Order of two keys in the index form, then, when withRefs is set and the
// keys are equal, of their record references: -1, 0 or 1. Inline, because
// the binary search inside a page calls it for every probe: its constant
// arguments then fold away. Byte order of unsigned characters, which is
// what strcmp and memcmp compare, a word at a time.
inline int compareKeys(const uint8_t* a, int32_t refA, const uint8_t* b, int32_t refB,
                       bool withRefs, bool zeroTerminated) {
  int c = 0;
  if (zeroTerminated) {
    c = std::strcmp(reinterpret_cast<const char*>(a), reinterpret_cast<const char*>(b));
  } else {
    const int la = a[0];
    const int lb = b[0];
    const int n = la < lb ? la : lb;
    c = std::memcmp(a + 1, b + 1, static_cast<size_t>(n));
    if (c == 0 && la != lb) c = la < lb ? -1 : 1;
  }
  c = (c > 0) - (c < 0);
  if (c == 0 && withRefs && refA != refB) c = refA < refB ? -1 : 1;
  return c;
}

// Length in characters of a key in a form (bounded by 255 for zero-
// terminated keys).
int keyTextLength(const uint8_t* key, bool zeroTerminated);
// Length of a key in a caller's buffer, which holds keyLength + 1 bytes:
// a zero-terminated key is read no further than that (a key without its end
// there counts keyLength + 1 characters).
int callerKeyLength(const uint8_t* key, bool zeroTerminated, int keyLength);

// The caller's key in the index form, into `out` (kKeyBuffer bytes). Keys in
// the same form pass unchanged; converted keys are cut to keyLength.
void toIndexForm(const ProcessData* pd, const uint8_t* callerKey, int keyLength, uint8_t* out);
// An index key handed back to the caller: copied as keyLength + 1 bytes in
// the same form, else converted.
void toCallerForm(const ProcessData* pd, const uint8_t* indexKey, int keyLength, uint8_t* out);

// Copies a key in the index form into an entry's key field (keyLength + 1
// bytes, the filler behind the key zeroed).
void storeEntryKey(uint8_t* field, const uint8_t* key, int keyLength, bool zeroTerminated);

}  // namespace tormeld::index

#endif  // TORMELD_INDEX_KEYS_H
