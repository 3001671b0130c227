// Scripts of record and key operations in groups and alone, with the model
// that says what each leaves behind, for the tests of atomic groups.
//
// An item is a record and its two keys: key 1 unique (6 characters), key 2
// with duplicates (2 characters). A script is a list of units; a unit is one
// operation alone, or a group: KWXBEGINGROUP, operations, and KWXCOMMITGROUP
// or KWXROLLBACKGROUP. The model numbers records as the library does: a
// deleted record is reused last-deleted first, except inside a group once
// the group has deleted a record (a slot freed in a group is not reused
// before the commit: additions then extend the file).
#ifndef TORMELD_TESTS_PAGER_GROUP_SCRIPT_H
#define TORMELD_TESTS_PAGER_GROUP_SCRIPT_H

#include <climits>
#include <cstdint>
#include <cstdio>
#include <map>
#include <ostream>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "support/file_bytes.h"
#include "tormeld.h"

namespace tormeld::test {

constexpr int32_t kGroupRecordSize = 40;

enum class Kind {
  kAddRecord,
  kDeleteRecord,
  kPutRecord,
  kAddKey,
  kDeleteKey,
  kDeleteAllKeys,
  kBegin,
  kCommit,
  kRollback
};

struct Op {
  Kind kind;
  int32_t ref;  // the record (for an addition: the number the model expects)
  int16_t key;  // key operations
  std::string text;
  uint8_t tag;  // additions and rewrites: the record's contents
  Op(Kind kind, int32_t ref = 0, int16_t key = 0, std::string text = "", uint8_t tag = 0)
      : kind(kind), ref(ref), key(key), text(std::move(text)), tag(tag) {}
};

inline Bytes groupRecord(uint8_t tag) {
  Bytes r(kGroupRecordSize, tag);
  r[0] = r[1] = r[2] = r[3] = 0;
  r[4] = static_cast<uint8_t>(~tag);
  return r;
}

inline std::string describe(const Op& op) {
  std::ostringstream s;
  switch (op.kind) {
    case Kind::kAddRecord:
      s << "add record " << op.ref << " (tag " << int{op.tag} << ")";
      break;
    case Kind::kDeleteRecord:
      s << "delete record " << op.ref;
      break;
    case Kind::kPutRecord:
      s << "rewrite record " << op.ref << " (tag " << int{op.tag} << ")";
      break;
    case Kind::kAddKey:
      s << "add key " << op.key << " " << op.text << " -> " << op.ref;
      break;
    case Kind::kDeleteKey:
      s << "delete key " << op.key << " " << op.text << " -> " << op.ref;
      break;
    case Kind::kDeleteAllKeys:
      s << "delete all keys " << op.key;
      break;
    case Kind::kBegin:
      s << "begin group";
      break;
    case Kind::kCommit:
      s << "commit group";
      break;
    case Kind::kRollback:
      s << "roll back group";
      break;
  }
  return s.str();
}

// Runs one operation; false when the library's answer is not the expected.
inline bool runOp(ProcessData* pd, FileBlock* fb, const Op& op) {
  switch (op.kind) {
    case Kind::kAddRecord: {
      const Bytes r = groupRecord(op.tag);
      int32_t ref = 0;
      return KWADDREC(pd, fb, &ref, r.data()) == 0 && ref == op.ref;
    }
    case Kind::kDeleteRecord:
      return KWDELETEREC(pd, fb, op.ref) == 0;
    case Kind::kPutRecord: {
      const Bytes r = groupRecord(op.tag);
      return KWPUTREC(pd, fb, op.ref, r.data(), 0) == 0;
    }
    case Kind::kAddKey:
      return KWADDKEY(pd, fb, op.key, op.ref, op.text.c_str()) == 0;
    case Kind::kDeleteKey:
      return KWDELETEKEY(pd, fb, op.key, op.ref, op.text.c_str()) == 0;
    case Kind::kDeleteAllKeys:
      return KWDELETEALLKEYS(pd, fb, op.key) == 0;
    case Kind::kBegin:
      return KWXBEGINGROUP(pd, fb) == 0;
    case Kind::kCommit:
      return KWXCOMMITGROUP(pd, fb) == 0;
    case Kind::kRollback:
      return KWXROLLBACKGROUP(pd, fb) == 0;
  }
  return false;
}

// What the fileblock means: its records and the entries of its two keys.
struct Content {
  std::map<int32_t, Bytes> records;
  std::set<std::pair<std::string, int32_t>> keys[2];
  bool operator==(const Content&) const = default;
};

// What a failed comparison prints: the records and the entries.
inline void PrintTo(const Content& c, std::ostream* os) {
  *os << c.records.size() << " records:";
  for (const auto& [ref, bytes] : c.records) *os << " " << ref << "/" << int{bytes[5]};
  for (int k = 0; k < 2; ++k) {
    *os << "; key " << k + 1 << ":";
    for (const auto& [text, ref] : c.keys[k]) *os << " " << text << "->" << ref;
  }
}

// The model of the fileblock, with the allocator's numbering.
struct GroupModel {
  Content content;
  int32_t lastNumber = 0;
  std::vector<int32_t> freed;  // stack of deleted records, top = back
  // Inside a group: the model as the group found it, and whether the group
  // has deleted a record yet.
  bool inGroup = false;
  bool freedInGroup = false;
  Content before;
  int32_t lastBefore = 0;
  std::vector<int32_t> freedBefore;

  int32_t nextRef() const {
    return freed.empty() || (inGroup && freedInGroup) ? lastNumber + 1 : freed.back();
  }
  void apply(const Op& op) {
    switch (op.kind) {
      case Kind::kAddRecord:
        if (op.ref == lastNumber + 1) {
          ++lastNumber;
        } else {
          freed.pop_back();
        }
        content.records[op.ref] = groupRecord(op.tag);
        break;
      case Kind::kDeleteRecord:
        content.records.erase(op.ref);
        freed.push_back(op.ref);
        freedInGroup = inGroup;
        break;
      case Kind::kPutRecord:
        content.records[op.ref] = groupRecord(op.tag);
        break;
      case Kind::kAddKey:
        content.keys[op.key - 1].emplace(op.text, op.ref);
        break;
      case Kind::kDeleteKey:
        content.keys[op.key - 1].erase({op.text, op.ref});
        break;
      case Kind::kDeleteAllKeys:
        content.keys[op.key - 1].clear();
        break;
      case Kind::kBegin:
        inGroup = true;
        freedInGroup = false;
        before = content;
        lastBefore = lastNumber;
        freedBefore = freed;
        break;
      case Kind::kCommit:
        inGroup = false;
        break;
      case Kind::kRollback:
        inGroup = false;
        content = before;
        lastNumber = lastBefore;
        freed = freedBefore;
        break;
    }
  }
};

// Builds scripts against the model: items added, deleted and rewritten.
class ScriptBuilder {
 public:
  explicit ScriptBuilder(uint32_t seed) : random_(seed) {}

  GroupModel model;
  std::vector<std::vector<Op>> units;

  // Starts a unit; every operation until endUnit belongs to it.
  void beginUnit() { units.emplace_back(); }
  void run(const Op& op) {
    model.apply(op);
    units.back().push_back(op);
  }
  void single(const Op& op) {
    beginUnit();
    run(op);
  }
  void beginGroup() {
    beginUnit();
    run({Kind::kBegin});
    itemsBefore_ = items_;
    looseBefore_ = loose_;
  }
  void commit() { run({Kind::kCommit}); }
  void rollback() {
    // The items the group added or deleted are as before again.
    run({Kind::kRollback});
    items_ = itemsBefore_;
    loose_ = looseBefore_;
  }

  void addItem() {
    char key1[16], key2[8];
    std::snprintf(key1, sizeof key1, "k%05u", static_cast<unsigned>(random_() % 100000));
    const auto at = model.content.keys[0].lower_bound({key1, INT32_MIN});
    if (at != model.content.keys[0].end() && at->first == key1) return;
    std::snprintf(key2, sizeof key2, "%c%c", 'a' + static_cast<int>(random_() % 5),
                  'a' + static_cast<int>(random_() % 3));
    const int32_t ref = model.nextRef();
    run({Kind::kAddRecord, ref, 0, "", nextTag()});
    run({Kind::kAddKey, ref, 1, key1});
    run({Kind::kAddKey, ref, 2, key2});
    items_.push_back({ref, key1, key2});
  }
  void deleteItem() {
    if (items_.empty()) return;
    const size_t at = random_() % items_.size();
    const Item item = items_[at];
    items_.erase(items_.begin() + static_cast<long>(at));
    run({Kind::kDeleteKey, item.ref, 2, item.key2});
    run({Kind::kDeleteKey, item.ref, 1, item.key1});
    run({Kind::kDeleteRecord, item.ref});
  }
  void rewriteItem() {
    if (items_.empty()) return;
    run({Kind::kPutRecord, items_[random_() % items_.size()].ref, 0, "", nextTag()});
  }
  // Rewrites one record twice (the first image of a record is the one the
  // journal must keep).
  void rewriteTwice() {
    if (items_.empty()) return;
    const int32_t ref = items_[random_() % items_.size()].ref;
    run({Kind::kPutRecord, ref, 0, "", nextTag()});
    run({Kind::kPutRecord, ref, 0, "", nextTag()});
  }
  // Records without keys: one added, the latest deleted, one that comes
  // and goes.
  void addLoose() {
    const int32_t ref = model.nextRef();
    run({Kind::kAddRecord, ref, 0, "", nextTag()});
    loose_.push_back(ref);
  }
  void deleteLoose() {
    if (loose_.empty()) return;
    run({Kind::kDeleteRecord, loose_.back()});
    loose_.pop_back();
  }
  void looseRecord() {
    addLoose();
    deleteLoose();
  }
  // Empties key 2 and gives every item a new entry in it.
  void rebuildKey2() {
    run({Kind::kDeleteAllKeys, 0, 2});
    for (Item& item : items_) {
      item.key2 = std::string("z") + static_cast<char>('a' + random_() % 4);
      run({Kind::kAddKey, item.ref, 2, item.key2});
    }
  }
  // One mixed operation: an addition, a deletion, a rewrite, or a loose
  // record.
  void mixed() {
    switch (random_() % 7) {
      case 0:
      case 1:
      case 2:
        addItem();
        break;
      case 3:
      case 4:
        deleteItem();
        break;
      case 5:
        rewriteItem();
        break;
      default:
        looseRecord();
        break;
    }
  }
  // Mixed operations until the current unit holds at least `count` more.
  void mixedOps(size_t count) {
    const size_t end = units.back().size() + count;
    while (units.back().size() < end) mixed();
  }
  size_t items() const { return items_.size(); }
  std::mt19937& random() { return random_; }

 private:
  struct Item {
    int32_t ref;
    std::string key1, key2;
  };
  uint8_t nextTag() {
    tag_ = static_cast<uint8_t>(tag_ % 250 + 1);
    return tag_;
  }

  std::mt19937 random_;
  std::vector<Item> items_, itemsBefore_;
  std::vector<int32_t> loose_, looseBefore_;
  uint8_t tag_ = 0;
};

}  // namespace tormeld::test

#endif  // TORMELD_TESTS_PAGER_GROUP_SCRIPT_H
