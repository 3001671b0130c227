// The height limit of a key's tree: with 2 entries per page random
// insertions soon fill a tree of 8 levels, the most a search path holds.
// An insertion that would need a ninth level is refused with 10522 and
// leaves the tree as it was, in save mode and outside it; insertions that
// fit (into pages with room, or shared with a sibling) still succeed, and
// every key acknowledged is found by a search and by both walks.
#include <algorithm>
#include <cstdio>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "index/index_support.h"
#include "platform/platform.h"
#include "support/no_sync_platform.h"
#include "support/scoped_platform.h"
#include "support/small_pages.h"

namespace tormeld::test {
namespace {

class TreeHeightTest : public ProcessDataTest {
 protected:
  static constexpr const char* kName = "tall";

  void openFileBlock(bool saveMode) {
    ASSERT_EQ(KWOPENFILEBLOCK(pd_, &fb_, kName, 0, 0, saveMode ? 1 : 0, 0), 0);
  }
  int32_t add(const std::string& key, int32_t ref) {
    KeyBuf b = callerKey(key, true);
    return KWADDKEY(pd_, fb_, 1, ref, b.data());
  }
  // Every key of the model is found, and both walks give exactly the model.
  void expectKeys(const std::set<std::string>& model) {
    for (const std::string& key : model) {
      KeyBuf b = callerKey(key, true);
      int32_t ref = 0;
      ASSERT_EQ(KWFINDKEY(pd_, fb_, 1, &ref, b.data()), 0) << key;
    }
    std::vector<std::string> forward;
    ASSERT_EQ(KWCLEARKEY(pd_, fb_, 1), 0);
    for (;;) {
      KeyBuf b;
      int32_t ref = 0;
      const int32_t code = KWNEXTKEY(pd_, fb_, 1, &ref, b.data());
      if (code == KW_ERR_NO_NEXT_KEY) break;
      ASSERT_EQ(code, 0);
      forward.push_back(b.bytes);
    }
    EXPECT_EQ(forward, std::vector<std::string>(model.begin(), model.end()));
    std::vector<std::string> backward;
    ASSERT_EQ(KWCLEARKEY(pd_, fb_, 1), 0);
    for (;;) {
      KeyBuf b;
      int32_t ref = 0;
      const int32_t code = KWPREVKEY(pd_, fb_, 1, &ref, b.data());
      if (code == KW_ERR_NO_PREV_KEY) break;
      ASSERT_EQ(code, 0);
      backward.push_back(b.bytes);
    }
    std::reverse(backward.begin(), backward.end());
    EXPECT_EQ(backward, forward);
    int32_t used = -1;
    ASSERT_EQ(KWUSEDKEYS(pd_, fb_, 1, &used), 0);
    EXPECT_EQ(used, static_cast<int32_t>(model.size()));
  }

  FileBlock* fb_ = nullptr;
};

TEST_F(TreeHeightTest, AnInsertionThatWouldNeedANinthLevelIsRefused) {
  for (const bool saveMode : {false, true}) {
    SCOPED_TRACE(saveMode ? "save mode" : "plain");
    initialise(8);  // a whole path of 8 levels, and not one page more
    createSmallPageFileBlock(pd_, kName, 32, {{6, 2}});
    // Save mode syncs after every insertion; nothing here needs durability.
    pd_->useDosCommit = 1;
    NoSyncPlatform noSync;
    ScopedPlatform installed(&noSync);
    openFileBlock(saveMode);
    // Every entry names the one record (the keys are unique).
    const uint8_t record[32] = {};
    int32_t recordRef = 0;
    ASSERT_EQ(KWADDREC(pd_, fb_, &recordRef, record), 0);
    const uint32_t seed = 4711;
    std::printf("tree height: seed %u\n", seed);
    std::mt19937 rng(seed);
    std::set<std::string> model;
    int refused = 0;
    int addedAfterRefusal = 0;
    for (int attempt = 0; attempt < 12000 && refused < 300; ++attempt) {
      const std::string key = numKey(static_cast<long>(rng() % 1000000));
      if (model.count(key) != 0) continue;
      // Once the limit was met, every attempt is compared with the files.
      Bytes before;
      if (refused > 0) {
        ASSERT_EQ(KWFLUSHFILEBLOCK(pd_, fb_), 0);
        before = readFile("tall.IX");
      }
      const int32_t code = add(key, recordRef);
      if (code == KW_ERR_TREE_TOO_HIGH) {
        ++refused;
        if (refused > 1) {
          ASSERT_EQ(KWFLUSHFILEBLOCK(pd_, fb_), 0);
          EXPECT_EQ(readFile("tall.IX"), before) << "a refused insertion changes nothing";
        }
        if (saveMode) {
          EXPECT_EQ(fileSize("tall.DIA"), 1) << "nothing to replay";
        }
        if (refused == 1) {
          // Right at the limit the tree is whole and 8 levels high.
          expectKeys(model);
          const IndexImage image = [&] {
            EXPECT_EQ(KWFLUSHFILEBLOCK(pd_, fb_), 0);
            return readIndex("tall.DAT", "tall.IX", true);
          }();
          EXPECT_EQ(image.key(1).height(), KW_MAX_HEIGHT);
          EXPECT_EQ(joined(checkTree(image, 1)), "");
        }
        continue;
      }
      ASSERT_EQ(code, 0) << key << " after " << model.size() << " keys";
      model.insert(key);
      if (refused > 0) ++addedAfterRefusal;
    }
    EXPECT_GE(refused, 1) << "the tree reached its height limit";
    EXPECT_GT(addedAfterRefusal, 0) << "keys that fit still go in";
    expectKeys(model);
    ASSERT_EQ(KWCLOSEFILEBLOCK(pd_, &fb_), 0);
    char report[2048] = {};
    EXPECT_EQ(KWXCHECKFILEBLOCK(pd_, kName, report, sizeof report), 0) << report;
    const IndexImage image = readIndex("tall.DAT", "tall.IX", true);
    EXPECT_EQ(image.key(1).height(), KW_MAX_HEIGHT);
    EXPECT_EQ(joined(checkTree(image, 1)), "");
    openFileBlock(saveMode);
    expectKeys(model);
    ASSERT_EQ(KWCLOSEFILEBLOCK(pd_, &fb_), 0);
    ASSERT_EQ(KWDELETEFILEBLOCK(pd_, kName), 0);
    ASSERT_EQ(KWEXITISAM(pd_), 0);
  }
}

// A tree of exactly 8 levels, the most a search path holds, made of about
// a thousand keys: every key is found and both walks visit every entry.
TEST_F(TreeHeightTest, ATreeOfEightLevelsIsSearchedAndWalkedWhole) {
  initialise(8);
  createSmallPageFileBlock(pd_, kName, 32, {{6, 2}});
  pd_->useDosCommit = 1;
  NoSyncPlatform noSync;
  ScopedPlatform installed(&noSync);
  openFileBlock(false);
  const uint8_t record[32] = {};
  int32_t recordRef = 0;
  ASSERT_EQ(KWADDREC(pd_, fb_, &recordRef, record), 0);
  std::mt19937 rng(1234);
  std::set<std::string> model;
  int height = 0;
  while (height < KW_MAX_HEIGHT) {
    ASSERT_LT(model.size(), 4000u) << "the tree reaches 8 levels";
    for (int i = 0; i < 10; ++i) {
      const std::string key = numKey(static_cast<long>(rng() % 1000000));
      if (!model.insert(key).second) continue;
      ASSERT_EQ(add(key, recordRef), 0) << key;
    }
    ASSERT_EQ(KWFLUSHFILEBLOCK(pd_, fb_), 0);
    height = readIndex("tall.DAT", "tall.IX", true).key(1).height();
  }
  std::printf("tree height: 8 levels with %zu keys\n", model.size());
  EXPECT_EQ(height, KW_MAX_HEIGHT);
  expectKeys(model);
  ASSERT_EQ(KWCLOSEFILEBLOCK(pd_, &fb_), 0);
  char report[2048] = {};
  EXPECT_EQ(KWXCHECKFILEBLOCK(pd_, kName, report, sizeof report), 0) << report;
}

}  // namespace
}  // namespace tormeld::test
