// File-name utilities: splitting a fileblock name into its parts and
// forcing an extension. Outputs go into exact-size heap buffers.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "support/process_data_fixture.h"
#include "tormeld.h"

namespace tormeld::test {
namespace {

// Runs two exports against tables of inputs: one splits a source string into two names at the
// first semicolon, the other forces an extension onto a path. The helpers extract and force call
// the export on fresh heap buffers, check that a terminator lies inside the buffer, and return
// std::string copies for the tables to compare. The extension tests share the fixture's pd_, where
// an error code stands until it is cleared, so their table rows start with KWISAMCLEAROK.
struct Split {
  std::string first, second;
};

Split extract(const char* source) {
  auto first = std::make_unique<char[]>(KW_NAME_BUFFER);
  auto second = std::make_unique<char[]>(KW_NAME_BUFFER);
  // make_unique zeroes the array, so without this fill the terminator checks below would pass even
  // if the export wrote nothing.
  std::memset(first.get(), 'q', KW_NAME_BUFFER);
  std::memset(second.get(), 'q', KW_NAME_BUFFER);
  KWISAMEXTRACTFILENAMES(source, first.get(), second.get());
  EXPECT_NE(std::memchr(first.get(), 0, KW_NAME_BUFFER), nullptr);
  EXPECT_NE(std::memchr(second.get(), 0, KW_NAME_BUFFER), nullptr);
  return {first.get(), second.get()};
}

// The first semicolon splits and later ones stay in the second name: "a;b;c;d" gives "a" and
// "b;c;d". White space is dropped even inside a name, and a source without a semicolon lands in
// both outputs.
TEST(ExtractFileNames, Cases) {
  struct Case {
    std::string source, first, second;
  };
  // A name of exactly KW_MAX_NAME characters passes; one more empties both outputs instead of
  // being cut short.
  const std::string longest(KW_MAX_NAME, 'a');
  const Case cases[] = {
      {"A.DAT ; B.IX ;C", "A.DAT", "B.IX;C"},
      {"NAME", "NAME", "NAME"},
      {"", "", ""},
      {";", "", ""},
      {"a;", "a", ""},
      {";b", "", "b"},
      {"a;b;c;d", "a", "b;c;d"},
      {" \t\n\v\f\rX \r\nY\t", "XY", "XY"},
      {"dir one\\f.dat", "dirone\\f.dat", "dirone\\f.dat"},
      {longest, longest, longest},
      {longest + "b", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source.substr(0, 40));
    const Split s = extract(c.source.c_str());
    EXPECT_EQ(s.first, c.first);
    EXPECT_EQ(s.second, c.second);
  }
  const Split none = extract(nullptr);
  EXPECT_EQ(none.first, "");
  EXPECT_EQ(none.second, "");
  KWISAMEXTRACTFILENAMES("x", nullptr, nullptr);  // nowhere to write: nothing happens
}

class ForceExtensionTest : public ProcessDataTest {
 protected:
  // Returns the output and checks that the export returns its buffer.
  std::string force(const std::string& name, const std::string& extension) {
    auto output = std::make_unique<char[]>(KW_PATH_BUFFER);
    std::memset(output.get(), 'q', KW_PATH_BUFFER);
    EXPECT_EQ(KWISAMFORCEEXTENSION(pd_, name.c_str(), extension.c_str(), output.get()),
              output.get());
    EXPECT_NE(std::memchr(output.get(), 0, KW_PATH_BUFFER), nullptr);
    return output.get();
  }
};

// A dot counts only after the last separator, which may be either slash: "DIR.X\FILE" gets ".DAT"
// appended, while "x.tar.gz" loses just "gz". An empty extension still leaves the dot, as in
// "DATA.".
TEST_F(ForceExtensionTest, ZeroTerminatedExtensions) {
  struct Case {
    std::string name, extension, result;
  };
  const Case cases[] = {
      {"DATA", "DAT", "DATA.DAT"},
      {"C:\\X.Y\\DATA.OLD", "DAT", "C:\\X.Y\\DATA.DAT"},
      {"..\\DATA", "DAT", "..\\DATA.DAT"},
      {"../DATA", "DAT", "../DATA.DAT"},
      {"DIR.X\\FILE", "DAT", "DIR.X\\FILE.DAT"},
      {"DIR.X/FILE", "DAT", "DIR.X/FILE.DAT"},
      {"a/b.c\\d.e", "IX", "a/b.c\\d.IX"},
      {"x.tar.gz", "DIA", "x.tar.DIA"},
      {"FILE.", "DAT", "FILE.DAT"},
      {".hidden", "DAT", ".DAT"},
      {"DATA", "", "DATA."},
      {"", "DAT", ".DAT"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    KWISAMCLEAROK(pd_);
    EXPECT_EQ(force(c.name, c.extension), c.result);
    // The unary plus passes a copy of the field's value, since the gtest macros take their
    // arguments by reference.
    EXPECT_EQ(+pd_->errorCode, 0);
  }
}

TEST_F(ForceExtensionTest, LengthPrefixedExtensions) {
  // With this at 0 the first byte of the extension is its length. A 2 before "IXZZ" uses "IX", and
  // a 5 before "ABCDE" is capped at three characters, giving "ABC".
  pd_->zeroTermNames = 0;
  struct Case {
    std::string extension;
    std::string result;
  };
  const Case cases[] = {{std::string("\x03"
                                     "DAT"),
                         "DATA.DAT"},
                        {std::string("\x02"
                                     "IXZZ"),
                         "DATA.IX"},
                        {std::string("\x05"
                                     "ABCDE"),
                         "DATA.ABC"},
                        {std::string("\x01"
                                     "D"),
                         "DATA.D"}};
  for (const Case& c : cases) {
    KWISAMCLEAROK(pd_);
    EXPECT_EQ(force("DATA.OLD", c.extension), c.result);
    EXPECT_EQ(+pd_->errorCode, 0);
  }
  auto output = std::make_unique<char[]>(KW_PATH_BUFFER);
  // A length of zero with no byte behind it, so nothing past the length byte may be read.
  const char empty[1] = {0};
  KWISAMFORCEEXTENSION(pd_, "DATA", empty, output.get());
  EXPECT_STREQ(output.get(), "DATA.");
}

TEST_F(ForceExtensionTest, OverLongResultsAreRefused) {
  struct Case {
    size_t nameLength;
    std::string extension;
    int32_t code;
  };
  // name + "." + extension must hold at most 259 characters.
  const Case cases[] = {{KW_MAX_PATH - 4, "DAT", 0},
                        {KW_MAX_PATH - 3, "DAT", KW_ERR_BAD_PATH},
                        {KW_MAX_PATH - 1, "", 0},
                        {KW_MAX_PATH, "", KW_ERR_BAD_PATH},
                        {KW_MAX_PATH + 1, "DAT", KW_ERR_BAD_PATH},
                        {5000, "DAT", KW_ERR_BAD_PATH}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.nameLength);
    KWISAMCLEAROK(pd_);
    const std::string name(c.nameLength, 'n');
    const std::string result = force(name, c.extension);
    EXPECT_EQ(+pd_->errorCode, c.code);
    EXPECT_EQ(result, c.code == 0 ? name + "." + c.extension : "");
  }
  // An over-long extension: the result would not fit either.
  KWISAMCLEAROK(pd_);
  EXPECT_EQ(force("a", std::string(300, 'e')), "");
  EXPECT_EQ(+pd_->errorCode, KW_ERR_BAD_PATH);
}

TEST_F(ForceExtensionTest, NullArguments) {
  auto output = std::make_unique<char[]>(KW_PATH_BUFFER);
  output[0] = 'q';
  KWISAMFORCEEXTENSION(pd_, nullptr, "DAT", output.get());
  EXPECT_EQ(+pd_->errorCode, KW_ERR_BAD_PATH);
  EXPECT_EQ(output[0], '\0');
  // Both null cases leave the same code, so without this the second check could pass on the first
  // call's result.
  KWISAMCLEAROK(pd_);
  KWISAMFORCEEXTENSION(pd_, "A", nullptr, output.get());
  EXPECT_EQ(+pd_->errorCode, KW_ERR_BAD_PATH);
  EXPECT_EQ(KWISAMFORCEEXTENSION(pd_, "A", "DAT", nullptr), nullptr);
}

}  // namespace
}  // namespace tormeld::test
