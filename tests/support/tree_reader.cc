/*
 * Reads a data file and its index file from disk into plain structures and checks that each key's
 * tree is well formed. readIndex takes the headers first, since the row size is known only once
 * every key's unit size has been added up, and then walks each key's pages and free chain. Damage
 * met while reading is recorded as text in the key's problems instead of stopping the read.
 * checkTree starts from those problems and adds what it finds by comparing the pages, the free
 * chain and the header counts; an empty result means that no rule was broken.
 */
#include "support/tree_reader.h"

#include <algorithm>
#include <set>
#include <stdexcept>

#include "fileblock/header_format.h"
#include "pager/page_format.h"
#include "support/test_dir.h"
#include "util/coding.h"

namespace tormeld::test {
namespace {

namespace dh = fileblock::data_header;
namespace kh = fileblock::key_header;
namespace page = pager::page;
namespace entry = pager::entry;
// Counted in levels: the root has depth 0, so the deepest page accepted has depth 7.
constexpr int kMaxHeight = 8;

using Bytes = std::vector<uint8_t>;

// Negative values are turned away before the cast, which would make them huge unsigned numbers. In
// a 10-byte file, 4 bytes at 6 fit and 4 bytes at 7 do not.
bool has(const Bytes& b, long at, long size) {
  return at >= 0 && size >= 0 && static_cast<unsigned long>(at + size) <= b.size();
}
// A field outside the file reads as 0, so a missing or short file yields zero header fields, and
// with them no keys, rather than a crash.
int32_t at32(const Bytes& b, long at) { return has(b, at, 4) ? util::load32(&b[at]) : 0; }
int at16(const Bytes& b, long at) { return has(b, at, 2) ? util::loadU16(&b[at]) : 0; }

// The key of a stored entry's key field (L + 1 bytes).
std::string parseKey(const uint8_t* field, int keyLength, bool zeroTerm, std::string* problem) {
  // The terminated form may use the whole field: with keyLength 4 the zero is looked for in bytes
  // 0 to 4, so a full key of four characters has it in the last one.
  if (zeroTerm) {
    int n = 0;
    while (n <= keyLength && field[n] != 0) ++n;
    if (n > keyLength) {
      *problem = "key without terminator";
      n = keyLength;
    }
    return std::string(reinterpret_cast<const char*>(field), static_cast<size_t>(n));
  }
  // The other form puts the length in the first byte. A length that is too large is cut to
  // keyLength, which keeps the copy inside the field.
  int n = field[0];
  if (n > keyLength) {
    *problem = "key length byte above the key length";
    n = keyLength;
  }
  return std::string(reinterpret_cast<const char*>(field + 1), static_cast<size_t>(n));
}

// Orders entries by key, and by ref as a tie-break only when withRefs is set. Without it, two
// entries with equal keys compare as 0 whatever their refs.
int compare(const std::string& a, int32_t refA, const std::string& b, int32_t refB,
            bool withRefs) {
  // std::string compares its characters as unsigned bytes, the index order
  // of both key forms.
  const int c = a.compare(b);
  if (c != 0) return c < 0 ? -1 : 1;
  if (!withRefs || refA == refB) return 0;
  return refA < refB ? -1 : 1;
}

// Walks the tree from the root with an explicit stack and stores each page it can locate in
// key.pages. A page with a problem is noted and its subtree skipped, while the rest of the stack
// is still processed.
void readPages(const Bytes& file, int32_t rowSize, KeyImage& key, bool zeroTerm) {
  struct Todo {
    int32_t page;
    int depth;
  };
  std::vector<Todo> todo;
  if (key.rootPage != 0) todo.push_back({key.rootPage, 0});
  const int stride = key.keyLength + page::kEntryOverhead;
  while (!todo.empty()) {
    const Todo t = todo.back();
    todo.pop_back();
    const std::string where = "page " + std::to_string(t.page);
    // Catches a page shared by two parents as well as a cycle; without this test a cycle would be
    // followed again and again.
    if (key.pages.count(t.page) != 0) {
      key.problems.push_back(where + " reached twice");
      continue;
    }
    if (t.depth >= kMaxHeight) {
      key.problems.push_back(where + " below the greatest height");
      continue;
    }
    // A row holds one page slot per key, one after another. With rows of 1624 bytes and a key at
    // row offset 812, page 2 starts at 2 * 1624 + 812 = 4060. Row 0 holds the headers, so page
    // numbers start at 1.
    const long offset = static_cast<long>(t.page) * rowSize + key.rowOffset;
    if (t.page < 1 || !has(file, offset, page::kEntries)) {
      key.problems.push_back(where + " outside the index file");
      continue;
    }
    TreePage p;
    p.number = t.page;
    p.depth = t.depth;
    p.count = at16(file, offset + page::kCount);
    p.leftChild = at32(file, offset + page::kLeftChild);
    // The count cannot be believed here, so the page is kept without entries and its children are
    // not followed. It stays in key.pages so that checkTree counts it as used.
    if (p.count > key.capacity) {
      key.problems.push_back(where + " holds " + std::to_string(p.count) +
                             " entries, above the capacity");
      key.pages[t.page] = p;
      continue;
    }
    // Once the whole entry area is known to lie in the file, parseKey can read through a raw
    // pointer below.
    if (!has(file, offset, page::kEntries + static_cast<long>(p.count) * stride)) {
      key.problems.push_back(where + " runs past the end of the index file");
      key.pages[t.page] = p;
      continue;
    }
    for (int i = 0; i < p.count; ++i) {
      const long e = offset + page::kEntries + static_cast<long>(i) * stride;
      TreeEntry te;
      te.ref = at32(file, e + entry::kRef);
      te.child = at32(file, e + entry::kChild);
      std::string problem;
      te.key = parseKey(&file[e + entry::kKey], key.keyLength, zeroTerm, &problem);
      if (!problem.empty()) key.problems.push_back(where + ": " + problem);
      p.entries.push_back(te);
    }
    // Children are pushed right to left so that the walk goes left to right.
    for (int i = p.count - 1; i >= 0; --i) {
      if (p.entries[i].child != 0) todo.push_back({p.entries[i].child, t.depth + 1});
    }
    if (p.leftChild != 0) todo.push_back({p.leftChild, t.depth + 1});
    key.pages[t.page] = p;
  }
}

// Follows the free pages from freeHead: the first four bytes of a free page's slot hold the number
// of the next one, and -1 ends the chain. The walk stops at the first bad link, leaving the pages
// found so far in freeChain.
void readFreeChain(const Bytes& file, int32_t rowSize, KeyImage& key) {
  std::set<int32_t> seen;
  int32_t n = key.freeHead;
  while (n != -1) {
    if (n < 1 || n > key.lastNumber) {
      key.problems.push_back("free chain reaches page " + std::to_string(n) +
                             ", outside 1 .. lastNumber");
      return;
    }
    // A repeated number means that the chain loops and would never reach -1.
    if (!seen.insert(n).second) {
      key.problems.push_back("free chain reaches page " + std::to_string(n) + " twice");
      return;
    }
    key.freeChain.push_back(n);
    const long offset = static_cast<long>(n) * rowSize + key.rowOffset;
    if (!has(file, offset, 4)) {
      key.problems.push_back("free page " + std::to_string(n) + " outside the index file");
      return;
    }
    n = at32(file, offset);
  }
}

// Emits the left child's subtree, then each entry followed by its own child's subtree, so a sound
// tree comes out in ascending order. Pages that were not read add nothing, and the depth limit
// ends the recursion if damaged links form a cycle.
void inOrderOf(const KeyImage& key, int32_t n, std::vector<std::pair<std::string, int32_t>>& out,
               int depth) {
  auto it = key.pages.find(n);
  if (n == 0 || it == key.pages.end() || depth >= kMaxHeight) return;
  const TreePage& p = it->second;
  inOrderOf(key, p.leftChild, out, depth + 1);
  for (const TreeEntry& e : p.entries) {
    out.emplace_back(e.key, e.ref);
    inOrderOf(key, e.child, out, depth + 1);
  }
}

}  // namespace

// Looks at the entries actually read, so a page stored without them counts as a leaf when its
// leftChild is 0.
bool TreePage::isLeaf() const {
  if (leftChild != 0) return false;
  return std::all_of(entries.begin(), entries.end(), [](const TreeEntry& e) { return e.child == 0; });
}

std::vector<std::string> TreePage::keys() const {
  std::vector<std::string> out;
  for (const TreeEntry& e : entries) out.push_back(e.key);
  return out;
}

// Throws rather than returning an empty page, so a test that asks for a wrong number fails at that
// point.
const TreePage& KeyImage::page(int32_t n) const {
  auto it = pages.find(n);
  if (it == pages.end()) throw std::out_of_range("page " + std::to_string(n) + " was not read");
  return it->second;
}

// An empty tree has height 0 and a lone root has height 1.
int KeyImage::height() const {
  int h = 0;
  for (const auto& [n, p] : pages) h = std::max(h, p.depth + 1);
  return h;
}

std::vector<std::pair<std::string, int32_t>> KeyImage::inOrder() const {
  std::vector<std::pair<std::string, int32_t>> out;
  inOrderOf(*this, rootPage, out, 0);
  return out;
}

// Starts with the root and replaces the level by its children `depth` times. Children that were
// not read are left out, since page() would throw for them; a depth below the leaves gives an
// empty list.
std::vector<int32_t> KeyImage::pagesAtDepth(int depth) const {
  // Left to right: the in-order walk visits the pages of one depth in order.
  std::vector<int32_t> out;
  std::vector<int32_t> level;
  if (rootPage != 0 && pages.count(rootPage) != 0) level.push_back(rootPage);
  for (int d = 0; d < depth && !level.empty(); ++d) {
    std::vector<int32_t> next;
    for (int32_t n : level) {
      const TreePage& p = page(n);
      if (p.leftChild != 0 && pages.count(p.leftChild) != 0) next.push_back(p.leftChild);
      for (const TreeEntry& e : p.entries) {
        if (e.child != 0 && pages.count(e.child) != 0) next.push_back(e.child);
      }
    }
    level = next;
  }
  return level;
}

IndexImage readIndex(const std::string& dataPath, const std::string& indexPath,
                     bool zeroTermIndexKeys) {
  IndexImage image;
  const Bytes data = readFile(dataPath);
  image.dataFreeHead = at32(data, dh::kFreeHead);
  image.dataFreeCount = at32(data, dh::kFreeCount);
  image.dataLastNumber = at32(data, dh::kLastNumber);
  image.recordSize = at32(data, dh::kUnitSize);
  image.numberOfKeys = has(data, dh::kNumberOfKeys, 1) ? data[dh::kNumberOfKeys] : 0;
  const Bytes index = readFile(indexPath);
  image.indexLength = static_cast<long>(index.size());
  // Each key's header sits at the start of its slot in row 0, so adding up the unit sizes gives
  // the next key's offset and, after the last key, the row size.
  int32_t rowOffset = 0;
  for (int k = 1; k <= image.numberOfKeys; ++k) {
    KeyImage key;
    key.number = k;
    key.rowOffset = rowOffset;
    key.freeHead = at32(index, rowOffset + kh::kFreeHead);
    key.freeCount = at32(index, rowOffset + kh::kFreeCount);
    key.lastNumber = at32(index, rowOffset + kh::kLastNumber);
    key.unitSize = at32(index, rowOffset + kh::kUnitSize);
    key.rootPage = at32(index, rowOffset + kh::kRootPage);
    key.allowDuplicates =
        has(index, rowOffset + kh::kAllowDuplicates, 1) && index[rowOffset + kh::kAllowDuplicates] != 0;
    key.keyCount = at32(index, rowOffset + kh::kKeyCount);
    key.capacity = at16(index, rowOffset + kh::kPageCapacity);
    // A stored capacity of 0 stands for the default. It must be replaced before the division
    // below.
    if (key.capacity == 0) key.capacity = fileblock::kDefaultPageCapacity;
    // The key length is not stored but follows from the slot size. With a 6-byte page head, 9
    // bytes of overhead per entry, unit size 812 and capacity 62, this is 806 / 62 - 9 = 4.
    key.keyLength = (key.unitSize - page::kEntries) / key.capacity - page::kEntryOverhead;
    if (key.keyLength < 1 || key.keyLength > page::kMaxKeyLength) {
      key.problems.push_back("unit size gives no valid key length");
      // Length 0 marks the key as unreadable, and the second loop passes over it.
      key.keyLength = 0;
    }
    rowOffset += key.unitSize;
    image.keys.push_back(key);
  }
  image.rowSize = rowOffset;
  for (KeyImage& key : image.keys) {
    if (key.keyLength == 0 || image.rowSize <= 0) continue;
    readPages(index, image.rowSize, key, zeroTermIndexKeys);
    readFreeChain(index, image.rowSize, key);
  }
  return image;
}

// Returns one message per broken rule for key k, counted from 1. The checks carry on after a
// failure, so one damaged page can lead to several messages.
std::vector<std::string> checkTree(const IndexImage& image, int k) {
  const KeyImage& key = image.key(k);
  std::vector<std::string> v = key.problems;
  // Pages other than the root must be at least half full: 31 entries for a capacity of 62.
  const int half = key.capacity / 2;
  // A tree without a root must have no keys, and a tree with a root must have some.
  if ((key.rootPage == 0) != (key.keyCount == 0)) {
    v.push_back("rootPage " + std::to_string(key.rootPage) + " with keyCount " +
                std::to_string(key.keyCount));
  }
  // -1 until the first leaf is met; its depth then becomes the one that the other leaves must
  // share.
  int leafDepth = -1;
  long entries = 0;
  for (const auto& [n, p] : key.pages) {
    const std::string where = "page " + std::to_string(n);
    entries += p.count;
    if (n < 1 || n > key.lastNumber) v.push_back(where + " outside 1 .. lastNumber");
    if (n == key.rootPage) {
      if (p.count < 1) v.push_back("the root holds no entry");
    } else if (p.count < half) {
      v.push_back(where + " holds " + std::to_string(p.count) + " entries, below half");
    }
    if (p.isLeaf()) {
      if (leafDepth == -1) leafDepth = p.depth;
      if (p.depth != leafDepth) v.push_back(where + ": leaves at different depths");
    } else {
      // An inner page needs one child more than it has entries: leftChild and one per entry.
      bool complete = p.leftChild != 0;
      for (const TreeEntry& e : p.entries) complete = complete && e.child != 0;
      if (!complete) v.push_back(where + ": inner page with a missing child");
    }
  }
  if (leafDepth + 1 > kMaxHeight) v.push_back("tree higher than 8 levels");
  if (entries != key.keyCount) {
    v.push_back(std::to_string(entries) + " entries in the tree, keyCount " +
                std::to_string(key.keyCount));
  }
  const auto order = key.inOrder();
  for (size_t i = 1; i < order.size(); ++i) {
    // Neighbours must be strictly ascending. Without duplicates an equal key is an error; with
    // them, equal keys must have rising refs, so 'A'/5 then 'A'/7 passes and 'A'/7 then 'A'/5 does
    // not.
    if (compare(order[i - 1].first, order[i - 1].second, order[i].first, order[i].second,
                key.allowDuplicates) >= 0) {
      v.push_back("entries out of order at position " + std::to_string(i) + ": '" +
                  order[i - 1].first + "'/" + std::to_string(order[i - 1].second) + " then '" +
                  order[i].first + "'/" + std::to_string(order[i].second));
      // Only the first misplaced pair is reported, as one bad entry can upset many that follow.
      break;
    }
  }
  if (static_cast<int32_t>(key.freeChain.size()) != key.freeCount) {
    v.push_back("free chain of " + std::to_string(key.freeChain.size()) +
                " pages, freeCount " + std::to_string(key.freeCount));
  }
  // Pages 1 to lastNumber must each be either in the tree or in the free chain. Free pages are
  // added to the tree's set, so a failed insert reveals an overlap and a number still absent
  // afterwards belongs to neither.
  std::set<int32_t> used;
  for (const auto& [n, p] : key.pages) used.insert(n);
  for (int32_t n : key.freeChain) {
    if (!used.insert(n).second) v.push_back("page " + std::to_string(n) + " free and in the tree");
  }
  // Stops once 50 messages have gathered, so a badly wrong lastNumber does not flood the output.
  for (int32_t n = 1; n <= key.lastNumber && v.size() < 50; ++n) {
    if (used.count(n) == 0) v.push_back("page " + std::to_string(n) + " neither in the tree nor free");
  }
  if (image.rowSize > 0) {
    if (image.indexLength % image.rowSize != 0) v.push_back("index file not a whole number of rows");
    // The extra row is row 0: with lastNumber 3 and rows of 812 bytes the file needs at least 4 *
    // 812 = 3248 bytes.
    if (image.indexLength < (static_cast<long>(key.lastNumber) + 1) * image.rowSize) {
      v.push_back("index file shorter than lastNumber rows");
    }
  }
  return v;
}

// Joins the messages of each key's check under a prefix with the key number, so a test can expect
// one empty list for the whole fileblock.
std::vector<std::string> checkAllTrees(const IndexImage& image) {
  std::vector<std::string> all;
  for (int k = 1; k <= image.numberOfKeys; ++k) {
    for (const std::string& s : checkTree(image, k)) all.push_back("key " + std::to_string(k) + ": " + s);
  }
  return all;
}

}  // namespace tormeld::test
