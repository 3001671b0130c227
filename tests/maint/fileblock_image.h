// Fileblocks built byte by byte for the integrity-check tests, independent
// of the library's own create and insertion code: a data file with records
// and a free chain, and an index file whose trees are loaded bottom-up from
// sorted entries, with every page but the root at least half full.
//
// The layout written here follows the stored formats: data header (21
// bytes: freeHead, freeCount, lastNumber, unitSize, numberOfKeys, writing
// mark), key headers of 28 bytes at each key's row offset in row 0, and
// pages of 6 + C * (L + 9) bytes (count, leftChild, entries of ref, child and
// an (L + 1)-byte key field).
#ifndef TORMELD_TESTS_MAINT_FILEBLOCK_IMAGE_H
#define TORMELD_TESTS_MAINT_FILEBLOCK_IMAGE_H

#include <cstdint>
#include <string>
#include <vector>

#include "support/file_bytes.h"
#include "support/file_format.h"
#include "support/test_dir.h"

namespace tormeld::test {

struct ImageEntry {
  std::string key;
  int32_t ref;
};

// One page of a built tree, for tests that damage particular pages.
struct ImagePage {
  int32_t number;
  int depth;  // 1 = root
  bool leaf;
};

struct ImageKey {
  int keyLength = 8;
  int capacity = 62;
  bool duplicates = false;
  std::vector<ImageEntry> entries;  // sorted by the caller
  int extraFreePages = 0;           // pages on the free chain after the tree
  // Filled by build():
  int32_t rootPage = 0;
  int32_t lastNumber = 0;
  int32_t freeHead = -1;
  int height = 0;
  std::vector<ImagePage> pages;
  std::vector<int32_t> freePages;  // in chain order
  int32_t rowOffset = 0;
  int32_t unitSize() const { return format::pageSlotSize(keyLength, capacity); }
};

struct FileBlockImage {
  int32_t recordSize = 32;
  int32_t records = 0;           // lastNumber of the data file
  std::vector<int32_t> deleted;  // chain order, head first
  bool zeroTermKeys = true;      // index form
  std::vector<ImageKey> keys;

  std::vector<uint8_t> data;
  std::vector<uint8_t> index;
  int32_t rowSize = 0;

  // Builds data and index from the fields above.
  void build();
  // Writes NAME.DAT, and NAME.IX when there are keys.
  void write(const std::string& name) const;

  // Offsets into `index` of key k's (1-based) header and page n.
  size_t keyHeader(int k) const { return static_cast<size_t>(keys[k - 1].rowOffset); }
  size_t page(int k, int32_t n) const {
    return static_cast<size_t>(n) * rowSize + keys[k - 1].rowOffset;
  }
  // Offset of entry i of page n of key k.
  size_t entry(int k, int32_t n, int i) const {
    return page(k, n) + format::kPageHead +
           static_cast<size_t>(i) * format::entrySize(keys[k - 1].keyLength);
  }
  // Page numbers of key k with a given depth (leaves when depth is 0).
  std::vector<int32_t> pagesAt(int k, int depth) const;
};

// ---- implementation (header-only: the test folder builds *_test.cc) ----

namespace image_detail {

struct BuiltPage {
  int32_t number;
  int depth;
  int32_t leftChild = 0;
  std::vector<ImageEntry> entries;
  std::vector<int32_t> children;  // child after each entry
};

// Most entries a subtree of `height` levels can hold: (C + 1)^height - 1.
inline long long maxEntries(int capacity, int height) {
  long long m = 1;
  for (int i = 0; i < height; ++i) m *= capacity + 1;
  return m - 1;
}

// Loads entries [lo, hi) into a subtree of `height` levels; pages are
// numbered in preorder from *next.
inline int32_t loadSubtree(const ImageKey& key, size_t lo, size_t hi, int height, int depth,
                           int32_t* next, std::vector<BuiltPage>* pages) {
  const int32_t number = (*next)++;
  pages->push_back(BuiltPage{number, depth, 0, {}, {}});
  const size_t self = pages->size() - 1;
  const size_t n = hi - lo;
  if (height == 1) {
    for (size_t i = lo; i < hi; ++i) {
      (*pages)[self].entries.push_back(key.entries[i]);
      (*pages)[self].children.push_back(0);
    }
    return number;
  }
  const long long below = maxEntries(key.capacity, height - 1);
  size_t m = static_cast<size_t>((static_cast<long long>(n) + 1 + below) / (below + 1));
  if (m < 2) m = 2;
  const size_t total = n - (m - 1);
  size_t at = lo;
  for (size_t c = 0; c < m; ++c) {
    const size_t size = total / m + (c < total % m ? 1 : 0);
    const int32_t child = loadSubtree(key, at, at + size, height - 1, depth + 1, next, pages);
    at += size;
    if (c == 0) {
      (*pages)[self].leftChild = child;
    } else {
      (*pages)[self].children.back() = child;
    }
    if (c + 1 < m) {
      (*pages)[self].entries.push_back(key.entries[at]);
      (*pages)[self].children.push_back(0);
      ++at;
    }
  }
  return number;
}

}  // namespace image_detail

inline void FileBlockImage::build() {
  // Data file: header slot, then the records (deletion mark 0, some text).
  data.assign(static_cast<size_t>(recordSize) * (records + 1), 0);
  for (int32_t r = 1; r <= records; ++r) {
    const size_t at = static_cast<size_t>(r) * recordSize;
    for (int32_t i = 4; i < recordSize; ++i)
      data[at + i] = static_cast<uint8_t>('a' + (r + i) % 26);
  }
  for (size_t i = 0; i < deleted.size(); ++i) {
    const int32_t link = i + 1 < deleted.size() ? deleted[i + 1] : -1;
    put32(data, static_cast<size_t>(deleted[i]) * recordSize, link);
  }
  put32(data, 0, deleted.empty() ? -1 : deleted[0]);
  put32(data, 4, static_cast<int32_t>(deleted.size()));
  put32(data, 8, records);
  put32(data, 12, recordSize);
  put32(data, 16, static_cast<int32_t>(keys.size()));
  data[20] = 0;

  index.clear();
  if (keys.empty()) return;
  rowSize = 0;
  for (ImageKey& key : keys) {
    key.rowOffset = rowSize;
    rowSize += key.unitSize();
  }
  std::vector<std::vector<image_detail::BuiltPage>> built(keys.size());
  int32_t rows = 1;
  for (size_t k = 0; k < keys.size(); ++k) {
    ImageKey& key = keys[k];
    key.pages.clear();
    key.freePages.clear();
    int32_t next = 1;
    key.height = 0;
    key.rootPage = 0;
    if (!key.entries.empty()) {
      int h = 1;
      while (image_detail::maxEntries(key.capacity, h) < static_cast<long long>(key.entries.size()))
        ++h;
      key.height = h;
      key.rootPage = image_detail::loadSubtree(key, 0, key.entries.size(), h, 1, &next, &built[k]);
    }
    for (int i = 0; i < key.extraFreePages; ++i) key.freePages.push_back(next++);
    key.lastNumber = next - 1;
    key.freeHead = key.freePages.empty() ? -1 : key.freePages[0];
    for (const auto& p : built[k])
      key.pages.push_back(ImagePage{p.number, p.depth, p.leftChild == 0});
    if (key.lastNumber + 1 > rows) rows = key.lastNumber + 1;
  }
  index.assign(static_cast<size_t>(rows) * rowSize, 0);
  for (size_t k = 0; k < keys.size(); ++k) {
    const ImageKey& key = keys[k];
    const size_t h = static_cast<size_t>(key.rowOffset);
    put32(index, h + 0, key.freeHead);
    put32(index, h + 4, static_cast<int32_t>(key.freePages.size()));
    put32(index, h + 8, key.lastNumber);
    put32(index, h + 12, key.unitSize());
    put32(index, h + 16, key.rootPage);
    index[h + 20] = key.duplicates ? 1 : 0;
    put32(index, h + 22, static_cast<int32_t>(key.entries.size()));
    put16(index, h + 26, static_cast<uint16_t>(key.capacity));
    const int es = format::entrySize(key.keyLength);
    for (const auto& p : built[k]) {
      const size_t at = static_cast<size_t>(p.number) * rowSize + key.rowOffset;
      put16(index, at, static_cast<uint16_t>(p.entries.size()));
      put32(index, at + 2, p.leftChild);
      for (size_t i = 0; i < p.entries.size(); ++i) {
        const size_t e = at + 6 + i * es;
        put32(index, e, p.entries[i].ref);
        put32(index, e + 4, p.children[i]);
        const std::string& text = p.entries[i].key;
        if (zeroTermKeys) {
          for (size_t c = 0; c < text.size(); ++c) index[e + 8 + c] = static_cast<uint8_t>(text[c]);
        } else {
          index[e + 8] = static_cast<uint8_t>(text.size());
          for (size_t c = 0; c < text.size(); ++c) index[e + 9 + c] = static_cast<uint8_t>(text[c]);
        }
      }
    }
    for (size_t i = 0; i < key.freePages.size(); ++i) {
      const int32_t link = i + 1 < key.freePages.size() ? key.freePages[i + 1] : -1;
      put32(index, static_cast<size_t>(key.freePages[i]) * rowSize + key.rowOffset, link);
    }
  }
}

inline void FileBlockImage::write(const std::string& name) const {
  writeFile(name + ".DAT", data);
  if (!keys.empty()) writeFile(name + ".IX", index);
}

inline std::vector<int32_t> FileBlockImage::pagesAt(int k, int depth) const {
  std::vector<int32_t> out;
  for (const ImagePage& p : keys[k - 1].pages) {
    if (depth == 0 ? p.leaf : p.depth == depth) out.push_back(p.number);
  }
  return out;
}

}  // namespace tormeld::test

#endif  // TORMELD_TESTS_MAINT_FILEBLOCK_IMAGE_H
