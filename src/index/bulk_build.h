// A key's tree built bottom-up from its entries in ascending order, for a
// key that holds nothing yet (the key passes of a reorganisation).
//
// The shape is planned from the number of entries before the first one
// arrives: the fewest leaves that hold the entries at about `fill` entries a
// page, the entries shared out evenly (so every page but the root holds at
// least half the capacity, as the deletion needs), then the same for each
// level above, until one page, the root, remains. The entries come in key
// order, which is the order of the tree read from left to right: each one
// goes into the leaf being filled, or, when that leaf has its planned share,
// up as the separator into the first page on the way up that has room.
//
// A page is numbered and written when it is complete, children before their
// parent (the root last), so the pages go to the index file in ascending
// numbers, a window of rows at a time (pager/row_writer.h). Nothing of the
// build is in the cache; the key's header changes only in finish().
#ifndef TORMELD_INDEX_BULK_BUILD_H
#define TORMELD_INDEX_BULK_BUILD_H

#include <cstdint>

#include "fileblock/descriptors.h"
#include "pager/row_writer.h"

namespace tormeld::index {

// Entries in a page the build plans for: about four fifths of the capacity
// (50 of 62), so that a page takes further insertions before it must share
// with a neighbour or split (docs/DESIGN.md, "Rebuilding keys").
int bulkFill(int capacity);

class TreeBuild {
 public:
  TreeBuild(ProcessData* pd, FileBlock* fb, int k);
  TreeBuild(const TreeBuild&) = delete;
  TreeBuild& operator=(const TreeBuild&) = delete;
  ~TreeBuild();

  // Plans the tree for `entries` entries. The key must be empty, outside
  // save mode and not shared (10170 otherwise); 10411 without memory.
  bool begin(int64_t entries);
  // The next entry: its key field in the index form (keyLength + 1 bytes,
  // zero behind the key) and its RecRef. Entries beyond the plan are 10170.
  bool add(const uint8_t* keyField, int32_t ref);
  // After the planned entries: the last pages written, and the key's root,
  // entry count and pages in its descriptor (header marked dirty).
  bool finish();

 private:
  struct Level {
    uint8_t* page;    // stored form
    int64_t pages;    // planned pages of the level
    int64_t entries;  // planned entries of the level
    int64_t opened;   // pages begun so far
    int32_t target;   // planned entries of the page being filled
    int32_t count;    // entries in it
  };
  void openPage(Level& level);
  bool closePage(int l);

  ProcessData* pd_;
  FileBlock* fb_;
  fileblock::KeyDescriptor& d_;
  int entrySize_;
  pager::RowWriter writer_;
  Level levels_[fileblock::kMaxHeight] = {};
  int height_ = 0;
  int64_t planned_ = 0;
  int64_t added_ = 0;
  int32_t written_ = 0;  // pages numbered so far (the last is the root)
};

}  // namespace tormeld::index

#endif  // TORMELD_INDEX_BULK_BUILD_H
