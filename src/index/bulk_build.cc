#include "index/bulk_build.h"

#include <cstring>

#include "fileblock/headers.h"
#include "frame/memory.h"
#include "frame/process_data.h"
#include "pager/page_format.h"
#include "util/coding.h"

namespace tormeld::index {
namespace {

using frame::failed;

bool inconsistent(ProcessData* pd) {
  frame::setError(pd, KW_ERR_CONSISTENCY);
  return false;
}

// The pages of one level that hold `items` entries of the tree from this
// level up (the level's own entries and one separator between each two of
// its pages): the fewest at `fill` entries a page, fewer still when the
// even share would leave a page below half the capacity. Every page then
// holds between `half` and `capacity` entries; a single page (the root)
// holds all `items`, at most `capacity`.
int64_t plannedPages(int64_t items, int fill, int half) {
  int64_t pages = (items + 1 + fill) / (fill + 1);
  while (pages > 1 && items + 1 - pages < int64_t{half} * pages) --pages;
  return pages;
}

}  // namespace

int bulkFill(int capacity) {
  const int fill = capacity - capacity / 5;
  return fill < capacity / 2 ? capacity / 2 : fill;
}

TreeBuild::TreeBuild(ProcessData* pd, FileBlock* fb, int k)
    : pd_(pd),
      fb_(fb),
      d_(fileblock::descriptor(fb, k)),
      entrySize_(pager::entrySize(d_.keyLength)),
      writer_(pd, fb, k) {}

TreeBuild::~TreeBuild() {
  for (Level& level : levels_) {
    if (level.page != nullptr) frame::release(pd_, level.page, static_cast<uint16_t>(d_.unitSize));
  }
}

bool TreeBuild::begin(int64_t entries) {
  if (d_.rootPage != 0 || d_.lastNumber != 0 || d_.keyCount != 0 || d_.freeHead != -1 ||
      fb_->saveMode || fb_->netState != nullptr || d_.pageCapacity < 2 || entries < 0) {
    return inconsistent(pd_);
  }
  planned_ = entries;
  if (entries == 0) return true;
  const int capacity = d_.pageCapacity;
  const int fill = bulkFill(capacity);
  int64_t items = entries;
  for (;;) {
    if (height_ == fileblock::kMaxHeight) return inconsistent(pd_);
    Level& level = levels_[height_++];
    level.pages = plannedPages(items, fill, capacity / 2);
    level.entries = items + 1 - level.pages;
    if (level.pages == 1) break;
    items = level.pages - 1;
  }
  for (int l = 0; l < height_; ++l) {
    levels_[l].page =
        static_cast<uint8_t*>(frame::allocate(pd_, static_cast<uint16_t>(d_.unitSize)));
    if (levels_[l].page == nullptr) {
      frame::setError(pd_, KW_ERR_NO_BUFFER);
      return false;
    }
    openPage(levels_[l]);
  }
  if (!writer_.start()) return false;
  fileblock::writeWritingMark(pd_, fb_);
  return !failed(pd_);
}

void TreeBuild::openPage(Level& level) {
  // Page i of n holding e entries in all gets floor((i+1)e/n) - floor(ie/n).
  const int64_t i = level.opened++;
  level.target =
      static_cast<int32_t>((i + 1) * level.entries / level.pages - i * level.entries / level.pages);
  level.count = 0;
  pager::setPageCount(level.page, 0);
  pager::setLeftChild(level.page, 0);
}

bool TreeBuild::closePage(int l) {
  Level& level = levels_[l];
  const int32_t number = ++written_;
  pager::setPageCount(level.page, level.count);
  if (!writer_.write(number, level.page, pager::pageBytes(level.count, d_.keyLength))) {
    return false;
  }
  if (l + 1 == height_) return true;
  // The parent's last pointer names the page of this level being filled.
  Level& parent = levels_[l + 1];
  if (parent.count == 0) {
    pager::setLeftChild(parent.page, number);
  } else {
    uint8_t* last = parent.page + pager::pageBytes(parent.count - 1, d_.keyLength);
    pager::setEntryChild(last, number);
  }
  return true;
}

bool TreeBuild::add(const uint8_t* keyField, int32_t ref) {
  if (added_ == planned_) return inconsistent(pd_);
  int l = 0;
  while (levels_[l].count == levels_[l].target) {
    // The page is complete: the entry goes up as the separator after it,
    // and a new page of this level begins to its right.
    if (levels_[l].opened == levels_[l].pages || l + 1 == height_) return inconsistent(pd_);
    if (!closePage(l)) return false;
    openPage(levels_[l]);
    ++l;
  }
  Level& level = levels_[l];
  uint8_t* e = level.page + pager::pageBytes(level.count, d_.keyLength);
  pager::setEntryRef(e, ref);
  pager::setEntryChild(e, 0);
  std::memcpy(pager::entryKey(e), keyField, static_cast<size_t>(d_.keyLength) + 1);
  ++level.count;
  ++added_;
  return true;
}

bool TreeBuild::finish() {
  if (added_ != planned_) return inconsistent(pd_);
  for (int l = 0; l < height_; ++l) {
    const Level& level = levels_[l];
    if (level.opened != level.pages || level.count != level.target) return inconsistent(pd_);
    if (!closePage(l)) return false;
  }
  if (!writer_.flush()) return false;
  d_.rootPage = height_ > 0 ? written_ : 0;
  d_.lastNumber = written_;
  d_.keyCount = static_cast<int32_t>(planned_);
  d_.headerDirty = 1;
  d_.positionCurrent = 0;
  d_.pathDepth = -1;
  return true;
}

}  // namespace tormeld::index
