// Damaged index files: a page whose count exceeds the capacity, a child
// that points past the key's last page or past the file, cycles of child
// pages, a root outside the file. Searches, steps, insertions and deletions
// that reach the damage report 10170 and never crash or run forever; the
// integrity check of the closed fileblock reports it too.
#include <gtest/gtest.h>

#include <ostream>

#include <functional>
#include <string>
#include <vector>

#include "index/index_support.h"
#include "support/test_dir.h"
#include "util/coding.h"

namespace tormeld::test {
namespace {

using Bytes = std::vector<uint8_t>;

constexpr long kEntries = 200;  // key 1: 10, 20, ..., 2000; two levels

long offsetOf(const IndexImage& image, int k, int32_t page) {
  return static_cast<long>(page) * image.rowSize + image.key(k).rowOffset;
}

struct Damage {
  const char* name;
  // Changes the index file; returns the key (a multiple of 10 or not) whose
  // search must reach the damage.
  std::function<long(Bytes&, const IndexImage&)> apply;
};

void PrintTo(const Damage& c, std::ostream* os) { *os << c.name; }

// The second leaf of key 1 and its first key.
int32_t secondLeaf(const IndexImage& image) { return image.key(1).pagesAtDepth(1).at(1); }
long firstKeyOf(const IndexImage& image, int32_t page) {
  return std::stol(image.key(1).page(page).entries.at(0).key);
}

const Damage kDamages[] = {
    {"CountAboveCapacity",
     [](Bytes& f, const IndexImage& im) {
       const int32_t leaf = secondLeaf(im);
       util::storeU16(&f[offsetOf(im, 1, leaf)], 63);
       return firstKeyOf(im, leaf);
     }},
    {"CountOfAllOnes",
     [](Bytes& f, const IndexImage& im) {
       const int32_t leaf = secondLeaf(im);
       util::storeU16(&f[offsetOf(im, 1, leaf)], 0xFFFF);
       return firstKeyOf(im, leaf);
     }},
    // Key 2 holds many more pages, so the row exists in the file but key 1
    // never handed the page out.
    {"ChildPastLastNumber",
     [](Bytes& f, const IndexImage& im) {
       const KeyImage& key = im.key(1);
       const long victim = firstKeyOf(im, secondLeaf(im));
       const long entry0 = offsetOf(im, 1, key.rootPage) + 6;
       util::store32(&f[entry0 + 4], key.lastNumber + 1);
       return victim;
     }},
    {"ChildPastTheFile",
     [](Bytes& f, const IndexImage& im) {
       const KeyImage& key = im.key(1);
       const long victim = firstKeyOf(im, secondLeaf(im));
       const long entry0 = offsetOf(im, 1, key.rootPage) + 6;
       util::store32(&f[entry0 + 4], static_cast<int32_t>(im.indexLength / im.rowSize) + 10);
       return victim;
     }},
    {"NegativeChild",
     [](Bytes& f, const IndexImage& im) {
       const KeyImage& key = im.key(1);
       const long victim = firstKeyOf(im, secondLeaf(im));
       util::store32(&f[offsetOf(im, 1, key.rootPage) + 6 + 4], -3);
       return victim;
     }},
    // The root's leftChild is the root itself.
    {"RootIsItsOwnChild",
     [](Bytes& f, const IndexImage& im) {
       const KeyImage& key = im.key(1);
       util::store32(&f[offsetOf(im, 1, key.rootPage) + 2], key.rootPage);
       return 10L;
     }},
    // The first leaf's leftChild leads back to the root: a search for a key
    // below every entry goes round root, leaf, root, ...
    {"LeafLeadsBackToTheRoot",
     [](Bytes& f, const IndexImage& im) {
       const KeyImage& key = im.key(1);
       util::store32(&f[offsetOf(im, 1, key.pagesAtDepth(1).at(0)) + 2], key.rootPage);
       return 5L;
     }},
    {"RootPastTheFile",
     [](Bytes& f, const IndexImage& im) {
       util::store32(&f[im.key(1).rowOffset + 16], static_cast<int32_t>(im.indexLength / im.rowSize) + 100);
       return 10L;
     }},
    {"NegativeRoot",
     [](Bytes& f, const IndexImage& im) {
       util::store32(&f[im.key(1).rowOffset + 16], -7);
       return 10L;
     }},
};

class BadInputTest : public IndexTest, public ::testing::WithParamInterface<Damage> {
 protected:
  void SetUp() override {
    IndexTest::SetUp();
    setUpFileBlock({KeyDefinition{6, 0}, KeyDefinition{6, 1}}, 8);
    for (long i = 1; i <= kEntries; ++i) ASSERT_EQ(add(1, numKey(i * 10), static_cast<int32_t>(i)), 0);
    for (long i = 1; i <= 2000; ++i) ASSERT_EQ(add(2, numKey(i), static_cast<int32_t>(i)), 0);
    ASSERT_EQ(KWCLOSEFILEBLOCK(pd_, &fb_), 0);
    const IndexImage image = readIndex(kData, kIndex, true);
    ASSERT_EQ(image.key(1).height(), 2);
    ASSERT_GT(image.key(2).lastNumber, image.key(1).lastNumber + 1);
    Bytes file = readFile(kIndex);
    victim_ = GetParam().apply(file, image);
    writeFile(kIndex, file);
    ASSERT_EQ(KWOPENFILEBLOCK(pd_, &fb_, kName, 0, 0, 0, 0), 0);
  }
  void TearDown() override {
    if (fb_ != nullptr) KWCLOSEFILEBLOCK(pd_, &fb_);
    IndexTest::TearDown();
  }
  // A search of key 1 with the victim key.
  int32_t search(int32_t (*f)(ProcessData*, FileBlock*, int16_t, int32_t*, char*)) {
    KeyBuf b = callerKey(numKey(victim_), true);
    int32_t ref = 1;
    return f(pd_, fb_, 1, &ref, b.data());
  }
  // Steps from no position until a step fails, at most a bound that a sound
  // walk never needs; the code of the failing step.
  int32_t walk(bool forward) {
    EXPECT_EQ(KWCLEARKEY(pd_, fb_, 1), 0);
    KeyBuf b;
    int32_t ref = 0;
    for (long steps = 0; steps < 20 * kEntries; ++steps) {
      const int32_t code = forward ? KWNEXTKEY(pd_, fb_, 1, &ref, b.data())
                                   : KWPREVKEY(pd_, fb_, 1, &ref, b.data());
      if (code != 0) return code;
    }
    return -1;  // did not end
  }

  long victim_ = 0;
};

TEST_P(BadInputTest, EveryOperationThatReachesTheDamageReportsIt) {
  EXPECT_EQ(search(KWFINDKEY), KW_ERR_CONSISTENCY);
  EXPECT_EQ(search(KWSEARCHKEY), KW_ERR_CONSISTENCY);
  EXPECT_EQ(search(KWSEARCHKEYANDREF), KW_ERR_CONSISTENCY);
  EXPECT_EQ(search(KWNEXTDIFFKEY), KW_ERR_CONSISTENCY);
  EXPECT_EQ(search(KWPREVDIFFKEY), KW_ERR_CONSISTENCY);
  for (int16_t direction : {int16_t{-1}, int16_t{0}, int16_t{1}}) {
    KeyBuf b = callerKey(numKey(victim_), true);
    int32_t ref = 1;
    EXPECT_EQ(KWFINDKEYANDREF(pd_, fb_, 1, &ref, b.data(), direction), KW_ERR_CONSISTENCY)
        << direction;
  }
  KeyBuf b = callerKey(numKey(victim_), true);
  uint8_t exists = 2;
  EXPECT_EQ(KWKEYEXISTS(pd_, fb_, 1, 0, b.data(), &exists), KW_ERR_CONSISTENCY);
  EXPECT_EQ(exists, 0);
  // After a failed search the position is not current; a step re-finds it
  // from the buffer and meets the damage again.
  uint8_t current = 2;
  EXPECT_EQ(KWISAMGETSEQUENTIALOK(pd_, fb_, 1, &current), 0);
  EXPECT_EQ(current, 0);
  EXPECT_EQ(search(KWNEXTKEY), KW_ERR_CONSISTENCY);
  EXPECT_EQ(search(KWPREVKEY), KW_ERR_CONSISTENCY);
  EXPECT_EQ(walk(true), KW_ERR_CONSISTENCY);
  EXPECT_EQ(walk(false), KW_ERR_CONSISTENCY);
  EXPECT_EQ(add(1, numKey(victim_ + 1), 999), KW_ERR_CONSISTENCY);
  EXPECT_EQ(remove(1, numKey(victim_), 1), KW_ERR_CONSISTENCY);
  EXPECT_EQ(add(1, numKey(victim_ + 2), 998), KW_ERR_CONSISTENCY);
  // The other key is not touched by the damage.
  EXPECT_EQ(add(2, numKey(5000), 5000), 0);
  KeyBuf other = callerKey(numKey(77), true);
  int32_t ref = 0;
  EXPECT_EQ(KWFINDKEY(pd_, fb_, 2, &ref, other.data()), 0);
  EXPECT_EQ(ref, 77);
  KWCLOSEFILEBLOCK(pd_, &fb_);
  fb_ = nullptr;
  char report[1024] = {};
  EXPECT_EQ(KWXCHECKFILEBLOCK(pd_, kName, report, sizeof report), KW_ERR_CONSISTENCY);
  EXPECT_NE(report[0], 0);
}

// A free chain that names the root: the page a split takes from the chain is
// in use (and held by the cache), so the insertion reports the damage
// instead of giving one page two slots.
using FreeChainDamageTest = IndexTest;

TEST_F(FreeChainDamageTest, AChainNamingAPageInUseStopsTheInsertion) {
  setUpFileBlock({KeyDefinition{6, 0}}, 8);
  for (long i = 1; i <= 40; ++i) ASSERT_EQ(add(1, numKey(i * 10), static_cast<int32_t>(i)), 0);
  ASSERT_EQ(KWCLOSEFILEBLOCK(pd_, &fb_), 0);
  const IndexImage image = readIndex(kData, kIndex, true);
  ASSERT_EQ(image.key(1).height(), 1);
  Bytes file = readFile(kIndex);
  util::store32(&file[image.key(1).rowOffset + 0], image.key(1).rootPage);  // freeHead
  util::store32(&file[image.key(1).rowOffset + 4], 1);                      // freeCount
  // The link read from the root's first bytes (its count, 40, and the low
  // half of leftChild, 0) then lies within lastNumber: the take succeeds.
  util::store32(&file[image.key(1).rowOffset + 8], 40);                     // lastNumber
  file.resize(static_cast<size_t>(41 * image.rowSize), 0);                  // rows for 40 pages
  writeFile(kIndex, file);
  ASSERT_EQ(KWOPENFILEBLOCK(pd_, &fb_, kName, 0, 0, 0, 0), 0);
  int32_t code = 0;
  long added = 40;
  for (long i = 41; i <= 100 && code == 0; ++i) {
    code = add(1, numKey(i * 10), static_cast<int32_t>(i));
    if (code == 0) added = i;
  }
  EXPECT_EQ(code, KW_ERR_CONSISTENCY) << "the split that takes the root from the chain";
  EXPECT_EQ(added, 62) << "the 63rd entry splits the root";
  // The root was not overwritten by the page taken from the chain: every
  // entry before the failed insertion is still found.
  for (long i = 1; i <= added; ++i) {
    KeyBuf b = callerKey(numKey(i * 10), true);
    int32_t ref = 0;
    ASSERT_EQ(KWFINDKEY(pd_, fb_, 1, &ref, b.data()), 0) << i * 10;
    EXPECT_EQ(ref, i);
  }
  KWCLOSEFILEBLOCK(pd_, &fb_);
  fb_ = nullptr;
  char report[1024] = {};
  EXPECT_EQ(KWXCHECKFILEBLOCK(pd_, kName, report, sizeof report), KW_ERR_CONSISTENCY);
}

INSTANTIATE_TEST_SUITE_P(Damages, BadInputTest, ::testing::ValuesIn(kDamages),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tormeld::test
