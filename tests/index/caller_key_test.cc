// A caller's key buffer holds keyLength + 1 bytes: the library reads no more
// of it, also when the key in it has no end there, and such a key still
// sorts as the longer key it stands for.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "support/process_data_fixture.h"
#include "tormeld.h"

namespace tormeld::test {
namespace {

constexpr int kKeyLength = 4;

struct Form {
  const char* name;
  uint8_t zeroTerminated;  // both caller and index
};

class CallerKeyTest : public ProcessDataTest, public ::testing::WithParamInterface<Form> {
 protected:
  void SetUp() override {
    ProcessDataTest::SetUp();
    initialise();
    pd_->zeroTermKeys = GetParam().zeroTerminated;
    pd_->zeroTermIndexKeys = GetParam().zeroTerminated;
    const KeyDefinition definition{kKeyLength, 0};
    ASSERT_EQ(KWCREATEFILEBLOCK(pd_, "ck", 30, 1, &definition), 0);
    ASSERT_EQ(KWOPENFILEBLOCK(pd_, &fb_, "ck", 0, 0, 0, 0), 0);
  }
  void TearDown() override {
    if (fb_ != nullptr) {
      EXPECT_EQ(KWCLOSEFILEBLOCK(pd_, &fb_), 0);
    }
    ProcessDataTest::TearDown();
  }
  // A key of `text` in the form under test, in a buffer of exactly
  // keyLength + 1 bytes.
  std::unique_ptr<char[]> key(const char* text) {
    auto buffer = std::make_unique<char[]>(kKeyLength + 1);
    std::memset(buffer.get(), 0, kKeyLength + 1);
    const size_t n = std::strlen(text);
    if (GetParam().zeroTerminated) {
      std::memcpy(buffer.get(), text, n);
    } else {
      buffer[0] = static_cast<char>(n);
      std::memcpy(buffer.get() + 1, text, n);
    }
    return buffer;
  }
  // A key longer than the buffer: no terminator within keyLength + 1 bytes,
  // or a length byte far above the key length.
  std::unique_ptr<char[]> overlong() {
    auto buffer = std::make_unique<char[]>(kKeyLength + 1);
    std::memset(buffer.get(), 'Z', kKeyLength + 1);
    if (!GetParam().zeroTerminated) buffer[0] = static_cast<char>(200);
    return buffer;
  }
  FileBlock* fb_ = nullptr;
};

TEST_P(CallerKeyTest, AnOverlongKeyIsReadOnlyWithinItsBuffer) {
  int32_t ref = 0;
  ASSERT_EQ(KWADDKEY(pd_, fb_, 1, 1, key("ZZZY").get()), 0);
  ASSERT_EQ(KWADDKEY(pd_, fb_, 1, 2, key("ZZZZ").get()), 0);

  EXPECT_EQ(KWADDKEY(pd_, fb_, 1, 9, overlong().get()), KW_ERR_KEY_TOO_LONG);
  EXPECT_EQ(KWFINDKEY(pd_, fb_, 1, &ref, overlong().get()), KW_ERR_KEY_NOT_FOUND);
  uint8_t exists = 1;
  EXPECT_EQ(KWKEYEXISTS(pd_, fb_, 1, 0, overlong().get(), &exists), 0);
  EXPECT_EQ(exists, 0);
  // The longer key sorts after every stored key it starts with.
  EXPECT_EQ(KWSEARCHKEY(pd_, fb_, 1, &ref, overlong().get()), KW_ERR_NO_KEY_AT_OR_AFTER);
  auto buffer = overlong();
  ASSERT_EQ(KWSEARCHKEYANDREF(pd_, fb_, 1, &ref, buffer.get()), 0);
  EXPECT_EQ(ref, 2) << "the last entry, ZZZZ, lies below the longer key";
  buffer = overlong();
  ASSERT_EQ(KWPREVDIFFKEY(pd_, fb_, 1, &ref, buffer.get()), 0);
  EXPECT_EQ(ref, 2);
}

INSTANTIATE_TEST_SUITE_P(Forms, CallerKeyTest,
                         ::testing::Values(Form{"ZeroTerminated", 1}, Form{"LengthPrefixed", 0}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tormeld::test
