// Key encoders and decoders of float, double, Extended and Real. The values
// are passed by pointer and are only read by the encoders.
#include "keyenc/float_keys.h"

#include <array>
#include <bit>
#include <cstring>

#include "keyenc/float_order.h"
#include "keyenc/key_forms.h"
#include "tormeld.h"
#include "util/coding.h"

namespace tormeld::keyenc {
namespace {

// N comes from the stored array and fixes how many value bytes the key carries: 4, 8 or 10. The
// bytes must arrive least significant first, because floatingToValueBytes reverses them to bring
// sign and exponent to the front.
template <std::size_t N>
char* encodeFloating(uint16_t style, char* key, const std::array<uint8_t, N>& stored) {
  std::array<uint8_t, N> value{};
  floatingToValueBytes(stored, value);
  writeKey(KeyStyle::of(style), reinterpret_cast<uint8_t*>(key), value);
  return key;
}

// Undoes encodeFloating in the opposite order: key form first, then byte order. N cannot be
// deduced from the arguments, so the caller names it, and it must match the type the key was made
// from.
template <std::size_t N>
std::array<uint8_t, N> decodeFloating(uint16_t style, const char* key) {
  std::array<uint8_t, N> value{};
  readKey(KeyStyle::of(style), reinterpret_cast<const uint8_t*>(key), value);
  std::array<uint8_t, N> stored{};
  valueBytesToFloating(value, stored);
  return stored;
}

}  // namespace

char* floatToKey(uint16_t style, char* key, const float* value) {
  std::array<uint8_t, 4> stored{};
  // The bit pattern is taken over unconverted, so 1.0f enters as 3F800000 and ends as value bytes
  // BF 80 00 00, while -1.0f gives 40 7F FF FF.
  util::storeU32(stored.data(), std::bit_cast<uint32_t>(*value));
  return encodeFloating(style, key, stored);
}
float* keyToFloat(uint16_t style, float* result, const char* key) {
  auto stored = decodeFloating<4>(style, key);
  *result = std::bit_cast<float>(util::loadU32(stored.data()));
  return result;
}

char* doubleToKey(uint16_t style, char* key, const double* value) {
  std::array<uint8_t, 8> stored{};
  util::storeU64(stored.data(), std::bit_cast<uint64_t>(*value));
  return encodeFloating(style, key, stored);
}
double* keyToDouble(uint16_t style, double* result, const char* key) {
  auto stored = decodeFloating<8>(style, key);
  *result = std::bit_cast<double>(util::loadU64(stored.data()));
  return result;
}

char* extendedToKey(uint16_t style, char* key, const KWExtended* value) {
  std::array<uint8_t, 10> stored{};
  std::memcpy(stored.data(), value->bytes, stored.size());
  return encodeFloating(style, key, stored);
}
KWExtended* keyToExtended(uint16_t style, KWExtended* result, const char* key) {
  auto stored = decodeFloating<10>(style, key);
  std::memcpy(result->bytes, stored.data(), stored.size());
  return result;
}

char* realToKey(uint16_t style, char* key, const KWReal* value) {
  // Real bypasses encodeFloating: its exponent lies in the first byte and its sign in the last, so
  // reversal alone would not bring the two together at the front.
  std::array<uint8_t, kRealBytes> value6{};
  realToValueBytes(value->bytes, value6);
  writeKey(KeyStyle::of(style), reinterpret_cast<uint8_t*>(key), value6);
  return key;
}
KWReal* keyToReal(uint16_t style, KWReal* result, const char* key) {
  std::array<uint8_t, kRealBytes> value6{};
  readKey(KeyStyle::of(style), reinterpret_cast<const uint8_t*>(key), value6);
  valueBytesToReal(value6, result->bytes);
  return result;
}

}  // namespace tormeld::keyenc
