// Crash safety of atomic groups.
//
// A script of units (a group of operations from KWXBEGINGROUP to its
// commit or rollback, or one operation alone) runs once without faults,
// each unit on a fresh open of the fileblock: the files after every unit
// are kept and the writes of every unit counted. Then, for every write of
// every unit under test, a forked child starts from the files before the
// unit, opens the fileblock in save mode, arms a crash at that write (the
// write dropped, done, or done only in half) and runs the unit. The parent
// reopens the fileblock, which replays the journal, and requires that it
// passes the integrity check and holds exactly the state before or after
// the whole unit: the same records, entries, headers and free chains.
//
// The groups under test hold 1, 2 and 50 and more operations: additions
// that take records and pages from the free chains, then, after the
// group's first deletion, extend the files; deletions of items from before
// the group and of items the group added; rewrites, of one record more
// than once; a key emptied and filled again; a group rolled back on
// request; single operations between groups. Both keys have pages of
// capacity 4, so that the trees are four and five levels deep and a group
// touches many pages; with 8 page buffers pages are evicted in the middle
// of a group, with 400 they stay until the commit.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "pager/fileblock_state.h"
#include "pager/group_script.h"
#include "support/child_process.h"
#include "support/fault_platform.h"
#include "support/process_data_fixture.h"
#include "support/small_pages.h"
#include "tormeld.h"

namespace tormeld::test {
namespace {

using Fault = platform::FaultPlatform::Fault;

const StateLayout kLayout{kGroupRecordSize, {{6, 4}, {2, 4}}};
constexpr char kName[] = "fb";

struct Script {
  std::vector<std::vector<Op>> units;
  std::vector<bool> tested;       // per unit: a crash at each of its writes
  std::vector<Content> expected;  // before unit 0, then after each unit
};

Script buildScript(uint32_t seed) {
  ScriptBuilder b(seed);
  std::vector<bool> tested;
  // The base: items added in one group, then some deleted alone, so that
  // both free chains hold slots from before the groups under test.
  b.beginGroup();
  for (int i = 0; i < 110; ++i) b.addItem();
  b.addLoose();
  b.commit();
  tested.push_back(false);
  for (int i = 0; i < 14; ++i) {
    b.beginUnit();
    b.deleteItem();
    tested.push_back(false);
  }
  // A group of one operation: an addition that reuses a deleted record.
  b.beginGroup();
  b.addLoose();
  b.commit();
  tested.push_back(true);
  // A group of two: a rewrite of a record from before, and a deletion.
  b.beginGroup();
  b.rewriteItem();
  b.deleteLoose();
  b.commit();
  tested.push_back(true);
  // One operation alone between groups.
  b.beginUnit();
  b.addLoose();
  tested.push_back(true);
  // A group of 50 and more mixed operations; its first additions take
  // records and pages from the free chains, the later ones extend the
  // files.
  b.beginGroup();
  b.addItem();
  b.addItem();
  b.rewriteTwice();
  b.mixedOps(50);
  b.deleteItem();
  b.addItem();
  b.commit();
  tested.push_back(true);
  // A group rolled back on request.
  b.beginGroup();
  b.mixedOps(12);
  b.rollback();
  tested.push_back(true);
  // A group that empties key 2 and fills it again, with more mixed
  // operations around it.
  b.beginGroup();
  b.mixedOps(6);
  b.rebuildKey2();
  b.mixedOps(6);
  b.commit();
  tested.push_back(true);
  // A group after them, on the slots the groups freed.
  b.beginGroup();
  b.mixedOps(50);
  b.commit();
  tested.push_back(true);

  Script s;
  s.units = b.units;
  s.tested = tested;
  GroupModel model;
  s.expected.push_back(model.content);
  for (const std::vector<Op>& unit : s.units) {
    for (const Op& op : unit) model.apply(op);
    s.expected.push_back(model.content);
  }
  return s;
}

Content contentOf(const FileBlockState& s) {
  Content c;
  c.records = s.records;
  c.keys[0] = s.keys[0].entries;
  c.keys[1] = s.keys[1].entries;
  return c;
}

ProcessData* makeProcessData(uint16_t buffers) {
  ProcessData* pd = KWMAKEPROCESSDATA(nullptr, nullptr, nullptr);
  if (pd == nullptr) return nullptr;
  int32_t obtained = 0;
  if (KWINITISAM(pd, KW_NET_NONE, buffers, 0, &obtained) != 0) return nullptr;
  pd->useDosCommit = 1;  // flush with the commit request itself
  return pd;
}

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

// Runs a unit on a fresh open; false (with the failing operation in *what)
// when an operation does not answer as the model expects.
bool runUnit(ProcessData* pd, const std::vector<Op>& unit, std::string* what) {
  FileBlock* fb = nullptr;
  if (KWOPENFILEBLOCK(pd, &fb, kName, 0, 0, 1, 0) != 0) {
    *what = "open";
    return false;
  }
  for (const Op& op : unit) {
    if (!runOp(pd, fb, op)) {
      *what = describe(op) + ": error " + std::to_string(pd->errorCode);
      KWCLOSEFILEBLOCK(pd, &fb);
      return false;
    }
  }
  return KWCLOSEFILEBLOCK(pd, &fb) == 0;
}

class GroupCrashTest : public ProcessDataTest {
 protected:
  void SetUp() override {
    ProcessDataTest::SetUp();
    initialise(16);
  }
  void crashEverywhere(uint32_t seed, uint16_t buffers);
};

void GroupCrashTest::crashEverywhere(uint32_t seed, uint16_t buffers) {
  std::printf("group crash test: seed %u, %u page buffers\n", seed, unsigned{buffers});
  CrashPlatform noSync;  // the parent's reopens commit without syncing too
  pd_->useDosCommit = 1;
  const Script script = buildScript(seed);
  createSmallPageFileBlock(pd_, kName, kGroupRecordSize, {{6, 4}, {2, 4, true}});
  if (HasFatalFailure()) return;
  {
    FileBlock* fb = nullptr;  // a save-mode open makes the empty dialog file
    ASSERT_EQ(KWOPENFILEBLOCK(pd_, &fb, kName, 0, 0, 1, 0), 0);
    ASSERT_EQ(KWCLOSEFILEBLOCK(pd_, &fb), 0);
  }

  // The dry run: the files before each unit and after the last, the writes
  // of each unit and their sizes, and the state after each unit checked
  // against the model.
  ProcessData* pd = makeProcessData(buffers);
  ASSERT_NE(pd, nullptr);
  std::vector<Snapshot> files{Snapshot::take(kName)};
  std::vector<std::vector<uint16_t>> sizes;
  for (const std::vector<Op>& unit : script.units) {
    CrashPlatform platform;
    platform::FaultPlatform& faults = platform.faults();
    sizes.emplace_back();
    faults.onWrite = [&](const platform::WriteEvent& e) { sizes.back().push_back(e.count); };
    faults.arm(Fault::kNone, 0);
    std::string what;
    ASSERT_TRUE(runUnit(pd, unit, &what)) << "the dry run fails: " << what;
    faults.onWrite = nullptr;
    files.push_back(Snapshot::take(kName));
  }
  std::vector<FileBlockState> states;
  for (size_t u = 0; u < files.size(); ++u) {
    files[u].restore("s");
    states.push_back(readState(pd_, "s", kLayout, "state " + std::to_string(u)));
    ASSERT_FALSE(HasFailure()) << "the dry run leaves state " << u << " unsound";
    ASSERT_EQ(contentOf(states[u]), script.expected[u])
        << "state " << u << " differs from the model";
  }
  int maxHeight = 0;
  for (const FileBlockState& s : states) {
    for (const KeyState& k : s.keys) maxHeight = std::max(maxHeight, k.height);
  }
  ASSERT_GE(maxHeight, 4);

  for (Fault fault : {Fault::kCrashDrop, Fault::kCrashAfter, Fault::kCrashPartial}) {
    int before = 0, after = 0, crashes = 0;
    for (size_t u = 0; u < script.units.size(); ++u) {
      if (!script.tested[u]) continue;
      const std::vector<Op>& unit = script.units[u];
      const int total = static_cast<int>(sizes[u].size());
      for (int n = 1; n <= total; ++n) {
        files[u].restore(kName);
        const uint16_t size = sizes[u][static_cast<size_t>(n - 1)];
        const ChildExit end = runInChildProcess([&] {
          CrashPlatform platform;
          platform.faults().arm(fault, n, platform::kDosGeneralFailure,
                                static_cast<uint16_t>(size / 2));
          std::string what;
          return runUnit(pd, unit, &what) ? 0 : 4;
        });
        std::ostringstream where;
        where << "unit " << u << " (" << describe(unit.front()) << ", " << unit.size()
              << " operations), write " << n << " of " << total << " (" << size << " bytes) "
              << faultName(fault);
        ASSERT_TRUE(end.exitedWith(platform::kCrashExitCode))
            << where.str() << ": the child did not crash: " << end.describe();
        ++crashes;
        const FileBlockState got = readState(pd_, kName, kLayout, where.str());
        ASSERT_FALSE(HasFailure());
        if (got == states[u]) {
          ++before;
        } else if (got == states[u + 1]) {
          ++after;
        } else {
          FAIL() << where.str() << ": neither before nor after the unit\n  found:  " << summary(got)
                 << "\n  before: " << summary(states[u])
                 << "\n  after:  " << summary(states[u + 1]);
        }
      }
    }
    std::printf("group crash test: %d writes %s: %d times the state before, %d times after\n",
                crashes, faultName(fault), before, after);
    if (fault == Fault::kCrashDrop) {
      // A unit's last write cuts the journal: dropped, the replay undoes it.
      EXPECT_EQ(after, 0);
    } else {
      EXPECT_GT(before, 0);
      EXPECT_GT(after, 0);
    }
  }
  KWEXITISAM(pd);
  KWFREEPROCESSDATA(&pd);
}

TEST_F(GroupCrashTest, EveryWriteOfGroupsWithEightBuffers) {
  crashEverywhere(20251224u, 8);
}

TEST_F(GroupCrashTest, EveryWriteOfGroupsWithManyBuffers) {
  crashEverywhere(20251224u, 400);
}

}  // namespace
}  // namespace tormeld::test
