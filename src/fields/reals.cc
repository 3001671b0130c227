/*
 * Reads decimal fields into the real-number types and prints those types into fields of fixed
 * width. Float and double are parsed directly as double, while Real, Extended and Comp pass
 * through Extended in both directions. The readers store a value only after the text has been
 * accepted, and the writers hand their formatted text to placeFormatted, which decides whether it
 * fits.
 */
#include "fields/reals.h"

#include <charconv>

#include "fields/comp.h"
#include "fields/extended.h"
#include "fields/real48.h"
#include "fields/text_field.h"

namespace tormeld::fields {
namespace {

// The trimmed text of a decimal field; empty for a blank field.
std::optional<std::string_view> decimalText(const FieldText& field) {
  // The view points into the buffer of `field`, so the caller must keep that FieldText alive while
  // it uses the text.
  std::string_view text = field.trimmed();
  if (!hasNumberCharacters(text, NumberKind::decimal)) return std::nullopt;
  return text;
}

}  // namespace

std::optional<double> readDoubleField(const char* field, uint16_t width) {
  if (width > kMaxWidth) return std::nullopt;
  const FieldText fieldText(field, width);
  const std::optional<std::string_view> text = decimalText(fieldText);
  // Without this character test, from_chars would also accept "inf", "nan" and exponents such as
  // "1e5".
  if (!text) return std::nullopt;
  if (text->empty()) return 0.0;
  double value = 0;
  const char* end = text->data() + text->size();
  auto [used, error] = std::from_chars(text->data(), end, value);
  // Rejects what the character test lets through: "-" and "." have no digits, and "1.2.3" leaves
  // characters unread.
  if (error != std::errc() || used != end) return std::nullopt;
  return value;
}

std::optional<KWExtended> readExtendedField(const char* field, uint16_t width) {
  if (width > kMaxWidth) return std::nullopt;
  const FieldText fieldText(field, width);
  const std::optional<std::string_view> text = decimalText(fieldText);
  if (!text) return std::nullopt;
  KWExtended value{};
  // The zero-initialized bytes are already +0 in the Extended format.
  if (text->empty()) return value;
  if (!parseExtended(*text, value)) return std::nullopt;
  return value;
}

int16_t carrToFloat(float* dest, const char* src, uint16_t width) {
  const std::optional<double> value = readDoubleField(src, width);
  if (!value) return kFailed;
  *dest = static_cast<float>(*value);
  return kOk;
}

int16_t carrToReal(KWReal* dest, const char* src, uint16_t width) {
  const std::optional<KWExtended> value = readExtendedField(src, width);
  // This is the only failure reported: extendedToReal has no error result, so a number too large
  // for a Real stores zero and returns kOk.
  if (!value) return kFailed;
  *dest = extendedToReal(*value);
  return kOk;
}

int16_t carrToDouble(double* dest, const char* src, uint16_t width) {
  const std::optional<double> value = readDoubleField(src, width);
  if (!value) return kFailed;
  *dest = *value;
  return kOk;
}

int16_t carrToExtended(KWExtended* dest, const char* src, uint16_t width) {
  const std::optional<KWExtended> value = readExtendedField(src, width);
  if (!value) return kFailed;
  *dest = *value;
  return kOk;
}

// A magnitude of 2^63 or more does not fit: the destination receives the
// undefined Comp and the conversion fails.
int16_t carrToComp(int64_t* dest, const char* src, uint16_t width) {
  const std::optional<KWExtended> value = readExtendedField(src, width);
  if (!value) return kFailed;
  // "9223372036854775807" still fits, while one more is 2^63 and gives nullopt.
  const std::optional<int64_t> comp = extendedToComp(*value);
  *dest = comp.value_or(kUndefinedComp);
  return comp ? kOk : kFailed;
}

int16_t floatToCarr(char* dest, float value, uint16_t width, uint16_t decimals) {
  Formatted number;
  // With width 6 and decimals 2, 1.5 becomes "  1.50", whose '.' is at index 3, where
  // placeFormatted looks for it.
  number.length = formatNumber(number.text.data(), kWorkSize, "%*.*f", int{width}, int{decimals},
                               double{value});
  return placeFormatted(dest, width, decimals, number);
}

int16_t realToCarr(char* dest, KWReal value, uint16_t width, uint16_t decimals) {
  Formatted number;
  // Widening to Extended is exact, so the digits are rounded once, by the formatter.
  number.length =
      formatExtended(number.text.data(), kWorkSize, width, decimals, realToExtended(value));
  return placeFormatted(dest, width, decimals, number);
}

int16_t doubleToCarr(char* dest, double value, uint16_t width, uint16_t decimals) {
  Formatted number;
  // A value such as 1e300 needs 301 characters; the returned length counts them all although the
  // buffer is shorter, so placeFormatted refuses it.
  number.length =
      formatNumber(number.text.data(), kWorkSize, "%*.*lf", int{width}, int{decimals}, value);
  return placeFormatted(dest, width, decimals, number);
}

int16_t extendedToCarr(char* dest, KWExtended value, uint16_t width, uint16_t decimals) {
  Formatted number;
  number.length = formatExtended(number.text.data(), kWorkSize, width, decimals, value);
  return placeFormatted(dest, width, decimals, number);
}

// "%*.0Lf": the Comp widened exactly to Extended, no decimals.
int16_t compToCarr(char* dest, int64_t value, uint16_t width) {
  Formatted number;
  // The undefined Comp arrives as a non-number, and with 0 decimals no '.' is required, so its
  // text is placed if it fills the width.
  number.length = formatExtended(number.text.data(), kWorkSize, width, 0, compToExtended(value));
  return placeFormatted(dest, width, 0, number);
}

}  // namespace tormeld::fields
