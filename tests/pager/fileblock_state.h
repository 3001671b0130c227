// What a crash test compares: the state of a fileblock as its files hold it
// after an open has replayed the journal, independent of how the library
// lays it out in memory. The records in use, every key's entries, and the
// headers and free chains of the data file and of every key.
//
// readState opens the fileblock in save mode (which replays a journal), walks
// every key, closes it, reads headers, chains and records from the files
// and runs the integrity check; failures are test failures naming the
// context. Snapshot copies the three files of a fileblock and puts them back.
// CrashPlatform is the fault platform over one that commits without
// syncing: a process that dies leaves what it wrote in the system's cache,
// so a sync changes nothing a process crash can show.
#ifndef TORMELD_TESTS_PAGER_FILEBLOCK_STATE_H
#define TORMELD_TESTS_PAGER_FILEBLOCK_STATE_H

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <map>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/platform.h"
#include "support/fault_platform.h"
#include "support/file_bytes.h"
#include "support/file_format.h"
#include "support/no_sync_platform.h"
#include "support/test_dir.h"
#include "tormeld.h"

namespace tormeld::test {

// The fault platform over the no-sync one, installed for the object's life.
class CrashPlatform {
 public:
  CrashPlatform() : faults_(noSync_) { previous_ = platform::install(&faults_); }
  ~CrashPlatform() { platform::install(previous_); }
  CrashPlatform(const CrashPlatform&) = delete;
  CrashPlatform& operator=(const CrashPlatform&) = delete;
  platform::FaultPlatform& faults() { return faults_; }

 private:
  NoSyncPlatform noSync_;
  platform::FaultPlatform faults_;
  platform::Platform* previous_ = nullptr;
};

// The shape of a fileblock's files: record size and, per key, its length
// and page capacity (the page size follows from them).
struct StateLayout {
  int32_t recordSize;
  struct Key {
    int keyLength;
    int capacity;
  };
  std::vector<Key> keys;  // key 1 first
  int32_t unitSize(size_t k) const {
    return format::pageSlotSize(keys[k - 1].keyLength, keys[k - 1].capacity);
  }
  int32_t rowOffset(size_t k) const {
    int32_t at = 0;
    for (size_t i = 1; i < k; ++i) at += unitSize(i);
    return at;
  }
  int32_t rowSize() const { return rowOffset(keys.size() + 1); }
};

// A key's entries: (key, RecRef) pairs, which are unique in a key.
using Entries = std::set<std::pair<std::string, int32_t>>;

struct KeyState {
  Entries entries;
  int32_t freeHead = 0, freeCount = 0, lastNumber = 0, rootPage = 0, keyCount = 0;
  std::vector<int32_t> chain;
  int height = 0;
  bool operator==(const KeyState& o) const {
    return entries == o.entries && freeHead == o.freeHead && freeCount == o.freeCount &&
           lastNumber == o.lastNumber && rootPage == o.rootPage && keyCount == o.keyCount &&
           chain == o.chain;
  }
};

struct FileBlockState {
  std::map<int32_t, Bytes> records;
  int32_t freeHead = 0, freeCount = 0, lastNumber = 0;
  std::vector<int32_t> chain;
  std::vector<KeyState> keys;  // key 1 first
  bool operator==(const FileBlockState&) const = default;
};

inline std::string summary(const FileBlockState& s) {
  std::ostringstream o;
  o << s.records.size() << " records (head " << s.freeHead << " free " << s.freeCount << " last "
    << s.lastNumber << ")";
  for (size_t k = 0; k < s.keys.size(); ++k) {
    const KeyState& key = s.keys[k];
    o << "; key " << k + 1 << ": " << key.entries.size() << " entries, root " << key.rootPage
      << " count " << key.keyCount << " head " << key.freeHead << " free " << key.freeCount
      << " last " << key.lastNumber << " height " << key.height;
  }
  return o.str();
}

// What a failed comparison prints.
inline void PrintTo(const FileBlockState& s, std::ostream* os) {
  *os << summary(s);
}

// Follows a chain of slot links (bounded, so that a loop ends it).
inline std::vector<int32_t> chainOf(const Bytes& file, int32_t head, int64_t slotSize,
                                    int64_t base) {
  std::vector<int32_t> chain;
  for (int32_t n = head; n != -1 && chain.size() < 100000;) {
    chain.push_back(n);
    const int64_t at = int64_t{n} * slotSize + base;
    if (n < 1 || at + 4 > static_cast<int64_t>(file.size())) break;
    n = le32(file, static_cast<size_t>(at));
  }
  return chain;
}

inline FileBlockState readState(ProcessData* pd, const std::string& prefix,
                                const StateLayout& layout, const std::string& context) {
  FileBlockState s;
  s.keys.resize(layout.keys.size());
  FileBlock* fb = nullptr;
  int32_t opened = KWOPENFILEBLOCK(pd, &fb, prefix.c_str(), 0, 0, 1, 0);
  // A child that has just been reaped may hold its files for a moment
  // longer: a process reading the child's /proc entries keeps its address
  // space, and with it the mapped files and their share locks, past the
  // wait. Such a refusal is asked again for up to two seconds; a lock that
  // stays (one this process leaked) still fails.
  for (int tries = 0; opened == KW_ERR_ACCESS_DENIED && tries < 200; ++tries) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    opened = KWOPENFILEBLOCK(pd, &fb, prefix.c_str(), 0, 0, 1, 0);
  }
  EXPECT_EQ(opened, 0) << context << ": the fileblock does not open";
  if (opened != 0) return s;
  for (size_t k = 1; k <= layout.keys.size(); ++k) {
    const auto key = static_cast<int16_t>(k);
    EXPECT_EQ(KWCLEARKEY(pd, fb, key), 0) << context;
    char text[KW_MAX_KEY_LENGTH + 2] = {};
    int32_t ref = 0;
    int32_t code = 0;
    for (int steps = 0; (code = KWNEXTKEY(pd, fb, key, &ref, text)) == 0 && steps < 1000000;
         ++steps) {
      EXPECT_TRUE(s.keys[k - 1].entries.emplace(text, ref).second)
          << context << ": key " << k << " holds " << text << " -> " << ref << " twice";
    }
    EXPECT_EQ(code, KW_ERR_NO_NEXT_KEY)
        << context << ": the walk of key " << k << " ended with " << code;
    int32_t used = -1;
    EXPECT_EQ(KWUSEDKEYS(pd, fb, key, &used), 0) << context;
    EXPECT_EQ(used, static_cast<int32_t>(s.keys[k - 1].entries.size()))
        << context << ": key " << k << " counts other entries than its walk finds";
  }
  EXPECT_EQ(KWCLOSEFILEBLOCK(pd, &fb), 0) << context;
  EXPECT_EQ(fileSize(prefix + ".DIA"), 1) << context << ": the journal was not emptied";

  const Bytes data = readFile(prefix + ".DAT");
  s.freeHead = le32(data, 0);
  s.freeCount = le32(data, 4);
  s.lastNumber = le32(data, 8);
  s.chain = chainOf(data, s.freeHead, layout.recordSize, 0);
  std::vector<bool> free(static_cast<size_t>(std::max(s.lastNumber, 0)) + 1, false);
  for (int32_t r : s.chain) {
    if (r >= 1 && r <= s.lastNumber) free[static_cast<size_t>(r)] = true;
  }
  for (int32_t r = 1; r <= s.lastNumber; ++r) {
    const size_t at = static_cast<size_t>(r) * static_cast<size_t>(layout.recordSize);
    if (free[static_cast<size_t>(r)] || at + static_cast<size_t>(layout.recordSize) > data.size()) {
      continue;
    }
    s.records[r] = Bytes(data.begin() + static_cast<long>(at),
                         data.begin() + static_cast<long>(at) + layout.recordSize);
  }
  if (!layout.keys.empty()) {
    const Bytes index = readFile(prefix + ".IX");
    for (size_t k = 1; k <= layout.keys.size(); ++k) {
      KeyState& key = s.keys[k - 1];
      const size_t at = static_cast<size_t>(layout.rowOffset(k));
      key.freeHead = le32(index, at);
      key.freeCount = le32(index, at + 4);
      key.lastNumber = le32(index, at + 8);
      key.rootPage = le32(index, at + 16);
      key.keyCount = le32(index, at + 22);
      key.chain = chainOf(index, key.freeHead, layout.rowSize(), layout.rowOffset(k));
      for (int32_t p = key.rootPage; p > 0 && key.height < 20; ++key.height) {
        p = le32(index, static_cast<size_t>(p) * static_cast<size_t>(layout.rowSize()) + at + 2);
      }
    }
  }
  char report[2048] = {};
  EXPECT_EQ(KWXCHECKFILEBLOCK(pd, prefix.c_str(), report, sizeof report), 0)
      << context << ": the integrity check fails:\n"
      << report;
  return s;
}

// The three files of a fileblock.
struct Snapshot {
  std::vector<Bytes> files;
  static Snapshot take(const std::string& prefix) {
    Snapshot s;
    for (const char* ext : {".DAT", ".IX", ".DIA"}) s.files.push_back(readFile(prefix + ext));
    return s;
  }
  void restore(const std::string& prefix) const {
    const char* ext[] = {".DAT", ".IX", ".DIA"};
    for (size_t i = 0; i < files.size(); ++i) writeFile(prefix + ext[i], files[i]);
  }
};

}  // namespace tormeld::test

#endif  // TORMELD_TESTS_PAGER_FILEBLOCK_STATE_H
