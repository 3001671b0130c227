// A reader of a fileblock's index file for tests that look at the trees on
// disk: the data header, every key header, every page reachable from a
// key's root and the key's free chain, parsed straight from the bytes (no
// library code), and a check of the B-tree rules over what was read.
//
// The fileblock may be open while it is read, as long as it was flushed
// (KWFLUSHFILEBLOCK) since its last change.
#ifndef TORMELD_TESTS_SUPPORT_TREE_READER_H
#define TORMELD_TESTS_SUPPORT_TREE_READER_H

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace tormeld::test {

// One entry: its RecRef, its child page and the key's characters (without
// the terminator or the length byte).
struct TreeEntry {
  int32_t ref = 0;
  int32_t child = 0;
  std::string key;
};

struct TreePage {
  int32_t number = 0;
  int count = 0;
  int32_t leftChild = 0;
  int depth = 0;  // 0 = root
  std::vector<TreeEntry> entries;
  bool isLeaf() const;
  std::vector<std::string> keys() const;  // the entries' keys in order
};

struct KeyImage {
  int number = 0;  // key number, 1 ..
  int32_t rowOffset = 0;
  int keyLength = 0;
  int capacity = 0;
  // The key header as stored.
  int32_t freeHead = 0, freeCount = 0, lastNumber = 0, unitSize = 0, rootPage = 0;
  bool allowDuplicates = false;
  int32_t keyCount = 0;
  // Every page reached from the root (each read once; the walk stops at a
  // page seen before and below 8 levels).
  std::map<int32_t, TreePage> pages;
  // The free chain from freeHead, in order (the walk stops at a page seen
  // before, outside 1 .. lastNumber, or after lastNumber steps).
  std::vector<int32_t> freeChain;
  // What could not be read or walked (a page outside the file, a revisit, a
  // count above the capacity, a chain that does not end).
  std::vector<std::string> problems;

  const TreePage& page(int32_t n) const;  // the page must have been read
  int height() const;                     // 0 for an empty tree
  std::vector<std::pair<std::string, int32_t>> inOrder() const;
  // Pages of one depth from left to right.
  std::vector<int32_t> pagesAtDepth(int depth) const;
};

struct IndexImage {
  // Data header.
  int32_t dataFreeHead = 0, dataFreeCount = 0, dataLastNumber = 0, recordSize = 0;
  int numberOfKeys = 0;
  // Index file.
  int32_t rowSize = 0;
  long indexLength = 0;
  std::vector<KeyImage> keys;  // keys[k - 1] is key k

  const KeyImage& key(int k) const { return keys.at(static_cast<size_t>(k - 1)); }
};

// Reads the data header and the index file of a fileblock. Index keys are
// parsed in the zero-terminated form when zeroTermIndexKeys is set, else in
// the length-prefixed form.
IndexImage readIndex(const std::string& dataPath, const std::string& indexPath,
                     bool zeroTermIndexKeys);

// Every violation of the B-tree rules by key k, as text (empty when the
// tree is sound): the problems of the walk; root count 1 .. capacity and
// every other page at least half full; leaves (no children) all at one depth
// of at most 8, inner pages with every child set; entries in strict order
// (by key, then RecRef when duplicates are allowed); entries = keyCount;
// rootPage 0 exactly when keyCount is 0; the free chain in range, acyclic,
// ending with -1, as long as freeCount and disjoint from the tree; every
// page 1 .. lastNumber either in the tree or on the free chain; the index
// file long enough for lastNumber rows and a whole number of rows.
std::vector<std::string> checkTree(const IndexImage& image, int k);
// All keys' violations, each prefixed with the key number.
std::vector<std::string> checkAllTrees(const IndexImage& image);

}  // namespace tormeld::test

#endif  // TORMELD_TESTS_SUPPORT_TREE_READER_H
