// Sorting items in bounded memory: the sorted stream equals the items
// sorted by std::sort in key order and by RecRef, for item widths of two to
// seventeen words, in memory and through the run file with merges of
// several generations; it can be read again; nothing of the run file is
// left; and every failed allocation and every failed or short write of the
// run file ends with a code and no block left behind.
#include "reorg/sorted_runs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <vector>

#include "reorg/key_item_format.h"
#include "support/fault_loop.h"
#include "support/fault_platform.h"
#include "support/file_bytes.h"
#include "support/process_data_fixture.h"
#include "support/scoped_platform.h"
#include "support/test_dir.h"

namespace tormeld::test {
namespace {

using Fault = platform::FaultPlatform::Fault;
using Item = std::vector<uint64_t>;

constexpr const char* kRunFile = "sort.SRT";
constexpr int64_t kBlock = 65528;

// Items whose words repeat often (so that ties beyond the first words
// occur), with distinct RecRefs in the last word.
std::vector<Item> randomItems(int count, int words, unsigned seed) {
  std::mt19937_64 rng(seed);
  std::vector<Item> items;
  for (int i = 0; i < count; ++i) {
    Item item(static_cast<size_t>(words));
    for (int w = 0; w + 1 < words; ++w) item[static_cast<size_t>(w)] = rng() % (w == 0 ? 3 : 50);
    const auto ref = static_cast<uint64_t>(i + 1);
    item[static_cast<size_t>(words - 1)] = (rng() % 4) << reorg::key_item::kKeyLengthShift |
                                           ref << reorg::key_item::kRefShift | (rng() & 0xFF);
    items.push_back(item);
  }
  return items;
}

class SortedRunsTest : public ProcessDataTest {
 protected:
  void SetUp() override {
    ProcessDataTest::SetUp();
    initialise(8);
  }

  // Sorts `items`; false with the code in pd_ when a step failed.
  bool sort(const std::vector<Item>& items, int words, reorg::SortOrder order, int64_t memory,
            std::vector<Item>* out, int readings = 1) {
    reorg::RunFile file(pd_, kRunFile);
    reorg::SortedRuns runs(pd_, file, words, order, memory);
    for (const Item& item : items) {
      if (!runs.add(item.data())) return false;
    }
    if (!runs.finish()) return false;
    EXPECT_EQ(runs.count(), static_cast<int64_t>(items.size()));
    for (int reading = 0; reading < readings; ++reading) {
      out->clear();
      if (!runs.open()) return false;
      while (const uint64_t* item = runs.next()) out->emplace_back(item, item + words);
      if (pd_->errorCode != 0) return false;
    }
    return true;
  }
};

std::vector<Item> sortedAsExpected(std::vector<Item> items, reorg::SortOrder order) {
  if (order == reorg::SortOrder::kKey) {
    std::sort(items.begin(), items.end());
  } else {
    std::sort(items.begin(), items.end(), [](const Item& a, const Item& b) {
      return reorg::key_item::refOf(a.data(), static_cast<int>(a.size())) <
             reorg::key_item::refOf(b.data(), static_cast<int>(b.size()));
    });
  }
  return items;
}

TEST_F(SortedRunsTest, TheStreamIsTheItemsInOrderInMemoryAndThroughTheRunFile) {
  struct Case {
    int count;
    int words;
    int64_t memory;
  };
  const Case cases[] = {
      {0, 3, 8 * kBlock},      {1, 2, 8 * kBlock},     {5000, 2, 8 * kBlock},
      {20000, 3, 20 * kBlock}, {9000, 17, 8 * kBlock},  // in memory
      {20000, 3, kBlock},      {7000, 17, kBlock},      // runs, merged at the end
      {60000, 2, kBlock},      {45000, 3, 3 * kBlock},  // runs of several generations
  };
  for (const Case& c : cases) {
    for (const auto order : {reorg::SortOrder::kKey, reorg::SortOrder::kRecRef}) {
      SCOPED_TRACE(testing::Message() << c.count << " items of " << c.words << " words in "
                                      << c.memory << " bytes, order " << static_cast<int>(order));
      const std::vector<Item> items = randomItems(c.count, c.words, 7 + c.count);
      const long held = AllocationCounter::outstanding();
      std::vector<Item> out;
      ASSERT_TRUE(sort(items, c.words, order, c.memory, &out, 2)) << +pd_->errorCode;
      EXPECT_TRUE(out == sortedAsExpected(items, order));
      EXPECT_FALSE(fileExists(kRunFile));
      EXPECT_EQ(AllocationCounter::outstanding(), held);
    }
  }
}

TEST_F(SortedRunsTest, ItemsThatAllAgreeInTheirFirstWordsStillSortByTheRest) {
  // The first word is the same everywhere, the second from the middle on.
  std::vector<Item> items = randomItems(30000, 4, 3);
  for (size_t i = 0; i < items.size(); ++i) {
    items[i][0] = 42;
    if (i >= items.size() / 2) items[i][1] = 7;
  }
  for (const int64_t memory : {int64_t{1} * kBlock, 16 * kBlock}) {
    std::vector<Item> out;
    ASSERT_TRUE(sort(items, 4, reorg::SortOrder::kKey, memory, &out));
    EXPECT_TRUE(out == sortedAsExpected(items, reorg::SortOrder::kKey));
  }
}

TEST_F(SortedRunsTest, ALeftOverRunFileIsRemoved) {
  writeFile(kRunFile, Bytes(100, 1));
  { reorg::RunFile file(pd_, kRunFile); }
  EXPECT_FALSE(fileExists(kRunFile));
}

TEST_F(SortedRunsTest, EveryFailedAllocationEndsWithTheCodeAndLeavesNothing) {
  const std::vector<Item> items = randomItems(12000, 3, 11);
  const long held = AllocationCounter::outstanding();
  bool done = false;
  std::vector<Item> out;
  forEachFault(
      [&](int n) {
        AllocationCounter::reset();
        AllocationCounter::failAt(n);
      },
      [&] {
        pd_->errorCode = 0;
        done = sort(items, 3, reorg::SortOrder::kKey, kBlock, &out);
        AllocationCounter::failAt(0);
        return AllocationCounter::refusedAny();
      },
      [&](int, bool injected) {
        EXPECT_EQ(AllocationCounter::outstanding(), held) << "blocks left behind";
        EXPECT_FALSE(fileExists(kRunFile));
        if (injected) {
          EXPECT_FALSE(done);
          EXPECT_EQ(+pd_->errorCode, KW_ERR_NO_BUFFER);
        } else {
          EXPECT_TRUE(done);
          EXPECT_TRUE(out == sortedAsExpected(items, reorg::SortOrder::kKey));
        }
      });
}

TEST_F(SortedRunsTest, EveryFailedOrShortWriteOfTheRunFileEndsWithACode) {
  const std::vector<Item> items = randomItems(40000, 2, 5);
  for (const Fault kind : {Fault::kFailWrite, Fault::kShortWrite}) {
    SCOPED_TRACE(static_cast<int>(kind));
    ScopedFaults faults;
    faults->setPathFilter(".SRT");
    bool done = false;
    std::vector<Item> out;
    const int runs = forEachFault(
        // A short write of 0 bytes is short whatever the count.
        [&](int n) { faults->arm(kind, n, platform::kDosGeneralFailure, 0); },
        [&] {
          pd_->errorCode = 0;
          done = sort(items, 2, reorg::SortOrder::kKey, kBlock, &out);
          faults->disarm();
          return faults->injected();
        },
        [&](int, bool injected) {
          EXPECT_FALSE(fileExists(kRunFile));
          if (injected) {
            EXPECT_FALSE(done);
            EXPECT_NE(+pd_->errorCode, 0);
          } else {
            EXPECT_TRUE(done);
            EXPECT_TRUE(out == sortedAsExpected(items, reorg::SortOrder::kKey));
          }
        });
    EXPECT_GT(runs, 5);  // the items pass through several runs
  }
}

}  // namespace
}  // namespace tormeld::test
