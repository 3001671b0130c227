// What an insertion or deletion of one key entry shares: the key, its
// descriptor, and the save-mode bookkeeping of the journal records it has
// written.
//
// In save mode every page is journalled before its first change in the
// operation (savedPages; inside an atomic group once for the whole group),
// and the key header's image, taken when the operation starts, is
// journalled once. A page taken from
// the free chain changes the header's freeHead and the link in the taken
// page: the first such take is carried by the header image record itself,
// every further one by a record of its own whose image names the taken page,
// so that the replay restores each link.
#ifndef TORMELD_INDEX_KEY_OPERATION_H
#define TORMELD_INDEX_KEY_OPERATION_H

#include <cstdint>
#include <cstring>

#include "fileblock/descriptors.h"
#include "fileblock/header_format.h"
#include "index/search.h"
#include "pager/page_cache.h"
#include "pager/page_format.h"

namespace tormeld::index {

// One entry in the spread form (137 bytes; the first keyLength + 9 carry
// meaning).
struct Entry {
  uint8_t bytes[pager::page::kStride];
};

inline void copyEntry(uint8_t* to, const uint8_t* from) {
  std::memcpy(to, from, pager::page::kStride);
}

struct KeyOperation {
  ProcessData* pd;
  FileBlock* fb;
  int k;
  fileblock::KeyDescriptor& d;
  int capacity;  // entries per page
  int half;      // capacity / 2: the least a page other than the root holds
  bool zeroTerminated;
  bool saveMode;
  uint8_t headerImage[fileblock::header_image::kSize];
  static constexpr int kSavedRoom = 32;
  int32_t savedPages[kSavedRoom];
  int savedCount = 0;
  bool headerSaved = false;
  // Something of the tree or the key's header has changed (a page, an
  // allocation): a failure from then on leaves it half changed.
  bool changed = false;

  KeyOperation(ProcessData* pd, FileBlock* fb, int k);

  // The tree's page of number n, resident; nullptr with the error stored
  // (10170 for a number the key never handed out).
  pager::PageNode* page(int32_t n) { return treePage(pd, fb, k, n); }
  // Journals the page's before-image once per operation (save mode).
  bool journalPage(pager::PageNode* node);
  // Journals the key header's image once per operation (save mode).
  bool journalHeader(int32_t chainLink);
  // A new page for the key, with the journal records its allocation needs.
  pager::PageNode* takeNewPage();
  // Notes a new page as journalled: no image of it is ever taken.
  bool noteNewPage(pager::PageNode* node);
  // Marks a page the operation has changed dirty.
  void changes(pager::PageNode* node) {
    pager::markDirty(node);
    changed = true;
  }
  // The end of the changes: in save mode the key header's image is in the
  // journal and the dialog file is flushed before the pages and headers are
  // written; keyCount moves by `entries`. False with the error stored.
  bool completeWrites(int entries);
  // The end of the operation: in save mode the journal is emptied or, after
  // a failure, replayed; outside save mode a failure after a change leaves
  // the fileblock damaged (fileblock::markDamaged).
  void finish(int32_t saveModeCode);
};

// Ends the save-mode cycle of a key operation (see pager::finishSaveCycle).
void finishKeyOperation(ProcessData* pd, FileBlock* fb, int32_t saveModeCode);

}  // namespace tormeld::index

#endif  // TORMELD_INDEX_KEY_OPERATION_H
