// The integrity check on fileblocks that the library itself built through
// its public interface: random additions and deletions of records and keys,
// with and without duplicates, pass the check after close; a damage made
// afterwards is found.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "support/file_bytes.h"
#include "support/file_format.h"
#include "support/process_data_fixture.h"
#include "tormeld.h"

namespace tormeld::test {
namespace {

class LibraryTreesTest : public ProcessDataTest {
 protected:
  void SetUp() override {
    ProcessDataTest::SetUp();
    initialise();
  }
  int32_t check() {
    report_.assign(8192, 0);
    const int32_t code = KWXCHECKFILEBLOCK(pd_, "LIB", report_.data(), 8192);
    report_.resize(std::strlen(report_.c_str()));
    return code;
  }
  std::string report_;
};

TEST_F(LibraryTreesTest, RandomWorkLeavesAConsistentFileBlock) {
  const unsigned seed = 4242;
  std::printf("seed %u\n", seed);
  std::mt19937 random(seed);
  const KeyDefinition keys[] = {{7, 0}, {3, 1}};
  ASSERT_EQ(KWCREATEFILEBLOCK(pd_, "LIB", 40, 2, keys), 0);
  EXPECT_EQ(check(), 0) << report_;  // created, empty
  FileBlock* fb = nullptr;
  ASSERT_EQ(KWOPENFILEBLOCK(pd_, &fb, "LIB", 0, 0, 0, 0), 0);
  std::map<int32_t, std::pair<std::string, std::string>> live;  // ref -> keys
  uint8_t record[40] = {};
  int serial = 0;
  for (int step = 0; step < 6000; ++step) {
    if (live.empty() || random() % 3 != 0) {
      int32_t ref = 0;
      ASSERT_EQ(KWADDREC(pd_, fb, &ref, record), 0);
      char unique[16], dup[8];
      std::snprintf(unique, sizeof unique, "%07d", (serial++ * 7919) % 1000000);
      std::snprintf(dup, sizeof dup, "%c%c", 'a' + static_cast<int>(random() % 26),
                    'a' + static_cast<int>(random() % 3));
      ASSERT_EQ(KWADDKEY(pd_, fb, 1, ref, unique), 0);
      ASSERT_EQ(KWADDKEY(pd_, fb, 2, ref, dup), 0);
      live[ref] = {unique, dup};
    } else {
      auto it = live.begin();
      std::advance(it, static_cast<long>(random() % live.size()));
      ASSERT_EQ(KWDELETEKEY(pd_, fb, 1, it->first, it->second.first.c_str()), 0);
      ASSERT_EQ(KWDELETEKEY(pd_, fb, 2, it->first, it->second.second.c_str()), 0);
      ASSERT_EQ(KWDELETEREC(pd_, fb, it->first), 0);
      live.erase(it);
    }
  }
  ASSERT_EQ(KWCLOSEFILEBLOCK(pd_, &fb), 0);
  EXPECT_EQ(check(), 0) << report_;

  // The check counts what the model holds: raise key 2's keyCount (key 2's
  // header follows key 1's page slot in row 0).
  auto index = readFile("LIB.IX");
  const size_t header2 = format::pageSlotSize(7);
  const size_t count = header2 + format::key_header::kKeyCount;
  ASSERT_GT(index.size(), count + 4);
  const int32_t stored = le32(index, count);
  EXPECT_EQ(stored, static_cast<int32_t>(live.size()));
  index[count] = static_cast<uint8_t>(index[count] + 1);
  writeFile("LIB.IX", index);
  EXPECT_EQ(check(), KW_ERR_CONSISTENCY);
  EXPECT_NE(report_.find("key 2: the tree holds " + std::to_string(live.size()) +
                         " entries, keyCount is " + std::to_string(live.size() + 1)),
            std::string::npos)
      << report_;
}

}  // namespace
}  // namespace tormeld::test
