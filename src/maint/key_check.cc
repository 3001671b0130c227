// The tree and free-chain part of the integrity check: one key at a time.
//
// The tree is walked in key order with an explicit stack of at most
// KW_MAX_HEIGHT pages, one page buffer per level. A bitmap of the pages
// reached makes every page count once: a page reached again (a cycle, or a
// subtree shared by two parents) is reported and not entered, so the walk
// reads each page of the file at most once.
#include <cstdio>
#include <cstring>

#include "fileio/dos_file.h"
#include "frame/memory.h"
#include "frame/process_data.h"
#include "index/keys.h"
#include "maint/check_context.h"
#include "maint/page_bitmap.h"
#include "pager/page_format.h"
#include "util/coding.h"

namespace tormeld::maint {
namespace {

constexpr int kMaxHeight = KW_MAX_HEIGHT;
constexpr int kKeyText = 48;  // printable key in a report line

// A page of the walk, in its stored (packed) form.
struct Level {
  // A level's buffer is allocated once and refilled for each page entered at that depth, so a
  // parent's bytes stay in place while its subtrees are walked.
  int32_t page;
  uint8_t* bytes;
  int count;
  int next;  // -1: the leftChild subtree comes next, else entry `next`
  bool leaf;
};

// One walk serves one key and one call of run: the counters start at 0 and are not reset. The
// context and the header are held by reference and must outlive the walk, since the destructor
// still needs h_.unitSize to give the buffers back.
class TreeWalk {
 public:
  TreeWalk(CheckContext& ctx, int k, const KeyHeaderCheck& h, int64_t rowSize, int64_t rows)
      : ctx_(ctx),
        pd_(ctx.pd),
        k_(k),
        h_(h),
        rowSize_(rowSize),
        rows_(rows),
        entrySize_(pager::entrySize(h.keyLength)),
        duplicates_(h.allowDuplicates),
        zeroTerm_(ctx.zeroTermIndexKeys) {}
  TreeWalk(const TreeWalk&) = delete;
  TreeWalk& operator=(const TreeWalk&) = delete;
  ~TreeWalk() {
    for (Level& level : levels_)
      frame::release(pd_, level.bytes, static_cast<uint16_t>(h_.unitSize));
    visited_.release(pd_);
  }

  void run();

 private:
  // Page numbers that may be read: within the header's range and the file.
  int64_t readablePages() const {
    // Row 0 is counted in rows_ but is not a page number, hence the minus 1. With 10 rows and
    // lastNumber 12 the highest readable page is 9; with lastNumber 5 it is 5.
    const int64_t inFile = rows_ > 0 ? rows_ - 1 : 0;
    return h_.lastNumber < inFile ? h_.lastNumber : inFile;
  }
  bool allocate();
  // Checks a page reached from (fromPage, fromEntry) at depth `depth` (1 =
  // root) and pushes it; false when it is not entered.
  bool enter(int32_t page, int depth, int32_t fromPage, int fromEntry);
  void checkEntry(const Level& level, int i);
  void walkFreeChain();
  bool pageReadable(int32_t page, const char* what, int32_t fromPage, int fromEntry);

  CheckContext& ctx_;
  ProcessData* pd_;
  const int k_;
  const KeyHeaderCheck& h_;
  const int64_t rowSize_;
  const int64_t rows_;
  const int entrySize_;
  const bool duplicates_;
  const bool zeroTerm_;

  Level levels_[kMaxHeight] = {};
  int depth_ = 0;  // levels on the stack
  PageBitmap visited_;
  int32_t leafDepth_ = 0;
  int32_t maxDepth_ = 0;
  int64_t entries_ = 0;
  int64_t treePages_ = 0;
  int64_t freePages_ = 0;
  int32_t violationsBefore_ = 0;
  bool treeWhole_ = true;  // every page of the tree could be entered

  // Holds a full stored key, which is L + 1 bytes whether it begins with a length byte or ends
  // with a zero.
  uint8_t prevKey_[pager::page::kMaxKeyLength + 2] = {};
  int32_t prevRef_ = 0;
  int32_t prevPage_ = 0;
  int prevEntry_ = 0;
  bool havePrev_ = false;
};

bool TreeWalk::allocate() {
  for (Level& level : levels_) {
    level.bytes = static_cast<uint8_t*>(frame::allocate(pd_, static_cast<uint16_t>(h_.unitSize)));
    if (level.bytes == nullptr) {
      frame::setError(pd_, KW_ERR_NO_MEMORY);
      return false;
    }
  }
  // The bitmap counts from 0, so pages 1..9 need 10 bits. This size is enough for test and set
  // only because pageReadable refuses higher numbers first.
  return visited_.init(pd_, static_cast<int32_t>(readablePages() + 1));
}

// fromPage 0 stands for a page that no other page names (the root or a free page), and a negative
// fromEntry for a leftChild; they only choose the wording of the message.
bool TreeWalk::pageReadable(int32_t page, const char* what, int32_t fromPage, int fromEntry) {
  if (page < 1 || page > h_.lastNumber) {
    if (fromPage == 0) {
      ctx_.report->violation("key %d: %s %d outside 1..%d (lastNumber)", k_, what, page,
                             h_.lastNumber);
    } else if (fromEntry < 0) {
      ctx_.report->violation("key %d: page %d: %s %d outside 1..%d (lastNumber)", k_, fromPage,
                             what, page, h_.lastNumber);
    } else {
      ctx_.report->violation("key %d: page %d entry %d: %s %d outside 1..%d (lastNumber)", k_,
                             fromPage, fromEntry, what, page, h_.lastNumber);
    }
    return false;
  }
  // A number can satisfy the header and still point past a file that is too short, so the second
  // limit is tested before anything is read.
  if (page > readablePages()) {
    ctx_.report->violation("key %d: %s %d lies beyond the end of the index file (%lld rows)", k_,
                           what, page, static_cast<long long>(rows_));
    return false;
  }
  return true;
}

// The order of the tests matters: the range test keeps the bitmap lookup within its bits, and the
// depth test keeps levels_[depth - 1] within the array. A refused page is not put on the stack,
// and unless pd holds an error the caller goes on with the next child.
bool TreeWalk::enter(int32_t page, int depth, int32_t fromPage, int fromEntry) {
  const char* what = fromPage == 0 ? "rootPage" : fromEntry < 0 ? "leftChild" : "child";
  if (!pageReadable(page, what, fromPage, fromEntry)) {
    treeWhole_ = false;
    return false;
  }
  if (visited_.test(page)) {
    treeWhole_ = false;
    ctx_.report->violation(
        "key %d: page %d is reached a second time (from page %d), a cycle or "
        "a shared subtree",
        k_, page, fromPage);
    return false;
  }
  if (depth > kMaxHeight) {
    treeWhole_ = false;
    ctx_.report->violation("key %d: page %d lies at depth %d, deeper than %d levels", k_, page,
                           depth, kMaxHeight);
    return false;
  }
  // Marked and counted before the content is looked at, so a page refused below for its count
  // still belongs to the tree in the final page sum.
  visited_.set(page);
  ++treePages_;
  Level& level = levels_[depth - 1];
  fileio::getBlock(pd_, ctx_.indexFile, static_cast<int32_t>(page * rowSize_ + h_.rowOffset),
                   h_.unitSize, level.bytes);
  // A read error is no finding about the key, so it is a note; the code left in pd then makes run
  // stop.
  if (frame::failed(pd_)) {
    ctx_.report->note("key %d: page %d cannot be read: error %d", k_, page, pd_->errorCode);
    return false;
  }
  level.page = page;
  level.count = util::loadU16(level.bytes + pager::page::kCount);
  level.next = -1;
  if (depth > maxDepth_) maxDepth_ = depth;
  // The page must be refused here, because the loops over its entries would otherwise compute
  // offsets beyond the page buffer.
  if (level.count > h_.capacity) {
    treeWhole_ = false;
    ctx_.report->violation("key %d: page %d holds count %d, more than the capacity %d", k_, page,
                           level.count, h_.capacity);
    return false;
  }
  // The root is exempt from the half-full rule and only must not be empty. The division rounds
  // down, so a capacity of 5 asks for 2 entries and one of 62 for 31.
  if (depth == 1 && level.count == 0) {
    ctx_.report->violation("key %d: root page %d is empty", k_, page);
  } else if (depth > 1 && level.count < h_.capacity / 2) {
    ctx_.report->violation("key %d: page %d holds %d entries, fewer than half of %d", k_, page,
                           level.count, h_.capacity);
  }
  // The leftChild alone decides whether the page is a leaf; the children of the entries must then
  // agree with it.
  const int32_t left = util::load32(level.bytes + pager::page::kLeftChild);
  level.leaf = left == 0;
  // A leaf has no children at all, an inner page a child after every entry.
  for (int i = 0; i < level.count; ++i) {
    const int32_t child =
        util::load32(level.bytes + pager::pageBytes(i, h_.keyLength) + pager::entry::kChild);
    if ((child == 0) != level.leaf) {
      // One mismatch is reported per page and the page is still walked: run follows no child of a
      // leaf and skips a child of 0.
      treeWhole_ = false;
      ctx_.report->violation(level.leaf ? "key %d: page %d entry %d: child %d in a leaf"
                                        : "key %d: page %d entry %d: child %d in an inner page",
                             k_, page, i, child);
      break;
    }
  }
  if (level.leaf) {
    // Depths start at 1, so 0 means that no leaf was seen yet. The first leaf entered sets the
    // measure: if it lies at depth 3, a later leaf at depth 2 is reported.
    if (leafDepth_ == 0) {
      leafDepth_ = depth;
    } else if (depth != leafDepth_) {
      ctx_.report->violation("key %d: leaf page %d lies at depth %d, other leaves at depth %d", k_,
                             page, depth, leafDepth_);
    }
  }
  entries_ += level.count;
  // Set last, so that the page is on the stack only once it has passed the tests that refuse it.
  depth_ = depth;
  return true;
}

// Must be called in key order over the whole tree, because the entry is compared with the one
// checked before it, which may lie on another page.
void TreeWalk::checkEntry(const Level& level, int i) {
  const uint8_t* e = level.bytes + pager::pageBytes(i, h_.keyLength);
  const uint8_t* key = e + pager::entry::kKey;
  const int32_t ref = util::load32(e + pager::entry::kRef);
  const int L = h_.keyLength;
  // A zero-terminated key needs its zero within L + 1 bytes, so within 11 for a key length of 10;
  // otherwise the first byte is the length and may be at most L.
  if (zeroTerm_ ? std::memchr(key, 0, static_cast<size_t>(L) + 1) == nullptr : key[0] > L) {
    if (zeroTerm_) {
      ctx_.report->violation("key %d: page %d entry %d: key not terminated within %d bytes", k_,
                             level.page, i, L + 1);
    } else {
      ctx_.report->violation("key %d: page %d entry %d: key length %d above the key length %d", k_,
                             level.page, i, key[0], L);
    }
    // A malformed key cannot be compared, so the next entry starts a new sequence and is not
    // tested against anything before it.
    havePrev_ = false;
    return;
  }
  if (ref < 1 || ref > ctx_.recordLastNumber) {
    ctx_.report->violation("key %d: page %d entry %d: RecRef %d outside 1..%d of the data file", k_,
                           level.page, i, ref, ctx_.recordLastNumber);
  } else {
    bool live = true;
    // A return of false gives no verdict on the record, so nothing is reported then.
    if (recordIsLive(ctx_, ref, &live) && !live) {
      ctx_.report->violation(
          "key %d: page %d entry %d: RecRef %d names no live record (deletion mark not 0)", k_,
          level.page, i, ref);
    }
  }
  if (havePrev_) {
    // Equality is a violation too, since the order is strict. With duplicates allowed the RecRef
    // breaks ties: key A with RecRef 5 and then 7 is in order, while 7 and then 5, or 5 twice, is
    // not.
    const int c = index::compareKeys(prevKey_, prevRef_, key, ref, duplicates_, zeroTerm_);
    if (c >= 0) {
      char text[kKeyText];
      formatKey(key, L, zeroTerm_, text, sizeof text);
      // Comparing again without the RecRef tells an equal key from a wrong order. Key A with
      // RecRef 7 and then 5, duplicates allowed, has the same key but c above 0 and so ends in the
      // last message.
      const bool sameKey = index::compareKeys(prevKey_, prevRef_, key, ref, false, zeroTerm_) == 0;
      if (sameKey && !duplicates_) {
        ctx_.report->violation(
            "key %d: page %d entry %d: key \"%s\" (RecRef %d) equals the entry "
            "before it (page %d entry %d), and duplicates are not allowed",
            k_, level.page, i, text, ref, prevPage_, prevEntry_);
      } else if (sameKey && c == 0) {
        ctx_.report->violation(
            "key %d: page %d entry %d: key \"%s\" with RecRef %d is stored "
            "twice (page %d entry %d)",
            k_, level.page, i, text, ref, prevPage_, prevEntry_);
      } else {
        ctx_.report->violation(
            "key %d: page %d entry %d: key \"%s\" (RecRef %d) sorts before "
            "the entry before it in key order (page %d entry %d)",
            k_, level.page, i, text, ref, prevPage_, prevEntry_);
      }
    }
  }
  // Copied because the level's buffer may be refilled before the next entry is checked. It is also
  // done after an order violation, so for the keys 1, 9, 2, 3 only the 2 is reported.
  std::memcpy(prevKey_, key, static_cast<size_t>(L) + 1);
  prevRef_ = ref;
  prevPage_ = level.page;
  prevEntry_ = i;
  havePrev_ = true;
}

void TreeWalk::run() {
  violationsBefore_ = ctx_.report->violations();
  if (!allocate()) {
    ctx_.report->note("key %d: not enough memory for the check", k_);
    return;
  }
  if (h_.rootPage != 0 && enter(h_.rootPage, 1, 0, 0)) {
    // Each round takes one step on the top page. For a page with 2 entries the steps are the
    // leftChild subtree, entry 0, its child, entry 1, its child, then the pop, which visits the
    // entries in key order.
    while (depth_ > 0) {
      Level& level = levels_[depth_ - 1];
      int32_t child = 0;
      int fromEntry = 0;
      if (level.next == -1) {
        child = util::load32(level.bytes + pager::page::kLeftChild);
        fromEntry = -1;
        // Moved on before the child is entered, so that the walk resumes behind that child when it
        // comes back to this page.
        level.next = 0;
      } else if (level.next < level.count) {
        checkEntry(level, level.next);
        child = util::load32(level.bytes + pager::pageBytes(level.next, h_.keyLength) +
                             pager::entry::kChild);
        fromEntry = level.next;
        ++level.next;
      } else {
        --depth_;
        continue;
      }
      if (!level.leaf && child != 0) {
        const int depth = depth_;
        if (!enter(child, depth + 1, level.page, fromEntry)) {
          depth_ = depth;
          // A damaged child is skipped and the walk goes on to list more violations; only a read
          // error ends it.
          if (frame::failed(pd_)) return;
        }
      }
    }
  } else if (frame::failed(pd_)) {
    return;
  }

  // The entries of a refused subtree are missing from the sum, so this violation can be a
  // consequence of one listed earlier.
  if (h_.rootPage != 0 && entries_ != h_.keyCount) {
    ctx_.report->violation("key %d: the tree holds %lld entries, keyCount is %d", k_,
                           static_cast<long long>(entries_), h_.keyCount);
  }
  // Runs after the tree walk because it looks for free pages in the finished bitmap.
  walkFreeChain();
  if (frame::failed(pd_)) return;

  KeySummary& s = ctx_.summary->keys[k_];
  // Set only when both walks ended without a read error; the early returns above leave the summary
  // entry untouched.
  s.checked = true;
  s.entries = static_cast<int32_t>(entries_);
  // Without any leaf found, as in a tree cut off by damage, the deepest page entered stands in for
  // the height.
  s.height = leafDepth_ != 0 ? leafDepth_ : maxDepth_;
  s.treePages = static_cast<int32_t>(treePages_);
  s.freePages = static_cast<int32_t>(freePages_);

  // Only when nothing else is wrong with the key: a page can then only be
  // missing because it was lost from both the tree and the chain.
  if (ctx_.report->violations() == violationsBefore_ && treePages_ + freePages_ != h_.lastNumber) {
    ctx_.report->violation(
        "key %d: %lld of the pages 1..%d are neither in the tree nor on the "
        "free chain",
        k_, static_cast<long long>(h_.lastNumber - treePages_ - freePages_), h_.lastNumber);
  }
}

// walkChain follows the links, counts the pages and detects loops; the callback here only
// validates a page and fetches its link from the first 4 bytes. Returning false from it ends the
// walk early.
void TreeWalk::walkFreeChain() {
  int32_t loopNode = 0;
  const ChainEnd end = walkChain(
      pd_, h_.freeHead, readablePages(),
      [&](int32_t page, int32_t* link) {
        if (!pageReadable(page, "free page", 0, 0)) return false;
        if (visited_.test(page)) {
          ctx_.report->violation("key %d: page %d is on the free chain and in the tree", k_, page);
        }
        uint8_t bytes[4];
        fileio::getBlock(pd_, ctx_.indexFile, static_cast<int32_t>(page * rowSize_ + h_.rowOffset),
                         4, bytes);
        if (frame::failed(pd_)) {
          ctx_.report->note("key %d: free page %d cannot be read: error %d", k_, page,
                            pd_->errorCode);
          return false;
        }
        *link = util::load32(bytes);
        // The chain ends with a negative link, so 0 is neither a page nor an end.
        if (*link == 0) {
          ctx_.report->violation("key %d: free page %d has the link 0", k_, page);
          return false;
        }
        return true;
      },
      &freePages_, &loopNode);
  if (end == ChainEnd::kLoop) {
    ctx_.report->violation("key %d: the free chain loops (page %d is reached again)", k_, loopNode);
  } else if (end == ChainEnd::kEnd && freePages_ != h_.freeCount) {
    // The count is compared only after a proper end, since a chain that broke off has counted only
    // a part of its pages.
    ctx_.report->violation("key %d: the free chain holds %lld pages, freeCount is %d", k_,
                           static_cast<long long>(freePages_), h_.freeCount);
  }
}

}  // namespace

// The header's unit size, key length and capacity must be checked before this call, because the
// walk sizes its buffers and computes entry offsets from them.
void checkKeyTree(CheckContext& ctx, int k, const KeyHeaderCheck& header, int64_t rowSize,
                  int64_t rows) {
  TreeWalk walk(ctx, k, header, rowSize, rows);
  walk.run();
}

}  // namespace tormeld::maint
