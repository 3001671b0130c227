// The sorted key pass: one key built from the key values of all records,
// sorted, instead of one insertion per record.
//
// It does what adding the entries one by one in record order does, in four
// steps:
//  1. Every live record in order: its key value built (ProcBuildKey), and
//     an item (key_item_format.h) of its key and RecRef sorted. A stop there
//     (ProcBuildKey's error, a key too long, a record that cannot be read)
//     is kept and ends the pass after the records before it are done.
//  2. The sorted items read in key order: of equal keys in a key without
//     duplicates the first, the lowest RecRef, is kept, which is the record
//     the insertions in record order keep; the others are the duplicates.
//     The tree is built from the kept items on the way (index/bulk_build.h),
//     planned for every item; when a duplicate turns up, the build is given
//     up and made again from a second reading with the number of kept items.
//  3. The records in order again, for the duplicates (sorted by RecRef) and
//     the progress callback: each duplicate is reported and removed as an
//     insertion that met it would have done, and the progress callback hears
//     of every live record with the number of entries added up to it.
//  4. The stop of step 1, if any.
// The report file, the records removed, the entries, the key values built
// and the progress callback's calls are those of the one-by-one pass; only
// the order differs: the key values of the pass are built before the
// callbacks of step 3 are called, so a stop that the progress callback asks
// for comes after the later records' key values were built (and not used).
#include <cstring>

#include "frame/process_data.h"
#include "index/bulk_build.h"
#include "index/keys.h"
#include "pager/page_format.h"
#include "reorg/key_items.h"
#include "reorg/reorg_run.h"
#include "reorg/sorted_runs.h"

namespace tormeld::reorg {
namespace {

using frame::failed;

constexpr int kKeyBuffer = 256;
constexpr int kMaxWords = key_item::itemWords(pager::page::kMaxKeyLength);

// Records that have no entry or whose entry is a duplicate are sorted by
// RecRef in a quarter of the memory: usually there are few.
int64_t skipMemory(int64_t memory) {
  return memory / 4;
}

class SortedKeyPass {
 public:
  SortedKeyPass(ReorgRun& run, RecordSource& source, int32_t records, int k)
      : run_(run),
        pd_(run.pd()),
        source_(source),
        records_(records),
        k_(k),
        keyLength_(run.layout().keys[k - 1].keyLength),
        duplicates_(run.layout().keys[k - 1].allowDuplicates != 0),
        form_(keyItemForm(keyLength_, pd_->zeroTermIndexKeys != 0, pd_->zeroTermKeys != 0)),
        keys_(pd_, run.runFile(), form_.words, SortOrder::kKey, run.sortMemory()),
        skips_(pd_, run.runFile(), form_.words, SortOrder::kRecRef, skipMemory(run.sortMemory())) {}

  bool run() {
    run_.runFile().reset();
    if (!collect() || !keys_.finish() || !build() || !skips_.finish() || !sweep()) {
      return false;
    }
    if (stopCode_ != 0) {
      frame::setError(pd_, stopCode_);
      return false;
    }
    return true;
  }

 private:
  // Step 1. False only for a failure of the sort itself.
  bool collect() {
    for (int32_t r = 1; r <= records_; ++r) {
      const uint8_t* record = nullptr;
      int32_t length = 0;
      bool skip = false;
      if (!source_.read(r, &record, &length, &skip)) return stop(r);
      if (skip) continue;
      uint8_t key[kKeyBuffer];
      if (!run_.buildKey(record, k_, key)) return stop(r);
      uint64_t item[kMaxWords];
      if (pd_->reorgOption == 0 && key[0] == 0) {
        // No entry; the progress callback must know of it.
        if (!run_.hasProgress()) continue;
        makeNoEntryItem(form_, r, item);
        if (!skips_.add(item)) return false;
        continue;
      }
      const int characters = index::callerKeyLength(key, form_.zeroTermCaller, keyLength_);
      if (characters > keyLength_) {
        frame::setError(pd_, KW_ERR_KEY_TOO_LONG);
        return stop(r);
      }
      if (form_.zeroTermCaller && form_.zeroTermIndex) {
        makeKeyItem(form_, key, characters, 0, r, item);  // the index form as it is
      } else {
        uint8_t indexKey[index::kKeyBuffer];
        index::toIndexForm(pd_, key, keyLength_, indexKey);
        makeKeyItem(form_, indexKey, key[0], r, item);
      }
      if (!keys_.add(item)) return false;
    }
    return true;
  }

  bool stop(int32_t r) {
    stopAt_ = r;
    stopCode_ = pd_->errorCode;
    frame::clearErrorState(pd_);
    return true;
  }

  // Step 2.
  bool build() {
    const int64_t all = keys_.count();
    int64_t kept = 0;
    {
      index::TreeBuild tree(pd_, run_.fileBlock(), k_);
      if (!tree.begin(all) || !readKept(&tree, &kept)) return false;
      if (kept == all) return tree.finish();
    }
    index::TreeBuild tree(pd_, run_.fileBlock(), k_);
    int64_t again = 0;
    if (!tree.begin(kept) || !readKept(&tree, &again, false)) return false;
    return tree.finish();
  }

  // Reads the items in key order, the kept ones into `tree` until the
  // first duplicate (all of them when the number is known); the first
  // reading also sorts the duplicates by RecRef.
  bool readKept(index::TreeBuild* tree, int64_t* kept, bool first = true) {
    if (!keys_.open()) return false;
    uint64_t last[kMaxWords];
    bool haveLast = false;
    bool building = true;
    while (const uint64_t* item = keys_.next()) {
      if (!duplicates_ && haveLast && sameKey(form_, last, item)) {
        building = !first;
        if (first && !skips_.add(item)) return false;
        continue;
      }
      std::memcpy(last, item, sizeof(uint64_t) * form_.words);
      haveLast = true;
      ++*kept;
      if (!building) continue;
      uint8_t field[pager::page::kMaxKeyLength + 1];
      keyFieldOf(form_, item, field);
      if (!tree->add(field, key_item::refOf(item, form_.words))) return false;
    }
    return !failed(pd_);
  }

  // Step 3.
  bool sweep() {
    if (!skips_.open()) return false;
    const uint64_t* skip = skips_.next();
    if (failed(pd_)) return false;
    if (!run_.hasProgress()) {
      // Only the duplicates, each read on its own.
      for (; skip != nullptr; skip = skips_.next()) {
        const int32_t r = key_item::refOf(skip, form_.words);
        const uint8_t* record = nullptr;
        int32_t length = 0;
        bool notLive = false;
        if (!source_.read(r, &record, &length, &notLive) ||
            !removeSkipped(r, skip, record, length)) {
          return false;
        }
      }
      return !failed(pd_);
    }
    int32_t added = 0;
    int32_t read = 0;
    for (int32_t r = 1; r <= records_ && r < stopAt_; ++r) {
      const uint8_t* record = nullptr;
      int32_t length = 0;
      bool notLive = false;
      if (!source_.read(r, &record, &length, &notLive)) return false;
      if (notLive) continue;
      ++read;
      if (skip != nullptr && key_item::refOf(skip, form_.words) == r) {
        if (!removeSkipped(r, skip, record, length)) return false;
        skip = skips_.next();
        if (failed(pd_)) return false;
      } else {
        ++added;
      }
      if (!run_.progress(k_, source_.variable() ? read : r, added, record, length)) return false;
    }
    return true;
  }

  bool removeSkipped(int32_t r, const uint64_t* item, const uint8_t* record, int32_t length) {
    if (!hasEntry(form_, item)) return true;
    uint8_t key[kKeyBuffer];
    const int shown = reportedKeyOf(form_, item, key);
    return removeDuplicate(run_, source_, r, k_, key, shown, record, length);
  }

  ReorgRun& run_;
  ProcessData* pd_;
  RecordSource& source_;
  const int32_t records_;
  const int k_;
  const int keyLength_;
  const bool duplicates_;
  const KeyItemForm form_;
  SortedRuns keys_;
  SortedRuns skips_;
  int32_t stopAt_ = INT32_MAX;  // the record step 1 stopped at
  int32_t stopCode_ = 0;
};

}  // namespace

bool sortedKeyPassFits(const ReorgRun& run, int32_t records, int k) {
  const int words = key_item::itemWords(run.layout().keys[k - 1].keyLength);
  const int64_t memory = run.sortMemory();
  const int64_t bytes = SortedRuns::fileBytesFor(records, words, memory) +
                        SortedRuns::fileBytesFor(records, words, skipMemory(memory));
  return bytes <= INT32_MAX;
}

bool sortedKeyPass(ReorgRun& run, RecordSource& source, int32_t records, int k) {
  SortedKeyPass pass(run, source, records, k);
  return pass.run();
}

}  // namespace tormeld::reorg
