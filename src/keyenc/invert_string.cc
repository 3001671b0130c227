// The descending key of a string: a key of at most N characters whose byte
// order is the reverse of the strings' order, so that an index over it runs
// in descending order of the string field.
//
// Source bytes are complemented (two's complement for zero-terminated keys,
// so no byte becomes 0; one's complement for length-prefixed ones), the key
// is filled with 0xFF up to N characters, and the source length is
// subtracted from the last character with a borrow to the left, which puts
// a longer string with the same prefix before a shorter one.
#include "keyenc/invert_string.h"

#include <cstring>

namespace tormeld::keyenc {
namespace {

constexpr size_t kLongest = 255;

// Zero-terminated transform: w holds N + 1 bytes; returns the key length.
size_t invertZeroTerminated(uint8_t* w, const uint8_t* source, size_t m, size_t n) {
  if (n < m) return 0;
  for (size_t i = 0; i < m; ++i) w[i] = static_cast<uint8_t>(256 - source[i]);
  for (size_t i = m; i < n; ++i) w[i] = 0xFF;
  if (n == 0) return 0;
  const unsigned x = w[n - 1];
  if (x > m) {
    w[n - 1] = static_cast<uint8_t>(x - m);
    return n;
  }
  if (x == m) return n - 1;
  w[n - 1] = static_cast<uint8_t>(x - m);
  unsigned c = w[n - 1];
  for (size_t j = n - 1; j-- > 0;) {
    if (w[j] > 1) {
      --w[j];
      return n;
    }
    if (c < 255) {
      w[j] = 255;
      ++c;
      continue;
    }
    return j;
  }
  return 0;  // the borrow ran past the front
}

// Length-prefixed transform: w[1..N] are the characters; returns the length.
size_t invertLengthPrefixed(uint8_t* w, const uint8_t* source, size_t m, size_t n) {
  if (n < m) return 0;
  for (size_t i = 1; i <= m; ++i) w[i] = static_cast<uint8_t>(255 - source[i]);
  for (size_t i = m + 1; i <= n; ++i) w[i] = 0xFF;
  if (n == 0) return 0;
  const unsigned x = w[n];
  if (x >= m) {
    w[n] = static_cast<uint8_t>(x - m);
    return n;
  }
  if (x + 1 == m) return n - 1;
  w[n] = static_cast<uint8_t>(x + 1 - m);
  unsigned c = w[n];
  for (size_t j = n - 1; j >= 1; --j) {
    if (w[j] > 0) {
      --w[j];
      return n;
    }
    if (c < 255) {
      w[j] = 255;
      ++c;
      continue;
    }
    return j - 1;
  }
  return 0;  // the borrow reached the length byte
}

}  // namespace

char* invertString(uint16_t form, char* destination, const char* source, uint8_t keyLength) {
  const bool high = (form >> 8) != 0;
  const bool low = (form & 0xFF) != 0;
  const auto* src = reinterpret_cast<const uint8_t*>(source);
  auto* dst = reinterpret_cast<uint8_t*>(destination);
  const size_t n = keyLength;
  uint8_t work[kLongest + 2];

  if (!high && !low) {
    const size_t m = src[0];
    const size_t length = invertLengthPrefixed(work, src, m, n);
    work[0] = static_cast<uint8_t>(length);
    std::memcpy(dst, work, length + 1);
    return destination;
  }
  // The other three forms run the zero-terminated transform; all but the
  // first take a length-prefixed source, which is read up to its first zero.
  uint8_t text[kLongest + 1];
  size_t m;
  if (high && low) {
    m = strnlen(source, kLongest + 1);
    if (m > kLongest) m = kLongest + 1;  // longer than any key: the empty key
    std::memcpy(text, src, m > kLongest ? 0 : m);
  } else {
    const size_t declared = src[0];
    m = strnlen(source + 1, declared);
    std::memcpy(text, src + 1, m);
  }
  const size_t length = m > kLongest ? 0 : invertZeroTerminated(work, text, m, n);
  if (high) {
    std::memcpy(dst, work, length);
    dst[length] = '\0';
  } else {
    dst[0] = static_cast<uint8_t>(length);
    std::memcpy(dst + 1, work, length);
  }
  return destination;
}

}  // namespace tormeld::keyenc
