// The exported summary of the integrity check (KWXCHECKSUMMARY): for every
// key the entries, height, tree pages and free pages that an independent
// reading of the index file finds; the same result as KWXCHECKFILEBLOCK;
// bad counts refused before anything is read.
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
#include "support/tree_reader.h"
#include "tormeld.h"

namespace tormeld::test {
namespace {

// Builds real fileblocks through the exports and compares what KWXCHECKSUMMARY writes with counts
// got another way: the test's own tally of live records, and the page image that the tree reader
// takes from the files. build() has to finish and close the fileblock before a test reads the
// files, and it leaves the number of live records in entries_. Buffers filled with 0x5A before a
// call show which elements the call wrote.
class CheckSummaryTest : public ProcessDataTest {
 protected:
  void SetUp() override {
    ProcessDataTest::SetUp();
    initialise();
  }

  // Two keys with many entries (a tree of three levels for key 1) and pages
  // freed again by deletions; key 3 stays empty.
  void build() {
    const unsigned seed = 1717;
    std::printf("seed %u\n", seed);
    std::mt19937 random(seed);
    const KeyDefinition keys[] = {{12, 0}, {2, 1}, {5, 0}};
    ASSERT_EQ(KWCREATEFILEBLOCK(pd_, "SUM", 30, 3, keys), 0);
    FileBlock* fb = nullptr;
    ASSERT_EQ(KWOPENFILEBLOCK(pd_, &fb, "SUM", 0, 0, 0, 0), 0);
    std::map<int32_t, std::pair<std::string, std::string>> live;
    uint8_t record[30] = {};
    // The first 3500 steps add; after that a random bit chooses between adding and deleting, so
    // the trees grow first and then lose entries until pages fall free. An empty live map forces
    // an add, because the deletion branch computes random() % live.size().
    for (int step = 0; step < 5000; ++step) {
      if (live.empty() || step < 3500 || random() % 2 == 0) {
        int32_t ref = 0;
        ASSERT_EQ(KWADDREC(pd_, fb, &ref, record), 0);
        char unique[16], dup[4];
        std::snprintf(unique, sizeof unique, "%012d", static_cast<int>(random() % 100000000));
        std::snprintf(dup, sizeof dup, "%c", 'a' + static_cast<int>(random() % 20));
        // Key 1 refuses a number that is drawn twice. The record just added is then deleted again
        // and kept out of live, so each live record has exactly one entry under key 1 and one
        // under key 2.
        if (KWADDKEY(pd_, fb, 1, ref, unique) != 0) {
          ASSERT_EQ(KWDELETEREC(pd_, fb, ref), 0);
          continue;
        }
        ASSERT_EQ(KWADDKEY(pd_, fb, 2, ref, dup), 0);
        live[ref] = {unique, dup};
      } else {
        auto it = live.begin();
        std::advance(it, static_cast<long>(random() % live.size()));
        // Both entries have to go before the map element is erased, since their key strings live
        // in it. A key left behind would name a deleted record, which the check reports.
        ASSERT_EQ(KWDELETEKEY(pd_, fb, 1, it->first, it->second.first.c_str()), 0);
        ASSERT_EQ(KWDELETEKEY(pd_, fb, 2, it->first, it->second.second.c_str()), 0);
        ASSERT_EQ(KWDELETEREC(pd_, fb, it->first), 0);
        live.erase(it);
      }
    }
    entries_ = static_cast<int32_t>(live.size());
    ASSERT_EQ(KWCLOSEFILEBLOCK(pd_, &fb), 0);
  }

  int32_t entries_ = 0;
};

TEST_F(CheckSummaryTest, EveryKeyIsSummarisedAsTheIndexFileHoldsIt) {
  build();
  // A failed ASSERT inside build() returns from build() alone. Without this line the test would go
  // on with a half-built fileblock.
  ASSERT_FALSE(HasFatalFailure());
  const IndexImage image = readIndex("SUM.DAT", "SUM.IX", pd_->zeroTermIndexKeys != 0);
  // The independent reader has to find the trees sound first, or its counts would be no measure
  // for the summary.
  ASSERT_EQ(checkAllTrees(image), std::vector<std::string>{});
  KWXKeySummary summaries[4];
  // Four elements for three keys: the last one has to come back as zeros, which the fill would
  // otherwise show.
  std::memset(summaries, 0x5A, sizeof summaries);
  ASSERT_EQ(KWXCHECKSUMMARY(pd_, "SUM", summaries, 4), 0);
  for (int k = 1; k <= 3; ++k) {
    SCOPED_TRACE("key " + std::to_string(k));
    const KeyImage& key = image.key(k);
    const KWXKeySummary& s = summaries[k - 1];
    EXPECT_EQ(s.checked, 1);
    EXPECT_EQ(s.entries, static_cast<int32_t>(key.inOrder().size()));
    EXPECT_EQ(s.height, key.height());
    EXPECT_EQ(s.treePages, static_cast<int32_t>(key.pages.size()));
    EXPECT_EQ(s.freePages, static_cast<int32_t>(key.freeChain.size()));
  }
  // What the run was meant to build.
  EXPECT_EQ(summaries[0].entries, entries_);
  EXPECT_EQ(summaries[1].entries, entries_);
  EXPECT_GE(summaries[0].height, 3);
  EXPECT_GT(summaries[0].freePages + summaries[1].freePages, 0) << "no page was freed";
  EXPECT_EQ(summaries[2].entries, 0);
  EXPECT_EQ(summaries[2].height, 0);
  EXPECT_EQ(summaries[2].treePages, 0);
  // A key the fileblock does not have.
  const KWXKeySummary none{};
  EXPECT_EQ(std::memcmp(&summaries[3], &none, sizeof none), 0);
}

TEST_F(CheckSummaryTest, TheResultIsTheCheckResult) {
  build();
  ASSERT_FALSE(HasFatalFailure());
  // Raise key 2's keyCount in its header in row 0: the check finds it.
  Bytes index = readFile("SUM.IX");
  // Row 0 holds each key's header at that key's row offset. Key 2 starts where the slot of key 1's
  // pages ends, and key 1 has key length 12.
  const size_t count = format::pageSlotSize(12) + format::key_header::kKeyCount;
  put32(index, count, le32(index, count) + 1);
  writeFile("SUM.IX", index);
  char report[512];
  ASSERT_EQ(KWXCHECKFILEBLOCK(pd_, "SUM", report, sizeof report), KW_ERR_CONSISTENCY);
  KWXKeySummary summaries[3] = {};
  EXPECT_EQ(KWXCHECKSUMMARY(pd_, "SUM", summaries, 3), KW_ERR_CONSISTENCY);
  // The braces copy errorCode, a packed field, because EXPECT_EQ takes its arguments by reference.
  EXPECT_EQ(int32_t{pd_->errorCode}, KW_ERR_CONSISTENCY);
  EXPECT_EQ(summaries[0].checked, 1);
  EXPECT_EQ(summaries[1].entries, entries_) << "the tree, not the damaged header";

  KWXKeySummary missing[1];
  std::memset(missing, 0x5A, sizeof missing);
  EXPECT_EQ(KWXCHECKSUMMARY(pd_, "NOTHERE", missing, 1),
            KWXCHECKFILEBLOCK(pd_, "NOTHERE", nullptr, 0));
  EXPECT_NE(int32_t{pd_->errorCode}, 0);
  EXPECT_EQ(missing[0].checked, 0) << "a summary is written also when nothing could be read";
}

TEST_F(CheckSummaryTest, BadCountsAreRefusedBeforeAnythingIsRead) {
  const KeyDefinition key{4, 0};
  ASSERT_EQ(KWCREATEFILEBLOCK(pd_, "ONE", 24, 1, &key), 0);
  // The element beyond KW_MAX_KEYS is a guard that no accepted count reaches.
  KWXKeySummary summaries[KW_MAX_KEYS + 1];
  std::memset(summaries, 0x5A, sizeof summaries);
  const struct {
    const char* what;
    KWXKeySummary* summaries;
    int16_t count;
    int32_t code;
  } cases[] = {
      {"negative count", summaries, -1, KW_ERR_BAD_KEY_NUMBER},
      {"count above the most keys", summaries, KW_MAX_KEYS + 1, KW_ERR_BAD_KEY_NUMBER},
      {"no room for a count above 0", nullptr, 1, KW_ERR_BAD_KEY_NUMBER},
      {"no room and nothing asked", nullptr, 0, 0},
      {"nothing asked", summaries, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(KWXCHECKSUMMARY(pd_, "ONE", c.summaries, c.count), c.code);
    EXPECT_EQ(int32_t{pd_->errorCode}, c.code);
    EXPECT_EQ(summaries[0].checked, 0x5A) << "nothing was written";
  }
  // The largest accepted count on a fileblock with one key: element 0 is filled, the other counted
  // elements are cleared, and the guard keeps its bytes.
  EXPECT_EQ(KWXCHECKSUMMARY(pd_, "ONE", summaries, KW_MAX_KEYS), 0);
  EXPECT_EQ(summaries[0].checked, 1);
  EXPECT_EQ(summaries[0].height, 0);
  for (int k = 2; k <= KW_MAX_KEYS; ++k) ASSERT_EQ(summaries[k - 1].checked, 0) << k;
  EXPECT_EQ(summaries[KW_MAX_KEYS].checked, 0x5A) << "nothing beyond count is written";
  EXPECT_EQ(KWXCHECKSUMMARY(nullptr, "ONE", summaries, 1), KW_ERR_BAD_PROCESS_DATA);
}

}  // namespace
}  // namespace tormeld::test
