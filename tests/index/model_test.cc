// Model-based test of the keys: long random sequences of record additions
// and deletions, key additions and deletions, searches and steps in both
// directions on a fileblock with two keys, each call checked against a
// model (an ordered set of entries per key, the records and each key's
// position). After each batch: full walks in both directions, the trees on
// disk against the rules and the model; then
// close, the integrity check of the closed fileblock, and reopen.
//
// Configurations: key 1 of length 1, 7 or 128, with and without duplicates;
// key 2 of length 5 with duplicates; the caller's and the index's key forms;
// 8 page buffers (pages are evicted all the time) or 2000; save mode on and
// off. Each run prints its seed.
#include <gtest/gtest.h>

#include <ostream>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <iostream>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "index/index_support.h"

namespace tormeld::test {
namespace {

struct Config {
  int keyLength;
  bool duplicates;
  bool callerZero;
  bool indexZero;
  uint16_t buffers;
  bool saveMode;
};

std::string nameOf(const Config& c) {
  return "L" + std::to_string(c.keyLength) + (c.duplicates ? "Dup" : "Unique") +
         (c.callerZero ? "CallerZero" : "CallerPrefixed") + (c.indexZero ? "IndexZero" : "IndexPrefixed") +
         "Buffers" + std::to_string(c.buffers) + (c.saveMode ? "Save" : "");
}

void PrintTo(const Config& c, std::ostream* os) { *os << nameOf(c); }

// One entry of a key: its characters and RecRef.
struct Entry {
  std::string key;
  int32_t ref;
};

// The index order: the characters as unsigned bytes (std::string's order),
// then, with duplicates, the RecRef.
struct Order {
  bool withRefs;
  bool operator()(const Entry& a, const Entry& b) const {
    const int c = a.key.compare(b.key);
    if (c != 0) return c < 0;
    return withRefs && a.ref < b.ref;
  }
};

struct KeyModel {
  int number;
  int keyLength;
  bool duplicates;
  std::set<Entry, Order> entries;
  std::optional<Entry> cursor;  // the position; none = before the first / after the last
  bool current = true;          // no change of the key since the last search or step

  explicit KeyModel(int n, int length, bool dups)
      : number(n), keyLength(length), duplicates(dups), entries(Order{dups}) {}

  // First entry above e / last entry below e, in the key's order.
  std::optional<Entry> above(const Entry& e) const {
    auto it = entries.upper_bound(e);
    if (it == entries.end()) return std::nullopt;
    return *it;
  }
  std::optional<Entry> below(const Entry& e) const {
    auto it = entries.lower_bound(e);
    if (it == entries.begin()) return std::nullopt;
    return *--it;
  }
  // First entry whose key is >= k / > k; last entry whose key is < k.
  std::optional<Entry> firstKeyAtOrAbove(const std::string& k) const {
    auto it = entries.lower_bound(Entry{k, INT32_MIN});
    if (it == entries.end()) return std::nullopt;
    return *it;
  }
  std::optional<Entry> firstKeyAbove(const std::string& k) const {
    auto it = entries.upper_bound(Entry{k, INT32_MAX});
    if (it == entries.end()) return std::nullopt;
    return *it;
  }
  std::optional<Entry> lastKeyBelow(const std::string& k) const {
    return below(Entry{k, INT32_MIN});
  }
  std::optional<Entry> exact(const std::string& k, int32_t ref) const {
    auto it = entries.find(Entry{k, ref});
    if (it == entries.end()) return std::nullopt;
    return *it;
  }
  bool hasKey(const std::string& k) const {
    auto it = firstKeyAtOrAbove(k);
    return it && it->key == k;
  }
};

struct Record {
  std::optional<std::string> keys[2];
};

class ModelTest : public IndexTest, public ::testing::WithParamInterface<Config> {
 protected:
  void SetUp() override {
    IndexTest::SetUp();
    const Config& c = GetParam();
    pd_->zeroTermKeys = c.callerZero ? 1 : 0;
    pd_->zeroTermIndexKeys = c.indexZero ? 1 : 0;
    setUpFileBlock({KeyDefinition{static_cast<uint8_t>(c.keyLength), static_cast<uint8_t>(c.duplicates)},
                    KeyDefinition{5, 1}},
                   c.buffers, c.saveMode);
    models_.emplace_back(1, c.keyLength, c.duplicates);
    models_.emplace_back(2, 5, true);
    zeroBytes_ = !c.callerZero && !c.indexZero;
  }

  // ---- keys -----------------------------------------------------------------

  uint8_t randomChar() {
    // Mostly a small alphabet (so that keys share prefixes and repeat), now
    // and then the extreme bytes.
    const int pick = static_cast<int>(rng_() % 20);
    if (pick == 0) return 255;
    if (pick == 1) return zeroBytes_ ? 0 : 1;
    if (pick == 2) return static_cast<uint8_t>(1 + rng_() % 255);
    return static_cast<uint8_t>('a' + rng_() % 6);
  }
  std::string randomText(int maxLength, int minLength = 0) {
    const int n = minLength + static_cast<int>(rng_() % static_cast<unsigned>(maxLength - minLength + 1));
    std::string s;
    for (int i = 0; i < n; ++i) s.push_back(static_cast<char>(randomChar()));
    return s;
  }
  std::string randomKey(const KeyModel& m) {
    if (m.keyLength == 1) {
      // Unique keys of one character: every possible key (so the key fills
      // up); with duplicates a few keys with many RecRefs.
      if (!m.duplicates) {
        const int v = static_cast<int>(rng_() % 257);
        if (v == 256) return "";
        if (v == 0 && !zeroBytes_) return std::string(1, 'z');
        return std::string(1, static_cast<char>(v));
      }
      return rng_() % 10 == 0 ? std::string() : std::string(1, static_cast<char>(randomChar()));
    }
    if (m.keyLength == 128) {
      std::string s = prefixes_[rng_() % prefixes_.size()];
      const int room = 128 - static_cast<int>(s.size());
      s += randomText(std::min(room, 70));
      if (rng_() % 8 == 0) s.resize(rng_() % (s.size() + 1));
      return s;
    }
    return randomText(m.keyLength);
  }

  // ---- calls and their expectations -----------------------------------------

  struct Got {
    int32_t code;
    Entry entry;
  };

  Got step(KeyModel& m, int32_t (*f)(ProcessData*, FileBlock*, int16_t, int32_t*, char*),
           const std::string& key, int32_t ref) {
    buf_ = callerKey(key, zeroTerm());
    ref_ = ref;
    const int32_t code = f(pd_, fb_, static_cast<int16_t>(m.number), &ref_, buf_.data());
    return {code, {keyText(buf_.data(), zeroTerm()), ref_}};
  }

  // Compares a result with the expected entry (or the expected failure) and
  // moves the model's position. On success the position is on the entry; on
  // failure it is `after` (the code's rule for each operation).
  void expectOutcome(KeyModel& m, const char* what, const Got& got,
                     const std::optional<Entry>& expected, int32_t failCode,
                     const std::optional<Entry>& after, bool checkKey = true) {
    if (expected) {
      ASSERT_EQ(got.code, 0) << what << " expected '" << printable(expected->key) << "'/"
                             << expected->ref;
      if (checkKey) {
        ASSERT_EQ(printable(got.entry.key), printable(expected->key)) << what;
      }
      ASSERT_EQ(got.entry.ref, expected->ref) << what << " '" << printable(expected->key) << "'";
      m.cursor = expected;
    } else {
      ASSERT_EQ(got.code, failCode) << what << " found '" << printable(got.entry.key) << "'/"
                                    << got.entry.ref;
      m.cursor = after;
    }
    m.current = true;
  }

  static std::string printable(const std::string& s) {
    std::string out;
    for (unsigned char ch : s) {
      if (ch >= 32 && ch < 127) {
        out += static_cast<char>(ch);
      } else {
        char b[8];
        std::snprintf(b, sizeof b, "\\x%02x", ch);
        out += b;
      }
    }
    return out;
  }

  // A key to search for: mostly an entry's key (RecRef nearby), else random.
  Entry probe(const KeyModel& m) {
    if (!m.entries.empty() && rng_() % 3 != 0) {
      auto it = m.entries.begin();
      std::advance(it, static_cast<long>(rng_() % std::min<size_t>(m.entries.size(), 64)));
      if (rng_() % 2 == 0) it = m.entries.lower_bound(Entry{randomKey(m), 0});
      if (it == m.entries.end()) it = m.entries.begin();
      const int32_t delta = static_cast<int32_t>(rng_() % 3) - 1;
      return {it->key, std::max(1, it->ref + delta)};
    }
    return {randomKey(m), 1 + static_cast<int32_t>(rng_() % (nextRefGuess_ + 1))};
  }

  void query(KeyModel& m) {
    const Entry p = probe(m);
    const int kind = static_cast<int>(rng_() % 11);
    switch (kind) {
      case 0: {  // KWFINDKEY
        const Got g = step(m, KWFINDKEY, p.key, p.ref);
        if (!m.duplicates) {
          const auto hit = m.exact(p.key, 0);
          expectOutcome(m, "KWFINDKEY", g, hit, KW_ERR_KEY_NOT_FOUND, m.lastKeyBelow(p.key));
        } else {
          const auto first = m.firstKeyAtOrAbove(p.key);
          const bool hit = first && first->key == p.key;
          expectOutcome(m, "KWFINDKEY", g, hit ? first : std::nullopt, KW_ERR_KEY_NOT_FOUND, first);
        }
        if (g.code != 0) {
          ASSERT_EQ(g.entry.ref, 0);
        }
        break;
      }
      case 1: {  // KWSEARCHKEY
        const Got g = step(m, KWSEARCHKEY, p.key, p.ref);
        expectOutcome(m, "KWSEARCHKEY", g, m.firstKeyAtOrAbove(p.key), KW_ERR_NO_KEY_AT_OR_AFTER,
                      std::nullopt);
        break;
      }
      case 2:
      case 3:
      case 4: {  // KWFINDKEYANDREF, direction -1, 0, 1
        const int16_t direction = static_cast<int16_t>(kind - 3);
        buf_ = callerKey(p.key, zeroTerm());
        ref_ = p.ref;
        const int32_t code =
            KWFINDKEYANDREF(pd_, fb_, static_cast<int16_t>(m.number), &ref_, buf_.data(), direction);
        const Got g{code, {keyText(buf_.data(), zeroTerm()), ref_}};
        const auto hit = m.exact(p.key, p.ref);
        const std::string what = "KWFINDKEYANDREF " + std::to_string(direction);
        if (hit) {
          expectOutcome(m, what.c_str(), g, hit, 0, std::nullopt);
        } else if (direction > 0) {
          expectOutcome(m, what.c_str(), g, m.above(p), KW_ERR_NO_NEXT_KEY, std::nullopt);
        } else if (direction == 0) {
          expectOutcome(m, what.c_str(), g, std::nullopt, KW_ERR_KEY_AND_REF_NOT_FOUND, m.below(p));
        } else {
          expectOutcome(m, what.c_str(), g, m.below(p), KW_ERR_NO_PREV_KEY, std::nullopt);
        }
        break;
      }
      case 5: {  // KWSEARCHKEYANDREF
        const Got g = step(m, KWSEARCHKEYANDREF, p.key, p.ref);
        std::optional<Entry> e = m.exact(p.key, p.ref);
        if (!e) e = m.above(p);
        if (!e && !m.entries.empty()) e = *m.entries.rbegin();
        expectOutcome(m, "KWSEARCHKEYANDREF", g, e, KW_ERR_NO_PREV_KEY, std::nullopt);
        break;
      }
      case 6: {  // KWKEYEXISTS; the position stays
        KeyBuf b = callerKey(p.key, zeroTerm());
        uint8_t exists = 2;
        const int32_t ref = rng_() % 2 == 0 ? 0 : p.ref;
        ASSERT_EQ(KWKEYEXISTS(pd_, fb_, static_cast<int16_t>(m.number), ref, b.data(), &exists), 0);
        const bool expected = ref != 0 && m.duplicates ? m.exact(p.key, ref).has_value() : m.hasKey(p.key);
        ASSERT_EQ(exists, expected ? 1 : 0) << "KWKEYEXISTS '" << printable(p.key) << "'/" << ref;
        break;
      }
      case 7: {  // KWNEXTDIFFKEY: the first entry whose key is greater
        const Got g = step(m, KWNEXTDIFFKEY, p.key, p.ref);
        expectOutcome(m, "KWNEXTDIFFKEY", g, m.firstKeyAbove(p.key), KW_ERR_NO_NEXT_DIFF_KEY,
                      std::nullopt);
        break;
      }
      case 8: {  // KWPREVDIFFKEY: the last entry whose key is smaller
        const Got g = step(m, KWPREVDIFFKEY, p.key, p.ref);
        expectOutcome(m, "KWPREVDIFFKEY", g, m.lastKeyBelow(p.key), KW_ERR_NO_PREV_DIFF_KEY,
                      std::nullopt);
        break;
      }
      default: {  // a few steps in one direction
        const bool forward = kind == 9;
        const int n = 1 + static_cast<int>(rng_() % 6);
        for (int i = 0; i < n && !HasFatalFailure(); ++i) stepOnce(m, forward);
        break;
      }
    }
  }

  // KWNEXTKEY / KWPREVKEY from the model's position. After a change the
  // step re-finds its place from the buffer, which holds the entry the
  // position is on (what the caller last received); while the position is
  // current the buffer holds something else, which the step must ignore.
  void stepOnce(KeyModel& m, bool forward) {
    Entry in = m.cursor.value_or(Entry{"", 0});
    if (m.current || !m.cursor) in = Entry{randomKey(m), 1 + static_cast<int32_t>(rng_() % 1000)};
    const Got g = step(m, forward ? KWNEXTKEY : KWPREVKEY, in.key, in.ref);
    std::optional<Entry> e;
    if (forward) {
      e = m.cursor ? m.above(*m.cursor) : first(m);
    } else {
      e = m.cursor ? m.below(*m.cursor) : last(m);
    }
    expectOutcome(m, forward ? "KWNEXTKEY" : "KWPREVKEY", g, e,
                  forward ? KW_ERR_NO_NEXT_KEY : KW_ERR_NO_PREV_KEY, std::nullopt);
  }
  static std::optional<Entry> first(const KeyModel& m) {
    if (m.entries.empty()) return std::nullopt;
    return *m.entries.begin();
  }
  static std::optional<Entry> last(const KeyModel& m) {
    if (m.entries.empty()) return std::nullopt;
    return *m.entries.rbegin();
  }

  // ---- records and keys ------------------------------------------------------

  void addKeyOf(KeyModel& m, Record& r, int32_t ref) {
    const std::string key = randomKey(m);
    const bool duplicate = !m.duplicates && m.hasKey(key);
    ASSERT_EQ(add(m.number, key, ref), duplicate ? KW_ERR_DUPLICATE_KEY : 0)
        << "KWADDKEY " << m.number << " '" << printable(key) << "'/" << ref;
    // Even a refused insertion has made the position not current.
    m.current = false;
    if (!duplicate) {
      m.entries.insert(Entry{key, ref});
      r.keys[m.number - 1] = key;
    }
    KeyBuf b = callerKey(key, zeroTerm());
    uint8_t exists = 0;
    ASSERT_EQ(KWKEYEXISTS(pd_, fb_, static_cast<int16_t>(m.number), ref, b.data(), &exists), 0);
    ASSERT_EQ(exists, 1);
  }

  void addRecord() {
    std::vector<uint8_t> bytes(32, static_cast<uint8_t>(rng_()));
    bytes[0] = bytes[1] = bytes[2] = bytes[3] = 0;
    int32_t ref = 0;
    ASSERT_EQ(KWADDREC(pd_, fb_, &ref, bytes.data()), 0);
    ASSERT_EQ(records_.count(ref), 0u);
    nextRefGuess_ = std::max(nextRefGuess_, ref);
    Record& r = records_[ref];
    live_.push_back(ref);
    for (KeyModel& m : models_) {
      addKeyOf(m, r, ref);
      if (HasFatalFailure()) return;
    }
    // Adding the same key and RecRef again is refused, with or without
    // duplicates.
    if (rng_() % 8 == 0 && r.keys[0]) {
      ASSERT_EQ(add(1, *r.keys[0], ref), KW_ERR_DUPLICATE_KEY);
      models_[0].current = false;
    }
  }

  void deleteRecord() {
    if (live_.empty()) return;
    const size_t i = rng_() % live_.size();
    const int32_t ref = live_[i];
    Record& r = records_[ref];
    for (KeyModel& m : models_) {
      const auto& key = r.keys[m.number - 1];
      if (!key) continue;
      ASSERT_EQ(remove(m.number, *key, ref), 0) << "KWDELETEKEY " << m.number << " '"
                                                << printable(*key) << "'/" << ref;
      m.entries.erase(Entry{*key, ref});
      m.current = false;
      KeyBuf b = callerKey(*key, zeroTerm());
      uint8_t exists = 2;
      ASSERT_EQ(KWKEYEXISTS(pd_, fb_, static_cast<int16_t>(m.number), ref, b.data(), &exists), 0);
      ASSERT_EQ(exists, m.duplicates ? 0 : (m.hasKey(*key) ? 1 : 0));
    }
    ASSERT_EQ(KWDELETEREC(pd_, fb_, ref), 0);
    records_.erase(ref);
    live_[i] = live_.back();
    live_.pop_back();
  }

  // A deletion of an entry that does not exist: 10220, nothing changes.
  void deleteMissing() {
    KeyModel& m = models_[rng_() % 2];
    const Entry p = probe(m);
    const bool present = m.duplicates ? m.exact(p.key, p.ref).has_value() : m.hasKey(p.key);
    if (present) return;
    ASSERT_EQ(remove(m.number, p.key, p.ref), KW_ERR_DELETE_KEY_NOT_FOUND);
    // Nothing changed; the position stays as it was only in the model's
    // eyes: the deletion still marks it not current.
    m.current = false;
  }

  // ---- whole-state checks ------------------------------------------------------

  void walks() {
    for (KeyModel& m : models_) {
      ASSERT_EQ(usedKeys(m.number), static_cast<int32_t>(m.entries.size()));
      ASSERT_EQ(KWCLEARKEY(pd_, fb_, static_cast<int16_t>(m.number)), 0);
      m.cursor.reset();
      m.current = true;
      size_t n = 0;
      for (auto it = m.entries.begin(); it != m.entries.end(); ++it, ++n) {
        stepOnce(m, true);
        if (HasFatalFailure()) return;
      }
      stepOnce(m, true);  // the end: 10250, no position
      if (HasFatalFailure()) return;
      for (auto it = m.entries.rbegin(); it != m.entries.rend(); ++it) {
        stepOnce(m, false);
        if (HasFatalFailure()) return;
      }
      stepOnce(m, false);
      if (HasFatalFailure()) return;
      ASSERT_EQ(n, m.entries.size());
    }
    int32_t used = -1;
    ASSERT_EQ(KWUSEDRECS(pd_, fb_, &used), 0);
    ASSERT_EQ(used, static_cast<int32_t>(records_.size()));
  }

  void treesOnDisk() {
    const IndexImage image = onDisk();
    ASSERT_EQ(joined(checkAllTrees(image)), "");
    for (const KeyModel& m : models_) {
      std::vector<std::pair<std::string, int32_t>> expected;
      for (const Entry& e : m.entries) expected.emplace_back(e.key, e.ref);
      ASSERT_TRUE(image.key(m.number).inOrder() == expected) << "key " << m.number;
      maxHeight_[m.number - 1] = std::max(maxHeight_[m.number - 1], image.key(m.number).height());
    }
  }

  void closeCheckReopen() {
    ASSERT_EQ(KWCLOSEFILEBLOCK(pd_, &fb_), 0);
    char report[2048] = {};
    ASSERT_EQ(KWXCHECKFILEBLOCK(pd_, kName, report, sizeof report), 0) << report;
    const IndexImage image = readIndex(kData, kIndex, pd_->zeroTermIndexKeys != 0);
    ASSERT_EQ(joined(checkAllTrees(image)), "");
    ASSERT_EQ(KWOPENFILEBLOCK(pd_, &fb_, kName, 0, 0, saveMode_ ? 1 : 0, 0), 0);
    for (KeyModel& m : models_) {
      m.cursor.reset();  // an opened fileblock has no position
      m.current = true;
    }
  }

  // Operations of one batch, by phase: growth, then shrinking.
  void batch(int steps, bool growing) {
    for (int i = 0; i < steps && !HasFatalFailure(); ++i) {
      const int r = static_cast<int>(rng_() % 100);
      const int adds = growing ? 45 : 12;
      const int deletes = growing ? 15 : 50;
      if (r < adds) {
        addRecord();
      } else if (r < adds + deletes) {
        deleteRecord();
      } else if (r < adds + deletes + 3) {
        deleteMissing();
      } else {
        query(models_[rng_() % 2]);
      }
    }
  }

  KeyBuf buf_;
  int32_t ref_ = 0;
  std::mt19937 rng_;
  std::vector<KeyModel> models_;
  std::map<int32_t, Record> records_;
  std::vector<int32_t> live_;
  int32_t nextRefGuess_ = 1;
  bool zeroBytes_ = false;
  std::vector<std::string> prefixes_;
  int maxHeight_[2] = {0, 0};
};

TEST_P(ModelTest, RandomOperationsMatchTheModel) {
  const Config& c = GetParam();
  uint32_t seed = 0x6b657973u;
  for (char ch : nameOf(c)) seed = seed * 31 + static_cast<uint8_t>(ch);
  std::cout << "[ seed     ] " << seed << " (" << nameOf(c) << ")\n";
  RecordProperty("seed", std::to_string(seed));
  SCOPED_TRACE("seed " + std::to_string(seed));
  rng_.seed(seed);
  prefixes_.clear();
  for (int i = 0; i < 40; ++i) prefixes_.push_back(randomText(c.keyLength, c.keyLength / 2));

  // Enough growth for height 3 of the short keys (over 3968 entries);
  // fewer steps where every change is synced (save mode) or pages are big.
  const bool big = c.keyLength == 128;
  const int growthSteps = c.saveMode ? (big ? 120 : 200) : (big ? 2500 : 4000);
  const int growthBatches = c.saveMode ? 2 : (big ? 4 : 6);
  const int shrinkBatches = c.saveMode ? 1 : 3;
  for (int b = 0; b < growthBatches + shrinkBatches && !HasFatalFailure(); ++b) {
    SCOPED_TRACE("batch " + std::to_string(b));
    batch(growthSteps, b < growthBatches);
    if (HasFatalFailure()) return;
    walks();
    if (HasFatalFailure()) return;
    treesOnDisk();
    if (HasFatalFailure()) return;
    closeCheckReopen();
  }
  if (HasFatalFailure()) return;
  walks();
  if (HasFatalFailure()) return;
  // Empty key 1 record by record: the tree shrinks to nothing.
  while (!live_.empty() && !HasFatalFailure()) deleteRecord();
  if (HasFatalFailure()) return;
  walks();
  treesOnDisk();
  closeCheckReopen();
  std::cout << "[ height   ] key 1: " << maxHeight_[0] << ", key 2: " << maxHeight_[1] << "\n";
  const bool shortKeysFill = !c.saveMode && (c.keyLength == 7 || (c.keyLength == 1 && c.duplicates));
  if (shortKeysFill) {
    EXPECT_GE(maxHeight_[0], 3);
  }
}

// Every combination without save mode; in save mode (where every change
// is synced) every combination of key length, duplicates and key forms,
// with 8 and 2000 buffers taking turns.
std::vector<Config> allConfigs() {
  std::vector<Config> out;
  for (int length : {1, 7, 128}) {
    for (bool dups : {false, true}) {
      int turn = 0;
      for (bool callerZero : {true, false}) {
        for (bool indexZero : {true, false}) {
          for (uint16_t buffers : {uint16_t{8}, uint16_t{2000}}) {
            out.push_back({length, dups, callerZero, indexZero, buffers, false});
          }
          const uint16_t buffers = (turn++ + dups) % 2 == 0 ? 8 : 2000;
          out.push_back({length, dups, callerZero, indexZero, buffers, true});
        }
      }
    }
  }
  return out;
}

INSTANTIATE_TEST_SUITE_P(Configs, ModelTest, ::testing::ValuesIn(allConfigs()),
                         [](const auto& info) { return nameOf(info.param); });

}  // namespace
}  // namespace tormeld::test
