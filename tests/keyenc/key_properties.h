// The properties every numeric key encoder must have, checked over a list of
// values in every key form:
//   1. the key has the form's framing and the type's length;
//   2. a seven-bit key holds no zero byte (bytes 0x80..0xFF; the unsigned
//      long layout's first byte is (top four bits) * 16 + 1);
//   3. decoding gives the value back;
//   4. the index's order of the keys is the numeric order of the values;
//   5. the descending keys sort in the reverse order.
// Keys are written into and read from heap buffers of exactly the key's size,
// so that the sanitizer build catches a byte written or read beyond it.
#ifndef TORMELD_TESTS_KEYENC_KEY_PROPERTIES_H
#define TORMELD_TESTS_KEYENC_KEY_PROPERTIES_H

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "key_model.h"
#include "tormeld.h"

namespace keyenc_test {

template <typename T>
struct KeyType {
  const char* name;
  std::size_t valueBytes;     // plain form
  std::size_t sevenBitBytes;  // both seven-bit forms
  bool uLongLayout;           // seven-bit forms use the unsigned long layout
  std::function<char*(uint16_t, char*, const T&)> encode;
  std::function<T(uint16_t, const char*)> decode;
};

template <typename T>
Bytes encodeKey(const KeyType<T>& type, const Form& form, const T& value) {
  const std::size_t size = (form.sevenBit ? type.sevenBitBytes : type.valueBytes) + 1;
  Bytes key(size, 0xCC);
  char* result = type.encode(form.style, reinterpret_cast<char*>(key.data()), value);
  EXPECT_EQ(result, reinterpret_cast<char*>(key.data()));
  return key;
}

template <typename T>
T decodeKey(const KeyType<T>& type, const Form& form, const Bytes& key) {
  Bytes exact(key);  // exactly the key's size
  return type.decode(form.style, reinterpret_cast<const char*>(exact.data()));
}

inline Bytes descendingOf(const Form& form, const Bytes& key, uint16_t n) {
  Bytes result(n + 1u, 0xCC);
  char* out = KWDESCENDINGKEY(form.style, reinterpret_cast<char*>(result.data()),
                              reinterpret_cast<const char*>(key.data()), n);
  EXPECT_EQ(out, reinterpret_cast<char*>(result.data()));
  return result;
}

// less: the numeric order of the values; decodesTo(value, decoded): whether
// the decoded value is the one expected for value.
template <typename T, typename Less, typename DecodesTo, typename Show>
void checkKeyProperties(const KeyType<T>& type, std::vector<T> values, Less less,
                        DecodesTo decodesTo, Show show) {
  std::stable_sort(values.begin(), values.end(), less);
  for (const Form& form : kForms) {
    SCOPED_TRACE(std::string(type.name) + ", " + form.name);
    const std::size_t contentLength = form.sevenBit ? type.sevenBitBytes : type.valueBytes;
    std::vector<Bytes> keys;
    keys.reserve(values.size());
    int failures = 0;
    for (const T& value : values) {
      Bytes key = encodeKey(type, form, value);
      // 1. framing and length
      if (form.zeroTerminated) {
        EXPECT_EQ(key[contentLength], 0) << show(value);
      } else {
        EXPECT_EQ(key[0], contentLength) << show(value);
      }
      // 2. seven-bit bytes
      if (form.sevenBit) {
        const Bytes content = keyContent(key, form.zeroTerminated);
        EXPECT_EQ(content.size(), contentLength) << show(value) << ": zero byte inside the key";
        for (std::size_t i = 0; i < content.size(); ++i) {
          if (type.uLongLayout && i == 0) {
            EXPECT_EQ(content[0] & 0x0F, 1) << show(value);
          } else {
            EXPECT_GE(content[i], 0x80) << show(value) << " byte " << i;
          }
        }
      }
      // 3. round trip
      const T decoded = decodeKey(type, form, key);
      if (!decodesTo(value, decoded) && ++failures < 10) {
        ADD_FAILURE() << show(value) << " decodes to " << show(decoded);
      }
      keys.push_back(std::move(key));
    }
    // 4. order: the values are sorted, so comparing neighbours covers every
    // pair (both orders are total).
    for (std::size_t i = 0; i + 1 < values.size(); ++i) {
      const int expected = less(values[i], values[i + 1]) ? -1 : 0;
      const int got = compareKeys(keys[i], keys[i + 1], form.zeroTerminated);
      if (got != expected && ++failures < 10) {
        ADD_FAILURE() << show(values[i]) << " vs " << show(values[i + 1]) << ": key order " << got
                      << ", numeric order " << expected;
      }
    }
    // 5. descending keys of exactly the key's content length
    const auto n = static_cast<uint16_t>(contentLength);
    Bytes previous;
    for (std::size_t i = 0; i < values.size(); ++i) {
      Bytes descending = descendingOf(form, keys[i], n);
      if (form.zeroTerminated) {
        EXPECT_EQ(keyContent(descending, true).size(), n);
      } else {
        EXPECT_EQ(descending[0], n);
      }
      if (i > 0) {
        const int expected = less(values[i - 1], values[i]) ? 1 : 0;
        const int got = compareKeys(previous, descending, form.zeroTerminated);
        if (got != expected && ++failures < 10) {
          ADD_FAILURE() << show(values[i - 1]) << " vs " << show(values[i])
                        << ": descending key order " << got << ", expected " << expected;
        }
      }
      previous = std::move(descending);
    }
  }
}

}  // namespace keyenc_test

#endif  // TORMELD_TESTS_KEYENC_KEY_PROPERTIES_H
