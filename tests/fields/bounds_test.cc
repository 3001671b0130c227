// Fields at the edges of the work buffer: every width 0..255 with fields in
// heap buffers of exactly that width and no terminator (the sanitizer build
// reports any byte read or written beyond them), wider fields, and values
// whose text does not fit.
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "field_model.h"
#include "tormeld.h"

namespace fields_test {
namespace {

// Calls every text-to-value conversion that takes a width on the field and
// returns their statuses; all of them read the same text.
std::vector<int16_t> readEverything(const Field& field) {
  int8_t sc;
  uint8_t uc;
  int16_t si;
  uint16_t ui;
  int32_t sl;
  uint32_t ul;
  float f;
  KWReal r;
  double d;
  KWExtended x;
  int64_t c;
  const char* s = field.data();
  const uint16_t w = field.width();
  return {KWCARR2SIGNEDCHAR(&sc, s, w), KWCARR2UNSIGNEDCHAR(&uc, s, w),
          KWCARR2INT(&si, s, w),        KWCARR2UNSIGNEDINT(&ui, s, w),
          KWCARR2LONGINT(&sl, s, w),    KWCARR2UNSIGNEDLONGINT(&ul, s, w),
          KWCARR2FLOAT(&f, s, w),       KWCARR2REAL(&r, s, w),
          KWCARR2DOUBLE(&d, s, w),      KWCARR2LONGDOUBLE(&x, s, w),
          KWCARR2COMP(&c, s, w)};
}

TEST(FieldBounds, EveryWidthWithoutTerminator) {
  for (int width = 0; width <= 255; ++width) {
    SCOPED_TRACE(width);
    // Digits to the last byte: a number (too large for Comp from 20 digits).
    const std::vector<int16_t> digits = readEverything(Field(width, '7'));
    for (std::size_t i = 0; i < digits.size(); ++i) {
      const bool compTooLarge = i == 10 && width >= 20;
      EXPECT_EQ(digits[i], compTooLarge ? -1 : 0) << "conversion " << i;
    }
    // Trimmable bytes to the last byte: blank, the value 0.
    for (int16_t status : readEverything(Field(width, '\xFF'))) EXPECT_EQ(status, 0);
    // Letters: not a number.
    if (width > 0) {
      for (int16_t status : readEverything(Field(width, 'x'))) EXPECT_EQ(status, -1);
    }
    // Strings: exact destinations.
    const Field source(width, 's');
    std::vector<uint8_t> lbstr(width + 1);
    EXPECT_EQ(KWCARR2LBSTR(lbstr.data(), source.data(), static_cast<uint16_t>(width)), 0);
    std::vector<char> azstr(width + 1);
    EXPECT_EQ(KWCARR2AZSTR(azstr.data(), source.data(), static_cast<uint16_t>(width)), 0);
    Field copy(width, '#');
    EXPECT_EQ(KWLBSTR2CARR(copy.data(), lbstr.data(), static_cast<uint16_t>(width)), 0);
    EXPECT_EQ(copy.text(), source.text());
    EXPECT_EQ(KWAZSTR2CARR(copy.data(), source.data(), static_cast<uint16_t>(width)), 0);
    EXPECT_EQ(copy.text(), source.text());
  }
}

TEST(FieldBounds, WiderThanTheWorkBuffer) {
  // The number conversions refuse a field wider than 255 characters.
  const Field wide(256, '1');
  for (int16_t status : readEverything(wide)) EXPECT_EQ(status, -1);
  Field dest(300, '#');
  EXPECT_EQ(KWLONGINT2CARR(dest.data(), 5, 300), -1);
  EXPECT_EQ(KWDOUBLE2CARR(dest.data(), 5.0, 300, 2), -1);
  EXPECT_EQ(dest.text(), std::string(300, '#'));
  // The string copies take any width.
  const Field source(300, 'q');
  std::vector<char> azstr(301);
  EXPECT_EQ(KWCARR2AZSTR(azstr.data(), source.data(), 300), 0);
  EXPECT_EQ(azstr[299], 'q');
  EXPECT_EQ(azstr[300], '\0');
  EXPECT_EQ(KWAZSTR2CARR(dest.data(), source.data(), 300), 0);
  EXPECT_EQ(dest.text(), source.text());
}

TEST(FieldBounds, WritingIntoWidth255) {
  Field dest(255, '#');
  ASSERT_EQ(KWLONGINT2CARR(dest.data(), -42, 255), 0);
  EXPECT_EQ(dest.text(), rightAligned("-42", 255));
  ASSERT_EQ(KWDOUBLE2CARR(dest.data(), 1e200, 255, 20), 0);
  EXPECT_EQ(dest.text().substr(0, 33), std::string(33, ' '));
  EXPECT_EQ(dest.text()[255 - 21], '.');
  // Texts longer than the work buffer fail and leave the field alone.
  Field untouched(255, '#');
  EXPECT_EQ(KWDOUBLE2CARR(untouched.data(), 1e300, 255, 2), -1);
  EXPECT_EQ(KWLONGDOUBLE2CARR(untouched.data(), extendedOf(std::numeric_limits<long double>::max()),
                              255, 0),
            -1);
  EXPECT_EQ(KWDOUBLE2CARR(untouched.data(), 1.0, 255, 65535), -1);
  EXPECT_EQ(untouched.text(), std::string(255, '#'));
  // The longest text that fits: 255 characters of a Comp padded with blanks.
  ASSERT_EQ(KWCOMP2CARR(dest.data(), INT64_MIN + 1, 255), 0);
  EXPECT_EQ(dest.text(), rightAligned(std::to_string(INT64_MIN + 1), 255));
}

TEST(FieldBounds, DatesAndTimesReadEightCharacters) {
  int32_t value = 0;
  const Field date("20240229");
  EXPECT_EQ(KWCARR2DATE(&value, date.data()), 0);
  const Field time("12:34:56");
  EXPECT_EQ(KWCARR2TIME(&value, time.data()), 0);
  EXPECT_EQ(value, 12 * 3600 + 34 * 60 + 56);
  Field dest(8, '#');
  EXPECT_EQ(KWDATE2CARR(dest.data(), 0), 0);
  EXPECT_EQ(KWTIME2CARR(dest.data(), 0), 0);
  char c = '#';
  EXPECT_EQ(KWBOOLEAN2CHAR(&c, 1), 0);
}

}  // namespace
}  // namespace fields_test
