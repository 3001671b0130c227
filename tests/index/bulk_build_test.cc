// Trees built bottom-up from entries in ascending order: the shape (every
// page but the root between half the capacity and the planned fill, leaves
// at one depth), the rules of the tree on disk and the integrity check for
// every size around the page boundaries, the other key's pages in the same
// rows left as they were (also changes still in the cache), the refusals,
// failed writes, and later insertions and deletions on a built tree against
// a model.
#include "index/bulk_build.h"

#include <random>
#include <set>

#include "frame/process_data.h"
#include "index/index_support.h"
#include "support/fault_loop.h"
#include "support/fault_platform.h"
#include "support/scoped_platform.h"

namespace tormeld::test {
namespace {

using Fault = platform::FaultPlatform::Fault;
constexpr int kKeyLength = 6;
const std::vector<KeyDefinition> kKeys = {{kKeyLength, 0}, {kKeyLength, 1}};

struct Entry {
  std::string key;
  int32_t ref;
  bool operator<(const Entry& o) const { return key != o.key ? key < o.key : ref < o.ref; }
  bool operator==(const Entry& o) const = default;
};

std::vector<Entry> entriesOf(const std::vector<std::pair<std::string, int32_t>>& inOrder) {
  std::vector<Entry> out;
  for (const auto& [key, ref] : inOrder) out.push_back({key, ref});
  return out;
}

class BulkBuildTest : public IndexTest {
 protected:
  void SetUp() override {
    IndexTest::SetUp();
    start();
  }
  // The fileblock made anew, with live records for every RecRef the tests
  // use (the integrity check wants every entry to name one).
  void start() {
    setUpFileBlock(kKeys);
    std::vector<uint8_t> record(32, 0);
    for (int i = 0; i < kRecords; ++i) {
      int32_t ref = 0;
      ASSERT_EQ(KWADDREC(pd_, fb_, &ref, record.data()), 0);
    }
  }
  static constexpr int kRecords = 50000;

  // Key k built from `sorted`; the code of the first step that failed.
  int32_t build(int k, const std::vector<Entry>& sorted) {
    frame::clearErrorState(pd_);
    index::TreeBuild tree(pd_, fb_, k);
    if (!tree.begin(static_cast<int64_t>(sorted.size()))) return pd_->errorCode;
    for (const Entry& e : sorted) {
      uint8_t field[kKeyLength + 1] = {};
      if (pd_->zeroTermIndexKeys != 0) {
        e.key.copy(reinterpret_cast<char*>(field), kKeyLength);
      } else {
        field[0] = static_cast<uint8_t>(e.key.size());
        e.key.copy(reinterpret_cast<char*>(field + 1), kKeyLength);
      }
      if (!tree.add(field, e.ref)) return pd_->errorCode;
    }
    return tree.finish() ? 0 : pd_->errorCode;
  }

  static std::vector<Entry> numbered(int n, int step = 1) {
    std::vector<Entry> v;
    for (int i = 0; i < n; ++i) v.push_back({numKey(static_cast<long>(i) * step), i + 1});
    return v;
  }

  // The trees are sound on disk and for the integrity check, and key k
  // holds `expected`.
  void expectKey(int k, const std::vector<Entry>& expected) {
    const IndexImage image = onDisk();
    EXPECT_EQ(joined(checkAllTrees(image)), "");
    EXPECT_EQ(entriesOf(image.key(k).inOrder()), expected);
    EXPECT_EQ(usedKeys(k), static_cast<int32_t>(expected.size()));
    ASSERT_EQ(KWCLOSEFILEBLOCK(pd_, &fb_), 0);
    std::vector<char> report(4096);
    EXPECT_EQ(KWXCHECKFILEBLOCK(pd_, kName, report.data(), 4096), 0) << report.data();
    ASSERT_EQ(KWOPENFILEBLOCK(pd_, &fb_, kName, 0, 0, 0, 0), 0);
  }
};

TEST_F(BulkBuildTest, EverySizeAroundThePageBoundariesGivesASoundTreeAtTheFill) {
  const int fill = index::bulkFill(62);
  EXPECT_EQ(fill, 50);
  for (int n : {0, 1, 2, 31, 50, 51, 61, 62, 63, 64, 101, 102, 3110, 3111, 3112, 10000, 40000}) {
    SCOPED_TRACE(n);
    const std::vector<Entry> entries = numbered(n);
    ASSERT_EQ(build(1, entries), 0);
    expectKey(1, entries);
    const KeyImage key = onDisk().key(1);
    int leaves = 0;
    int64_t inLeaves = 0;
    for (const auto& [number, page] : key.pages) {
      if (number != key.rootPage) {
        EXPECT_GE(page.count, 31) << number;
        EXPECT_LE(page.count, fill) << number;
      }
      if (page.isLeaf()) {
        ++leaves;
        inLeaves += page.count;
      }
    }
    // The pages are numbered children first, the root last, with no gaps.
    EXPECT_EQ(key.lastNumber, static_cast<int32_t>(key.pages.size()));
    if (n > 0) {
      EXPECT_EQ(key.rootPage, key.lastNumber);
    }
    // The fewest leaves at the fill: one leaf less, at the fill, would not
    // hold the entries (with the separators between the leaves).
    if (leaves > 2) {
      EXPECT_GE(inLeaves + leaves - 1, static_cast<int64_t>(leaves - 1) * (fill + 1));
    }
    restart();
    start();
  }
}

TEST_F(BulkBuildTest, TheSecondKeyFillsItsSlotsOfTheRowsAndLeavesTheFirstAlone) {
  // Key 1 with pages still dirty in the cache; key 2 then needs fewer rows
  // than there are, or more.
  for (int second : {500, 9000}) {
    SCOPED_TRACE(second);
    std::vector<Entry> first = numbered(4000, 2);
    ASSERT_EQ(build(1, first), 0);
    for (int i = 0; i < 300; ++i) {
      const Entry e{numKey(2L * i + 1), 5000 + i};
      ASSERT_EQ(add(1, e.key, e.ref), 0);
      first.push_back(e);
    }
    std::sort(first.begin(), first.end());
    std::vector<Entry> dup;
    for (int i = 0; i < second; ++i) dup.push_back({numKey(i / 3), i + 1});
    ASSERT_EQ(build(2, dup), 0);
    expectKey(1, first);
    expectKey(2, dup);
    restart();
    start();
  }
}

TEST_F(BulkBuildTest, LengthPrefixedIndexKeys) {
  restart();
  pd_->zeroTermIndexKeys = 0;
  pd_->zeroTermKeys = 0;
  start();
  std::vector<Entry> entries;
  // Keys of every length, a shorter one before the longer ones it begins.
  for (int i = 0; i < 2000; ++i) entries.push_back({numKey(i, 1 + i % kKeyLength), i + 1});
  std::sort(entries.begin(), entries.end());
  entries.erase(std::unique(entries.begin(), entries.end(),
                            [](const Entry& a, const Entry& b) { return a.key == b.key; }),
                entries.end());
  ASSERT_EQ(build(1, entries), 0);
  expectKey(1, entries);
}

TEST_F(BulkBuildTest, AKeyThatHoldsEntriesOrTheWrongCountIsRefused) {
  ASSERT_EQ(add(1, "000001", 1), 0);
  EXPECT_EQ(build(1, numbered(10)), KW_ERR_CONSISTENCY);
  expectKey(1, {{"000001", 1}});
  {
    index::TreeBuild tree(pd_, fb_, 2);
    ASSERT_TRUE(tree.begin(1));
    uint8_t field[kKeyLength + 1] = {'A'};
    ASSERT_TRUE(tree.add(field, 1));
    EXPECT_FALSE(tree.add(field, 2));
    EXPECT_EQ(+pd_->errorCode, KW_ERR_CONSISTENCY);
  }
  {
    frame::clearErrorState(pd_);
    index::TreeBuild tree(pd_, fb_, 2);
    ASSERT_TRUE(tree.begin(2));
    uint8_t field[kKeyLength + 1] = {'A'};
    ASSERT_TRUE(tree.add(field, 1));
    EXPECT_FALSE(tree.finish());
    EXPECT_EQ(+pd_->errorCode, KW_ERR_CONSISTENCY);
  }
  frame::clearErrorState(pd_);
  expectKey(2, {});
}

TEST_F(BulkBuildTest, AFailedOrShortWriteLeavesTheKeyEmptyAndTheOtherWhole) {
  const std::vector<Entry> first = numbered(3000);
  const std::vector<Entry> second = numbered(5000, 3);
  for (const Fault kind : {Fault::kFailWrite, Fault::kShortWrite}) {
    SCOPED_TRACE(static_cast<int>(kind));
    restart();
    start();
    ASSERT_EQ(build(1, first), 0);
    ASSERT_EQ(KWFLUSHFILEBLOCK(pd_, fb_), 0);
    ScopedFaults faults;
    int32_t code = 0;
    forEachFault(
        // A short write of 0 bytes is short whatever the count.
        [&](int n) { faults->arm(kind, n, platform::kDosGeneralFailure, 0); },
        [&] {
          code = build(2, second);
          faults->disarm();
          return faults->injected();
        },
        [&](int, bool injected) {
          if (injected) {
            EXPECT_NE(code, 0);
            expectKey(2, {});
          } else {
            ASSERT_EQ(code, 0);
            expectKey(2, second);
          }
          expectKey(1, first);
        });
  }
}

TEST_F(BulkBuildTest, ABuiltTreeTakesInsertionsAndDeletionsLikeAnyOther) {
  const unsigned seed = 20251225;
  std::printf("seed %u\n", seed);
  std::mt19937 rng(seed);
  std::set<Entry> unique;
  std::set<Entry> dup;
  for (int i = 0; i < 20000; ++i) {
    unique.insert({numKey(static_cast<long>(i) * 10), i + 1});
    dup.insert({numKey(i / 7), i + 1});
  }
  ASSERT_EQ(build(1, {unique.begin(), unique.end()}), 0);
  ASSERT_EQ(build(2, {dup.begin(), dup.end()}), 0);
  int32_t nextRef = 20001;
  for (int batch = 0; batch < 6; ++batch) {
    for (int op = 0; op < 3000 && nextRef <= kRecords; ++op) {
      if (rng() % 3 != 0) {
        // An insertion: a new key between the built ones, or a duplicate.
        const long value = static_cast<long>(rng() % 250000);
        const Entry e{numKey(value), nextRef++};
        const auto same = unique.lower_bound({e.key, 0});
        const bool taken = same != unique.end() && same->key == e.key;
        ASSERT_EQ(add(1, e.key, e.ref), taken ? KW_ERR_DUPLICATE_KEY : 0) << e.key;
        if (!taken) unique.insert(e);
        const Entry d{numKey(value / 7), e.ref};
        ASSERT_EQ(add(2, d.key, d.ref), 0);
        dup.insert(d);
      } else if (!unique.empty()) {
        auto it = unique.begin();
        std::advance(it, rng() % unique.size());
        ASSERT_EQ(remove(1, it->key, it->ref), 0);
        unique.erase(it);
        auto jt = dup.begin();
        std::advance(jt, rng() % dup.size());
        ASSERT_EQ(remove(2, jt->key, jt->ref), 0);
        dup.erase(jt);
      }
    }
    SCOPED_TRACE(batch);
    expectKey(1, {unique.begin(), unique.end()});
    expectKey(2, {dup.begin(), dup.end()});
    if (HasFailure()) return;
  }
}

}  // namespace
}  // namespace tormeld::test
