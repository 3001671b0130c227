// The order of journal and changes in save mode: a platform observer checks
// every write to the data and index files against what the journal holds.
//
// The observer keeps a copy of the three files as the writes make them, and
// of the data and index files as they were when the journal was last cut to
// its 1-byte placeholder (the start of the operation). It parses the
// journal records that the dialog file holds up to its last commit. A write
// that overwrites bytes of the data or index file is accepted only when
// what it overwrites can be restored from a committed record:
//  - a key header (row 0): a header image record of that key, whose image
//    is the header as the operation found it;
//  - page n of key k: a page image record of (k, n) that equals the page as
//    the operation found it; or a page the operation took as new (n above
//    the key's lastNumber at the start); or a page taken from the free
//    chain: a header image record naming n in freeHead, with the chain link
//    that page n held at the start;
//  - the data header: a header image record of descriptor 0 equal to it;
//  - record r: a record past lastNumber at the start; or a header image
//    record of descriptor 0 naming r in freeHead whose chain link is the
//    4 bytes r held at the start (a record taken from the free chain, or a
//    deletion's link).
// Writes past the end of a file overwrite nothing and need nothing.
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

using platform::Handle;

bool endsWith(const std::string& s, const char* tail) {
  const size_t n = std::strlen(tail);
  return s.size() >= n && s.compare(s.size() - n, n, tail) == 0;
}

// ---- The fileblock's layout -------------------------------------------------

struct KeyLayout {
  int keyLength;
  int capacity;
  bool duplicates;
  int32_t unitSize() const { return format::pageSlotSize(keyLength, capacity); }
};

struct Layout {
  int32_t recordSize;
  std::vector<KeyLayout> keys;  // key 1 first
  int32_t rowOffset(size_t k) const {
    int32_t at = 0;
    for (size_t i = 1; i < k; ++i) at += keys[i - 1].unitSize();
    return at;
  }
  int32_t rowSize() const { return rowOffset(keys.size() + 1); }
};

// ---- The observer -------------------------------------------------------------

constexpr int kHeaderImageCode = 1000;
constexpr int kHeaderRecordSize = 36;
constexpr int32_t kNoChainLink = -2;

struct HeaderRecord {
  int k;
  Bytes image;  // 28 bytes
  int32_t chainLink;
};
struct PageRecord {
  int k;
  int32_t page;
  int count;
  int32_t leftChild;
  Bytes entries;
};

class JournalOrderChecker {
 public:
  explicit JournalOrderChecker(const Layout& layout) : layout_(layout) {
    data_ = readFile("fb.DAT");
    index_ = readFile("fb.IX");
    dialog_ = readFile("fb.DIA");
    dataStart_ = data_;
    indexStart_ = index_;
  }

  void attach(platform::FaultPlatform& faults) {
    faults.onWrite = [this](const platform::WriteEvent& e) { onWrite(e); };
    faults.onCommit = [this](const std::string& path) {
      if (endsWith(path, ".DIA")) committed_ = dialog_.size();
    };
  }

  const std::string& violation() const { return violation_; }
  // Writes to the data and index files that were checked, by the reason
  // they were accepted.
  std::map<std::string, int> accepted;

 private:
  void fail(const std::string& what) {
    if (violation_.empty()) violation_ = what;
  }

  static void apply(Bytes& file, uint32_t offset, const uint8_t* bytes, uint16_t count) {
    if (count == 0) {
      file.resize(offset);  // a write of nothing sets the length
      return;
    }
    if (file.size() < offset + count) file.resize(offset + count, 0);
    std::memcpy(file.data() + offset, bytes, count);
  }

  void onWrite(const platform::WriteEvent& e) {
    const auto* bytes = static_cast<const uint8_t*>(e.buffer);
    if (endsWith(e.path, ".DIA")) {
      apply(dialog_, e.offset, bytes, e.count);
      if (e.count == 0 && e.offset == 1) {
        // The journal is cut: the operation is complete, the next starts.
        committed_ = std::min(committed_, dialog_.size());
        dataStart_ = data_;
        indexStart_ = index_;
      }
      if (committed_ > dialog_.size()) committed_ = dialog_.size();
      return;
    }
    if (endsWith(e.path, ".DAT")) {
      if (e.offset < data_.size() && e.count > 0) checkDataWrite(e.offset, e.count);
      apply(data_, e.offset, bytes, e.count);
    } else if (endsWith(e.path, ".IX")) {
      if (e.offset < index_.size() && e.count > 0) checkIndexWrite(e.offset, e.count);
      apply(index_, e.offset, bytes, e.count);
    }
  }

  // The records of the journal up to its last commit (complete ones only).
  void parseCommitted(std::vector<HeaderRecord>* headers, std::vector<PageRecord>* pages,
                      bool all = false) {
    size_t at = 1;
    const size_t end = all ? dialog_.size() : std::min(committed_, dialog_.size());
    while (at + 2 <= end) {
      const int code = le16(dialog_, at);
      if (code == kHeaderImageCode) {
        if (at + kHeaderRecordSize > end) return;
        HeaderRecord r;
        r.k = le16(dialog_, at + 2);
        r.image.assign(dialog_.begin() + static_cast<long>(at + 4),
                       dialog_.begin() + static_cast<long>(at + 32));
        r.chainLink = le32(dialog_, at + 32);
        headers->push_back(r);
        at += kHeaderRecordSize;
      } else if (code >= 1 && code <= 62) {
        if (at + 4 > end) return;
        const int k = le16(dialog_, at + 2);
        if (k < 1 || static_cast<size_t>(k) > layout_.keys.size()) {
          fail("journal: a page image record of key " + std::to_string(k));
          return;
        }
        const size_t entries =
            static_cast<size_t>(code) * format::entrySize(layout_.keys[k - 1].keyLength);
        if (at + 6 + entries + 8 > end) return;
        PageRecord r;
        r.k = k;
        r.count = code;
        r.entries.assign(dialog_.begin() + static_cast<long>(at + 6),
                         dialog_.begin() + static_cast<long>(at + 6 + entries));
        r.page = le32(dialog_, at + 6 + entries);
        r.leftChild = le32(dialog_, at + 6 + entries + 4);
        pages->push_back(r);
        at += 6 + entries + 8;
      } else {
        fail("journal: a record with code " + std::to_string(code));
        return;
      }
    }
  }

  // The first header image record of descriptor k must be the header the
  // operation started with.
  bool headerImageMatches(const std::vector<HeaderRecord>& headers, int k, std::string* why) {
    for (const HeaderRecord& r : headers) {
      if (r.k != k) continue;
      const Bytes& start = k == 0 ? dataStart_ : indexStart_;
      const size_t at = k == 0 ? 0 : static_cast<size_t>(layout_.rowOffset(static_cast<size_t>(k)));
      const std::vector<int> compared =
          k == 0 ? std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}
                 : std::vector<int>{0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13,
                                    14, 15, 16, 17, 18, 19, 20, 22, 23, 24, 25, 26, 27};
      for (int i : compared) {
        if (at + static_cast<size_t>(i) >= start.size() || r.image[i] != start[at + i]) {
          *why = "its header image record differs from the header at the start (byte " +
                 std::to_string(i) + ")";
          return false;
        }
      }
      return true;
    }
    *why = "no committed header image record of descriptor " + std::to_string(k);
    return false;
  }

  // A committed header image record of k that names slot n in freeHead with
  // the link n held at the start.
  bool chainLinkCovers(const std::vector<HeaderRecord>& headers, int k, int32_t n,
                       int32_t startLink) {
    for (const HeaderRecord& r : headers) {
      if (r.k == k && le32(r.image, 0) == n && r.chainLink != kNoChainLink &&
          r.chainLink == startLink) {
        return true;
      }
    }
    return false;
  }

  void checkDataWrite(uint32_t offset, uint16_t count) {
    std::vector<HeaderRecord> headers;
    std::vector<PageRecord> pages;
    parseCommitted(&headers, &pages);
    const int32_t size = layout_.recordSize;
    std::ostringstream where;
    where << "data file write of " << count << " bytes at " << offset << ": ";
    if (offset < static_cast<uint32_t>(size)) {
      std::string why;
      if (offset + count > 21) {
        fail(where.str() + "reaches past the header into slot 0");
      } else if (!headerImageMatches(headers, 0, &why)) {
        fail(where.str() + "the data header is overwritten, but " + why);
      } else {
        ++accepted["data header"];
      }
      return;
    }
    const int32_t r = static_cast<int32_t>(offset / static_cast<uint32_t>(size));
    if (offset + count > static_cast<uint32_t>(r + 1) * static_cast<uint32_t>(size)) {
      fail(where.str() + "crosses the end of record " + std::to_string(r));
      return;
    }
    if (r > le32(dataStart_, 8)) {
      ++accepted["new record"];
      return;
    }
    const int32_t startLink = le32(dataStart_, static_cast<size_t>(r) * size);
    if (chainLinkCovers(headers, 0, r, startLink)) {
      ++accepted[offset % size == 0 && count == 4 ? "deletion link" : "record from the free chain"];
      return;
    }
    std::vector<HeaderRecord> allHeaders;
    std::vector<PageRecord> allPages;
    parseCommitted(&allHeaders, &allPages, true);
    const bool uncommitted = chainLinkCovers(allHeaders, 0, r, startLink);
    fail(where.str() + "record " + std::to_string(r) +
         " is overwritten without a committed header image record naming it with chain link " +
         std::to_string(startLink) +
         (uncommitted ? " (the record is in the journal, but the journal was not flushed)" : ""));
  }

  void checkIndexWrite(uint32_t offset, uint16_t count) {
    std::vector<HeaderRecord> headers;
    std::vector<PageRecord> pages;
    parseCommitted(&headers, &pages);
    const uint32_t rowSize = static_cast<uint32_t>(layout_.rowSize());
    const int32_t n = static_cast<int32_t>(offset / rowSize);
    const uint32_t inRow = offset % rowSize;
    size_t k = 0;
    for (size_t i = 1; i <= layout_.keys.size(); ++i) {
      const uint32_t from = static_cast<uint32_t>(layout_.rowOffset(i));
      if (inRow >= from && inRow < from + static_cast<uint32_t>(layout_.keys[i - 1].unitSize()))
        k = i;
    }
    std::ostringstream where;
    where << "index file write of " << count << " bytes at " << offset << " (row " << n << ", key "
          << k << "): ";
    const uint32_t slotStart =
        static_cast<uint32_t>(n) * rowSize + static_cast<uint32_t>(layout_.rowOffset(k));
    const uint32_t slotEnd =
        slotStart + static_cast<uint32_t>(n == 0 ? 28 : layout_.keys[k - 1].unitSize());
    if (offset + count > slotEnd) {
      fail(where.str() + "crosses the end of the key's slot");
      return;
    }
    if (n == 0) {
      std::string why;
      if (!headerImageMatches(headers, static_cast<int>(k), &why)) {
        fail(where.str() + "the key header is overwritten, but " + why);
      } else {
        ++accepted["key header"];
      }
      return;
    }
    const size_t headerAt = static_cast<size_t>(layout_.rowOffset(k));
    for (const PageRecord& r : pages) {
      if (r.k != static_cast<int>(k) || r.page != n) continue;
      const size_t at = slotStart;
      const size_t entries = r.entries.size();
      const bool same = le16(indexStart_, at) == r.count &&
                        le32(indexStart_, at + 2) == r.leftChild &&
                        at + 6 + entries <= indexStart_.size() &&
                        std::equal(r.entries.begin(), r.entries.end(),
                                   indexStart_.begin() + static_cast<long>(at + 6));
      if (!same) {
        fail(where.str() + "the page image record of page " + std::to_string(n) +
             " is not the page as the operation found it");
      } else {
        ++accepted["journalled page"];
      }
      return;
    }
    if (n > le32(indexStart_, headerAt + 8)) {
      ++accepted["new page"];
      return;
    }
    const int32_t startLink = le32(indexStart_, slotStart);
    if (chainLinkCovers(headers, static_cast<int>(k), n, startLink)) {
      ++accepted["page from the free chain"];
      return;
    }
    // Say whether the record is in the journal but not yet committed.
    std::vector<HeaderRecord> allHeaders;
    std::vector<PageRecord> allPages;
    parseCommitted(&allHeaders, &allPages, true);
    const bool uncommitted = chainLinkCovers(allHeaders, static_cast<int>(k), n, startLink);
    fail(where.str() + "page " + std::to_string(n) +
         " is overwritten without a committed page image or a committed header image record "
         "naming it with chain link " +
         std::to_string(startLink) +
         (uncommitted ? " (the record is in the journal, but the journal was not flushed)" : ""));
  }

  Layout layout_;
  Bytes data_, index_, dialog_;
  Bytes dataStart_, indexStart_;
  size_t committed_ = 0;  // bytes of the dialog file covered by the last commit
  std::string violation_;
};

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
