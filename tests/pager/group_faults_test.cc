// Fault loops over a group: every failing write and every refused
// allocation inside a group leaves the state before the group, the group
// over, and no memory behind. The operation that meets the fault reports
// its save-mode code (the commit 10006); every later change answers 10533,
// and so does the commit, once; the files then hold exactly the state
// before the group. A run without a fault holds the state after it.
//
// The group holds additions that take records and pages from the free
// chains and, after the group's first deletion, extend the files;
// deletions; rewrites; a key emptied and filled again. The keys have pages
// of capacity 4 and the ProcessData 8 page buffers, so that pages are
// evicted (and written) in the middle of the group.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "pager/fileblock_state.h"
#include "pager/group_script.h"
#include "support/fault_loop.h"
#include "support/fault_platform.h"
#include "support/process_data_fixture.h"
#include "support/scoped_platform.h"
#include "support/small_pages.h"
#include "tormeld.h"

namespace tormeld::test {
namespace {

using Fault = platform::FaultPlatform::Fault;

const StateLayout kLayout{kGroupRecordSize, {{6, 4}, {2, 4}}};
constexpr char kName[] = "fb";

// The save-mode code of an operation that fails inside a group.
int32_t saveModeCode(Kind kind) {
  switch (kind) {
    case Kind::kAddRecord:
      return KW_ERR_SAVE_ADD_RECORD;
    case Kind::kDeleteRecord:
      return KW_ERR_SAVE_DELETE_RECORD;
    case Kind::kPutRecord:
      return KW_ERR_SAVE_PUT_RECORD;
    case Kind::kAddKey:
      return KW_ERR_SAVE_ADD_KEY;
    case Kind::kDeleteKey:
      return KW_ERR_SAVE_DELETE_KEY;
    case Kind::kDeleteAllKeys:
      return KW_ERR_SAVE_DELETE_ALL_KEYS;
    default:
      return KW_ERR_SAVE_COMMIT_GROUP;
  }
}

// The code of one operation as the library answers it.
int32_t codeOf(ProcessData* pd, FileBlock* fb, const Op& op) {
  switch (op.kind) {
    case Kind::kAddRecord: {
      const Bytes r = groupRecord(op.tag);
      int32_t ref = 0;
      const int32_t code = KWADDREC(pd, fb, &ref, r.data());
      return code == 0 && ref != op.ref ? -1 : code;
    }
    case Kind::kDeleteRecord:
      return KWDELETEREC(pd, fb, op.ref);
    case Kind::kPutRecord:
      return KWPUTREC(pd, fb, op.ref, groupRecord(op.tag).data(), 0);
    case Kind::kAddKey:
      return KWADDKEY(pd, fb, op.key, op.ref, op.text.c_str());
    case Kind::kDeleteKey:
      return KWDELETEKEY(pd, fb, op.key, op.ref, op.text.c_str());
    case Kind::kDeleteAllKeys:
      return KWDELETEALLKEYS(pd, fb, op.key);
    case Kind::kBegin:
      return KWXBEGINGROUP(pd, fb);
    case Kind::kCommit:
      return KWXCOMMITGROUP(pd, fb);
    case Kind::kRollback:
      return KWXROLLBACKGROUP(pd, fb);
  }
  return -1;
}

class GroupFaultTest : public ProcessDataTest {
 protected:
  void SetUp() override {
    ProcessDataTest::SetUp();
    initialise(8);
    ScriptBuilder b(20251225u);
    b.beginGroup();
    for (int i = 0; i < 40; ++i) b.addItem();
    b.commit();
    for (int i = 0; i < 8; ++i) {
      b.beginUnit();
      b.deleteItem();
    }
    const size_t baseUnits = b.units.size();
    b.beginGroup();
    b.addItem();
    b.rewriteTwice();
    b.mixedOps(14);
    b.rebuildKey2();
    b.mixedOps(6);
    b.commit();
    group_ = b.units.back();
    group_.pop_back();  // the commit is run by the loop
    ASSERT_EQ(group_.front().kind, Kind::kBegin);

    createSmallPageFileBlock(pd_, kName, kGroupRecordSize, {{6, 4}, {2, 4, true}});
    if (HasFatalFailure()) return;
    FileBlock* fb = nullptr;
    ASSERT_EQ(KWOPENFILEBLOCK(pd_, &fb, kName, 0, 0, 1, 0), 0);
    for (size_t u = 0; u < baseUnits; ++u) {
      for (const Op& op : b.units[u]) ASSERT_TRUE(runOp(pd_, fb, op)) << describe(op);
    }
    ASSERT_EQ(KWCLOSEFILEBLOCK(pd_, &fb), 0);
    base_ = Snapshot::take(kName);
    before_ = readState(pd_, kName, kLayout, "before the group");
    ASSERT_FALSE(HasFailure());
    base_.restore(kName);
    ASSERT_EQ(KWOPENFILEBLOCK(pd_, &fb, kName, 0, 0, 1, 0), 0);
    for (const Op& op : b.units.back()) ASSERT_TRUE(runOp(pd_, fb, op)) << describe(op);
    ASSERT_EQ(KWCLOSEFILEBLOCK(pd_, &fb), 0);
    after_ = readState(pd_, kName, kLayout, "after the group");
    ASSERT_FALSE(HasFailure());
    ASSERT_NE(before_, after_);
  }

  // What one run of the group answered.
  struct Outcome {
    bool failed = false;    // some operation or the commit reported an error
    std::string complaint;  // empty when the answers were as they must be
  };

  // Runs the group (the begin included, then the commit) on the open
  // fileblock and checks the answers: all 0, or one failure with the
  // operation's save-mode code followed by 10533 for every later change
  // and for the commit.
  Outcome runGroup(FileBlock* fb) {
    Outcome out;
    const int32_t begun = codeOf(pd_, fb, group_.front());
    if (begun != 0) {
      out.failed = true;
      if (begun != KW_ERR_NO_MEMORY) out.complaint = "begin answered " + std::to_string(begun);
      return out;
    }
    for (size_t i = 1; i < group_.size(); ++i) {
      const Op& op = group_[i];
      const int32_t code = codeOf(pd_, fb, op);
      const int32_t expected = out.failed ? KW_ERR_GROUP_ROLLED_BACK : 0;
      if (code == expected) continue;
      if (!out.failed && code == saveModeCode(op.kind)) {
        out.failed = true;
        continue;
      }
      if (out.complaint.empty()) {
        out.complaint = describe(op) + " answered " + std::to_string(code);
      }
      out.failed = true;
    }
    const int32_t committed = KWXCOMMITGROUP(pd_, fb);
    const int32_t expected =
        out.failed ? KW_ERR_GROUP_ROLLED_BACK : 0;  // or the commit's own failure
    if (committed == KW_ERR_SAVE_COMMIT_GROUP && !out.failed) {
      out.failed = true;
    } else if (committed != expected && out.complaint.empty()) {
      out.complaint = "the commit answered " + std::to_string(committed);
    }
    if (KWXCOMMITGROUP(pd_, fb) != KW_ERR_NO_GROUP && out.complaint.empty()) {
      out.complaint = "the group is not over after the commit";
    }
    return out;
  }

  void writeFaults(Fault fault);

  std::vector<Op> group_;  // begin and the operations (without the commit)
  Snapshot base_;
  FileBlockState before_, after_;
};

void GroupFaultTest::writeFaults(Fault fault) {
  ScopedFaults faults;
  FileBlock* fb = nullptr;
  Outcome outcome;
  // A short write of nothing (the cut of the journal) is no fault: the
  // write is whole.
  bool wholeWrite = false;
  int armed = 0;
  faults->onWrite = [&](const platform::WriteEvent& e) {
    if (faults->writes() == armed && e.count == 0) wholeWrite = true;
  };
  const int runs = forEachFault(
      [&](int n) {
        base_.restore(kName);
        ASSERT_EQ(KWOPENFILEBLOCK(pd_, &fb, kName, 0, 0, 1, 0), 0);
        armed = n;
        wholeWrite = false;
        faults->arm(fault, n, platform::kDosGeneralFailure, 1);
      },
      [&] {
        outcome = runGroup(fb);
        const bool injected = faults->injected();
        faults->disarm();
        return injected;
      },
      [&](int n, bool injected) {
        EXPECT_TRUE(outcome.complaint.empty()) << outcome.complaint;
        EXPECT_EQ(KWCLOSEFILEBLOCK(pd_, &fb), 0);
        const bool failure = injected && !wholeWrite;
        EXPECT_EQ(outcome.failed, failure) << "write " << n;
        const FileBlockState got = readState(pd_, kName, kLayout, "write " + std::to_string(n));
        EXPECT_EQ(got, failure ? before_ : after_)
            << "write " << n << ": found " << summary(got) << "\n  before: " << summary(before_)
            << "\n  after: " << summary(after_);
      });
  EXPECT_GT(runs, 20);
  faults->onWrite = nullptr;
}

TEST_F(GroupFaultTest, EveryFailingWriteLeavesTheStateBeforeTheGroup) {
  writeFaults(Fault::kFailWrite);
}

TEST_F(GroupFaultTest, EveryShortWriteLeavesTheStateBeforeTheGroup) {
  writeFaults(Fault::kShortWrite);
}

TEST_F(GroupFaultTest, EveryRefusedAllocationLeavesTheStateBeforeTheGroup) {
  FileBlock* fb = nullptr;
  Outcome outcome;
  long outstanding = 0;
  const int runs = forEachFault(
      [&](int n) {
        base_.restore(kName);
        ASSERT_EQ(KWOPENFILEBLOCK(pd_, &fb, kName, 0, 0, 1, 0), 0);
        outstanding = AllocationCounter::outstanding();
        AllocationCounter::reset();
        AllocationCounter::failAt(n);
      },
      [&] {
        outcome = runGroup(fb);
        const bool injected = AllocationCounter::refusedAny();
        AllocationCounter::failAt(0);
        return injected;
      },
      [&](int n, bool injected) {
        EXPECT_TRUE(outcome.complaint.empty()) << outcome.complaint;
        EXPECT_EQ(outcome.failed, injected) << "allocation " << n;
        EXPECT_EQ(AllocationCounter::outstanding(), outstanding)
            << "allocation " << n << ": the group left memory behind";
        EXPECT_EQ(KWCLOSEFILEBLOCK(pd_, &fb), 0);
        const FileBlockState got =
            readState(pd_, kName, kLayout, "allocation " + std::to_string(n));
        EXPECT_EQ(got, injected ? before_ : after_) << "allocation " << n;
      });
  EXPECT_GE(runs, 3);
}

}  // namespace
}  // namespace tormeld::test
