// What an application can leave behind through the exports, and what the
// integrity check says about it: a key whose record was deleted, key
// entries whose RecRef names no record (KWADDKEY takes any RecRef), and a
// record in use whose first 4 bytes are not 0 (which the exports refuse
// now, but files written by other means may hold).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/file_bytes.h"
#include "support/process_data_fixture.h"
#include "tormeld.h"

namespace tormeld::test {
namespace {

class BlindSpotsTest : public ProcessDataTest {
 protected:
  static constexpr int32_t kSize = 24;

  void SetUp() override {
    ProcessDataTest::SetUp();
    initialise();
    const KeyDefinition keys[] = {{6, 0}};
    ASSERT_EQ(KWCREATEFILEBLOCK(pd_, "bs", kSize, 1, keys), 0);
    ASSERT_EQ(KWOPENFILEBLOCK(pd_, &fb_, "bs", 0, 0, 0, 0), 0);
    for (int i = 1; i <= 5; ++i) {
      uint8_t record[kSize] = {};
      record[4] = static_cast<uint8_t>(i);
      int32_t ref = 0;
      ASSERT_EQ(KWADDREC(pd_, fb_, &ref, record), 0);
      ASSERT_EQ(ref, i);
      const std::string key = "key" + std::to_string(i);
      ASSERT_EQ(KWADDKEY(pd_, fb_, 1, ref, key.c_str()), 0);
    }
  }
  void TearDown() override {
    if (fb_ != nullptr) KWCLOSEFILEBLOCK(pd_, &fb_);
    ProcessDataTest::TearDown();
  }
  // Closes the fileblock and checks it; the report lands in report_.
  int32_t closeAndCheck(bool variable = false) {
    EXPECT_EQ(KWCLOSEFILEBLOCK(pd_, &fb_), 0);
    report_.assign(8192, '\0');
    const int32_t code = variable ? KWXCHECKVFILEBLOCK(pd_, "bs", report_.data(), 8192)
                                  : KWXCHECKFILEBLOCK(pd_, "bs", report_.data(), 8192);
    report_.resize(std::strlen(report_.c_str()));
    return code;
  }
  bool reports(const std::string& text) const { return report_.find(text) != std::string::npos; }

  FileBlock* fb_ = nullptr;
  std::string report_;
};

TEST_F(BlindSpotsTest, AKeyWhoseRecordWasDeleted) {
  // The application deletes record 3 but forgets its key: once the slot is
  // reused, the key would find another record.
  ASSERT_EQ(KWDELETEREC(pd_, fb_, 3), 0);
  EXPECT_EQ(closeAndCheck(), KW_ERR_CONSISTENCY);
  EXPECT_TRUE(reports("RecRef 3 names no live record")) << report_;
}

TEST_F(BlindSpotsTest, KeyEntriesWhoseRecRefIsNoRecord) {
  struct Case {
    const char* key;
    int32_t ref;
  };
  const Case cases[] = {{"zero", 0}, {"minus", -5}, {"beyond", 6}, {"far", INT32_MAX}};
  for (const Case& c : cases) {
    EXPECT_EQ(KWADDKEY(pd_, fb_, 1, c.ref, c.key), 0) << "KWADDKEY takes any RecRef";
  }
  EXPECT_EQ(closeAndCheck(), KW_ERR_CONSISTENCY);
  for (const Case& c : cases) {
    EXPECT_TRUE(reports("RecRef " + std::to_string(c.ref) + " outside 1..5 of the data file"))
        << c.ref << "\n"
        << report_;
  }
}

TEST_F(BlindSpotsTest, ARecordInUseWhoseFirstBytesAreNotZero) {
  ASSERT_EQ(KWCLOSEFILEBLOCK(pd_, &fb_), 0);
  // Written by other means: record 4 starts with the id 42.
  Bytes data = readFile("bs.DAT");
  put32(data, 4 * kSize, 42);
  writeFile("bs.DAT", data);
  ASSERT_EQ(KWOPENFILEBLOCK(pd_, &fb_, "bs", 0, 0, 0, 0), 0);
  // The fixed check cannot tell it from a continuation of a variable-length
  // record, and warns; the key naming it is a violation either way.
  EXPECT_EQ(closeAndCheck(), KW_ERR_CONSISTENCY);
  EXPECT_TRUE(
      reports("warning: data file: 1 records are not on the free chain, but do not start "
              "with 4 zero bytes (the first is record 4)"))
      << report_;
  EXPECT_TRUE(reports("RecRef 4 names no live record")) << report_;
  // Without the key, the warning alone leaves the fileblock consistent.
  ASSERT_EQ(KWOPENFILEBLOCK(pd_, &fb_, "bs", 0, 0, 0, 0), 0);
  ASSERT_EQ(KWDELETEKEY(pd_, fb_, 1, 4, "key4"), 0);
  EXPECT_EQ(closeAndCheck(), 0) << report_;
  EXPECT_TRUE(reports("warning: data file: 1 records")) << report_;
  // The variable check knows continuations: this is none, so it is damage.
  ASSERT_EQ(KWOPENFILEBLOCK(pd_, &fb_, "bs", 0, 0, 0, 0), 0);
  EXPECT_EQ(closeAndCheck(/*variable=*/true), KW_ERR_CONSISTENCY);
  EXPECT_TRUE(reports("1 records are neither on the free chain nor continuations")) << report_;
}

}  // namespace
}  // namespace tormeld::test
