// Crash safety of key and record operations in save mode.
//
// A scripted sequence of record additions and deletions and of key
// insertions and deletions (splits, redistribution, root growth to three
// levels and more, borrowing, merging, root shrink, insertions that take
// several pages from the free chain) runs once without faults: after every
// operation the files are copied and the number of writes so far noted.
// Then, for every N from 1 to the total number of writes, a forked child
// opens the fileblock in save mode, arms a crash at write N (the write
// dropped, done, or done only in half) and runs the sequence. The parent
// reopens the fileblock, which replays the journal, and requires that it
// passes the integrity check and holds exactly the state before or after
// the operation that write N belongs to: the same entries, records,
// headers and free chains.
//
// The key's header is given a page capacity of 4 (the open accepts any
// capacity up to 62, and the tree follows the same rules for every even
// capacity), so that a few dozen keys build trees of three and four levels.
// The children commit without syncing: a process that dies leaves what it
// wrote in the system's cache, so a sync changes nothing that a process
// crash can show, and skipping it keeps a child cheap.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "pager/fileblock_state.h"
#include "platform/platform.h"
#include "support/child_process.h"
#include "support/fault_platform.h"
#include "support/file_bytes.h"
#include "support/file_format.h"
#include "support/no_sync_platform.h"
#include "support/process_data_fixture.h"
#include "support/test_dir.h"
#include "tormeld.h"

namespace tormeld::test {
namespace {

using Fault = platform::FaultPlatform::Fault;
using platform::Handle;

// ---- The fileblock --------------------------------------------------------

constexpr int32_t kRecordSize = 32;
constexpr int kKeyLength = 6;
constexpr int kCapacity = 4;
constexpr int32_t kUnitSize = format::pageSlotSize(kKeyLength, kCapacity);
constexpr char kName[] = "fb";

// A fileblock with one key of length 6 and capacity 4: created by the
// library, then row 0 of the index file rewritten with the small page size.
void makeFileBlock(ProcessData* pd) {
  KeyDefinition def{kKeyLength, 0};
  ASSERT_EQ(KWCREATEFILEBLOCK(pd, kName, kRecordSize, 1, &def), 0);
  Bytes row(kUnitSize, 0);
  put32(row, 0, -1);          // freeHead
  put32(row, 4, 0);           // freeCount
  put32(row, 8, 0);           // lastNumber
  put32(row, 12, kUnitSize);  // unitSize
  put32(row, 16, 0);          // rootPage
  row[20] = 0;                // allowDuplicates
  put32(row, 22, 0);          // keyCount
  put16(row, 26, kCapacity);  // pageCapacity
  writeFile("fb.IX", row);
  // A save-mode open makes the (empty) dialog file.
  FileBlock* fb = nullptr;
  ASSERT_EQ(KWOPENFILEBLOCK(pd, &fb, kName, 0, 0, 1, 0), 0);
  ASSERT_EQ(KWCLOSEFILEBLOCK(pd, &fb), 0);
  ASSERT_EQ(fileSize("fb.DIA"), 1);
}

// ---- The sequence and its model ---------------------------------------------

enum class Kind { kAddRecord, kDeleteRecord, kAddKey, kDeleteKey };

struct Op {
  Kind kind;
  int32_t ref;      // the record (for an addition: the number the model expects)
  std::string key;  // key operations
  uint8_t tag;      // record additions: the byte that fills the record
};

Bytes recordBytes(uint8_t tag) {
  Bytes r(kRecordSize, tag);
  r[0] = r[1] = r[2] = r[3] = 0;
  r[4] = static_cast<uint8_t>(~tag);
  return r;
}

std::string describe(const Op& op) {
  std::ostringstream s;
  switch (op.kind) {
    case Kind::kAddRecord:
      s << "add record " << op.ref << " (tag " << int{op.tag} << ")";
      break;
    case Kind::kDeleteRecord:
      s << "delete record " << op.ref;
      break;
    case Kind::kAddKey:
      s << "add key " << op.key << " -> " << op.ref;
      break;
    case Kind::kDeleteKey:
      s << "delete key " << op.key << " -> " << op.ref;
      break;
  }
  return s.str();
}

// What the fileblock means, independent of how it is stored.
struct Content {
  std::map<std::string, int32_t> entries;  // key 1 has no duplicates
  std::map<int32_t, Bytes> records;
  bool operator==(const Content&) const = default;
};

// The model: records are numbered as the library numbers them (a deleted
// number is reused last-deleted first, else the next new number).
struct Model {
  Content content;
  int32_t lastNumber = 0;
  std::vector<int32_t> freed;  // stack, top = back

  int32_t nextRef() const { return freed.empty() ? lastNumber + 1 : freed.back(); }
  void apply(const Op& op) {
    switch (op.kind) {
      case Kind::kAddRecord:
        if (freed.empty()) {
          ++lastNumber;
        } else {
          freed.pop_back();
        }
        content.records[op.ref] = recordBytes(op.tag);
        break;
      case Kind::kDeleteRecord:
        content.records.erase(op.ref);
        freed.push_back(op.ref);
        break;
      case Kind::kAddKey:
        content.entries[op.key] = op.ref;
        break;
      case Kind::kDeleteKey:
        content.entries.erase(op.key);
        break;
    }
  }
};

// The script: items (a record and its key) are added in a shuffled order,
// most of them deleted again (key first, then record), and new ones added,
// which reuse the freed records and the pages on the key's free chain. Now
// and then a record without a key comes and goes.
std::vector<Op> buildSequence(uint32_t seed, std::vector<Content>* contents) {
  std::mt19937 random(seed);
  std::vector<int> names(200);
  for (int i = 0; i < 200; ++i) names[i] = i * 5;
  std::shuffle(names.begin(), names.end(), random);
  Model model;
  contents->assign(1, model.content);
  std::vector<Op> ops;
  auto run = [&](Op op) {
    model.apply(op);
    ops.push_back(op);
    contents->push_back(model.content);
  };
  struct Item {
    std::string key;
    int32_t ref;
  };
  std::vector<Item> live;
  int nextName = 0;
  uint8_t tag = 1;
  auto addItem = [&] {
    char key[16];
    std::snprintf(key, sizeof key, "k%03d", names[nextName++]);
    const int32_t ref = model.nextRef();
    run({Kind::kAddRecord, ref, "", tag++});
    run({Kind::kAddKey, ref, key, 0});
    live.push_back({key, ref});
  };
  auto deleteItem = [&] {
    std::uniform_int_distribution<size_t> pick(0, live.size() - 1);
    const size_t at = pick(random);
    const Item item = live[at];
    live.erase(live.begin() + static_cast<long>(at));
    run({Kind::kDeleteKey, item.ref, item.key, 0});
    run({Kind::kDeleteRecord, item.ref, "", 0});
  };
  auto looseRecord = [&] {
    const int32_t ref = model.nextRef();
    run({Kind::kAddRecord, ref, "", tag++});
    run({Kind::kDeleteRecord, ref, "", 0});
  };
  for (int i = 0; i < 30; ++i) {
    addItem();
    if (i % 10 == 9) looseRecord();
  }
  for (int i = 0; i < 27; ++i) deleteItem();
  looseRecord();
  for (int i = 0; i < 22; ++i) addItem();
  return ops;
}

// Runs one operation; false when the library's answer is not the expected.
bool runOp(ProcessData* pd, FileBlock* fb, const Op& op) {
  switch (op.kind) {
    case Kind::kAddRecord: {
      const Bytes r = recordBytes(op.tag);
      int32_t ref = 0;
      return KWADDREC(pd, fb, &ref, r.data()) == 0 && ref == op.ref;
    }
    case Kind::kDeleteRecord:
      return KWDELETEREC(pd, fb, op.ref) == 0;
    case Kind::kAddKey:
      return KWADDKEY(pd, fb, 1, op.ref, op.key.c_str()) == 0;
    case Kind::kDeleteKey:
      return KWDELETEKEY(pd, fb, 1, op.ref, op.key.c_str()) == 0;
  }
  return false;
}

// ---- The state of the files ------------------------------------------------

const StateLayout kLayout{kRecordSize, {{kKeyLength, kCapacity}}};

// The state of the files: the fileblock's state (pager/fileblock_state.h)
// with the entries of its one key (unique keys) as the model holds them.
using State = FileBlockState;

State readState(ProcessData* pd, const std::string& prefix, const std::string& context) {
  return tormeld::test::readState(pd, prefix, kLayout, context);
}

Content contentOf(const State& s) {
  Content c;
  c.records = s.records;
  for (const auto& [key, ref] : s.keys[0].entries) {
    EXPECT_TRUE(c.entries.emplace(key, ref).second) << "key " << key << " twice";
  }
  return c;
}

// ---- The test -----------------------------------------------------------------

// The dry run: per operation the writes so far and the files after it; and
// the size of every write.
struct DryRun {
  std::vector<int> writesAfter;  // cumulative, per operation
  std::vector<uint16_t> sizes;   // of write 1, 2, ...
  std::vector<Snapshot> files;   // after each operation
};

ProcessData* makeProcessData(uint16_t buffers) {
  ProcessData* pd = KWMAKEPROCESSDATA(nullptr, nullptr, nullptr);
  if (pd == nullptr) return nullptr;
  int32_t obtained = 0;
  if (KWINITISAM(pd, KW_NET_NONE, buffers, 0, &obtained) != 0) return nullptr;
  pd->useDosCommit = 1;  // flush with the commit request itself
  return pd;
}

class CrashTest : public ProcessDataTest {
 protected:
  void SetUp() override {
    ProcessDataTest::SetUp();
    initialise(16);
  }

  DryRun dryRun(const std::vector<Op>& ops, uint16_t buffers) {
    DryRun run;
    CrashPlatform platform;
    platform::FaultPlatform& faults = platform.faults();
    ProcessData* pd = makeProcessData(buffers);
    EXPECT_NE(pd, nullptr);
    if (pd == nullptr) return run;
    FileBlock* fb = nullptr;
    EXPECT_EQ(KWOPENFILEBLOCK(pd, &fb, kName, 0, 0, 1, 0), 0);
    faults.arm(Fault::kNone, 0);
    faults.onWrite = [&](const platform::WriteEvent& e) { run.sizes.push_back(e.count); };
    for (const Op& op : ops) {
      EXPECT_TRUE(runOp(pd, fb, op)) << describe(op) << ": error " << pd->errorCode;
      run.writesAfter.push_back(faults.writes());
      run.files.push_back(Snapshot::take(kName));
    }
    faults.onWrite = nullptr;
    EXPECT_EQ(KWCLOSEFILEBLOCK(pd, &fb), 0);
    EXPECT_EQ(faults.writes(), run.writesAfter.back())
        << "the close of a save-mode fileblock writes";
    EXPECT_EQ(static_cast<int>(run.sizes.size()), run.writesAfter.back());
    KWEXITISAM(pd);
    KWFREEPROCESSDATA(&pd);
    return run;
  }

  // Forks a child that runs the sequence with the crash armed at write n;
  // returns its exit status (77 = crashed, 0 = ran to the end).
  // `pd` is initialised (by makeProcessData) before the fork and used only
  // by the children, each of which starts from its own copy of it.
  int runChild(ProcessData* pd, const std::vector<Op>& ops, Fault fault, int n, uint16_t partial) {
    const ChildExit end = runInChildProcess([&] {
      CrashPlatform platform;
      FileBlock* fb = nullptr;
      if (KWOPENFILEBLOCK(pd, &fb, kName, 0, 0, 1, 0) != 0) return 3;
      platform.faults().arm(fault, n, platform::kDosGeneralFailure, partial);
      for (const Op& op : ops) {
        if (!runOp(pd, fb, op)) return 4;
      }
      return KWCLOSEFILEBLOCK(pd, &fb) == 0 ? 0 : 5;
    });
    return end.exited ? end.status : -1;
  }

  void crashEverywhere(uint32_t seed, uint16_t buffers);
};

const char* faultName(Fault f) {
  switch (f) {
    case Fault::kCrashDrop:
      return "dropped";
    case Fault::kCrashAfter:
      return "done";
    default:
      return "done in half";
  }
}

void CrashTest::crashEverywhere(uint32_t seed, uint16_t buffers) {
  std::printf("crash test: seed %u, %u page buffers\n", seed, unsigned{buffers});
  CrashPlatform noSync;  // the parent's reopens commit without syncing too
  pd_->useDosCommit = 1;
  std::vector<Content> expected;
  const std::vector<Op> ops = buildSequence(seed, &expected);
  makeFileBlock(pd_);
  if (HasFatalFailure()) return;
  const Snapshot initial = Snapshot::take(kName);

  // The dry run, and the state after every operation, each checked against
  // the model.
  const DryRun run = dryRun(ops, buffers);
  ASSERT_EQ(run.writesAfter.size(), ops.size());
  std::vector<State> states;
  initial.restore("s");
  states.push_back(readState(pd_, "s", "initial state"));
  for (size_t i = 0; i < ops.size(); ++i) {
    run.files[i].restore("s");
    states.push_back(readState(pd_, "s", "after " + describe(ops[i])));
  }
  ASSERT_FALSE(HasFailure()) << "the dry run already fails";
  int maxHeight = 0;
  bool shrank = false, multipleTakes = false;
  for (size_t i = 0; i <= ops.size(); ++i) {
    ASSERT_EQ(contentOf(states[i]), expected[i]) << "state " << i << " differs from the model";
    ASSERT_EQ(states[i].keys[0].keyCount, static_cast<int32_t>(expected[i].entries.size()));
    const int height = states[i].keys[0].height;
    maxHeight = std::max(maxHeight, height);
    if (i > 0) {
      shrank |= height < states[i - 1].keys[0].height && height > 0;
      multipleTakes |= ops[i - 1].kind == Kind::kAddKey &&
                       states[i - 1].keys[0].freeCount - states[i].keys[0].freeCount >= 2;
    }
  }
  // The sequence does what it is meant to exercise.
  ASSERT_GE(maxHeight, 3);
  ASSERT_TRUE(shrank) << "no deletion shrinks the tree at the root";
  ASSERT_TRUE(multipleTakes) << "no insertion takes two pages from the free chain";
  const int total = run.writesAfter.back();
  std::printf("crash test: %zu operations, %d writes, height up to %d\n", ops.size(), total,
              maxHeight);

  ProcessData* childPd = makeProcessData(buffers);
  ASSERT_NE(childPd, nullptr);
  for (Fault fault : {Fault::kCrashDrop, Fault::kCrashAfter, Fault::kCrashPartial}) {
    int before = 0, after = 0;
    for (int n = 1; n <= total; ++n) {
      initial.restore(kName);
      const uint16_t size = run.sizes[static_cast<size_t>(n - 1)];
      const int status = runChild(childPd, ops, fault, n, static_cast<uint16_t>(size / 2));
      const size_t op =
          static_cast<size_t>(std::lower_bound(run.writesAfter.begin(), run.writesAfter.end(), n) -
                              run.writesAfter.begin());
      std::ostringstream where;
      where << "write " << n << " (" << size << " bytes) " << faultName(fault) << ", in operation "
            << op << ": " << describe(ops[op]);
      ASSERT_EQ(status, platform::kCrashExitCode) << where.str() << ": the child did not crash";
      const State got = readState(pd_, kName, where.str());
      ASSERT_FALSE(HasFailure());
      if (got == states[op]) {
        ++before;
      } else if (got == states[op + 1]) {
        ++after;
      } else {
        FAIL() << where.str()
               << ": neither before nor after the operation\n  found:  " << summary(got)
               << "\n  before: " << summary(states[op])
               << "\n  after:  " << summary(states[op + 1]);
      }
    }
    std::printf("crash test: write %s: %d times the state before, %d times after\n",
                faultName(fault), before, after);
    if (fault == Fault::kCrashDrop) {
      // Every operation ends by cutting the journal: dropped, the replay
      // undoes the operation.
      EXPECT_EQ(after, 0);
    } else {
      EXPECT_GT(before, 0);
      EXPECT_GT(after, 0);
    }
  }
  // Armed past the last write, the child runs to the end.
  initial.restore(kName);
  ASSERT_EQ(runChild(childPd, ops, Fault::kCrashDrop, total + 1, 0), 0);
  EXPECT_EQ(readState(pd_, kName, "after the whole sequence"), states.back());
  KWEXITISAM(childPd);
  KWFREEPROCESSDATA(&childPd);
}

TEST_F(CrashTest, EveryWriteOfASequenceWithEightBuffers) {
  crashEverywhere(20240611u, 8);
}

TEST_F(CrashTest, EveryWriteOfASequenceWithManyBuffers) {
  crashEverywhere(20240611u, 400);
}

}  // namespace
}  // namespace tormeld::test
