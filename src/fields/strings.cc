#include "fields/strings.h"

#include <cstring>

#include "fields/text_field.h"
#include "tormeld.h"

namespace tormeld::fields {

// 'T', 'Y' and 'J' (either case) are true, 'F' and 'N' false; any other
// character stores false and fails.
int16_t charToBoolean(uint8_t* dest, char c) {
  const char upper = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  switch (upper) {
    case 'T':
    case 'Y':
    case 'J':
      *dest = 1;
      return kOk;
    case 'F':
    case 'N':
      *dest = 0;
      return kOk;
    default:
      *dest = 0;
      return kFailed;
  }
}

// The width characters unchanged, blanks and zero bytes included. dest
// holds width + 1 bytes.
int16_t carrToLbstr(uint8_t* dest, const char* src, uint16_t width) {
  if (width > kMaxLbstrLength) return kFailed;
  std::memmove(dest + 1, src, width);
  dest[0] = static_cast<uint8_t>(width);
  return kOk;
}

int16_t carrToAzstr(char* dest, const char* src, uint16_t width) {
  std::memmove(dest, src, width);
  dest[width] = '\0';
  return kOk;
}

int16_t booleanToChar(char* dest, uint8_t value) {
  *dest = value != 0 ? 'T' : 'F';
  return kOk;
}

int16_t lbstrToCarr(char* dest, const uint8_t* src, uint16_t width) {
  placeText(dest, width, {reinterpret_cast<const char*>(src + 1), src[0]});
  return kOk;
}

// Reads the string no further than width characters, so a source without
// terminator within the width is read safely.
int16_t azstrToCarr(char* dest, const char* src, uint16_t width) {
  placeText(dest, width, {src, strnlen(src, width)});
  return kOk;
}

}  // namespace tormeld::fields
