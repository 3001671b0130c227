// The order of journal and changes in save mode: a platform observer
// (pager/journal_checker.h) checks every write to the data and index files
// against what the journal holds: a write that overwrites bytes of the data
// or index file is accepted only when what it overwrites can be restored
// from a record of the journal that was committed before the write.
//
// A model-based random sequence of record and key operations runs under the
// observer, with 8 page buffers and with many, on keys of the page capacity
// every created file has (62, a three-level tree) and of capacity 4 (trees
// of five levels and more).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "pager/journal_checker.h"
#include "platform/platform.h"
#include "support/fault_platform.h"
#include "support/file_bytes.h"
#include "support/file_format.h"
#include "support/no_sync_platform.h"
#include "support/process_data_fixture.h"
#include "support/test_dir.h"
#include "tormeld.h"

namespace tormeld::test {
namespace {

// ---- The test ------------------------------------------------------------------

class JournalOrderTest : public ProcessDataTest {
 protected:
  void SetUp() override { ProcessDataTest::SetUp(); }

  // Creates "fb" with the layout's keys; a capacity other than 62 is
  // written into the key headers afterwards (row 0 rewritten).
  void makeFileBlock(const Layout& layout) {
    std::vector<KeyDefinition> defs;
    for (const KeyLayout& k : layout.keys) {
      defs.push_back({static_cast<uint8_t>(k.keyLength), static_cast<uint8_t>(k.duplicates)});
    }
    ASSERT_EQ(KWCREATEFILEBLOCK(pd_, "fb", layout.recordSize, static_cast<int16_t>(defs.size()),
                                defs.data()),
              0);
    Bytes row(static_cast<size_t>(layout.rowSize()), 0);
    for (size_t k = 1; k <= layout.keys.size(); ++k) {
      const size_t at = static_cast<size_t>(layout.rowOffset(k));
      const KeyLayout& key = layout.keys[k - 1];
      put32(row, at + 0, -1);
      put32(row, at + 4, 0);
      put32(row, at + 8, 0);
      put32(row, at + 12, key.unitSize());
      put32(row, at + 16, 0);
      row[at + 20] = key.duplicates ? 1 : 0;
      put32(row, at + 22, 0);
      put16(row, at + 26, key.capacity);
    }
    if (layout.keys[0].capacity != 62) {
      writeFile("fb.IX", row);
    } else {
      ASSERT_EQ(readFile("fb.IX"), row) << "a created index file holds other headers";
    }
  }

  void runUnderChecker(const Layout& layout, uint32_t seed, uint16_t buffers, int fillItems,
                       int mixedOps, int minHeight);
};

struct ModelRecord {
  Bytes bytes;
  std::string key1, key2;
};

Bytes recordFor(int32_t size, uint32_t value) {
  Bytes r(static_cast<size_t>(size), 0);
  for (size_t i = 4; i < r.size(); ++i) r[i] = static_cast<uint8_t>(value >> ((i % 4) * 8));
  return r;
}

void JournalOrderTest::runUnderChecker(const Layout& layout, uint32_t seed, uint16_t buffers,
                                       int fillItems, int mixedOps, int minHeight) {
  std::printf("journal order: seed %u, %u buffers, key capacity %d\n", seed, unsigned{buffers},
              layout.keys[0].capacity);
  initialise(buffers);
  pd_->useDosCommit = 1;  // flush with the commit request itself
  makeFileBlock(layout);
  if (HasFatalFailure()) return;

  NoSyncPlatform noSync;
  platform::FaultPlatform faults(noSync);
  platform::Platform* previous = platform::install(&faults);
  FileBlock* fb = nullptr;
  ASSERT_EQ(KWOPENFILEBLOCK(pd_, &fb, "fb", 0, 0, 1, 0), 0);
  JournalOrderChecker checker(layout);
  checker.attach(faults);

  std::mt19937 random(seed);
  const int keyLength1 = layout.keys[0].keyLength;
  std::map<int32_t, ModelRecord> records;          // the model: records in use
  std::multimap<std::string, int32_t> key1, key2;  // and the two keys
  int32_t lastNumber = 0;
  std::vector<int32_t> freed;
  int operations = 0;
  auto step = [&](int32_t code, const std::string& what) {
    ++operations;
    ASSERT_EQ(code, 0) << "operation " << operations << ": " << what;
    ASSERT_TRUE(checker.violation().empty()) << "seed " << seed << ", operation " << operations
                                             << " (" << what << "): " << checker.violation();
  };
  auto addItem = [&] {
    const uint32_t value = random();
    char k1[130], k2[8];
    std::snprintf(k1, sizeof k1, "%0*u", keyLength1, value % 100000000u);
    k1[keyLength1] = 0;
    std::snprintf(k2, sizeof k2, "%c%c", 'a' + static_cast<int>(value % 7),
                  'a' + static_cast<int>((value / 7) % 3));
    if (key1.count(k1) != 0) return;
    const Bytes r = recordFor(layout.recordSize, value);
    int32_t ref = 0;
    const int32_t expectedRef = freed.empty() ? lastNumber + 1 : freed.back();
    step(KWADDREC(pd_, fb, &ref, r.data()), "add record");
    ASSERT_EQ(ref, expectedRef);
    if (freed.empty()) {
      ++lastNumber;
    } else {
      freed.pop_back();
    }
    step(KWADDKEY(pd_, fb, 1, ref, k1), std::string("add key 1 ") + k1);
    step(KWADDKEY(pd_, fb, 2, ref, k2), std::string("add key 2 ") + k2);
    records[ref] = {r, k1, k2};
    key1.emplace(k1, ref);
    key2.emplace(k2, ref);
  };
  auto deleteItem = [&] {
    if (records.empty()) return;
    auto it = records.begin();
    std::advance(it, static_cast<long>(random() % records.size()));
    const int32_t ref = it->first;
    const ModelRecord item = it->second;
    step(KWDELETEKEY(pd_, fb, 2, ref, item.key2.c_str()), "delete key 2 " + item.key2);
    step(KWDELETEKEY(pd_, fb, 1, ref, item.key1.c_str()), "delete key 1 " + item.key1);
    step(KWDELETEREC(pd_, fb, ref), "delete record " + std::to_string(ref));
    for (auto* m : {&key1, &key2}) {
      for (auto e = m->begin(); e != m->end(); ++e) {
        if (e->second == ref) {
          m->erase(e);
          break;
        }
      }
    }
    records.erase(it);
    freed.push_back(ref);
  };

  for (int i = 0; i < fillItems && !HasFatalFailure(); ++i) {
    addItem();
    if (random() % 8 == 0) deleteItem();
  }
  // The height of key 1's tree, read from the index file (in save mode each
  // operation leaves every page written).
  auto height = [&] {
    const Bytes index = readFile("fb.IX");
    int levels = 0;
    for (int32_t p = le32(index, 16); p > 0 && levels < 20; ++levels) {
      p = le32(index, static_cast<size_t>(p) * static_cast<size_t>(layout.rowSize()) + 2);
    }
    return levels;
  };
  const int filledHeight = height();
  for (int i = 0; i < mixedOps && !HasFatalFailure(); ++i) {
    if (random() % 2 == 0) {
      addItem();
    } else {
      deleteItem();
    }
  }
  // Shrink the trees again, through merges and root shrinks.
  while (records.size() > 3 && !HasFatalFailure()) deleteItem();
  const int shrunkHeight = height();
  for (int i = 0; i < 40 && !HasFatalFailure(); ++i) addItem();

  faults.onWrite = nullptr;
  faults.onCommit = nullptr;
  platform::install(previous);
  if (HasFatalFailure()) return;
  std::printf("journal order: %d operations, height %d after filling; writes accepted as:",
              operations, filledHeight);
  for (const auto& [why, n] : checker.accepted) std::printf(" %s %d,", why.c_str(), n);
  std::printf("\n");
  // (Records past the end of the data file overwrite nothing and are not
  // counted.)
  for (const char* why : {"journalled page", "new page", "page from the free chain", "key header",
                          "data header", "record from the free chain", "deletion link"}) {
    EXPECT_GT(checker.accepted[why], 0) << "no write of the kind \"" << why << "\" was checked";
  }

  // The library still agrees with the model, and the trees are sound.
  for (int k = 1; k <= 2; ++k) {
    const auto& model = k == 1 ? key1 : key2;
    std::vector<std::pair<std::string, int32_t>> walked;
    ASSERT_EQ(KWCLEARKEY(pd_, fb, static_cast<int16_t>(k)), 0);
    char buffer[140];
    int32_t ref = 0;
    while (KWNEXTKEY(pd_, fb, static_cast<int16_t>(k), &ref, buffer) == 0)
      walked.emplace_back(buffer, ref);
    std::vector<std::pair<std::string, int32_t>> expected(model.begin(), model.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(walked, expected) << "key " << k;
  }
  for (const auto& [ref, item] : records) {
    Bytes got(static_cast<size_t>(layout.recordSize));
    ASSERT_EQ(KWGETREC(pd_, fb, ref, got.data(), 0), 0);
    EXPECT_EQ(got, item.bytes) << "record " << ref;
  }
  ASSERT_EQ(KWCLOSEFILEBLOCK(pd_, &fb), 0);
  char report[2048] = {};
  EXPECT_EQ(KWXCHECKFILEBLOCK(pd_, "fb", report, sizeof report), 0) << report;
  EXPECT_GE(filledHeight, minHeight);
  EXPECT_LE(shrunkHeight, 1);
}

const Layout kCreatedPages{40, {{12, 62, false}, {3, 62, true}}};
const Layout kSmallPages{40, {{6, 4, false}, {3, 4, true}}};

TEST_F(JournalOrderTest, CreatedPagesWithEightBuffers) {
  runUnderChecker(kCreatedPages, 7177u, 8, 4300, 600, 3);
}
TEST_F(JournalOrderTest, CreatedPagesWithManyBuffers) {
  runUnderChecker(kCreatedPages, 7178u, 500, 4300, 600, 3);
}
TEST_F(JournalOrderTest, SmallPagesWithEightBuffers) {
  runUnderChecker(kSmallPages, 4242u, 8, 1000, 400, 5);
}
TEST_F(JournalOrderTest, SmallPagesWithManyBuffers) {
  runUnderChecker(kSmallPages, 4243u, 500, 1000, 400, 5);
}

}  // namespace
}  // namespace tormeld::test
