/*
 * Reads integer text as a 32-bit pattern that is narrowed to the destination type, and prints
 * integers right-aligned into a field. The readers share storeInteger, which relies on
 * readIntegerField; the writers share placeInteger, which formats into a work buffer and lets
 * placeFormatted copy it only when it fills the width exactly. A failure in either direction
 * leaves dest untouched.
 */
#include "fields/integers.h"

#include "fields/text_field.h"
#include "tormeld.h"

namespace tormeld::fields {

std::optional<uint32_t> readIntegerField(const char* field, uint16_t width) {
  // Must come before FieldText is built, because its buffer has room for kMaxWidth characters and
  // a terminator.
  if (width > kMaxWidth) return std::nullopt;
  const FieldText fieldText(field, width);
  std::string_view text = fieldText.trimmed();
  if (text.empty()) return 0;
  if (!hasNumberCharacters(text, NumberKind::integer)) return std::nullopt;
  const bool negative = text[0] == '-';
  if (negative) text.remove_prefix(1);
  // A lone '-' passes the character test and is caught here.
  if (text.empty()) return std::nullopt;
  uint64_t value = 0;
  for (char digit : text) {
    value = value * 10 + static_cast<uint64_t>(digit - '0');
    // Checking after each digit keeps value within 32 bits before the next multiplication, so the
    // 64-bit product cannot overflow. Returning here also skips the negation.
    if (value > UINT32_MAX) return UINT32_MAX;
  }
  const auto bits = static_cast<uint32_t>(value);
  return negative ? 0u - bits : bits;
}

namespace {

// Formats an integer right-aligned in `width` characters with a printf
// format that takes the width and the value.
template <typename T>
int16_t placeInteger(char* dest, uint16_t width, const char* format, T value) {
  // A value with too many characters widens the text: 1234 at width 3 gives length 4, which
  // placeFormatted refuses.
  Formatted number;
  number.length = formatNumber(number.text.data(), kWorkSize, format, int{width}, value);
  return placeFormatted(dest, width, 0, number);
}

// Narrowing keeps the low bits: "300" stored in a uint8_t becomes 44, and "-1" becomes 255.
template <typename T>
int16_t storeInteger(T* dest, const char* field, uint16_t width) {
  const std::optional<uint32_t> bits = readIntegerField(field, width);
  if (!bits) return kFailed;
  *dest = static_cast<T>(*bits);
  return kOk;
}

}  // namespace

int16_t carrToSignedChar(int8_t* dest, const char* src, uint16_t width) {
  return storeInteger(dest, src, width);
}
int16_t carrToUnsignedChar(uint8_t* dest, const char* src, uint16_t width) {
  return storeInteger(dest, src, width);
}
int16_t carrToInt(int16_t* dest, const char* src, uint16_t width) {
  return storeInteger(dest, src, width);
}
int16_t carrToUnsignedInt(uint16_t* dest, const char* src, uint16_t width) {
  return storeInteger(dest, src, width);
}
int16_t carrToLongInt(int32_t* dest, const char* src, uint16_t width) {
  return storeInteger(dest, src, width);
}
int16_t carrToUnsignedLongInt(uint32_t* dest, const char* src, uint16_t width) {
  return storeInteger(dest, src, width);
}

int16_t signedCharToCarr(char* dest, int8_t value, uint16_t width) {
  return placeInteger(dest, width, "%*d", int{value});
}
int16_t unsignedCharToCarr(char* dest, uint8_t value, uint16_t width) {
  return placeInteger(dest, width, "%*hu", static_cast<unsigned short>(value));
}
int16_t intToCarr(char* dest, int16_t value, uint16_t width) {
  return placeInteger(dest, width, "%*d", int{value});
}
int16_t unsignedIntToCarr(char* dest, uint16_t value, uint16_t width) {
  return placeInteger(dest, width, "%*hu", static_cast<unsigned short>(value));
}
int16_t longIntToCarr(char* dest, int32_t value, uint16_t width) {
  return placeInteger(dest, width, "%*ld", long{value});
}
int16_t unsignedLongIntToCarr(char* dest, uint32_t value, uint16_t width) {
  return placeInteger(dest, width, "%*lu", static_cast<unsigned long>(value));
}

}  // namespace tormeld::fields
