/*
 * Provides the text handling that the field conversions share: copying and trimming a field,
 * checking and reading digits, and formatting and placing results. Reading starts with a
 * FieldText, whose trimmed view goes to the checks; writing formats into a Formatted buffer first,
 * so dest is touched only once the text is known.
 */
#include "fields/text_field.h"

#include <locale.h>

#include <clocale>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace tormeld::fields {

// In "  12 " at width 5, end_ stops at 4 and begin_ at 2. The end is trimmed first, so a blank
// field leaves both at 0 and the view empty.
FieldText::FieldText(const char* field, std::size_t width) {
  std::size_t length = 0;
  while (length < width && field[length] != '\0') {
    buffer_[length] = field[length];
    ++length;
  }
  buffer_[length] = '\0';
  end_ = length;
  while (end_ > 0 && isTrimmable(buffer_[end_ - 1])) --end_;
  while (begin_ < end_ && isTrimmable(buffer_[begin_])) ++begin_;
}

// Tests characters, not structure: empty text, "-" and "1.2.3" all pass, so callers must check
// further.
bool hasNumberCharacters(std::string_view text, NumberKind kind) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c >= '0' && c <= '9') continue;
    if (c == '-' && i == 0) continue;
    if (c == '.' && kind == NumberKind::decimal) continue;
    return false;
  }
  return true;
}

std::optional<uint16_t> readUnsignedPart(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  if (i == text.size()) return std::nullopt;
  uint32_t value = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    // The parts are at most four characters long: no overflow.
    value = value * 10 + static_cast<uint32_t>(text[i] - '0');
  }
  // "-1" becomes 65535, which lies outside the ranges the date and time readers accept.
  if (negative) value = 0u - value;
  return static_cast<uint16_t>(value);
}

void placeText(char* dest, std::size_t width, std::string_view text) {
  const std::size_t copied = text.size() < width ? text.size() : width;
  // memmove permits text and dest to overlap.
  std::memmove(dest, text.data(), copied);
  std::memset(dest + copied, ' ', width - copied);
}

int formatNumber(char* buffer, std::size_t size, const char* format, ...) {
  // The "C" locale object needs no allocation; uselocale changes only this
  // thread's locale, and only for the time of the call.
  locale_t cLocale = newlocale(LC_NUMERIC_MASK, "C", static_cast<locale_t>(nullptr));
  // If no locale object can be made, formatting goes on in the current locale.
  locale_t previous = cLocale != nullptr ? uselocale(cLocale) : nullptr;
  va_list args;
  va_start(args, format);
  const int length = std::vsnprintf(buffer, size, format, args);
  va_end(args);
  if (cLocale != nullptr) {
    // The previous locale must be back in place before cLocale is freed, since a locale in use may
    // not be freed.
    uselocale(previous);
    freelocale(cLocale);
  }
  return length;
}

int16_t placeFormatted(char* dest, uint16_t width, uint16_t decimals, const Formatted& number) {
  // A formatter error (-1) or text cut off by the buffer (256 or more) never equals an accepted
  // width.
  if (width > kMaxWidth || number.length != width) return kFailed;
  if (decimals > 0) {
    // Testing decimals first keeps the index from going below 0.
    if (decimals >= width || number.text[width - decimals - 1] != '.') return kFailed;
  }
  std::memcpy(dest, number.text.data(), width);
  return kOk;
}

}  // namespace tormeld::fields
