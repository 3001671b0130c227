// Exact tree shapes after insertions and deletions, read from the index file
// after a flush. Capacity 62, half 31. Keys are six-digit numbers; every
// expected page was worked out from the insertion and deletion rules:
//  - a full page pushes its overflow into one sibling through the parent
//    (the right one, the left one for the rightmost child): of the T entries
//    of both pages, the separator and the new entry, the left-hand page
//    takes T/2 (rounded down for a right sibling, T/2 rounded up minus 1 for
//    a left sibling), the next entry becomes the separator;
//  - if that sibling is full too the page splits: 31 stay, the 32nd rises,
//    31 go to a new page;
//  - a page that falls to 30 borrows k = (s - 30) / 2 entries (s the
//    sibling's count) through the parent, or merges with a sibling of 31.
#include <gtest/gtest.h>

#include <ostream>

#include <numeric>
#include <string>
#include <utility>
#include <vector>

#include "index/index_support.h"

namespace tormeld::test {
namespace {

using Keys = std::vector<long>;

Keys range(long from, long to, long step = 1) {
  Keys out;
  for (long v = from; v <= to; v += step) out.push_back(v);
  return out;
}
Keys cat(std::initializer_list<Keys> parts) {
  Keys out;
  for (const Keys& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
Keys without(Keys keys, long gone) {
  std::erase(keys, gone);
  return keys;
}

struct Op {
  bool add;
  Keys keys;
};
Op add(Keys k) { return {true, std::move(k)}; }
Op del(Keys k) { return {false, std::move(k)}; }

// The 63 keys 1000 .. 63000 in ascending order: the 63rd splits the full
// leaf root 1 into page 1 (1000 .. 31000), the new root 3 (32000) and page 2
// (33000 .. 63000).
Op base() { return add(range(1000, 63000, 1000)); }

struct PageShape {
  int32_t number;
  Keys keys;
};

struct ShapeCase {
  const char* name;
  std::vector<Op> ops;
  std::vector<std::vector<PageShape>> levels;  // levels[depth], left to right
  int32_t lastNumber;
  std::vector<int32_t> freeChain;
};

void PrintTo(const ShapeCase& c, std::ostream* os) { *os << c.name; }

Keys keysOf(const TreePage& p) {
  Keys out;
  for (const TreeEntry& e : p.entries) out.push_back(std::stol(e.key));
  return out;
}

const ShapeCase kCases[] = {
    {"FirstKeyMakesPageOneTheRoot", {add({7})}, {{{1, {7}}}}, 1, {}},
    {"SixtyTwoKeysFillTheLeafRoot",
     {add(range(1000, 62000, 1000))},
     {{{1, range(1000, 62000, 1000)}}},
     1,
     {}},
    {"SixtyThirdKeySplitsTheRoot",
     {base()},
     {{{3, {32000}}}, {{1, range(1000, 31000, 1000)}, {2, range(33000, 63000, 1000)}}},
     3,
     {}},
    // Page 1 full (1 .. 31 and 1000 .. 31000), page 2 with 40. The new key
    // 500 makes T = 63 + 1 + 40 = 104: page 1 keeps 52, the 53rd (21000)
    // is the separator, page 2 gets 51. No page is added.
    {"FullLeafSharesWithRightSiblingOfForty",
     {base(), add(range(64000, 72000, 1000)), add(range(1, 31)), add({500})},
     {{{3, {21000}}},
      {{1, cat({range(1, 31), {500}, range(1000, 20000, 1000)})}, {2, range(22000, 72000, 1000)}}},
     3,
     {}},
    // Page 2 (the rightmost child) full with 33000 .. 94000; 95000 makes
    // T = 31 + 1 + 63 = 95 with the left sibling: page 1 takes 47, the 48th
    // (48000) is the separator, page 2 keeps 47.
    {"RightmostFullChildSharesWithLeftSibling",
     {base(), add(range(64000, 94000, 1000)), add({95000})},
     {{{3, {48000}}}, {{1, range(1000, 47000, 1000)}, {2, range(49000, 95000, 1000)}}},
     3,
     {}},
    // As above with page 1 at 32 (500 added): T = 32 + 1 + 63 = 96 is even,
    // page 1 takes T / 2 rounded up minus 1 = 47, the 48th (47000) is the
    // separator, and the full page 2 keeps 48.
    {"RightmostFullChildSharesWithLeftSiblingEvenTotal",
     {base(), add({500}), add(range(64000, 94000, 1000)), add({95000})},
     {{{3, {47000}}},
      {{1, cat({{500}, range(1000, 46000, 1000)})}, {2, range(48000, 95000, 1000)}}},
     3,
     {}},
    // Both leaves full: 95000 into page 2 finds its only sibling full and
    // splits page 2 (33000 .. 63000 stay, 64000 rises, page 4 new).
    {"FullSiblingForcesASplit",
     {base(), add(range(1, 31)), add(range(64000, 94000, 1000)), add({95000})},
     {{{3, {32000, 64000}}},
      {{1, cat({range(1, 31), range(1000, 31000, 1000)})},
       {2, range(33000, 63000, 1000)},
       {4, range(65000, 95000, 1000)}}},
     4,
     {}},
    // As above, then pages 2 and 4 filled, page 1 down to 61. 33500 into
    // the middle page 2 tries only its right sibling (page 4, full) and
    // splits although page 1 has room: 31 stay, 33031 rises, page 5 new.
    {"OnlyTheTriedSiblingCounts",
     {base(), add(range(1, 31)), add(range(64000, 94000, 1000)), add({95000}),
      add(range(33001, 33031)), add(range(65001, 65031)), del({1}), add({33500})},
     {{{3, {32000, 33031, 64000}}},
      {{1, cat({range(2, 31), range(1000, 31000, 1000)})},
       {2, cat({{33000}, range(33001, 33030)})},
       {5, cat({{33500}, range(34000, 63000, 1000)})},
       {4, cat({{65000}, range(65001, 65031), range(66000, 95000, 1000)})}}},
     5,
     {}},
    // Page 1 falls to 30, its right sibling holds 40: k = 5; of the 71
    // entries page 1 takes 35, the 36th (37000) is the separator.
    {"UnderflowBorrowsFiveFromRightSiblingOfForty",
     {base(), add(range(64000, 72000, 1000)), del({5000})},
     {{{3, {37000}}},
      {{1, cat({without(range(1000, 32000, 1000), 5000), range(33000, 36000, 1000)})},
       {2, range(38000, 72000, 1000)}}},
     3,
     {}},
    // Right sibling with 32: one entry moves, both end with 31.
    {"UnderflowBorrowsOneFromRightSiblingOfThirtyTwo",
     {base(), add({64000}), del({5000})},
     {{{3, {33000}}},
      {{1, without(range(1000, 32000, 1000), 5000)}, {2, range(34000, 64000, 1000)}}},
     3,
     {}},
    // Page 2 falls to 30, its right sibling page 4 holds 31: the two and
    // the separator 64000 merge into page 2 (62); the root loses an entry
    // and page 4 goes onto the free chain.
    {"UnderflowMergesWithRightSiblingOfThirtyOne",
     {base(), add(range(1, 31)), add(range(64000, 94000, 1000)), add({95000}), del({40000})},
     {{{3, {32000}}},
      {{1, cat({range(1, 31), range(1000, 31000, 1000)})},
       {2, without(range(33000, 95000, 1000), 40000)}}},
     4,
     {4}},
    // The last child (page 2) falls to 30; its left sibling holds 40: k = 5
    // from the left; page 1 keeps 35, 27000 is the separator.
    {"LastChildBorrowsFromLeftSibling",
     {base(), add(range(1, 9)), del({40000})},
     {{{3, {27000}}},
      {{1, cat({range(1, 9), range(1000, 26000, 1000)})},
       {2, cat({range(28000, 39000, 1000), range(41000, 63000, 1000)})}}},
     3,
     {}},
    // 32000 in the root is replaced by its in-order predecessor 31000 from
    // page 1 (36 -> 35); a successor would have come from page 2 and made
    // it underflow.
    {"InnerEntryIsReplacedByPredecessor",
     {base(), add(range(1, 5)), del({32000})},
     {{{3, {31000}}},
      {{1, cat({range(1, 5), range(1000, 30000, 1000)})}, {2, range(33000, 63000, 1000)}}},
     3,
     {}},
    // Two leaves of 31, one underflows: merge into page 1 (62), the root
    // is left without entries, page 1 becomes the root, and pages 2 and 3
    // go onto the free chain in that order (3 is its head).
    {"RootShrinksAfterMerge",
     {base(), del({1000})},
     {{{1, without(range(1000, 63000, 1000), 1000)}}},
     3,
     {3, 2}},
    {"DeletingTheOnlyEntryEmptiesTheIndex", {add({7}), del({7})}, {}, 1, {1}},
    {"FreedPageIsReusedFirst", {add({7}), del({7}), add({8})}, {{{1, {8}}}}, 1, {}},
};

class ShapeTest : public IndexTest, public ::testing::WithParamInterface<ShapeCase> {};

TEST_P(ShapeTest, PagesAreExactlyAsWorkedOut) {
  const ShapeCase& c = GetParam();
  setUpFileBlock({KeyDefinition{6, 0}});
  long count = 0;
  for (const Op& op : c.ops) {
    for (long k : op.keys) {
      if (op.add) {
        ASSERT_EQ(add(1, numKey(k), static_cast<int32_t>(k)), 0) << "add " << k;
        ++count;
      } else {
        ASSERT_EQ(remove(1, numKey(k), static_cast<int32_t>(k)), 0) << "delete " << k;
        --count;
      }
    }
  }
  const IndexImage image = onDisk();
  const KeyImage& key = image.key(1);
  EXPECT_EQ(joined(checkTree(image, 1)), "");
  EXPECT_EQ(key.keyCount, count);
  EXPECT_EQ(usedKeys(1), count);
  EXPECT_EQ(key.height(), static_cast<int>(c.levels.size()));
  EXPECT_EQ(key.lastNumber, c.lastNumber);
  EXPECT_EQ(key.freeChain, c.freeChain);
  EXPECT_EQ(key.freeCount, static_cast<int32_t>(c.freeChain.size()));
  EXPECT_EQ(key.rootPage, c.levels.empty() ? 0 : c.levels[0][0].number);
  for (size_t d = 0; d < c.levels.size(); ++d) {
    const std::vector<int32_t> pages = key.pagesAtDepth(static_cast<int>(d));
    ASSERT_EQ(pages.size(), c.levels[d].size()) << "depth " << d;
    for (size_t i = 0; i < pages.size(); ++i) {
      EXPECT_EQ(pages[i], c.levels[d][i].number) << "depth " << d << " page " << i;
      const TreePage& p = key.page(pages[i]);
      EXPECT_EQ(p.count, static_cast<int>(c.levels[d][i].keys.size()))
          << "depth " << d << " page " << pages[i];
      EXPECT_EQ(keysOf(p), c.levels[d][i].keys) << "depth " << d << " page " << pages[i];
    }
  }
  // The leaf root of a one-level tree has no children.
  if (c.levels.size() == 1) {
    EXPECT_EQ(key.page(key.rootPage).leftChild, 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, ShapeTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// After the replacement by the predecessor the walk still visits every
// remaining entry once, in order, in both directions.
TEST_F(IndexTest, WalkAfterPredecessorReplacementVisitsEveryEntry) {
  setUpFileBlock({KeyDefinition{6, 0}});
  Keys expected = cat({range(1, 5), range(1000, 63000, 1000)});
  for (long k : expected) ASSERT_EQ(add(1, numKey(k), static_cast<int32_t>(k)), 0);
  ASSERT_EQ(remove(1, numKey(32000), 32000), 0);
  std::erase(expected, 32000);
  ASSERT_EQ(KWCLEARKEY(pd_, fb_, 1), 0);
  Keys forward;
  KeyBuf b;
  int32_t ref = 0;
  while (KWNEXTKEY(pd_, fb_, 1, &ref, b.data()) == 0) {
    forward.push_back(std::stol(keyText(b.data(), true)));
    EXPECT_EQ(ref, forward.back());
  }
  EXPECT_EQ(int32_t{pd_->errorCode}, KW_ERR_NO_NEXT_KEY);
  EXPECT_EQ(forward, expected);
  Keys backward;
  while (KWPREVKEY(pd_, fb_, 1, &ref, b.data()) == 0) backward.push_back(std::stol(keyText(b.data(), true)));
  EXPECT_EQ(int32_t{pd_->errorCode}, KW_ERR_NO_PREV_KEY);
  std::reverse(backward.begin(), backward.end());
  EXPECT_EQ(backward, expected);
}

// Emptying one of two keys leaves the other key's tree, its header and the
// index file's length alone; the emptied key starts again at page 1.
TEST_F(IndexTest, DeleteAllKeysEmptiesOnlyThatKey) {
  setUpFileBlock({KeyDefinition{6, 0}, KeyDefinition{6, 1}});
  for (long i = 1; i <= 200; ++i) {
    ASSERT_EQ(add(1, numKey(i), static_cast<int32_t>(i)), 0);
    ASSERT_EQ(add(2, numKey(i % 7), static_cast<int32_t>(i)), 0);
  }
  const IndexImage before = onDisk();
  ASSERT_EQ(before.key(1).height(), 2);
  ASSERT_GT(before.key(1).lastNumber, 3);
  ASSERT_EQ(KWDELETEALLKEYS(pd_, fb_, 1), 0);
  const IndexImage after = onDisk();
  EXPECT_EQ(after.indexLength, before.indexLength);
  const KeyImage& one = after.key(1);
  EXPECT_EQ(one.keyCount, 0);
  EXPECT_EQ(one.rootPage, 0);
  EXPECT_EQ(one.freeHead, -1);
  EXPECT_EQ(one.freeCount, 0);
  EXPECT_EQ(one.lastNumber, 0);
  EXPECT_EQ(usedKeys(1), 0);
  const KeyImage& two = after.key(2);
  const KeyImage& twoBefore = before.key(2);
  EXPECT_EQ(two.keyCount, 200);
  EXPECT_EQ(two.rootPage, twoBefore.rootPage);
  EXPECT_EQ(two.lastNumber, twoBefore.lastNumber);
  EXPECT_EQ(two.freeChain, twoBefore.freeChain);
  EXPECT_EQ(two.inOrder(), twoBefore.inOrder());
  EXPECT_EQ(joined(checkAllTrees(after)), "");

  KeyBuf b;
  int32_t ref = 0;
  ASSERT_EQ(KWCLEARKEY(pd_, fb_, 1), 0);
  EXPECT_EQ(KWNEXTKEY(pd_, fb_, 1, &ref, b.data()), KW_ERR_NO_NEXT_KEY);
  ASSERT_EQ(add(1, numKey(5), 5), 0);
  const IndexImage refilled = onDisk();
  EXPECT_EQ(refilled.key(1).rootPage, 1);
  EXPECT_EQ(refilled.key(1).lastNumber, 1);
  EXPECT_EQ(refilled.indexLength, before.indexLength);
  EXPECT_EQ(refilled.key(2).inOrder(), twoBefore.inOrder());
  EXPECT_EQ(joined(checkAllTrees(refilled)), "");
}

}  // namespace
}  // namespace tormeld::test
