// Character-array fields: a field is exactly `width` characters without a
// terminator. Text read from a field is copied into a work buffer of 256
// characters, ends at the field's first zero byte and is trimmed; text
// written to a field is placed into exactly `width` characters.
#ifndef TORMELD_FIELDS_TEXT_FIELD_H
#define TORMELD_FIELDS_TEXT_FIELD_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace tormeld::fields {

// Results of the exported conversions.
inline constexpr int16_t kOk = 0;
inline constexpr int16_t kFailed = -1;

// A width and its terminator fit the work buffer. The conversions that go
// through the work buffer refuse a wider field.
inline constexpr std::size_t kWorkSize = 256;
inline constexpr uint16_t kMaxWidth = kWorkSize - 1;

// Trimming drops characters whose code, read as a signed 8-bit number, is at
// most 32: the codes 0 to 32 and 128 to 255.
constexpr bool isTrimmable(char c) {
  return static_cast<int8_t>(c) <= 32;
}

// The text of a field, copied up to its first zero byte and trimmed at both
// ends. REQUIRES: width <= kMaxWidth; reads at most width characters.
class FieldText {
 public:
  FieldText(const char* field, std::size_t width);
  std::string_view trimmed() const { return {buffer_.data() + begin_, end_ - begin_}; }

 private:
  std::array<char, kWorkSize> buffer_{};
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
};

// What a number's text may hold: an optional '-' in first place, then digits
// (and '.' for the real types). No '+', no exponent, no blank inside.
enum class NumberKind { integer, decimal };
bool hasNumberCharacters(std::string_view text, NumberKind kind);

// Reads a date or time part as an unsigned decimal number: optional leading
// white space, an optional sign, at least one digit, nothing else. A '-'
// negates modulo 2^32; the low 16 bits are the result.
std::optional<uint16_t> readUnsignedPart(std::string_view text);

// Copies min(text length, width) characters into dest and fills the rest of
// the width with blanks. Writes exactly width characters.
void placeText(char* dest, std::size_t width, std::string_view text);

// snprintf in the "C" locale, so that '.' is the decimal point whatever
// locale the application has set.
int formatNumber(char* buffer, std::size_t size, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

// Text formatted for a field of `width` characters: a work buffer and the
// formatter's result.
struct Formatted {
  std::array<char, kWorkSize> text{};
  int length = -1;
};

// Copies formatted text into dest when it is exactly width characters long
// and, with decimals above 0, has '.' just before its last `decimals`
// characters. Otherwise fails and leaves dest unchanged.
int16_t placeFormatted(char* dest, uint16_t width, uint16_t decimals, const Formatted& number);

}  // namespace tormeld::fields

#endif  // TORMELD_FIELDS_TEXT_FIELD_H
