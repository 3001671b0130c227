/*
 * Turns decimal text into the ten Extended bytes and back, leaving rounding to the standard
 * library's long double support. Both directions cross through the same byte copy between
 * KWExtended and the native type.
 */
#include "fields/extended.h"

#include <cfloat>
#include <charconv>
#include <cstring>

#include "fields/extended_format.h"
#include "fields/text_field.h"

static_assert(LDBL_MANT_DIG == 64 && LDBL_MAX_EXP == 16384 && sizeof(long double) >= 10,
              "long double must be the 80-bit format; replace this file on other systems");

namespace tormeld::fields {
namespace {

long double toNative(const KWExtended& value) {
  long double native = 0;
  // A long double may occupy more than ten bytes; the surplus is padding without value, so kSize
  // bytes are enough.
  std::memcpy(&native, value.bytes, extended_format::kSize);
  return native;
}

KWExtended fromNative(long double native) {
  KWExtended value{};
  std::memcpy(value.bytes, &native, extended_format::kSize);
  return value;
}

}  // namespace

bool parseExtended(std::string_view text, KWExtended& out) {
  long double native = 0;
  const char* end = text.data() + text.size();
  auto [used, error] = std::from_chars(text.data(), end, native);
  // Parsing "1.2.3" succeeds but stops at the second '.', so the end must be checked too.
  if (error != std::errc() || used != end) return false;
  out = fromNative(native);
  return true;
}

int formatExtended(char* buffer, std::size_t size, int width, int decimals,
                   const KWExtended& value) {
  return formatNumber(buffer, size, "%*.*Lf", width, decimals, toNative(value));
}

}  // namespace tormeld::fields
