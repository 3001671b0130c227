// The page cache, driven directly on open fileblocks: least-recently-used
// order and eviction, write-back to the right file, the drop operations,
// rows shared by keys, page images, and a randomised run against a model of
// the ring.
#include "pager/page_cache.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <optional>
#include <random>
#include <tuple>
#include <vector>

#include "fileblock/descriptors.h"
#include "pager/journal.h"
#include "pager/page_format.h"
#include "pager/write_back.h"
#include "support/file_bytes.h"
#include "support/file_format.h"
#include "support/process_data_fixture.h"
#include "support/scoped_platform.h"
#include "support/test_dir.h"

namespace tormeld::test {
namespace {

using pager::PageNode;

constexpr int32_t kPage = format::pageSlotSize(4);
// Page n of key k lies at n * kRow + (k - 1) * kPage in the index file, so page 1 of key 2 starts
// at kRow + kPage. Row 0 is there before any page is, and page numbers start at 1. The tests add 6
// to reach the first entry's ref, behind the two-byte count and the four-byte left child.
constexpr int32_t kRow = 2 * kPage;     // two keys of length 4

// The tests use the ref of a page's first entry as a version stamp, which tells whether a page
// read back holds the content expected of it.
int32_t versionOf(const PageNode* node) {
  return pager::entryRef(pager::entryAt(node->page, 0));
}

// Fixture that opens up to three fileblocks of two keys each and calls the cache functions on them
// directly. The first index of its helpers selects from fb_, counting from 0, while key numbers
// count from 1.
class PageCacheTest : public ProcessDataTest {
 protected:
  void start(uint16_t buffers, int fileBlocks = 2) {
    initialise(buffers);
    const char* names[] = {"a", "b", "c"};
    const KeyDefinition keys[] = {{4, 0}, {4, 1}};
    for (int i = 0; i < fileBlocks; ++i) {
      ASSERT_EQ(KWCREATEFILEBLOCK(pd_, names[i], 30, 2, keys), 0);
      ASSERT_EQ(KWOPENFILEBLOCK(pd_, &fb_[i], names[i], 0, 0, 0, 0), 0);
    }
  }
  // The ring's entry point is the least recently used node and so the next one to be reused. As
  // the list is circular, its next is the most recently used node.
  PageNode* anchor() { return static_cast<PageNode*>(pd_->pageRing); }
  // The nodes from the most recently used to the least recently used.
  std::vector<PageNode*> order() {
    std::vector<PageNode*> out;
    PageNode* node = anchor()->next;
    for (int i = 0; i < pd_->pageCount; ++i, node = node->next) out.push_back(node);
    // After pageCount steps from the node behind the anchor the walk must be back at the anchor,
    // which shows that the ring is closed and has lost or gained no node.
    EXPECT_EQ(out.back(), anchor());
    return out;
  }
  // Element i is the next pointer of the i-th node, counted from the anchor. Comparing two such
  // lists shows whether nodes were relinked or only the anchor moved.
  std::vector<PageNode*> nextPointers() {
    std::vector<PageNode*> out;
    PageNode* node = anchor();
    for (int i = 0; i < pd_->pageCount; ++i, node = node->next) out.push_back(node->next);
    return out;
  }
  // Fills a page area: one entry whose ref is `version`, leftChild = n.
  static void fill(PageNode* node, int32_t version) {
    // Clears the six-byte head and the first 137-byte stride only. The count is set to 1, so what
    // an earlier page left behind that stride does not belong to this one.
    std::memset(node->page, 0, 6 + 137);
    pager::setPageCount(node->page, 1);
    pager::setLeftChild(node->page, node->pageNumber);
    pager::setEntryRef(pager::entryAt(node->page, 0), version);
    pager::markDirty(node);
  }
  // Takes a new page of key k and gives it known, dirty content. The page becomes the most
  // recently used one. On failure the test is marked failed and null is returned.
  PageNode* fresh(int f, int k, int32_t version) {
    PageNode* node = pager::newPage(pd_, fb_[f], k);
    EXPECT_NE(node, nullptr);
    if (node != nullptr) fill(node, version);
    return node;
  }

  FileBlock* fb_[3] = {};
};

TEST_F(PageCacheTest, EvictionTakesTheLeastRecentlyUsedPage) {
  start(8, 1);
  std::vector<PageNode*> nodes;
  for (int i = 1; i <= 8; ++i) nodes.push_back(fresh(0, 1, 100 + i));
  // Pages 1 .. 8 fill the ring; page 8 is the most recently used.
  std::vector<PageNode*> expected(nodes.rbegin(), nodes.rend());
  // New pages enter at the front, so the order is 8, 7, .. 1 and page 1 is the next victim.
  EXPECT_EQ(order(), expected);
  // Use page 1 and page 3 again: page 2 is now the least recently used.
  EXPECT_EQ(pager::getPage(pd_, fb_[0], 1, 1), nodes[0]);
  // The order goes from 1, 8, 7, 6, 5, 4, 3, 2 to 3, 1, 8, 7, 6, 5, 4, 2, which leaves page 2 at
  // the anchor.
  EXPECT_EQ(pager::getPage(pd_, fb_[0], 1, 3), nodes[2]);
  EXPECT_EQ(anchor(), nodes[1]);
  PageNode* ninth = fresh(0, 1, 109);
  EXPECT_EQ(ninth, nodes[1]) << "page 2's slot is reused";
  EXPECT_EQ(ninth->pageNumber, 9);
  // Page 2 was dirty: it was written before its slot was reused.
  const Bytes ix = readFile("a.IX");
  // Page n was filled with version 100 + n, so page 2's row must hold 102.
  EXPECT_EQ(le32(ix, 2 * kRow + 6), 102);
  // The next victim is page 4, then page 5.
  EXPECT_EQ(anchor(), nodes[3]);
  // Page 2 is no longer resident, so this reads it from the file into page 4's slot. Its version
  // and left child then show that the content survived the trip.
  PageNode* again = pager::getPage(pd_, fb_[0], 1, 2);
  ASSERT_EQ(again, nodes[3]);
  EXPECT_EQ(versionOf(again), 102);
  EXPECT_EQ(pager::leftChild(again->page), 2);
  EXPECT_EQ(anchor(), nodes[4]);
}

TEST_F(PageCacheTest, HitOnTheLeastRecentlyUsedMovesTheAnchorBackOneStep) {
  start(8, 1);
  for (int i = 1; i <= 8; ++i) fresh(0, 1, i);
  const std::vector<PageNode*> links = nextPointers();
  PageNode* lru = anchor();
  PageNode* before = lru->prev;
  ASSERT_EQ(pager::getPage(pd_, fb_[0], 1, lru->pageNumber), lru);
  // In a ring, stepping the anchor back to its predecessor is enough to turn the old last node
  // into the first one.
  EXPECT_EQ(anchor(), before);
  EXPECT_EQ(anchor()->next, lru) << "the node is now the most recently used";
  // The links themselves did not change, only the anchor.
  PageNode* node = lru;
  for (int i = 0; i < 8; ++i, node = node->next) EXPECT_EQ(node->next, links[i]);

  // A hit on the most recently used node changes nothing.
  const std::vector<PageNode*> ring = order();
  const std::vector<PageNode*> ringLinks = nextPointers();
  PageNode* mru = anchor()->next;
  ASSERT_EQ(pager::getPage(pd_, fb_[0], 1, mru->pageNumber), mru);
  EXPECT_EQ(order(), ring);
  EXPECT_EQ(nextPointers(), ringLinks);
}

TEST_F(PageCacheTest, EmptiedSlotsAreReusedFirst) {
  start(8);
  std::vector<PageNode*> a;
  for (int i = 1; i <= 5; ++i) a.push_back(fresh(0, 1, i));
  std::vector<PageNode*> b;
  for (int i = 1; i <= 3; ++i) b.push_back(fresh(1, 2, 50 + i));
  // Freeing page 3 of a: its slot is the next one taken.
  pager::freePage(pd_, a[2]);
  ASSERT_EQ(+pd_->errorCode, 0);
  EXPECT_EQ(a[2]->owner, nullptr);
  EXPECT_EQ(anchor(), a[2]);
  // The new page belongs to key 2, so key 1's free chain is left alone and can still be checked
  // below.
  PageNode* reused = fresh(0, 2, 77);
  EXPECT_EQ(reused, a[2]);
  // The freed page is the head of key 1's free chain, linked on disk.
  EXPECT_EQ(fileblock::descriptor(fb_[0], 1).freeHead, 3);
  // A freed page's first four bytes link to the next free page of its key. Page 3 is the only one
  // freed, so its link is -1, the end of the chain.
  EXPECT_EQ(le32(readFile("a.IX"), 3 * kRow), -1);
  // Releasing b's pages (as a close does): its three slots come next.
  pager::writeFileBlockPages(pd_, fb_[1], true);
  ASSERT_EQ(+pd_->errorCode, 0);
  std::vector<PageNode*> taken;
  for (int i = 0; i < 3; ++i) taken.push_back(fresh(0, 1, 90 + i));
  // Only the set of slots matters here, not the order in which they are handed out, so both lists
  // are sorted before the comparison.
  std::sort(taken.begin(), taken.end());
  std::sort(b.begin(), b.end());
  EXPECT_EQ(taken, b);
  // These are b's pages 1 to 3 of key 2, in the second page of rows 1 to 3. They were filled with
  // 51, 52 and 53 and reached the file when they were released.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(le32(readFile("b.IX"), (1 + i) * kRow + kPage + 6), 51 + i);
}

TEST_F(PageCacheTest, EvictedDirtyPageGoesToItsOwnIndexFile) {
  start(8);
  PageNode* bPage = fresh(1, 1, 4242);  // page 1 of b, dirty
  for (int i = 1; i <= 7; ++i) fresh(0, 1, i);
  const Bytes aBefore = readFile("a.IX");
  // b's page was created first and the seven pages of a fill the other slots, so the next new page
  // of a has to evict a page of the other fileblock.
  EXPECT_EQ(anchor(), bPage);
  fresh(0, 1, 8);  // takes b's slot
  EXPECT_EQ(le32(readFile("b.IX"), kRow + 6), 4242);
  EXPECT_EQ(le32(readFile("b.IX"), kRow + 2), 1);
  const Bytes aAfter = readFile("a.IX");
  ASSERT_GE(aAfter.size(), aBefore.size());
  // The new page may lengthen a's file, so only the part that existed before the eviction is
  // compared.
  EXPECT_EQ(Bytes(aAfter.begin(), aAfter.begin() + static_cast<long>(aBefore.size())), aBefore)
      << "nothing of b lands in a's file";
}

TEST_F(PageCacheTest, DropKeyPagesKeepsTheOtherKeys) {
  start(16, 1);
  PageNode* k1 = fresh(0, 1, 11);
  PageNode* k2 = fresh(0, 2, 22);
  // Dropping empties the slots of one key without writing them, dirty or not. The other key's page
  // keeps both its slot and its pending change.
  pager::dropKeyPages(pd_, fb_[0], 1);
  EXPECT_EQ(k1->owner, nullptr);
  EXPECT_EQ(k2->owner, fb_[0]);
  EXPECT_EQ(k2->dirty, 1);
  // With false the pages are written but stay in the cache, unlike the release done with true.
  pager::writeFileBlockPages(pd_, fb_[0], false);
  const Bytes ix = readFile("a.IX");
  EXPECT_EQ(le32(ix, kRow + kPage + 6), 22);
  EXPECT_EQ(le32(ix, kRow + 6), 0) << "the dropped change was never written";
  EXPECT_EQ(k2->dirty, 0);
  EXPECT_EQ(pager::getPage(pd_, fb_[0], 2, 1), k2) << "still resident";
}

TEST_F(PageCacheTest, KeysShareTheRows) {
  start(8, 1);
  EXPECT_EQ(fileSize("a.IX"), kRow);
  PageNode* first = fresh(0, 1, 1);
  EXPECT_EQ(first->pageNumber, 1);
  EXPECT_EQ(fileSize("a.IX"), 2 * kRow);
  PageNode* second = fresh(0, 2, 2);
  EXPECT_EQ(second->pageNumber, 1);
  // A row holds one page for each key and is added when the first of them needs it. Page 1 of key
  // 2 therefore fits into the row that page 1 of key 1 created. Row 0 is not counted in
  // rowsAllocated.
  EXPECT_EQ(fileSize("a.IX"), 2 * kRow) << "row 1 exists already";
  EXPECT_EQ(fb_[0]->rowsAllocated, 1);
  fresh(0, 2, 3);
  EXPECT_EQ(fileSize("a.IX"), 3 * kRow);
  fresh(0, 1, 4);
  EXPECT_EQ(fileSize("a.IX"), 3 * kRow);
}

TEST_F(PageCacheTest, FailedWriteBackKeepsThePageDirtyAndSpread) {
  start(8, 1);
  PageNode* node = fresh(0, 1, 5);
  pager::setPageCount(node->page, 3);
  for (int i = 0; i < 3; ++i) pager::setEntryRef(pager::entryAt(node->page, i), 60 + i);
  // What the page means: its head and the used 13 bytes of each entry.
  auto meaning = [](const PageNode* n) {
    Bytes m(n->page, n->page + 6);
    for (int i = 0; i < 3; ++i) {
      const uint8_t* e = pager::entryAt(n->page, i);
      // A key of length 4 uses 13 bytes of its stride: ref 4, child 4, and 5 for the key with the
      // byte behind it. The rest of the stride carries no meaning and may differ after packing and
      // spreading, so it is left out.
      m.insert(m.end(), e, e + 13);
    }
    return m;
  };
  const Bytes spread = meaning(node);
  // Seven pages of key 2 fill the other slots and push the page under test to the anchor.
  for (int i = 2; i <= 8; ++i) fresh(0, 2, i);
  ASSERT_EQ(anchor(), node);
  {
    ScopedFaults faults;
    faults->arm(platform::FaultPlatform::Fault::kFailWrite, 1, 31);
    // The new page needs the anchor's slot, whose dirty page must be written first. That write
    // fails, so no page is handed out.
    EXPECT_EQ(pager::newPage(pd_, fb_[0], 2), nullptr);
    EXPECT_NE(+pd_->errorCode, 0);
  }
  // The slot must keep its owner and its dirty flag, since the cache holds the only copy of the
  // change. Its area must also be spread again, or entryAt would find the entries in the wrong
  // places.
  EXPECT_EQ(node->owner, fb_[0]);
  EXPECT_EQ(node->dirty, 1);
  EXPECT_EQ(pager::getPage(pd_, fb_[0], 1, 1), node);
  EXPECT_EQ(meaning(node), spread);
  // The error is cleared by hand so that the check after the second write-back reports on that
  // write alone.
  pd_->errorCode = 0;
  pager::writeFileBlockPages(pd_, fb_[0], false);
  ASSERT_EQ(+pd_->errorCode, 0);
  const Bytes ix = readFile("a.IX");
  // This is the third stored entry, two strides of 13 bytes behind the first, with the ref 60 + 2.
  EXPECT_EQ(le32(ix, kRow + 6 + 2 * 13), 62);
}

TEST_F(PageCacheTest, PageCountAboveTheCapacityIsRefused) {
  start(8, 1);
  PageNode* node = fresh(0, 1, 1);
  pager::setPageCount(node->page, 62);
  // The page is released as well as written, so the getPage below has to read the altered file
  // instead of finding the page in the cache.
  pager::writeFileBlockPages(pd_, fb_[0], true);
  Bytes ix = readFile("a.IX");
  ix[kRow] = 63;  // count 63 in page 1 of key 1
  writeFile("a.IX", ix);
  EXPECT_EQ(pager::getPage(pd_, fb_[0], 1, 1), nullptr);
  EXPECT_EQ(+pd_->errorCode, KW_ERR_CONSISTENCY);
  // Page 1 is the only page allocated, so 2 is the first number past the end. 0 and -1 lie below
  // the first page.
  for (int32_t n : {0, -1, 2, INT32_MAX}) {
    EXPECT_EQ(pager::getPage(pd_, fb_[0], 1, n), nullptr) << n;
    EXPECT_EQ(+pd_->errorCode, KW_ERR_CONSISTENCY) << n;
  }
}

TEST_F(PageCacheTest, FullPageOfKeyLength128AndItsImage) {
  initialise(8);
  const KeyDefinition key{128, 0};
  ASSERT_EQ(KWCREATEFILEBLOCK(pd_, "c", 30, 1, &key), 0);
  FileBlock* fb = nullptr;
  ASSERT_EQ(KWOPENFILEBLOCK(pd_, &fb, "c", 0, 0, 1, 0), 0);
  PageNode* node = pager::newPage(pd_, fb, 1);
  ASSERT_NE(node, nullptr);
  // At key length 128 an entry takes 4 + 4 + 129 = 137 bytes, the same as the stride, and 62 of
  // them behind the head make 6 + 62 * 137 = 8500 bytes. Packing then moves nothing, so memory and
  // file can be compared whole.
  pager::setPageCount(node->page, 62);
  pager::setLeftChild(node->page, 0x0A0B0C0D);
  for (int i = 0; i < 62; ++i) {
    uint8_t* e = pager::entryAt(node->page, i);
    pager::setEntryRef(e, 1000 + i);
    pager::setEntryChild(e, 0);
    std::memset(pager::entryKey(e), 'A' + i % 26, 128);
    pager::entryKey(e)[128] = 0;
  }
  const Bytes image(node->page, node->page + 8500);
  pager::markDirty(node);
  pager::writeBackPage(pd_, node, false);
  ASSERT_EQ(+pd_->errorCode, 0);
  EXPECT_EQ(Bytes(node->page, node->page + 8500), image) << "spread again after the write";
  Bytes ix = readFile("c.IX");
  ASSERT_EQ(ix.size(), 2u * 8500);
  EXPECT_EQ(Bytes(ix.begin() + 8500, ix.end()), image) << "stored and spread strides agree";

  pager::saveBeforeImage(pd_, node);
  ASSERT_EQ(+pd_->errorCode, 0);
  EXPECT_EQ(node->imageSaved, 1);
  const Bytes dia = readFile("c.DIA");
  // The journal holds one leading byte and then one record: the 8500 bytes of the page followed by
  // two four-byte values.
  ASSERT_EQ(dia.size(), 1u + 8508);
  EXPECT_EQ(dia[1] | (dia[2] << 8), 62);
  EXPECT_EQ(dia[3] | (dia[4] << 8), 1);
  // In the record's head the low half of the left child has been replaced by the 1 checked above,
  // while its high half, 0x0A0B, is still there. The complete left child is stored again in the
  // record's last four bytes, so nothing is lost.
  EXPECT_EQ(dia[5] | (dia[6] << 8), 0x0A0B);
  EXPECT_EQ(Bytes(dia.begin() + 7, dia.begin() + 1 + 8500), Bytes(image.begin() + 6, image.end()));
  EXPECT_EQ(le32(dia, 1 + 8500), 1);
  EXPECT_EQ(le32(dia, 1 + 8504), 0x0A0B0C0D);
  EXPECT_EQ(Bytes(node->page, node->page + 8500), image) << "the area is as before";

  // The page changes and is written; the journal left behind restores it.
  pager::setPageCount(node->page, 1);
  pager::setEntryRef(pager::entryAt(node->page, 0), 7);
  pager::markDirty(node);
  pager::writeBackPage(pd_, node, false);
  ASSERT_EQ(+pd_->errorCode, 0);
  // The image has to be on the disk before the page is overwritten, otherwise a crash in between
  // could leave neither the old page nor a way back to it.
  EXPECT_EQ(node->imageSaved, 0) << "the dialog file was flushed before the page";
  // The key header with the new page, as the operation would have written it.
  pager::writeKeyHeaders(pd_, fb, false);
  ASSERT_EQ(+pd_->errorCode, 0);
  ASSERT_EQ(KWCLOSEFILEBLOCK(pd_, &fb), 0);
  // Opening finds the journal and puts the saved image back, so the page holds 62 entries again
  // instead of the single one written last.
  ASSERT_EQ(KWOPENFILEBLOCK(pd_, &fb, "c", 0, 0, 0, 0), 0);
  ix = readFile("c.IX");
  EXPECT_EQ(Bytes(ix.begin() + 8500, ix.end()), image);
  ASSERT_EQ(KWCLOSEFILEBLOCK(pd_, &fb), 0);
}

// ---- Randomised run against a model of the ring ------------------------

struct PageId {
  // Identifies a page by fileblock index, key number and page number. The defaulted comparison
  // provides the order that std::map needs and also the equality used by find.
  int f, k;
  int32_t n;
  auto operator<=>(const PageId&) const = default;
};

struct ModelNode {
  // Without a value the slot is empty, and dirty is false then too.
  std::optional<PageId> id;
  bool dirty = false;
  int32_t version = 0;
};

// Predicts what the cache does, down to the slot: its nodes are the addresses of the real ones,
// and seq.back() stands for the anchor. Contents are reduced to version numbers.
class RingModel {
 public:
  std::vector<PageNode*> seq;  // most recently used first
  std::map<PageNode*, ModelNode> nodes;
  std::map<PageId, int32_t> disk;  // last version written
  std::map<std::pair<int, int>, std::vector<int32_t>> freeStack;
  std::map<std::pair<int, int>, int32_t> last;
  std::map<int, int32_t> rows;

  void promote(PageNode* n) {
    seq.erase(std::find(seq.begin(), seq.end(), n));
    seq.insert(seq.begin(), n);
  }
  // The walk of the anchor first, then from the most recently used on.
  std::vector<PageNode*> walk() const {
    // For the order A, B, C, where C is the anchor, the walk is C, A, B.
    std::vector<PageNode*> w{seq.back()};
    w.insert(w.end(), seq.begin(), seq.end() - 1);
    return w;
  }
  // Empty slots move behind the occupied ones; both keep their order.
  void reorder() {
    // Releasing a's pages in the order a1, b1, a2, b2 gives b1, b2, a1, a2, so the slot of a2 is
    // taken next and b's pages keep their relative age.
    std::stable_partition(seq.begin(), seq.end(),
                          [this](PageNode* n) { return nodes[n].id.has_value(); });
  }
  void demote(PageNode* n) {
    seq.erase(std::find(seq.begin(), seq.end(), n));
    seq.push_back(n);
  }
  PageNode* find(const PageId& id) {
    for (auto& [n, m] : nodes) {
      if (m.id == id) return n;
    }
    return nullptr;
  }
  void evict(PageNode* n) {
    ModelNode& m = nodes[n];
    // Only a dirty page changes the disk. For a clean page or an empty slot this just leaves the
    // slot empty.
    if (m.id && m.dirty) disk[*m.id] = m.version;
    m.id.reset();
    m.dirty = false;
  }
  // The page freed last is handed out first. Only when none is free does the key get a new number,
  // starting at 1. The rows follow the longer key of a fileblock: with 3 pages in one and 5 in the
  // other there are 5.
  int32_t allocate(int f, int k) {
    auto& stack = freeStack[{f, k}];
    if (!stack.empty()) {
      const int32_t n = stack.back();
      stack.pop_back();
      return n;
    }
    const int32_t n = ++last[{f, k}];
    rows[f] = std::max(rows[f], n);
    return n;
  }
};

// Carries out random operations on the cache and on the model alike and compares the two after a
// step. A mismatch ends the run, and the trace names the step.
void randomRun(ProcessData* pd, FileBlock** fbs, uint32_t seed, int steps) {
  std::mt19937 rng(seed);
  RingModel model;
  {
    // Starting behind the anchor puts the most recently used node first in seq and the anchor
    // last.
    PageNode* node = static_cast<PageNode*>(pd->pageRing)->next;
    for (int i = 0; i < pd->pageCount; ++i, node = node->next) {
      model.seq.push_back(node);
      model.nodes[node] = {};
    }
  }
  std::vector<PageId> live;  // pages whose content is known
  int32_t nextVersion = 1;
  // More live pages than buffers, so that pages have to be evicted and read back: 16 for 8
  // buffers, 17 for 9 and 754 for 500.
  const size_t target = pd->pageCount + pd->pageCount / 2 + 4;
  auto pick = [&](size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng); };

  for (int step = 0; step < steps; ++step) {
    SCOPED_TRACE(step);
    const int what = static_cast<int>(pick(100));
    // Of 100 values, 25 create a page, 40 fetch one, 15 free one, 12 write a fileblock and 8 drop
    // a key. With fewer than 4 live pages a page is always created, so the fetch below never picks
    // from an empty list. Once the target is reached, the values for creating fetch instead.
    if (live.size() < 4 || (what < 25 && live.size() < target)) {
      const int f = static_cast<int>(pick(2));
      const int k = 1 + static_cast<int>(pick(2));
      PageNode* victim = model.seq.back();
      model.evict(victim);
      PageNode* node = pager::newPage(pd, fbs[f], k);
      ASSERT_NE(node, nullptr);
      ASSERT_EQ(node, victim);
      const int32_t n = model.allocate(f, k);
      ASSERT_EQ(node->pageNumber, n);
      model.nodes[node] = {PageId{f, k, n}, true, nextVersion};
      model.promote(node);
      std::memset(node->page, 0, 6 + 137);
      pager::setPageCount(node->page, 1);
      pager::setLeftChild(node->page, n);
      pager::setEntryRef(pager::entryAt(node->page, 0), nextVersion++);
      pager::markDirty(node);
      live.push_back({f, k, n});
    } else if (what < 65) {
      const PageId id = live[pick(live.size())];
      PageNode* expected = model.find(id);
      if (expected != nullptr) {
        model.promote(expected);
      } else {
        expected = model.seq.back();
        model.evict(expected);
        // Every live page that is not resident has a version on the disk, because a dropped page
        // that was never written leaves live. The lookup therefore finds an entry.
        model.nodes[expected] = {id, false, model.disk.at(id)};
        model.promote(expected);
      }
      PageNode* node = pager::getPage(pd, fbs[id.f], id.k, id.n);
      ASSERT_EQ(node, expected);
      ASSERT_EQ(versionOf(node), model.nodes[node].version);
      ASSERT_EQ(pager::leftChild(node->page), id.n);
      if (pick(2) == 0) {  // change it
        pager::setEntryRef(pager::entryAt(node->page, 0), nextVersion);
        model.nodes[node].version = nextVersion++;
        model.nodes[node].dirty = true;
        pager::markDirty(node);
      }
    } else if (what < 80) {
      // Free a resident page.
      std::vector<PageNode*> resident;
      for (PageNode* n : model.seq) {
        if (model.nodes[n].id) resident.push_back(n);
      }
      if (resident.empty()) continue;
      PageNode* node = resident[pick(resident.size())];
      const PageId id = *model.nodes[node].id;
      pager::freePage(pd, node);
      ASSERT_EQ(+pd->errorCode, 0);
      // The freed slot is emptied and becomes the next victim, and its number goes on top of the
      // key's free stack.
      model.nodes[node] = {};
      model.demote(node);
      model.freeStack[{id.f, id.k}].push_back(id.n);
      // The number can be handed out again with other content, so its old version must not be
      // expected any more.
      model.disk.erase(id);
      // A page becomes resident only by being created or fetched, and both keep it in live, so the
      // search finds it.
      live.erase(std::find(live.begin(), live.end(), id));
    } else if (what < 92) {
      const int f = static_cast<int>(pick(2));
      const bool release = pick(2) == 0;
      pager::writeFileBlockPages(pd, fbs[f], release);
      ASSERT_EQ(+pd->errorCode, 0);
      for (PageNode* n : model.walk()) {
        ModelNode& m = model.nodes[n];
        if (!m.id || m.id->f != f) continue;
        if (m.dirty) model.disk[*m.id] = m.version;
        m.dirty = false;
        if (release) m.id.reset();
      }
      // A plain write leaves the order alone. Only a release creates empty slots that have to move
      // to the end.
      if (release) model.reorder();
    } else {
      const int f = static_cast<int>(pick(2));
      const int k = 1 + static_cast<int>(pick(2));
      // Nothing is written, so a page that was on the disk falls back to its last written version.
      // Its number is not freed either, and the model leaves freeStack, last and rows as they are.
      pager::dropKeyPages(pd, fbs[f], k);
      for (auto& [n, m] : model.nodes) {
        if (m.id && m.id->f == f && m.id->k == k) {
          // A dropped page that was never written is left alone from now
          // on: its slot holds whatever the row had.
          if (!model.disk.contains(*m.id)) live.erase(std::find(live.begin(), live.end(), *m.id));
          m.id.reset();
          m.dirty = false;
        }
      }
    }
    // The ring and every slot's identity agree with the model.
    PageNode* node = static_cast<PageNode*>(pd->pageRing)->next;
    for (int i = 0; i < pd->pageCount; ++i, node = node->next) {
      ASSERT_EQ(node, model.seq[i]) << "ring position " << i;
      const ModelNode& m = model.nodes[node];
      if (!m.id) {
        ASSERT_EQ(node->owner, nullptr);
        continue;
      }
      ASSERT_EQ(node->owner, fbs[m.id->f]);
      ASSERT_EQ(node->keyNumber, m.id->k);
      ASSERT_EQ(node->pageNumber, m.id->n);
      // The cache's flag is an integer, so it is reduced to true or false before it is compared
      // with the model's.
      ASSERT_EQ(node->dirty != 0, m.dirty);
    }
    for (int f = 0; f < 2; ++f) ASSERT_EQ(fbs[f]->rowsAllocated, model.rows[f]);
  }
}

class PageCacheRandomTest : public PageCacheTest, public ::testing::WithParamInterface<uint16_t> {};

TEST_P(PageCacheRandomTest, RingAndLookupAgreeWithTheModel) {
  // Opens the default two fileblocks, which is the number randomRun chooses from.
  start(GetParam());
  const uint32_t seed = 20240611u + GetParam();
  std::printf("page cache model run: %u buffers, seed %u\n", GetParam(), seed);
  // A step fills at most one slot, so with 500 buffers at least 500 steps pass before the first
  // occupied slot has to be evicted. The larger run therefore gets more steps.
  randomRun(pd_, fb_, seed, GetParam() > 100 ? 6000 : 3000);
  // Whatever the run left in the cache reaches the files at close.
  for (int f = 0; f < 2; ++f) ASSERT_EQ(KWCLOSEFILEBLOCK(pd_, &fb_[f]), 0);
}

INSTANTIATE_TEST_SUITE_P(Buffers, PageCacheRandomTest, ::testing::Values(8, 9, 500));

}  // namespace
}  // namespace tormeld::test
