// Sorting the items of a key pass in bounded memory.
//
// Items (key_item_format.h) are gathered in blocks of 64 KB, at most
// `memory` bytes of them. When the blocks are full, each is sorted, the
// blocks are merged into one sorted run, and the run is written to the run
// file; when `fanIn` runs of one generation have
// gathered, they are merged into one run of the next, so the number of runs
// stays small however many items come. When the items fit in memory, no file
// is written: the sorted stream merges the blocks themselves. Reading the
// sorted stream merges at most `fanIn` runs (each through a 16 KB buffer)
// and can be started again; items sort in key order or by their RecRef.
//
// Memory: the blocks (at most `memory` bytes) and two more to sort with,
// the merge buffers (at most `memory` bytes as well), one write buffer, and
// small tables.
#ifndef TORMELD_REORG_SORTED_RUNS_H
#define TORMELD_REORG_SORTED_RUNS_H

#include <cstdint>

#include "tormeld.h"

namespace tormeld::reorg {

// The temporary file of the sorted runs (key_item_format.h): made when the
// first run is written, written from its start again for every key pass,
// and closed and removed when the object goes.
class RunFile {
 public:
  RunFile(ProcessData* pd, const char* name) : pd_(pd), name_(name) { file_.handle = -1; }
  RunFile(const RunFile&) = delete;
  RunFile& operator=(const RunFile&) = delete;
  ~RunFile();

  // Forgets the runs written so far.
  void reset();
  // Appends `count` bytes; *offset receives where they start. 10075 when
  // the file would pass 2 GB.
  bool append(const void* bytes, int32_t count, int32_t* offset);
  bool read(int32_t offset, void* bytes, int32_t count);
  // Closes and deletes the file, also one that an earlier process left;
  // the error state stays as it was.
  void remove();

 private:
  bool ensureOpen();

  ProcessData* pd_;
  const char* name_;
  FileVar file_;
  int64_t size_ = 0;
};

enum class SortOrder : uint8_t { kKey, kRecRef };

class SortedRuns {
 public:
  SortedRuns(ProcessData* pd, RunFile& file, int words, SortOrder order, int64_t memory);
  SortedRuns(const SortedRuns&) = delete;
  SortedRuns& operator=(const SortedRuns&) = delete;
  ~SortedRuns();

  // The bytes the run file may come to hold for `items` items of `words`
  // words sorted in `memory` bytes.
  static int64_t fileBytesFor(int64_t items, int words, int64_t memory);

  // False with the code stored (10411 without memory, file errors).
  bool add(const uint64_t* item);
  // After the last item.
  bool finish();
  int64_t count() const { return count_; }
  // Starts the sorted stream (again).
  bool open();
  // The next item of the stream, valid until the next call; nullptr at the
  // end, and on a failure (with its code stored).
  const uint64_t* next();

 private:
  struct Block {
    uint8_t* bytes;  // items
    int32_t count;
    bool sorted;
  };
  struct Run {
    int32_t offset;
    int32_t count;
    int32_t tier;  // 0: written from memory; n + 1: merged from runs of tier n
  };
  // One input of a merge: a sorted block, or a run read through a buffer.
  struct Cursor {
    const uint64_t* item;  // the current item; nullptr when the input is done
    const uint64_t* base;  // the block's items, or the buffer
    uint32_t position;     // of the current item
    uint32_t held;         // items in the block or the buffer
    int32_t fileNext;      // run: where its next unread item lies
    int32_t fileLeft;      // run: items not yet read
  };
  // A merge of sorted inputs through a tree of losers: node 0 holds the
  // input with the least current item, every inner node the loser of the
  // match played there, so taking the least item and reading the next one
  // from its input costs one match per level. The first two words that
  // decide the order of each input's current item are kept beside the
  // tree, and each node keeps its loser's first word, so that a match reads
  // neither the items nor the inputs unless the first words tie.
  class Merge {
   public:
    explicit Merge(SortedRuns& owner) : s_(owner) {}
    Merge(const Merge&) = delete;
    Merge& operator=(const Merge&) = delete;
    ~Merge() { close(); }
    // Over the first `count` blocks (sorted), or `count` runs from `first`.
    bool startBlocks(int count);
    bool startRuns(int first, int count);
    // The least item left, valid until the next call; nullptr at the end
    // or on a failure (its code stored).
    const uint64_t* next();
    void close();

   private:
    bool start(int count, bool fromFile);
    void play();
    bool refill(Cursor& c);
    bool advance(int i);
    void noteHead(int i);
    bool less(int a, int b) const;
    void replay(int leaf);

    SortedRuns& s_;
    int decisive_ = 0;  // the first word the items may differ in
    Cursor* cursors_ = nullptr;
    uint64_t* heads_ = nullptr;   // two words per input
    uint64_t* losers_ = nullptr;  // the first word of each node's loser
    int16_t* tree_ = nullptr;
    uint16_t cursorBytes_ = 0;
    uint16_t headBytes_ = 0;
    uint16_t loserBytes_ = 0;
    uint16_t treeBytes_ = 0;
    int count_ = 0;
    bool fromFile_ = false;
    bool pending_ = false;
  };

  // The word that the order looks at first: the first the items may
  // differ in, or the RecRef's word.
  int decisiveWord() const { return order_ == SortOrder::kKey ? common_ : words_ - 1; }
  uint64_t decisiveValue(const uint64_t* item, int word) const;
  bool addBlock();
  bool sortBlocks();
  bool spill();
  bool mergeRuns(int first, int count);
  bool writeMerged(Merge& merge, int tier);
  void releaseBlocks();

  ProcessData* pd_;
  RunFile& file_;
  const int words_;
  const int itemBytes_;
  const SortOrder order_;
  const int perBlock_;   // items in a block
  const int maxBlocks_;  // blocks within `memory`
  const int fanIn_;      // runs merged at once

  Block* blocks_ = nullptr;   // table of maxBlocks_
  uint8_t* spare_ = nullptr;  // a block to put sorted items into
  uint8_t* pairs_ = nullptr;  // and one to sort their order in
  int allocated_ = 0;         // blocks allocated
  int used_ = 0;              // blocks holding items
  Run* runs_ = nullptr;       // table of kMaxRuns
  int runCount_ = 0;
  uint8_t* buffers_[1024] = {};  // merge buffers, taken as needed
  uint8_t* writeBuffer_ = nullptr;
  Merge stream_{*this};
  int64_t count_ = 0;
  // Every item so far agrees with the first in its first common_ words,
  // so only the words from there on decide the order.
  uint64_t first_[17] = {};
  int common_ = 0;
};

}  // namespace tormeld::reorg

#endif  // TORMELD_REORG_SORTED_RUNS_H
