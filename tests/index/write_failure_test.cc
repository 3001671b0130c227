// One failed write in a workload outside save mode: write N = 1, 2, ... of
// the whole workload (record and key additions and deletions on a deep
// tree with 8 page buffers, so that pages are evicted in the middle of the
// operations, then the close) fails or is cut short, and the application
// goes on as one would. Afterwards the next open either says 10010 (the
// fileblock asks for a rebuild) or finds every change that was reported
// done, and a sound fileblock: never a silent loss.
#include <cstdio>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "access/fileblock_support.h"
#include "index/index_support.h"
#include "support/fault_loop.h"
#include "support/fault_platform.h"
#include "support/no_sync_platform.h"
#include "support/refused_writes.h"
#include "support/scoped_platform.h"
#include "support/small_pages.h"

namespace tormeld::test {
namespace {

constexpr int32_t kRecordSize = 24;
constexpr int kSteps = 200;

// One step of the workload: a record and its key added, or a key and its
// record deleted.
struct Step {
  bool add;
  std::string key;
  uint8_t tag;  // additions: the byte that fills the record
};

std::vector<Step> workload(uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<Step> steps;
  std::vector<std::string> live;
  std::set<std::string> used;
  for (int i = 0; i < kSteps; ++i) {
    if (live.size() < 30 || rng() % 3 != 0) {
      std::string key;
      do {
        key = numKey(static_cast<long>(rng() % 100000));
      } while (used.count(key) != 0);
      used.insert(key);
      live.push_back(key);
      steps.push_back({true, key, static_cast<uint8_t>(1 + i % 250)});
    } else {
      const size_t at = rng() % live.size();
      steps.push_back({false, live[at], 0});
      live.erase(live.begin() + static_cast<long>(at));
    }
  }
  return steps;
}

// What the application learned: the records and keys whose changes were
// reported done, and the one change that failed (its outcome is open).
struct Model {
  std::map<std::string, std::pair<int32_t, uint8_t>> keys;  // key -> record, tag
  std::set<std::string> doubtful;
};

class WriteFailureTest : public ProcessDataTest {
 protected:
  static constexpr const char* kName = "wf";

  void SetUp() override {
    ProcessDataTest::SetUp();
    initialise(8);
    pd_->useDosCommit = 1;
  }

  // Runs the workload on the open fileblock as an application would: each
  // step's calls in order, a failed call ends its step, and the next step
  // follows. Returns the close's code (tried once more when it fails).
  int32_t run(const std::vector<Step>& steps, Model* model) {
    FileBlock* fb = nullptr;
    const int32_t opened = KWOPENFILEBLOCK(pd_, &fb, kName, 0, 0, 0, 0);
    EXPECT_EQ(opened, 0);
    if (opened != 0) return opened;
    for (const Step& s : steps) {
      KeyBuf key = callerKey(s.key, true);
      if (s.add) {
        Bytes record = recordOf(kRecordSize, s.tag);
        int32_t ref = 0;
        int32_t code = KWADDREC(pd_, fb, &ref, record.data());
        if (code == 0) code = KWADDKEY(pd_, fb, 1, ref, key.data());
        if (code == 0) {
          model->keys[s.key] = {ref, s.tag};
        } else {
          model->doubtful.insert(s.key);
        }
      } else {
        auto it = model->keys.find(s.key);
        if (it == model->keys.end()) continue;  // its addition failed
        const int32_t ref = it->second.first;
        int32_t code = KWDELETEKEY(pd_, fb, 1, ref, key.data());
        if (code == 0) code = KWDELETEREC(pd_, fb, ref);
        if (code != 0) model->doubtful.insert(s.key);
        model->keys.erase(it);
        if (code == 0) model->doubtful.erase(s.key);
      }
    }
    int32_t closed = KWCLOSEFILEBLOCK(pd_, &fb);
    if (closed != 0 && fb != nullptr) closed = KWCLOSEFILEBLOCK(pd_, &fb);
    if (fb != nullptr) {
      // Still open: exit releases it.
      KWEXITISAM(pd_);
      initialise(8);
      pd_->useDosCommit = 1;
    }
    return closed;
  }

  // The files after the run: a rebuild asked for, or every change reported
  // done in a sound fileblock.
  bool verify(const Model& model) {
    FileBlock* fb = nullptr;
    const int32_t code = KWOPENFILEBLOCK(pd_, &fb, kName, 1, 0, 0, 0);
    if (code == KW_ERR_NEEDS_REBUILD) return false;
    EXPECT_EQ(code, 0);
    if (code != 0) return false;
    for (const auto& [key, value] : model.keys) {
      KeyBuf b = callerKey(key, true);
      int32_t ref = 0;
      EXPECT_EQ(KWFINDKEY(pd_, fb, 1, &ref, b.data()), 0) << "acknowledged key " << key << " lost";
      EXPECT_EQ(ref, value.first) << key;
      Bytes record(kRecordSize);
      EXPECT_EQ(KWGETREC(pd_, fb, value.first, record.data(), 0), 0);
      EXPECT_EQ(record, recordOf(kRecordSize, value.second)) << key;
    }
    int32_t entries = -1;
    EXPECT_EQ(KWUSEDKEYS(pd_, fb, 1, &entries), 0);
    const size_t low = model.keys.size();
    const size_t high = model.keys.size() + model.doubtful.size();
    EXPECT_TRUE(entries >= static_cast<int32_t>(low) && entries <= static_cast<int32_t>(high))
        << entries << " entries, " << low << " acknowledged";
    EXPECT_EQ(KWCLOSEFILEBLOCK(pd_, &fb), 0);
    char report[4096] = {};
    // A failed change may leave a deleted record without its key or a key
    // without its record; the fileblock itself must be sound.
    const int32_t check = KWXCHECKFILEBLOCK(pd_, kName, report, sizeof report);
    EXPECT_EQ(check, 0) << report;
    return true;
  }
};

TEST_F(WriteFailureTest, EveryWriteOfAWorkloadFailsInTurn) {
  createSmallPageFileBlock(pd_, kName, kRecordSize, {{6, 4}});
  const Snapshot initial = Snapshot::take({"wf.DAT", "wf.IX", "wf.DIA"});
  const uint32_t seed = 20250117;
  std::printf("write failures: seed %u\n", seed);
  const std::vector<Step> steps = workload(seed);

  NoSyncPlatform noSync;
  platform::FaultPlatform faults(noSync);
  ScopedPlatform installed(&faults);
  int rebuilds = 0, complete = 0;
  for (const Fault fault : {Fault::kFailWrite, Fault::kShortWrite}) {
    SCOPED_TRACE(fault == Fault::kFailWrite ? "failed write" : "short write");
    Model model;
    const int runs = forEachFault(
        [&](int n) {
          initial.restore();
          model = Model{};
          faults.arm(fault, n, platform::kDosGeneralFailure, 3);
        },
        [&] {
          run(steps, &model);
          return faults.injected();
        },
        [&](int, bool injected) {
          faults.disarm();
          if (verify(model)) {
            if (injected) ++complete;
          } else {
            EXPECT_TRUE(injected) << "without a fault the fileblock is whole";
            ++rebuilds;
          }
        });
    std::printf("write failures: %d runs\n", runs);
  }
  std::printf("write failures: %d complete, %d ask for a rebuild\n", complete, rebuilds);
}

// The calls after a change that failed halfway tell the truth: changes are
// refused, the flush and the close report it, and the writing mark stays.
TEST_F(WriteFailureTest, AfterAHalfMadeChangeEveryLaterResultSaysSo) {
  createSmallPageFileBlock(pd_, kName, kRecordSize, {{6, 4}});
  NoSyncPlatform noSync;
  platform::FaultPlatform faults(noSync);
  ScopedPlatform installed(&faults);
  FileBlock* fb = nullptr;
  ASSERT_EQ(KWOPENFILEBLOCK(pd_, &fb, kName, 0, 0, 0, 0), 0);
  Bytes record = recordOf(kRecordSize, 7);
  int32_t ref = 0;
  ASSERT_EQ(KWADDREC(pd_, fb, &ref, record.data()), 0);
  // Four entries fill the root; the fifth splits it into two pages, and the
  // new root above them needs a row of the index file that cannot be
  // written (the index file's second write of the insertion).
  for (int i = 0; i < 4; ++i) {
    KeyBuf key = callerKey(numKey(i * 10), true);
    ASSERT_EQ(KWADDKEY(pd_, fb, 1, ref, key.data()), 0);
  }
  KeyBuf fifth = callerKey(numKey(25), true);
  faults.setPathFilter("wf.IX");
  faults.arm(Fault::kFailWrite, 2);
  EXPECT_EQ(KWADDKEY(pd_, fb, 1, ref, fifth.data()), KW_ERR_ACCESS_DENIED);
  EXPECT_TRUE(faults.injected());
  faults.disarm();
  faults.setPathFilter("");
  KeyBuf sixth = callerKey(numKey(99), true);
  EXPECT_EQ(KWADDKEY(pd_, fb, 1, ref, sixth.data()), KW_ERR_NEEDS_REBUILD);
  EXPECT_EQ(KWADDREC(pd_, fb, &ref, record.data()), KW_ERR_NEEDS_REBUILD);
  EXPECT_EQ(KWDELETEREC(pd_, fb, 1), KW_ERR_NEEDS_REBUILD);
  EXPECT_EQ(KWPUTREC(pd_, fb, 1, record.data(), 0), KW_ERR_NEEDS_REBUILD);
  // Reading goes on.
  Bytes got(kRecordSize);
  EXPECT_EQ(KWGETREC(pd_, fb, 1, got.data(), 0), 0);
  EXPECT_EQ(KWFLUSHFILEBLOCK(pd_, fb), KW_ERR_NEEDS_REBUILD);
  EXPECT_EQ(dataHeaderOf(readFile("wf.DAT")).writingMark, 1) << "a flush keeps the mark";
  EXPECT_EQ(KWFLUSHALLFILEBLOCKS(pd_), KW_ERR_NEEDS_REBUILD);
  EXPECT_EQ(KWCLOSEFILEBLOCK(pd_, &fb), KW_ERR_NEEDS_REBUILD);
  EXPECT_EQ(fb, nullptr) << "the fileblock is released all the same";
  EXPECT_TRUE(pd_->openList == nullptr);
  EXPECT_EQ(dataHeaderOf(readFile("wf.DAT")), (DataHeader{-1, 0, 1, kRecordSize, 1, 1}))
      << "the header is written, under the mark";
  EXPECT_EQ(KWOPENFILEBLOCK(pd_, &fb, kName, 0, 0, 0, 0), KW_ERR_NEEDS_REBUILD);
}

// In save mode a change whose journal cannot be replayed leaves it for the
// next open; no later change may append to it or empty it.
TEST_F(WriteFailureTest, AJournalThatCannotBeReplayedStaysForTheNextOpen) {
  createSmallPageFileBlock(pd_, kName, kRecordSize, {{6, 4}});
  NoSyncPlatform noSync;
  RefusedWrites refused(noSync);
  ScopedPlatform installed(&refused);
  FileBlock* fb = nullptr;
  ASSERT_EQ(KWOPENFILEBLOCK(pd_, &fb, kName, 0, 0, 1, 0), 0);
  Bytes record = recordOf(kRecordSize, 7);
  int32_t ref = 0;
  ASSERT_EQ(KWADDREC(pd_, fb, &ref, record.data()), 0);
  for (int i = 0; i < 6; ++i) {
    KeyBuf key = callerKey(numKey(i * 10), true);
    ASSERT_EQ(KWADDKEY(pd_, fb, 1, ref, key.data()), 0);
  }
  ASSERT_EQ(fileSize("wf.DIA"), 1);
  // The index file takes no write: the insertion fails, and so does the
  // replay that would put its pages back.
  refused.text = "wf.IX";
  KeyBuf key = callerKey(numKey(25), true);
  EXPECT_EQ(KWADDKEY(pd_, fb, 1, ref, key.data()), KW_ERR_REPAIR_FAILED);
  const Bytes journal = readFile("wf.DIA");
  EXPECT_GT(journal.size(), 1u);
  refused.text.clear();
  EXPECT_EQ(KWADDKEY(pd_, fb, 1, ref, key.data()), KW_ERR_REPAIR_FAILED);
  EXPECT_EQ(KWADDREC(pd_, fb, &ref, record.data()), KW_ERR_REPAIR_FAILED);
  EXPECT_EQ(KWFLUSHFILEBLOCK(pd_, fb), KW_ERR_REPAIR_FAILED);
  EXPECT_EQ(readFile("wf.DIA"), journal) << "the journal is kept as it is";
  EXPECT_EQ(KWCLOSEFILEBLOCK(pd_, &fb), KW_ERR_REPAIR_FAILED);
  EXPECT_EQ(fb, nullptr);
  // The next open replays it: the fileblock is as before the insertion.
  ASSERT_EQ(KWOPENFILEBLOCK(pd_, &fb, kName, 0, 0, 1, 0), 0);
  EXPECT_EQ(fileSize("wf.DIA"), 1);
  int32_t entries = 0;
  EXPECT_EQ(KWUSEDKEYS(pd_, fb, 1, &entries), 0);
  EXPECT_EQ(entries, 6);
  EXPECT_EQ(KWCLOSEFILEBLOCK(pd_, &fb), 0);
  char report[2048] = {};
  EXPECT_EQ(KWXCHECKFILEBLOCK(pd_, kName, report, sizeof report), 0) << report;
}

}  // namespace
}  // namespace tormeld::test
