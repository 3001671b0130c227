#include "index/keys.h"

#include <cstring>

namespace tormeld::index {

int keyTextLength(const uint8_t* key, bool zeroTerminated) {
  if (!zeroTerminated) return key[0];
  return static_cast<int>(strnlen(reinterpret_cast<const char*>(key), kKeyBuffer - 2));
}

namespace {

// Converts between the two forms (or copies within one), cutting the text
// to `limit` characters.
void convert(const uint8_t* in, bool inZero, uint8_t* out, bool outZero, int limit) {
  int n = keyTextLength(in, inZero);
  if (n > limit) n = limit;
  const uint8_t* text = inZero ? in : in + 1;
  if (outZero) {
    std::memcpy(out, text, static_cast<size_t>(n));
    out[n] = 0;
  } else {
    out[0] = static_cast<uint8_t>(n);
    std::memcpy(out + 1, text, static_cast<size_t>(n));
  }
}

}  // namespace

int callerKeyLength(const uint8_t* key, bool zeroTerminated, int keyLength) {
  if (!zeroTerminated) return key[0];
  return static_cast<int>(strnlen(reinterpret_cast<const char*>(key), static_cast<size_t>(keyLength) + 1));
}

// Keys in the same form are compared as they are. Every stored key has at
// most keyLength characters, so a key cut to keyLength + 1 compares with
// each of them as the whole key would; no more of the caller's buffer is
// read. A length-prefixed key above that gets a filler byte in place of
// the characters its buffer cannot hold.
void toIndexForm(const ProcessData* pd, const uint8_t* callerKey, int keyLength, uint8_t* out) {
  const bool callerZero = pd->zeroTermKeys != 0;
  const bool indexZero = pd->zeroTermIndexKeys != 0;
  const int limit = callerZero == indexZero ? keyLength + 1 : keyLength;
  int n = callerKeyLength(callerKey, callerZero, keyLength);
  if (n > limit) n = limit;
  const int readable = callerZero || n <= keyLength ? n : keyLength;
  const uint8_t* text = callerZero ? callerKey : callerKey + 1;
  uint8_t* target = indexZero ? out : out + 1;
  std::memcpy(target, text, static_cast<size_t>(readable));
  std::memset(target + readable, 0, static_cast<size_t>(n - readable));
  if (indexZero) {
    out[n] = 0;
  } else {
    out[0] = static_cast<uint8_t>(n);
  }
}

void toCallerForm(const ProcessData* pd, const uint8_t* indexKey, int keyLength, uint8_t* out) {
  const bool callerZero = pd->zeroTermKeys != 0;
  const bool indexZero = pd->zeroTermIndexKeys != 0;
  if (callerZero == indexZero) {
    std::memcpy(out, indexKey, static_cast<size_t>(keyLength) + 1);
    // A damaged page may hold a key field without its end; the caller still
    // receives a key of at most keyLength characters.
    if (callerZero) {
      out[keyLength] = 0;
    } else if (out[0] > keyLength) {
      out[0] = static_cast<uint8_t>(keyLength);
    }
    return;
  }
  convert(indexKey, indexZero, out, callerZero, keyLength);
}

void storeEntryKey(uint8_t* field, const uint8_t* key, int keyLength, bool zeroTerminated) {
  std::memset(field, 0, static_cast<size_t>(keyLength) + 1);
  int n = keyTextLength(key, zeroTerminated);
  if (n > keyLength) n = keyLength;
  if (zeroTerminated) {
    std::memcpy(field, key, static_cast<size_t>(n));
  } else {
    field[0] = static_cast<uint8_t>(n);
    std::memcpy(field + 1, key + 1, static_cast<size_t>(n));
  }
}

}  // namespace tormeld::index
