// Insertion of one (key, RecRef) entry. The tree grows only at the root.
// An entry that does not fit into a full page first moves through the
// parent into one neighbouring page (the right one, else the left one);
// only when that page is full too is the page split and its middle entry
// passed up.
#include "index/insert.h"

#include <cstring>

#include "fileblock/call_frame.h"
#include "fileblock/headers.h"
#include "index/key_operation.h"
#include "index/keys.h"
#include "index/search.h"
#include "pager/journal.h"
#include "pager/write_back.h"

namespace tormeld::index {

using pager::entryAt;
using pager::entryChild;
using pager::entryKey;
using pager::entryRef;
using pager::leftChild;
using pager::markDirty;
using pager::pageCount;
using pager::PageNode;
using pager::setEntryChild;
using pager::setEntryRef;
using pager::setLeftChild;
using pager::setPageCount;
namespace page = pager::page;

namespace {

using frame::failed;

constexpr int kNoParent = -2;

// The one sibling a full page shares with: the right one, else (for the
// rightmost child) the left one, with the separator between them in the
// parent.
struct Sibling {
  int32_t page;
  bool right;
  int separator;
};
Sibling siblingOf(const uint8_t* parentArea, int position) {
  const bool right = position < pageCount(parentArea) - 1;
  return {
      right ? entryChild(entryAt(parentArea, position + 1)) : subtreeOf(parentArea, position - 1),
      right, right ? position + 1 : position};
}

struct Insertion : KeyOperation {
  Entry entry{};     // the new entry
  Entry rising{};    // the entry travelling up
  bool grow = false;
  bool inserted = true;
  bool tooHigh = false;  // refused: the tree would need a ninth level
  // The descent: page and position in its parent of every level.
  int32_t pathPage[fileblock::kMaxHeight] = {};
  int pathPosition[fileblock::kMaxHeight] = {};

  using KeyOperation::KeyOperation;

  void insertBelow(int32_t p, int position, int32_t parent, int depth);
  void insertIntoPage(int32_t p, int position, int index, int32_t parent);
  bool redistribute(int32_t p, int position, int index, int32_t parent);
  bool needsNinthLevel();
};

// Every entry of page `area` with `extra` inserted at `index`, into `out`.
int withInserted(const uint8_t* area, int index, const uint8_t* extra, Entry* out) {
  const int count = pageCount(area);
  int n = 0;
  for (int i = 0; i < count; ++i) {
    if (i == index) copyEntry(out[n++].bytes, extra);
    copyEntry(out[n++].bytes, entryAt(area, i));
  }
  if (index >= count) copyEntry(out[n++].bytes, extra);
  return n;
}

void fillPage(uint8_t* area, const Entry* entries, int count) {
  for (int i = 0; i < count; ++i) copyEntry(entryAt(area, i), entries[i].bytes);
  setPageCount(area, count);
}

void Insertion::insertBelow(int32_t p, int position, int32_t parent, int depth) {
  if (p == 0) {
    // Below a leaf of a tree of 8 levels: refused before anything changes
    // when the entry would climb to a new root.
    if (depth == fileblock::kMaxHeight && needsNinthLevel()) {
      tooHigh = true;
      inserted = false;
      grow = false;
      return;
    }
    if (failed(pd)) return;
    grow = true;
    copyEntry(rising.bytes, entry.bytes);
    return;
  }
  if (depth >= fileblock::kMaxHeight) {
    frame::setError(pd, KW_ERR_CONSISTENCY);  // deeper than any tree: the pages form a cycle
    return;
  }
  pathPage[depth] = p;
  pathPosition[depth] = position;
  PageNode* node = page(p);
  if (node == nullptr) return;
  const PageSearch s = searchPage(node->page, entryKey(entry.bytes), entryRef(entry.bytes),
                                  d.allowDuplicates != 0, zeroTerminated);
  if (s.found) {
    inserted = false;
    grow = false;
    return;
  }
  insertBelow(subtreeOf(node->page, s.index), s.index, p, depth + 1);
  if (failed(pd) || !grow) return;
  insertIntoPage(p, position, s.index + 1, parent);
}

void Insertion::insertIntoPage(int32_t p, int position, int index, int32_t parent) {
  PageNode* node = page(p);
  if (node == nullptr || !journalPage(node)) return;
  uint8_t* area = node->page;
  const int count = pageCount(area);
  if (count < capacity) {
    std::memmove(entryAt(area, index + 1), entryAt(area, index),
                 static_cast<size_t>(count - index) * page::kStride);
    copyEntry(entryAt(area, index), rising.bytes);
    setPageCount(area, count + 1);
    grow = false;
    changes(node);
    return;
  }
  if (redistribute(p, position, index, parent)) {
    if (failed(pd)) return;
    grow = false;
    changes(node);
    return;
  }
  if (failed(pd)) return;
  // Split: p keeps the lower half, a new page q the upper half, and the
  // middle entry rises with q as its child.
  PageNode* right = takeNewPage();
  if (right == nullptr) return;
  const int32_t q = right->pageNumber;
  node = page(p);
  if (node == nullptr) return;
  area = node->page;
  Entry all[page::kMaxCapacity + 1];
  const int total = withInserted(area, index, rising.bytes, all);
  const int h = capacity / 2;
  fillPage(area, all, h);
  copyEntry(rising.bytes, all[h].bytes);
  fillPage(right->page, all + h + 1, total - h - 1);
  setLeftChild(right->page, entryChild(rising.bytes));
  setEntryChild(rising.bytes, q);
  changes(right);
  changes(node);
}

// The path of the descent is full from the leaf up: every page holds
// `capacity` entries and so does the sibling each would share with, so the
// splits would run up to the root and the tree would grow a ninth level.
// Reads pages only; false with the error stored when one cannot be read.
bool Insertion::needsNinthLevel() {
  for (int level = fileblock::kMaxHeight - 1; level >= 0; --level) {
    PageNode* node = page(pathPage[level]);
    if (node == nullptr || pageCount(node->page) < capacity) return false;
    if (level == 0) return true;
    PageNode* parentNode = page(pathPage[level - 1]);
    if (parentNode == nullptr) return false;
    const Sibling sibling = siblingOf(parentNode->page, pathPosition[level]);
    PageNode* siblingNode = page(sibling.page);
    if (siblingNode == nullptr || pageCount(siblingNode->page) < capacity) return false;
  }
  return false;
}

bool Insertion::redistribute(int32_t p, int position, int index, int32_t parent) {
  if (position == kNoParent) return false;
  PageNode* parentNode = page(parent);
  if (parentNode == nullptr) return false;
  uint8_t* parentArea = parentNode->page;
  const Sibling sibling = siblingOf(parentArea, position);
  const bool rightSibling = sibling.right;
  const int separatorIndex = sibling.separator;
  const int32_t s = sibling.page;
  PageNode* siblingNode = page(s);
  if (siblingNode == nullptr) return false;
  if (pageCount(siblingNode->page) >= capacity) return false;
  if (!journalPage(parentNode) || !journalPage(siblingNode)) return false;
  PageNode* node = page(p);
  if (node == nullptr) return false;
  uint8_t* area = node->page;
  uint8_t* siblingArea = siblingNode->page;

  // The pair in key order: left-hand page, separator, right-hand page. The
  // separator comes down with the right-hand page's leftChild as its child.
  uint8_t* leftArea = rightSibling ? area : siblingArea;
  uint8_t* rightArea = rightSibling ? siblingArea : area;
  const int32_t rightNumber = rightSibling ? s : p;
  Entry all[2 * page::kMaxCapacity + 2];
  int total = 0;
  Entry grown[page::kMaxCapacity + 1];
  const int grownCount = withInserted(area, index, rising.bytes, grown);
  auto appendPage = [&](uint8_t* which) {
    if (which == area) {
      for (int i = 0; i < grownCount; ++i) copyEntry(all[total++].bytes, grown[i].bytes);
    } else {
      for (int i = 0; i < pageCount(which); ++i) copyEntry(all[total++].bytes, entryAt(which, i));
    }
  };
  appendPage(leftArea);
  copyEntry(all[total].bytes, entryAt(parentArea, separatorIndex));
  setEntryChild(all[total].bytes, leftChild(rightArea));
  ++total;
  appendPage(rightArea);

  const int m = rightSibling ? total / 2 : (total + 1) / 2 - 1;
  fillPage(leftArea, all, m);
  fillPage(rightArea, all + m + 1, total - m - 1);
  setLeftChild(rightArea, entryChild(all[m].bytes));
  setEntryChild(all[m].bytes, rightNumber);
  copyEntry(entryAt(parentArea, separatorIndex), all[m].bytes);
  changes(siblingNode);
  changes(parentNode);
  return true;
}

// The body of KWADDKEY without the length check and the save-mode wrapper.
// Returns false when an equal entry exists (nothing is changed then).
bool insertKey(Insertion& op) {
  op.savedCount = 0;
  fileblock::writeWritingMark(op.pd, op.fb);
  if (failed(op.pd)) return true;
  op.d.positionCurrent = 0;
  op.insertBelow(op.d.rootPage, kNoParent, 0, 0);
  if (failed(op.pd)) return true;
  if (op.grow) {
    PageNode* root = op.takeNewPage();
    if (root == nullptr) return true;
    const int32_t former = op.d.rootPage;
    op.d.rootPage = root->pageNumber;
    op.d.headerDirty = 1;
    setPageCount(root->page, 1);
    setLeftChild(root->page, former);
    copyEntry(entryAt(root->page, 0), op.rising.bytes);
    op.changes(root);
  }
  op.completeWrites(op.inserted ? 1 : 0);
  return op.inserted;
}

}  // namespace

void addKey(ProcessData* pd, FileBlock* fb, int k, int32_t ref, const uint8_t* callerKey) {
  fileblock::KeyDescriptor& d = fileblock::descriptor(fb, k);
  if (callerKey == nullptr || callerKeyLength(callerKey, pd->zeroTermKeys != 0, d.keyLength) > d.keyLength) {
    frame::setError(pd, KW_ERR_KEY_TOO_LONG);
    return;
  }
  if (d.keyCount == INT32_MAX) {
    frame::setError(pd, KW_ERR_NUMBER_RANGE);  // one more entry would not be counted
    return;
  }
  Insertion op(pd, fb, k);
  uint8_t key[kKeyBuffer];
  toIndexForm(pd, callerKey, d.keyLength, key);
  setEntryRef(op.entry.bytes, ref);
  setEntryChild(op.entry.bytes, 0);
  storeEntryKey(entryKey(op.entry.bytes), key, d.keyLength, op.zeroTerminated);
  const bool inserted = insertKey(op);
  op.finish(KW_ERR_SAVE_ADD_KEY);
  if (!failed(pd) && !inserted) {
    frame::setError(pd, op.tooHigh ? KW_ERR_TREE_TOO_HIGH : KW_ERR_DUPLICATE_KEY);
  }
}

}  // namespace tormeld::index
