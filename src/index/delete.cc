// Deletion of one (key, RecRef) entry, and of all entries of a key. An
// entry of an inner page is replaced by its in-order predecessor from a
// leaf; a page that falls below half full borrows half of a sibling's
// surplus through the parent, or is merged with it. The tree shrinks only
// at the root.
#include "index/delete.h"

#include <cstring>

#include "fileblock/allocator.h"
#include "fileblock/call_frame.h"
#include "fileblock/headers.h"
#include "index/key_operation.h"
#include "index/keys.h"
#include "index/search.h"
#include "pager/group.h"
#include "pager/journal.h"
#include "pager/journal_format.h"
#include "pager/write_back.h"
#include "util/coding.h"

namespace tormeld::index {

using pager::dropKeyPages;
using pager::entryAt;
using pager::entryChild;
using pager::freePage;
using pager::leftChild;
using pager::markDirty;
using pager::pageCount;
using pager::PageNode;
using pager::setEntryChild;
using pager::setLeftChild;
using pager::setPageCount;
namespace page = pager::page;

namespace {

using frame::failed;

struct Deletion : KeyOperation {
  uint8_t key[kKeyBuffer];
  int32_t ref = 0;
  bool found = true;
  bool underflow = false;

  using KeyOperation::KeyOperation;

  void deleteBelow(int32_t p, int depth);
  void replaceByPredecessor(int32_t t, int e, int32_t q, int depth);
  void fixUnderflow(int32_t parent, int32_t child, int position);
};

void removeEntry(uint8_t* area, int index) {
  const int count = pageCount(area);
  std::memmove(entryAt(area, index), entryAt(area, index + 1),
               static_cast<size_t>(count - index - 1) * page::kStride);
  setPageCount(area, count - 1);
}

bool tooDeep(ProcessData* pd, int depth) {
  if (depth < fileblock::kMaxHeight) return false;
  frame::setError(pd, KW_ERR_CONSISTENCY);  // deeper than any tree: the pages form a cycle
  return true;
}

void Deletion::deleteBelow(int32_t p, int depth) {
  if (p == 0) {
    found = false;
    underflow = false;
    return;
  }
  if (tooDeep(pd, depth)) return;
  PageNode* node = page(p);
  if (node == nullptr) return;
  const PageSearch s = searchPage(node->page, key, ref, d.allowDuplicates != 0, zeroTerminated);
  const int32_t c = subtreeOf(node->page, s.found ? s.index - 1 : s.index);
  const int hi = s.found ? s.index - 1 : s.index;
  if (s.found && c == 0) {
    if (!journalPage(node)) return;
    removeEntry(node->page, s.index);
    underflow = pageCount(node->page) < half;
    changes(node);
    return;
  }
  if (s.found) {
    replaceByPredecessor(p, s.index, c, depth + 1);
  } else {
    deleteBelow(c, depth + 1);
  }
  if (!failed(pd) && underflow) fixUnderflow(p, c, hi);
}

void Deletion::replaceByPredecessor(int32_t t, int e, int32_t q, int depth) {
  if (tooDeep(pd, depth)) return;
  PageNode* node = page(q);
  if (node == nullptr) return;
  const int n = pageCount(node->page);
  if (n == 0) {
    frame::setError(pd, KW_ERR_CONSISTENCY);  // an empty page inside the tree
    return;
  }
  const int32_t r = entryChild(entryAt(node->page, n - 1));
  if (r != 0) {
    replaceByPredecessor(t, e, r, depth + 1);
    if (!failed(pd) && underflow) fixUnderflow(q, r, n - 1);
    return;
  }
  PageNode* holder = page(t);
  if (holder == nullptr) return;
  node = page(q);
  if (node == nullptr || !journalPage(holder) || !journalPage(node)) return;
  uint8_t* predecessor = entryAt(node->page, n - 1);
  uint8_t* target = entryAt(holder->page, e);
  setEntryChild(predecessor, entryChild(target));
  copyEntry(target, predecessor);
  setPageCount(node->page, n - 1);
  underflow = n - 1 < half;
  changes(holder);
  changes(node);
}

void Deletion::fixUnderflow(int32_t parent, int32_t child, int position) {
  PageNode* parentNode = page(parent);
  if (parentNode == nullptr) return;
  PageNode* childNode = page(child);
  if (childNode == nullptr) return;
  uint8_t* parentArea = parentNode->page;
  const bool rightSibling = position < pageCount(parentArea) - 1;
  const int separatorIndex = rightSibling ? position + 1 : position;
  const int32_t s = rightSibling ? entryChild(entryAt(parentArea, position + 1))
                                 : subtreeOf(parentArea, position - 1);
  PageNode* siblingNode = page(s);
  if (siblingNode == nullptr) return;
  if (siblingNode == childNode) {
    frame::setError(pd, KW_ERR_CONSISTENCY);  // a page that is its own sibling
    return;
  }
  parentNode = page(parent);
  childNode = page(child);
  if (parentNode == nullptr || childNode == nullptr) return;
  if (!journalPage(parentNode) || !journalPage(childNode) || !journalPage(siblingNode)) return;
  parentArea = parentNode->page;

  // The pair in key order and the separator between them.
  PageNode* leftNode = rightSibling ? childNode : siblingNode;
  PageNode* rightNode = rightSibling ? siblingNode : childNode;
  uint8_t* leftArea = leftNode->page;
  uint8_t* rightArea = rightNode->page;
  uint8_t* separator = entryAt(parentArea, separatorIndex);
  const int siblingCount = pageCount(siblingNode->page);
  const int moved = (siblingCount - half + 1) / 2;

  if (moved > 0) {
    // Borrow: `moved` entries change page through the parent.
    Entry down;
    copyEntry(down.bytes, separator);
    setEntryChild(down.bytes, leftChild(rightArea));
    Entry up;
    if (rightSibling) {
      const int u = pageCount(leftArea);
      copyEntry(entryAt(leftArea, u), down.bytes);
      for (int i = 0; i < moved - 1; ++i) copyEntry(entryAt(leftArea, u + 1 + i), entryAt(rightArea, i));
      setPageCount(leftArea, u + moved);
      copyEntry(up.bytes, entryAt(rightArea, moved - 1));
      std::memmove(entryAt(rightArea, 0), entryAt(rightArea, moved),
                   static_cast<size_t>(siblingCount - moved) * page::kStride);
      setPageCount(rightArea, siblingCount - moved);
    } else {
      const int u = pageCount(rightArea);
      std::memmove(entryAt(rightArea, moved), entryAt(rightArea, 0),
                   static_cast<size_t>(u) * page::kStride);
      for (int i = 0; i < moved - 1; ++i) {
        copyEntry(entryAt(rightArea, i), entryAt(leftArea, siblingCount - moved + 1 + i));
      }
      copyEntry(entryAt(rightArea, moved - 1), down.bytes);
      setPageCount(rightArea, u + moved);
      copyEntry(up.bytes, entryAt(leftArea, siblingCount - moved));
      setPageCount(leftArea, siblingCount - moved);
    }
    setLeftChild(rightArea, entryChild(up.bytes));
    setEntryChild(up.bytes, rightNode->pageNumber);
    copyEntry(separator, up.bytes);
    underflow = false;
    changes(siblingNode);
    changes(childNode);
    changes(parentNode);
    return;
  }

  // Merge: the left-hand page takes the separator and the right-hand page's
  // entries; the right-hand page goes back to the free chain.
  const int leftCount = pageCount(leftArea);
  const int rightCount = pageCount(rightArea);
  if (leftCount + 1 + rightCount > capacity) {
    frame::setError(pd, KW_ERR_CONSISTENCY);
    return;
  }
  copyEntry(entryAt(leftArea, leftCount), separator);
  setEntryChild(entryAt(leftArea, leftCount), leftChild(rightArea));
  for (int i = 0; i < rightCount; ++i) {
    copyEntry(entryAt(leftArea, leftCount + 1 + i), entryAt(rightArea, i));
  }
  setPageCount(leftArea, leftCount + 1 + rightCount);
  removeEntry(parentArea, separatorIndex);
  underflow = pageCount(parentArea) < half;
  changes(leftNode);
  changes(parentNode);
  freePage(pd, rightNode);
}

// The body of KWDELETEKEY without the save-mode wrapper; false when no
// entry matched (nothing is changed then).
bool deleteKey(Deletion& op) {
  op.savedCount = 0;
  fileblock::writeWritingMark(op.pd, op.fb);
  if (failed(op.pd)) return true;
  if (!op.journalHeader(pager::journal::kNoChainLink)) return true;
  op.d.positionCurrent = 0;
  op.deleteBelow(op.d.rootPage, 0);
  if (failed(op.pd)) return true;
  if (op.underflow) {
    PageNode* root = op.page(op.d.rootPage);
    if (root == nullptr) return true;
    if (pageCount(root->page) == 0) {
      if (!op.journalPage(root)) return true;
      op.changed = true;
      op.d.rootPage = leftChild(root->page);
      op.d.headerDirty = 1;
      freePage(op.pd, root);
      if (failed(op.pd)) return true;
    }
  }
  op.completeWrites(op.found ? -1 : 0);
  return op.found;
}

}  // namespace

void deleteKeyEntry(ProcessData* pd, FileBlock* fb, int k, int32_t ref, const uint8_t* callerKey) {
  if (callerKey == nullptr) {
    frame::setError(pd, KW_ERR_DELETE_KEY_NOT_FOUND);
    return;
  }
  Deletion op(pd, fb, k);
  toIndexForm(pd, callerKey, op.d.keyLength, op.key);
  op.ref = ref;
  const bool found = deleteKey(op);
  op.finish(KW_ERR_SAVE_DELETE_KEY);
  if (!failed(pd) && !found) frame::setError(pd, KW_ERR_DELETE_KEY_NOT_FOUND);
}

namespace {

// Inside a group an emptied key hands out page numbers from 1 again, over
// pages the state before the group refers to: every page of its tree and
// of its free chain that the group has not covered is journalled first
// (G5 of pager/group.h). The tree is walked depth first; a walk deeper
// than any tree, or a chain longer than its count, is 10170.
bool journalWholeKey(KeyOperation& op) {
  struct Pending {
    int32_t page;
    int depth;
  };
  Pending stack[fileblock::kMaxHeight * (page::kMaxCapacity + 1)];
  constexpr int kRoom = sizeof stack / sizeof stack[0];
  int top = 0;
  if (op.d.rootPage != 0) stack[top++] = {op.d.rootPage, 0};
  while (top > 0) {
    const Pending next = stack[--top];
    if (tooDeep(op.pd, next.depth)) return false;
    PageNode* node = op.page(next.page);
    if (node == nullptr || !op.journalPage(node)) return false;
    const uint8_t* area = node->page;
    if (leftChild(area) == 0) continue;  // a leaf
    const int count = pageCount(area);
    if (top + count + 1 > kRoom) {
      frame::setError(op.pd, KW_ERR_CONSISTENCY);
      return false;
    }
    stack[top++] = {leftChild(area), next.depth + 1};
    for (int i = 0; i < count; ++i) stack[top++] = {entryChild(entryAt(area, i)), next.depth + 1};
  }
  int32_t n = op.d.freeHead;
  for (int32_t taken = 0; n != -1; ++taken) {
    if (taken >= op.d.freeCount || n < 1 || n > op.d.lastNumber) {
      frame::setError(op.pd, KW_ERR_CONSISTENCY);
      return false;
    }
    int32_t link = 0;
    fileblock::readSlotLink(op.pd, op.fb, op.k, n, &link);
    if (failed(op.pd)) return false;
    if (!pager::isCovered(op.fb, op.k, n)) {
      // A record of its own names the page and carries its link, as for a
      // page taken from the chain.
      uint8_t image[fileblock::header_image::kSize];
      std::memcpy(image, op.headerImage, sizeof image);
      util::store32(image + fileblock::key_header::kFreeHead, n);
      pager::appendHeaderImage(op.pd, op.fb, op.k, image, link);
      if (failed(op.pd) || !pager::cover(op.pd, op.fb, op.k, n)) return false;
    }
    n = link;
  }
  return true;
}

}  // namespace

void deleteAllKeys(ProcessData* pd, FileBlock* fb, int k) {
  fileblock::writeWritingMark(pd, fb);
  if (failed(pd)) return;
  KeyOperation op(pd, fb, k);
  fileblock::KeyDescriptor& d = op.d;
  const bool group = pager::inGroup(fb);
  if (fb->saveMode) {
    if (op.journalHeader(pager::journal::kNoChainLink) && (!group || journalWholeKey(op))) {
      pager::commitJournal(pd, fb, false);
    }
    if (failed(pd)) return finishKeyOperation(pd, fb, KW_ERR_SAVE_DELETE_ALL_KEYS);
  }
  dropKeyPages(pd, fb, k);
  d.keyCount = 0;
  d.freeHead = -1;
  d.freeCount = 0;
  d.lastNumber = 0;
  d.rootPage = 0;
  d.pathDepth = -1;
  d.headerDirty = 1;
  // Inside a group the header is written at the commit.
  if (fb->saveMode && !group) {
    fileblock::writeHeader(pd, fb, k, 0);
    if (!failed(pd)) d.headerDirty = 0;
    if (!failed(pd) && fileblock::flushesAtOnce(pd, fb)) fileblock::flushIndexFile(pd, fb);
  }
  finishKeyOperation(pd, fb, KW_ERR_SAVE_DELETE_ALL_KEYS);
}

}  // namespace tormeld::index
