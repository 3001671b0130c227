#include "index/key_operation.h"

#include "fileblock/headers.h"
#include "frame/process_data.h"
#include "pager/group.h"
#include "pager/journal.h"
#include "pager/journal_format.h"
#include "pager/write_back.h"
#include "util/coding.h"

namespace tormeld::index {

using pager::newPage;
using pager::pageCount;
using pager::PageNode;

KeyOperation::KeyOperation(ProcessData* pd, FileBlock* fb, int k)
    : pd(pd),
      fb(fb),
      k(k),
      d(fileblock::descriptor(fb, k)),
      capacity(d.pageCapacity),
      half(d.pageCapacity / 2),
      zeroTerminated(pd->zeroTermIndexKeys != 0),
      saveMode(fb->saveMode != 0) {
  if (saveMode) fileblock::buildHeaderImage(fb, k, headerImage);
}

bool KeyOperation::journalPage(PageNode* node) {
  // A page without entries has no image to restore (and no valid record
  // code): only pages that are about to change hold entries.
  if (!saveMode || pageCount(node->page) == 0) return true;
  // Inside a group a page is journalled once for the whole group (G3 of
  // pager/group.h), outside one once per operation.
  const bool group = pager::inGroup(fb);
  bool journalled = group && pager::isCovered(fb, k, node->pageNumber);
  for (int i = 0; i < savedCount && !journalled; ++i)
    journalled = savedPages[i] == node->pageNumber;
  if (journalled) {
    // Its image may have been appended while the page was in another slot:
    // until the journal is durable, this slot must not write it either.
    if (fb->journalUnflushed) pager::markImageSaved(node);
    return true;
  }
  if (group) {
    if (!pager::cover(pd, fb, k, node->pageNumber)) return false;
  } else {
    if (savedCount == kSavedRoom) {
      frame::setError(pd, KW_ERR_CONSISTENCY);  // more pages than any descent can touch
      return false;
    }
    savedPages[savedCount++] = node->pageNumber;
  }
  saveBeforeImage(pd, node);
  return !frame::failed(pd);
}

bool KeyOperation::noteNewPage(PageNode* node) {
  // A new page needs no image (its bytes are a chain link the header
  // record restores, or nothing the state before refers to), and an image
  // of it taken later would overwrite that link in a replay.
  if (pager::inGroup(fb)) return pager::cover(pd, fb, k, node->pageNumber);
  if (savedCount == kSavedRoom) {
    frame::setError(pd, KW_ERR_CONSISTENCY);
    return false;
  }
  savedPages[savedCount++] = node->pageNumber;
  return true;
}

bool KeyOperation::journalHeader(int32_t chainLink) {
  if (!saveMode || headerSaved) return true;
  headerSaved = true;
  pager::appendHeaderImage(pd, fb, k, headerImage, chainLink);
  return !frame::failed(pd);
}

PageNode* KeyOperation::takeNewPage() {
  const int32_t freeHead = d.freeHead, freeCount = d.freeCount, lastNumber = d.lastNumber;
  PageNode* node = newPage(pd, fb, k);
  if (node != nullptr) changed = true;
  if (node == nullptr || !saveMode) return node;
  bool journalled = true;
  if (!d.fromFreeChain || !headerSaved) {
    journalled = journalHeader(d.fromFreeChain ? d.freeHead : pager::journal::kNoChainLink);
  } else {
    uint8_t image[fileblock::header_image::kSize];
    std::memcpy(image, headerImage, sizeof image);
    util::store32(image + fileblock::key_header::kFreeHead, node->pageNumber);
    pager::appendHeaderImage(pd, fb, k, image, d.freeHead);
    journalled = !frame::failed(pd);
  }
  if (journalled) journalled = noteNewPage(node);
  if (!journalled) {
    // The replay knows nothing of this allocation: it is undone here, so
    // that the key keeps its lastNumber and free chain (the page's slot on
    // disk still holds its link; a row appended for it stays zero and
    // unused).
    d.freeHead = freeHead;
    d.freeCount = freeCount;
    d.lastNumber = lastNumber;
    pager::emptySlot(pd, node);
    pager::demote(pd, node);
    return nullptr;
  }
  // A page taken from the free chain: its old bytes (its chain link) are
  // now in the journal, like a before-image, and it must not reach the
  // index file before the dialog file is flushed, also when it is evicted
  // in the middle of the operation.
  if (d.fromFreeChain) markImageSaved(node);
  return node;
}

bool KeyOperation::completeWrites(int entries) {
  // Inside a group the pages stay in the cache and the header in memory
  // until the commit (G6 of pager/group.h).
  const bool group = pager::inGroup(fb);
  if (saveMode) {
    if (!journalHeader(pager::journal::kNoChainLink)) return false;
    if (!group && !pager::commitJournal(pd, fb, false)) return false;
  }
  if (entries != 0) {
    d.keyCount += entries;
    d.headerDirty = 1;
  }
  if (saveMode && !group) {
    pager::writeKeyHeaders(pd, fb, false);
    if (!frame::failed(pd) && fileblock::flushesAtOnce(pd, fb)) fileblock::flushIndexFile(pd, fb);
  }
  return !frame::failed(pd);
}

void KeyOperation::finish(int32_t saveModeCode) {
  if (saveMode) return finishKeyOperation(pd, fb, saveModeCode);
  if (frame::failed(pd) && changed) fileblock::markDamaged(fb, KW_ERR_NEEDS_REBUILD);
}

void finishKeyOperation(ProcessData* pd, FileBlock* fb, int32_t saveModeCode) {
  if (!fb->saveMode) return;
  pager::finishSaveCycle(pd, fb, saveModeCode);
}

}  // namespace tormeld::index
