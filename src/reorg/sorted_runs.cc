#include "reorg/sorted_runs.h"

#include <algorithm>
#include <cstring>

#include "fileio/dos_file.h"
#include "frame/memory.h"
#include "frame/process_data.h"
#include "reorg/key_item_format.h"

namespace tormeld::reorg {
namespace {

using frame::failed;

constexpr int kBlockBytes = 65528;
constexpr int kBufferBytes = 16384;  // one run's share of a merge
constexpr int kWriteBytes = 65528;
constexpr int kMaxBlocks = 2040;  // the cursor table of a merge stays within 64 KB
constexpr int kMaxRuns = 2048;
constexpr int kMaxFanIn = 1024;
constexpr int kPrefetchAhead = 256;  // bytes ahead of an input's current item

int blocksWithin(int64_t memory) {
  const int64_t blocks = memory / kBlockBytes;
  return static_cast<int>(blocks < 1 ? 1 : blocks > kMaxBlocks ? kMaxBlocks : blocks);
}

int fanInWithin(int64_t memory) {
  const int64_t runs = memory / kBufferBytes;
  return static_cast<int>(runs < 2 ? 2 : runs > kMaxFanIn ? kMaxFanIn : runs);
}

bool noMemory(ProcessData* pd) {
  frame::setError(pd, KW_ERR_NO_BUFFER);
  return false;
}

// An item's place in a block's sort: the word of it that decides first,
// and its position in the block.
struct SortPair {
  uint64_t value;
  uint32_t position;
};
// The pairs of a block fit a block: an item has at least two words.
static_assert(sizeof(SortPair) <= 2 * sizeof(uint64_t));

// Sorts pairs by value, keeping the order of equal values: one pass per
// byte of the value (least significant first) that is not the same in all
// of them, from `pairs` to `other` and back. Returns where they ended.
SortPair* radixSort(SortPair* pairs, SortPair* other, int count) {
  uint32_t counts[8][256] = {};
  for (int i = 0; i < count; ++i) {
    const uint64_t v = pairs[i].value;
    for (int b = 0; b < 8; ++b) ++counts[b][(v >> (8 * b)) & 0xFF];
  }
  for (int b = 0; b < 8; ++b) {
    const int shift = 8 * b;
    if (counts[b][(pairs[0].value >> shift) & 0xFF] == static_cast<uint32_t>(count)) continue;
    uint32_t start[256];
    uint32_t sum = 0;
    for (int d = 0; d < 256; ++d) {
      start[d] = sum;
      sum += counts[b][d];
    }
    for (int i = 0; i < count; ++i) other[start[(pairs[i].value >> shift) & 0xFF]++] = pairs[i];
    std::swap(pairs, other);
  }
  return pairs;
}

}  // namespace

// --- The run file. ---

RunFile::~RunFile() {
  remove();
}

bool RunFile::ensureOpen() {
  if (file_.handle != -1) return true;
  if (!fileio::assign(&file_, name_)) {
    frame::setError(pd_, KW_ERR_BAD_PATH);
    return false;
  }
  fileio::rewrite(pd_, &file_);
  if (failed(pd_)) {
    file_.handle = -1;
    return false;
  }
  size_ = 0;
  return true;
}

void RunFile::reset() {
  // New runs overwrite the old ones from the start; bytes behind them are
  // never read.
  size_ = 0;
}

bool RunFile::append(const void* bytes, int32_t count, int32_t* offset) {
  if (!ensureOpen()) return false;
  if (size_ + count > INT32_MAX) {
    frame::setError(pd_, KW_ERR_WRITE);
    return false;
  }
  fileio::putBlock(pd_, &file_, static_cast<int32_t>(size_), count, bytes);
  if (failed(pd_)) return false;
  *offset = static_cast<int32_t>(size_);
  size_ += count;
  return true;
}

bool RunFile::read(int32_t offset, void* bytes, int32_t count) {
  fileio::getBlock(pd_, &file_, offset, count, bytes);
  return !failed(pd_);
}

void RunFile::remove() {
  // Clean-up leaves the error state as it was: a file that is not there
  // (the usual case) is no news for the caller.
  frame::ErrorState before;
  frame::saveErrorState(pd_, &before);
  if (file_.handle != -1) {
    fileio::close(pd_, &file_);
    file_.handle = -1;
  }
  size_ = 0;
  FileVar file;
  if (fileio::assign(&file, name_) && fileio::exists(pd_, name_)) fileio::remove(pd_, &file);
  frame::restoreErrorState(pd_, before);
}

// --- Merging. ---

bool SortedRuns::Merge::start(int count, bool fromFile) {
  static_assert(sizeof(Cursor) * kMaxBlocks <= 0xFFFF, "a merge's cursors fit one block");
  close();
  fromFile_ = fromFile;
  decisive_ = s_.decisiveWord();
  if (count == 0) return true;
  cursorBytes_ = static_cast<uint16_t>(sizeof(Cursor) * count);
  headBytes_ = static_cast<uint16_t>(2 * sizeof(uint64_t) * count);
  loserBytes_ = static_cast<uint16_t>(sizeof(uint64_t) * count);
  treeBytes_ = static_cast<uint16_t>(sizeof(int16_t) * count);
  cursors_ = static_cast<Cursor*>(frame::allocate(s_.pd_, cursorBytes_));
  heads_ = static_cast<uint64_t*>(frame::allocate(s_.pd_, headBytes_));
  losers_ = static_cast<uint64_t*>(frame::allocate(s_.pd_, loserBytes_));
  tree_ = static_cast<int16_t*>(frame::allocate(s_.pd_, treeBytes_));
  if (cursors_ == nullptr || heads_ == nullptr || losers_ == nullptr || tree_ == nullptr) {
    close();
    return noMemory(s_.pd_);
  }
  count_ = count;
  return true;
}

void SortedRuns::Merge::close() {
  if (cursors_ != nullptr) frame::release(s_.pd_, cursors_, cursorBytes_);
  if (heads_ != nullptr) frame::release(s_.pd_, heads_, headBytes_);
  if (losers_ != nullptr) frame::release(s_.pd_, losers_, loserBytes_);
  if (tree_ != nullptr) frame::release(s_.pd_, tree_, treeBytes_);
  cursors_ = nullptr;
  heads_ = nullptr;
  losers_ = nullptr;
  tree_ = nullptr;
  count_ = 0;
  pending_ = false;
}

bool SortedRuns::Merge::startBlocks(int count) {
  if (!start(count, false)) return false;
  for (int i = 0; i < count; ++i) {
    const Block& b = s_.blocks_[i];
    const auto* items = reinterpret_cast<const uint64_t*>(b.bytes);
    cursors_[i] =
        Cursor{b.count > 0 ? items : nullptr, items, 0, static_cast<uint32_t>(b.count), 0, 0};
    noteHead(i);
  }
  play();
  return true;
}

bool SortedRuns::Merge::startRuns(int first, int count) {
  if (!start(count, true)) return false;
  for (int i = 0; i < count; ++i) {
    if (s_.buffers_[i] == nullptr) {
      s_.buffers_[i] = static_cast<uint8_t*>(frame::allocate(s_.pd_, kBufferBytes));
      if (s_.buffers_[i] == nullptr) {
        close();
        return noMemory(s_.pd_);
      }
    }
    const Run& r = s_.runs_[first + i];
    cursors_[i] =
        Cursor{nullptr, reinterpret_cast<const uint64_t*>(s_.buffers_[i]), 0, 0, r.offset, r.count};
    if (!refill(cursors_[i])) {
      close();
      return false;
    }
    noteHead(i);
  }
  play();
  return true;
}

bool SortedRuns::Merge::refill(Cursor& c) {
  c.item = nullptr;
  if (c.fileLeft == 0) return true;
  const int perBuffer = kBufferBytes / s_.itemBytes_;
  const int32_t n = c.fileLeft < perBuffer ? c.fileLeft : perBuffer;
  auto* buffer = const_cast<uint64_t*>(c.base);
  if (!s_.file_.read(c.fileNext, buffer, n * s_.itemBytes_)) return false;
  c.fileNext += n * s_.itemBytes_;
  c.fileLeft -= n;
  c.position = 0;
  c.held = static_cast<uint32_t>(n);
  c.item = c.base;
  return true;
}

bool SortedRuns::Merge::advance(int i) {
  Cursor& c = cursors_[i];
  if (++c.position < c.held) {
    c.item += s_.words_;
    // Each input is read front to back, but with many inputs at once the
    // processor does not foresee which: the next lines are asked for.
    __builtin_prefetch(reinterpret_cast<const uint8_t*>(c.item) + kPrefetchAhead);
  } else if (!fromFile_) {
    c.item = nullptr;
  } else if (!refill(c)) {
    return false;
  }
  noteHead(i);
  return true;
}

// The two words that decide the order first (the second is 0 behind the
// last word, and for the RecRef order). A finished input gets the greatest.
void SortedRuns::Merge::noteHead(int i) {
  uint64_t* head = heads_ + 2 * i;
  const uint64_t* item = cursors_[i].item;
  if (item == nullptr) {
    head[0] = head[1] = UINT64_MAX;
    return;
  }
  head[0] = s_.decisiveValue(item, decisive_);
  head[1] = s_.order_ == SortOrder::kKey && decisive_ + 1 < s_.words_ ? item[decisive_ + 1] : 0;
}

bool SortedRuns::Merge::less(int a, int b) const {
  const uint64_t* x = heads_ + 2 * a;
  const uint64_t* y = heads_ + 2 * b;
  if (x[0] != y[0]) return x[0] < y[0];
  if (x[1] != y[1]) return x[1] < y[1];
  const uint64_t* p = cursors_[a].item;
  const uint64_t* q = cursors_[b].item;
  if (p == nullptr || q == nullptr) return q == nullptr && (p != nullptr || a < b);
  if (s_.order_ == SortOrder::kKey) {
    for (int w = decisive_ + 2; w < s_.words_; ++w) {
      if (p[w] != q[w]) return p[w] < q[w];
    }
  }
  return a < b;
}

// The usual match is decided by the first words, the winner's in a
// register and the loser's in the node; the selections are made with
// masks, free of jumps whose outcome could not be foreseen.
void SortedRuns::Merge::replay(int leaf) {
  int16_t winner = static_cast<int16_t>(leaf);
  uint64_t w = heads_[2 * leaf];
  for (int node = (leaf + count_) >> 1; node > 0; node >>= 1) {
    const int16_t other = tree_[node];
    const uint64_t o = losers_[node];
    const bool otherWins = __builtin_expect(o != w, 1) ? o < w : less(other, winner);
    const uint64_t mask = uint64_t{0} - static_cast<uint64_t>(otherWins);
    const auto select = static_cast<int16_t>(-static_cast<int16_t>(otherWins));
    losers_[node] = (o & ~mask) | (w & mask);
    w = (w & ~mask) | (o & mask);
    tree_[node] = static_cast<int16_t>((other & ~select) | (winner & select));
    winner = static_cast<int16_t>((winner & ~select) | (other & select));
  }
  tree_[0] = winner;
}

// The tree is built from the bottom: each inner node holds the loser of
// the match between the winners of its two subtrees.
void SortedRuns::Merge::play() {
  if (count_ == 0) return;
  int16_t winners[2 * kMaxBlocks];  // of each node's subtree
  for (int leaf = 0; leaf < count_; ++leaf) winners[count_ + leaf] = static_cast<int16_t>(leaf);
  for (int node = count_ - 1; node > 0; --node) {
    const int16_t left = winners[2 * node];
    const int16_t right = winners[2 * node + 1];
    const bool leftWins = less(left, right);
    winners[node] = leftWins ? left : right;
    tree_[node] = leftWins ? right : left;
    losers_[node] = heads_[2 * tree_[node]];
  }
  tree_[0] = winners[1];
}

const uint64_t* SortedRuns::Merge::next() {
  if (count_ == 0) return nullptr;
  if (pending_) {
    const int winner = tree_[0];
    if (!advance(winner)) return nullptr;
    replay(winner);
  }
  pending_ = true;
  return cursors_[tree_[0]].item;
}

// --- The sorter. ---

SortedRuns::SortedRuns(ProcessData* pd, RunFile& file, int words, SortOrder order, int64_t memory)
    : pd_(pd),
      file_(file),
      words_(words),
      itemBytes_(8 * words),
      order_(order),
      perBlock_(kBlockBytes / (8 * words)),
      maxBlocks_(blocksWithin(memory)),
      fanIn_(fanInWithin(memory)) {}

SortedRuns::~SortedRuns() {
  stream_.close();
  releaseBlocks();
  if (runs_ != nullptr) frame::release(pd_, runs_, static_cast<uint16_t>(sizeof(Run) * kMaxRuns));
  for (uint8_t* buffer : buffers_) {
    if (buffer != nullptr) frame::release(pd_, buffer, kBufferBytes);
  }
  if (writeBuffer_ != nullptr) frame::release(pd_, writeBuffer_, kWriteBytes);
}

void SortedRuns::releaseBlocks() {
  for (int i = 0; i < allocated_; ++i) frame::release(pd_, blocks_[i].bytes, kBlockBytes);
  for (uint8_t** buffer : {&spare_, &pairs_}) {
    if (*buffer != nullptr) frame::release(pd_, *buffer, kBlockBytes);
    *buffer = nullptr;
  }
  if (blocks_ != nullptr) {
    frame::release(pd_, blocks_, static_cast<uint16_t>(sizeof(Block) * maxBlocks_));
  }
  blocks_ = nullptr;
  allocated_ = used_ = 0;
}

int64_t SortedRuns::fileBytesFor(int64_t items, int words, int64_t memory) {
  const int64_t perRun = int64_t{blocksWithin(memory)} * (kBlockBytes / (8 * words));
  int64_t runs = (items + perRun - 1) / perRun;
  if (runs <= 1) return 0;
  // Every item is written once from memory, once more for each generation
  // of merges, and once by the merges that bring the runs down to fanIn.
  const int fanIn = fanInWithin(memory);
  int64_t writes = 2;
  for (; runs > fanIn; runs = (runs + fanIn - 1) / fanIn) ++writes;
  return items * 8 * words * writes;
}

bool SortedRuns::addBlock() {
  if (blocks_ == nullptr) {
    blocks_ = static_cast<Block*>(
        frame::allocate(pd_, static_cast<uint16_t>(sizeof(Block) * maxBlocks_)));
    if (blocks_ == nullptr) return noMemory(pd_);
  }
  if (used_ == allocated_) {
    if (allocated_ == maxBlocks_) {
      if (!spill()) return false;
    } else {
      auto* bytes = static_cast<uint8_t*>(frame::allocate(pd_, kBlockBytes));
      if (bytes == nullptr) return noMemory(pd_);
      blocks_[allocated_++] = Block{bytes, 0, false};
    }
  }
  Block& b = blocks_[used_++];
  b.count = 0;
  b.sorted = false;
  return true;
}

uint64_t SortedRuns::decisiveValue(const uint64_t* item, int word) const {
  return order_ == SortOrder::kKey ? item[word]
                                   : static_cast<uint32_t>(key_item::refOf(item, words_));
}

bool SortedRuns::add(const uint64_t* item) {
  if (count_ == 0) {
    std::memcpy(first_, item, static_cast<size_t>(itemBytes_));
    common_ = words_ - 1;  // the last word holds the RecRef, which differs
  } else {
    for (int w = 0; w < common_; ++w) {
      if (item[w] != first_[w]) {
        common_ = w;
        break;
      }
    }
  }
  if (used_ == 0 || blocks_[used_ - 1].count == perBlock_) {
    if (!addBlock()) return false;
  }
  Block& b = blocks_[used_ - 1];
  std::memcpy(b.bytes + size_t{static_cast<uint32_t>(b.count)} * itemBytes_, item,
              static_cast<size_t>(itemBytes_));
  ++b.count;
  ++count_;
  return true;
}

// Each block's items are put in order: pairs of the deciding word and the
// position are sorted by that word (and pairs of equal words by the rest of
// their items), then the items are copied in that order into the spare
// block, which takes the block's place.
bool SortedRuns::sortBlocks() {
  const int decisive = decisiveWord();
  const bool byKey = order_ == SortOrder::kKey;
  for (int i = 0; i < used_; ++i) {
    Block& b = blocks_[i];
    if (b.sorted || b.count == 0) continue;
    for (uint8_t** buffer : {&spare_, &pairs_}) {
      if (*buffer == nullptr) *buffer = static_cast<uint8_t*>(frame::allocate(pd_, kBlockBytes));
      if (*buffer == nullptr) return noMemory(pd_);
    }
    const auto* items = reinterpret_cast<const uint64_t*>(b.bytes);
    auto* pairs = reinterpret_cast<SortPair*>(pairs_);
    for (int j = 0; j < b.count; ++j) {
      pairs[j] =
          SortPair{decisiveValue(items + size_t{static_cast<uint32_t>(j)} * words_, decisive),
                   static_cast<uint32_t>(j)};
    }
    const SortPair* sorted = radixSort(pairs, reinterpret_cast<SortPair*>(spare_), b.count);
    if (sorted != pairs) std::memcpy(pairs, sorted, sizeof(SortPair) * b.count);
    if (byKey && decisive + 1 < words_) {
      // Equal deciding words: the words behind them decide.
      const int words = words_;
      auto less = [&](const SortPair& x, const SortPair& y) {
        const uint64_t* p = items + size_t{x.position} * words;
        const uint64_t* q = items + size_t{y.position} * words;
        for (int w = decisive + 1; w < words; ++w) {
          if (p[w] != q[w]) return p[w] < q[w];
        }
        return x.position < y.position;
      };
      for (int from = 0; from < b.count;) {
        int to = from + 1;
        while (to < b.count && pairs[to].value == pairs[from].value) ++to;
        if (to - from > 1) std::sort(pairs + from, pairs + to, less);
        from = to;
      }
    }
    auto* ordered = reinterpret_cast<uint64_t*>(spare_);
    for (int j = 0; j < b.count; ++j) {
      std::memcpy(ordered + size_t{static_cast<uint32_t>(j)} * words_,
                  items + size_t{pairs[j].position} * words_, static_cast<size_t>(itemBytes_));
    }
    std::swap(spare_, b.bytes);
    b.sorted = true;
  }
  return true;
}

bool SortedRuns::writeMerged(Merge& merge, int tier) {
  if (writeBuffer_ == nullptr) {
    writeBuffer_ = static_cast<uint8_t*>(frame::allocate(pd_, kWriteBytes));
    if (writeBuffer_ == nullptr) return noMemory(pd_);
  }
  if (runs_ == nullptr) {
    runs_ = static_cast<Run*>(frame::allocate(pd_, static_cast<uint16_t>(sizeof(Run) * kMaxRuns)));
    if (runs_ == nullptr) return noMemory(pd_);
  }
  const int perWrite = kWriteBytes / itemBytes_;
  Run run{-1, 0, tier};
  int held = 0;
  auto write = [&] {
    int32_t offset = 0;
    if (!file_.append(writeBuffer_, held * itemBytes_, &offset)) return false;
    if (run.offset < 0) run.offset = offset;
    run.count += held;
    held = 0;
    return true;
  };
  while (const uint64_t* item = merge.next()) {
    std::memcpy(writeBuffer_ + size_t{static_cast<uint32_t>(held)} * itemBytes_, item,
                static_cast<size_t>(itemBytes_));
    if (++held == perWrite && !write()) return false;
  }
  if (failed(pd_)) return false;
  if (held > 0 && !write()) return false;
  if (run.offset < 0) run.offset = 0;
  runs_[runCount_++] = run;
  return true;
}

bool SortedRuns::mergeRuns(int first, int count) {
  int tier = 0;
  for (int i = first; i < first + count; ++i) tier = std::max(tier, runs_[i].tier + 1);
  Merge merge(*this);
  if (!merge.startRuns(first, count) || !writeMerged(merge, tier)) return false;
  runs_[first] = runs_[runCount_ - 1];
  runCount_ = first + 1;
  return true;
}

bool SortedRuns::spill() {
  if (!sortBlocks()) return false;
  {
    Merge merge(*this);
    if (!merge.startBlocks(used_) || !writeMerged(merge, 0)) return false;
  }
  used_ = 0;
  // fanIn runs of one generation become one run of the next.
  for (;;) {
    const bool tableFull = runCount_ >= kMaxRuns - 1;
    if (runCount_ < fanIn_ && !tableFull) break;
    const int first = runCount_ - fanIn_;
    bool sameTier = true;
    for (int i = first; i < runCount_; ++i)
      sameTier = sameTier && runs_[i].tier == runs_[first].tier;
    if (!sameTier && !tableFull) break;
    if (!mergeRuns(first, fanIn_)) return false;
  }
  return true;
}

bool SortedRuns::finish() {
  if (runCount_ == 0) return sortBlocks();
  if (used_ > 0 && !spill()) return false;
  // The runs are all on the file: the blocks make room for the merge
  // buffers.
  releaseBlocks();
  while (runCount_ > fanIn_) {
    const int count = std::min(fanIn_, runCount_ - fanIn_ + 1);
    if (!mergeRuns(runCount_ - count, count)) return false;
  }
  return true;
}

bool SortedRuns::open() {
  if (runCount_ == 0) return stream_.startBlocks(used_);
  return stream_.startRuns(0, runCount_);
}

const uint64_t* SortedRuns::next() {
  return stream_.next();
}

}  // namespace tormeld::reorg
