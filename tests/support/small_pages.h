// A fileblock whose keys have small pages, so that a few hundred or
// thousand entries build deep trees: created by the library, then row 0 of
// the index file rewritten with every key's capacity and page size (the
// open accepts any capacity from 2 to 62, and the trees follow the same
// rules for every even one). The index file then holds row 0 only.
#ifndef TORMELD_TESTS_SUPPORT_SMALL_PAGES_H
#define TORMELD_TESTS_SUPPORT_SMALL_PAGES_H

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "support/file_bytes.h"
#include "support/test_dir.h"
#include "tormeld.h"

namespace tormeld::test {

struct SmallKey {
  int keyLength;
  int capacity;
  bool duplicates = false;
  int32_t pageSize() const { return 6 + capacity * (keyLength + 9); }
};

// Creates `name` (data file name.DAT, index file name.IX) with the keys.
inline void createSmallPageFileBlock(ProcessData* pd, const std::string& name, int32_t recordSize,
                                     const std::vector<SmallKey>& keys) {
  std::vector<KeyDefinition> defs;
  int32_t rowSize = 0;
  for (const SmallKey& k : keys) {
    defs.push_back({static_cast<uint8_t>(k.keyLength), static_cast<uint8_t>(k.duplicates)});
    rowSize += k.pageSize();
  }
  ASSERT_EQ(KWCREATEFILEBLOCK(pd, name.c_str(), recordSize, static_cast<int16_t>(defs.size()),
                              defs.data()),
            0);
  Bytes row(static_cast<size_t>(rowSize), 0);
  size_t at = 0;
  for (const SmallKey& k : keys) {
    put32(row, at + 0, -1);             // freeHead
    put32(row, at + 12, k.pageSize());  // unitSize
    row[at + 20] = k.duplicates ? 1 : 0;
    row[at + 26] = static_cast<uint8_t>(k.capacity);
    at += static_cast<size_t>(k.pageSize());
  }
  writeFile(name + ".IX", row);
}

}  // namespace tormeld::test

#endif  // TORMELD_TESTS_SUPPORT_SMALL_PAGES_H
