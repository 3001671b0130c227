// The observer of the journal-order tests: it checks every write to the
// data and index files of one fileblock against what the journal holds.
//
// The observer keeps a copy of the three files as the writes make them, and
// of the data and index files as they were when the journal was last cut to
// its 1-byte placeholder (the start of the operation, or of the group). It
// parses the journal records that the dialog file holds up to its last
// commit. A write that overwrites bytes of the data or index file is
// accepted only when what it overwrites can be restored from a committed
// record:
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
//    deletion's link); or a record image (a group's rewrite) that holds
//    the record as the operation found it.
// Writes past the end of a file overwrite nothing and need nothing. The
// first record of a page, a record or a header in the journal is the one
// compared: it is the one a replay leaves.
#ifndef TORMELD_TESTS_PAGER_JOURNAL_CHECKER_H
#define TORMELD_TESTS_PAGER_JOURNAL_CHECKER_H

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/fault_platform.h"
#include "support/file_bytes.h"
#include "support/file_format.h"
#include "support/test_dir.h"

namespace tormeld::test {

inline bool endsWith(const std::string& s, const char* tail) {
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
// A slot image (a group's record rewrite): the slot's bytes as they were.
struct SlotRecord {
  int k;
  int32_t slot;
  Bytes bytes;
};
struct JournalRecords {
  std::vector<HeaderRecord> headers;
  std::vector<PageRecord> pages;
  std::vector<SlotRecord> slots;
};

class JournalOrderChecker {
 public:
  // Observes the fileblock whose files are `prefix`.DAT, .IX and .DIA.
  explicit JournalOrderChecker(const Layout& layout, std::string prefix = "fb")
      : layout_(layout), prefix_(std::move(prefix)) {
    data_ = readFile(prefix_ + ".DAT");
    index_ = readFile(prefix_ + ".IX");
    dialog_ = readFile(prefix_ + ".DIA");
    dataStart_ = data_;
    indexStart_ = index_;
  }

  void attach(platform::FaultPlatform& faults) {
    faults.onWrite = [this](const platform::WriteEvent& e) { onWrite(e); };
    faults.onCommit = [this](const std::string& path) { onCommit(path); };
  }

  // The events of the platform, for an observer that serves several
  // checkers; each checker looks at its own fileblock's files only.
  void onWrite(const platform::WriteEvent& e) {
    const auto* bytes = static_cast<const uint8_t*>(e.buffer);
    if (isFile(e.path, ".DIA")) {
      apply(dialog_, e.offset, bytes, e.count);
      if (e.count == 0 && e.offset == 1) {
        // The journal is cut: the operation (or the group) is complete, the
        // next starts.
        committed_ = std::min(committed_, dialog_.size());
        dataStart_ = data_;
        indexStart_ = index_;
      }
      if (committed_ > dialog_.size()) committed_ = dialog_.size();
      return;
    }
    if (isFile(e.path, ".DAT")) {
      if (e.offset < data_.size() && e.count > 0 && !restores(dataStart_, e)) {
        checkDataWrite(e.offset, e.count);
      }
      apply(data_, e.offset, bytes, e.count);
    } else if (isFile(e.path, ".IX")) {
      if (e.offset < index_.size() && e.count > 0 && !restores(indexStart_, e)) {
        checkIndexWrite(e.offset, e.count);
      }
      apply(index_, e.offset, bytes, e.count);
    }
  }
  void onCommit(const std::string& path) {
    if (isFile(path, ".DIA")) committed_ = dialog_.size();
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

  // A write of the bytes the file held at the start (a replay putting them
  // back) overwrites nothing a journal must restore.
  bool restores(const Bytes& start, const platform::WriteEvent& e) {
    const auto* bytes = static_cast<const uint8_t*>(e.buffer);
    if (e.offset + e.count > start.size() ||
        !std::equal(bytes, bytes + e.count, start.begin() + e.offset)) {
      return false;
    }
    ++accepted["restored bytes"];
    return true;
  }

  bool isFile(const std::string& path, const char* extension) const {
    const std::string name = prefix_ + extension;
    return path == name || endsWith(path, ("/" + name).c_str());
  }

  // The records of the journal up to its last commit (complete ones only).
  void parseCommitted(JournalRecords* records, bool all = false) {
    std::vector<HeaderRecord>* headers = &records->headers;
    std::vector<PageRecord>* pages = &records->pages;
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
      } else if (code == format::journal::kGroupMarkCode) {
        at += format::journal::kGroupMarkSize;
      } else if (code == format::journal::kSlotImageCode) {
        if (at + format::journal::kSlotImageHead > end) return;
        SlotRecord r;
        r.k = le16(dialog_, at + 2);
        r.slot = le32(dialog_, at + 4);
        const int32_t count = le32(dialog_, at + 8);
        if (count < 0) {
          fail("journal: a slot image of " + std::to_string(count) + " bytes");
          return;
        }
        const size_t from = at + format::journal::kSlotImageHead;
        if (from + static_cast<size_t>(count) > end) return;
        r.bytes.assign(dialog_.begin() + static_cast<long>(from),
                       dialog_.begin() + static_cast<long>(from) + count);
        records->slots.push_back(r);
        at = from + static_cast<size_t>(count);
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

  // The first committed image of record r holds the record as the
  // operation (or group) found it.
  bool slotImageCovers(const std::vector<SlotRecord>& slots, int32_t r, int32_t size) {
    for (const SlotRecord& s : slots) {
      if (s.k != 0 || s.slot != r) continue;
      const size_t at = static_cast<size_t>(r) * static_cast<size_t>(size);
      return static_cast<int32_t>(s.bytes.size()) == size &&
             at + static_cast<size_t>(size) <= dataStart_.size() &&
             std::equal(s.bytes.begin(), s.bytes.end(), dataStart_.begin() + static_cast<long>(at));
    }
    return false;
  }

  void checkDataWrite(uint32_t offset, uint16_t count) {
    JournalRecords journal;
    parseCommitted(&journal);
    const std::vector<HeaderRecord>& headers = journal.headers;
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
    if (slotImageCovers(journal.slots, r, size)) {
      ++accepted["journalled record"];
      return;
    }
    if (chainLinkCovers(headers, 0, r, startLink)) {
      ++accepted[offset % size == 0 && count == 4 ? "deletion link" : "record from the free chain"];
      return;
    }
    JournalRecords all;
    parseCommitted(&all, true);
    const bool uncommitted =
        chainLinkCovers(all.headers, 0, r, startLink) || slotImageCovers(all.slots, r, size);
    fail(where.str() + "record " + std::to_string(r) +
         " is overwritten without a committed record image or header image record naming it "
         "with chain link " +
         std::to_string(startLink) +
         (uncommitted ? " (the record is in the journal, but the journal was not flushed)" : ""));
  }

  void checkIndexWrite(uint32_t offset, uint16_t count) {
    JournalRecords journal;
    parseCommitted(&journal);
    const std::vector<HeaderRecord>& headers = journal.headers;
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
    for (const PageRecord& r : journal.pages) {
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
    JournalRecords all;
    parseCommitted(&all, true);
    const bool uncommitted = chainLinkCovers(all.headers, static_cast<int>(k), n, startLink);
    fail(where.str() + "page " + std::to_string(n) +
         " is overwritten without a committed page image or a committed header image record "
         "naming it with chain link " +
         std::to_string(startLink) +
         (uncommitted ? " (the record is in the journal, but the journal was not flushed)" : ""));
  }

  Layout layout_;
  std::string prefix_;
  Bytes data_, index_, dialog_;
  Bytes dataStart_, indexStart_;
  size_t committed_ = 0;  // bytes of the dialog file covered by the last commit
  std::string violation_;
};

}  // namespace tormeld::test

#endif  // TORMELD_TESTS_PAGER_JOURNAL_CHECKER_H
