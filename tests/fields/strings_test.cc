// String and Boolean fields.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "field_model.h"
#include "tormeld.h"

namespace fields_test {
namespace {

TEST(StringFields, CarrToLbstr) {
  // The explicit length keeps the zero byte, which would otherwise end the literal.
  const Field field(std::string("ab \0c  ", 7));
  // One length byte plus the seven characters.
  std::vector<uint8_t> dest(8, 0xCC);
  ASSERT_EQ(KWCARR2LBSTR(dest.data(), field.data(), field.width()), 0);
  EXPECT_EQ(dest[0], 7);  // trailing blanks and zero bytes stay
  EXPECT_EQ(std::memcmp(dest.data() + 1, field.data(), 7), 0);
  const Field widest(255, 'x');
  std::vector<uint8_t> big(256, 0);
  ASSERT_EQ(KWCARR2LBSTR(big.data(), widest.data(), 255), 0);
  EXPECT_EQ(big[0], 255);
  EXPECT_EQ(big[255], 'x');
  const Field tooWide(256, 'x');
  std::vector<uint8_t> untouched(257, 0xCC);
  // A length of 256 does not fit in the single length byte, so the call must fail before it writes
  // that byte.
  EXPECT_EQ(KWCARR2LBSTR(untouched.data(), tooWide.data(), 256), -1);
  EXPECT_EQ(untouched[0], 0xCC);
}

TEST(StringFields, CarrToAzstr) {
  const Field field(std::string("a\0b ", 4));
  std::vector<char> dest(5, '#');
  ASSERT_EQ(KWCARR2AZSTR(dest.data(), field.data(), field.width()), 0);
  // The terminator follows the full width, so the destination needs width + 1 bytes. The embedded
  // zero is copied, and a C string reader would stop at it after "a".
  EXPECT_EQ(std::string(dest.data(), 5), std::string("a\0b \0", 5));
  std::vector<char> empty(1, '#');
  // With width 0 only the terminator is written.
  ASSERT_EQ(KWCARR2AZSTR(empty.data(), field.data(), 0), 0);
  EXPECT_EQ(empty[0], '\0');
}

// Shared by both copy tests. A longer source is cut to the width and a shorter one padded with
// blanks, and neither counts as an error.
struct CopyCase {
  std::string source;
  uint16_t width;
  std::string expected;
};

TEST(StringFields, LbstrToCarr) {
  const CopyCase cases[] = {
      {"abc", 5, "abc  "}, {"abcdef", 3, "abc"}, {"", 2, "  "}, {"abc", 0, ""}, {"ab", 2, "ab"},
  };
  for (const CopyCase& c : cases) {
    std::vector<uint8_t> source(c.source.size() + 1);
    // Builds the source form by hand: the length first, then the characters without a terminator.
    source[0] = static_cast<uint8_t>(c.source.size());
    std::memcpy(source.data() + 1, c.source.data(), c.source.size());
    Field dest(c.width, '#');
    EXPECT_EQ(KWLBSTR2CARR(dest.data(), source.data(), c.width), 0);
    EXPECT_EQ(dest.text(), c.expected) << c.source;
  }
}

TEST(StringFields, AzstrToCarr) {
  const CopyCase cases[] = {
      {"abcdef", 3, "abc"},
      {"ab", 5, "ab   "},
      {"", 3, "   "},
      {"abc", 0, ""},
  };
  for (const CopyCase& c : cases) {
    std::vector<char> source(c.source.begin(), c.source.end());
    source.push_back('\0');
    Field dest(c.width, '#');
    EXPECT_EQ(KWAZSTR2CARR(dest.data(), source.data(), c.width), 0);
    EXPECT_EQ(dest.text(), c.expected) << c.source;
  }
  // A source without terminator within the width is read no further.
  const Field unterminated("wxyz");
  Field dest(4, '#');
  // The width limits the reading here, since no zero byte ends the source.
  EXPECT_EQ(KWAZSTR2CARR(dest.data(), unterminated.data(), 4), 0);
  EXPECT_EQ(dest.text(), "wxyz");
}

TEST(BooleanFields, EveryCharacter) {
  const std::string trueChars = "TtYyJj", falseChars = "FfNn";
  for (int code = 0; code < 256; ++code) {
    const char c = static_cast<char>(code);
    // Neither 0 nor 1, so the checks prove that a value was stored even when the call fails.
    uint8_t value = 0x5A;
    const int16_t status = KWCHAR2BOOLEAN(&value, c);
    // Code 0 matches neither set, because find on a std::string does not count the terminator.
    if (trueChars.find(c) != std::string::npos) {
      EXPECT_EQ(status, 0) << code;
      EXPECT_EQ(value, 1) << code;
    } else if (falseChars.find(c) != std::string::npos) {
      EXPECT_EQ(status, 0) << code;
      EXPECT_EQ(value, 0) << code;
    } else {
      EXPECT_EQ(status, -1) << code;
      EXPECT_EQ(value, 0) << code;  // false is stored
    }
  }
}

TEST(BooleanFields, ToCharacter) {
  // Any nonzero byte must count as true, not just 1.
  const struct {
    uint8_t value;
    char expected;
  } cases[] = {{0, 'F'}, {1, 'T'}, {2, 'T'}, {255, 'T'}};
  for (const auto& c : cases) {
    char out = '#';
    EXPECT_EQ(KWBOOLEAN2CHAR(&out, c.value), 0);
    EXPECT_EQ(out, c.expected);
  }
}

}  // namespace
}  // namespace fields_test
