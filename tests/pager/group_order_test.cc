// The order of journal and changes in groups, on two fileblocks of one
// ProcessData whose groups run at the same time: every write to a data or
// index file must be covered by a record of that fileblock's own journal
// that was committed before the write (pager/journal_checker.h), whatever
// the other fileblock's group does meanwhile. With 8 page buffers the two
// fileblocks evict each other's pages in the middle of their groups, and a
// commit of one makes its own journal durable, not the other's.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "pager/fileblock_state.h"
#include "pager/group_script.h"
#include "pager/journal_checker.h"
#include "platform/platform.h"
#include "support/fault_platform.h"
#include "support/no_sync_platform.h"
#include "support/process_data_fixture.h"
#include "support/small_pages.h"
#include "tormeld.h"

namespace tormeld::test {
namespace {

const Layout kLayout{kGroupRecordSize, {{6, 4, false}, {2, 4, true}}};

class GroupOrderTest : public ProcessDataTest {};

TEST_F(GroupOrderTest, TwoGroupsAtOnceEachWriteAfterItsOwnJournal) {
  const uint32_t seed = 5150u;
  std::printf("group order: seed %u\n", seed);
  initialise(8);
  pd_->useDosCommit = 1;
  const char* names[] = {"fa", "fb"};
  for (const char* name : names) {
    createSmallPageFileBlock(pd_, name, kGroupRecordSize, {{6, 4}, {2, 4, true}});
    if (HasFatalFailure()) return;
    FileBlock* fb = nullptr;  // a save-mode open makes the empty dialog file
    ASSERT_EQ(KWOPENFILEBLOCK(pd_, &fb, name, 0, 0, 1, 0), 0);
    ASSERT_EQ(KWCLOSEFILEBLOCK(pd_, &fb), 0);
  }
  CrashPlatform platform;  // installed for the test's life, also when it fails
  platform::FaultPlatform& faults = platform.faults();
  JournalOrderChecker checkers[2] = {JournalOrderChecker(kLayout, "fa"),
                                     JournalOrderChecker(kLayout, "fb")};
  faults.onWrite = [&](const platform::WriteEvent& e) {
    for (JournalOrderChecker& c : checkers) c.onWrite(e);
  };
  faults.onCommit = [&](const std::string& path) {
    for (JournalOrderChecker& c : checkers) c.onCommit(path);
  };
  FileBlock* fbs[2] = {};
  for (int i = 0; i < 2; ++i) ASSERT_EQ(KWOPENFILEBLOCK(pd_, &fbs[i], names[i], 0, 0, 1, 0), 0);

  // Each fileblock has its own script; their operations interleave, one
  // unit of each at a time, so that one commits or rolls back while the
  // other's group goes on.
  ScriptBuilder builders[2] = {ScriptBuilder(seed), ScriptBuilder(seed + 1)};
  int operations = 0;
  for (int round = 0; round < 40 && !HasFatalFailure(); ++round) {
    for (ScriptBuilder& b : builders) {
      b.beginGroup();
      b.mixedOps(5 + b.random()() % 40);
      if (b.random()() % 5 == 0) {
        b.rollback();
      } else {
        b.commit();
      }
    }
    // Step through both units by turns.
    size_t at[2] = {0, 0};
    while (!HasFatalFailure() &&
           (at[0] < builders[0].units.back().size() || at[1] < builders[1].units.back().size())) {
      for (int i = 0; i < 2; ++i) {
        const std::vector<Op>& unit = builders[i].units.back();
        for (int step = 0; step < 3 && at[i] < unit.size(); ++step) {
          const Op& op = unit[at[i]++];
          ++operations;
          ASSERT_TRUE(runOp(pd_, fbs[i], op)) << names[i] << ", round " << round << ": "
                                              << describe(op) << ": error " << pd_->errorCode;
          for (int c = 0; c < 2; ++c) {
            ASSERT_TRUE(checkers[c].violation().empty())
                << names[c] << " after " << names[i] << " " << describe(op) << ", round " << round
                << ": " << checkers[c].violation();
          }
        }
      }
    }
  }
  for (FileBlock*& fb : fbs) ASSERT_EQ(KWCLOSEFILEBLOCK(pd_, &fb), 0);
  faults.onWrite = nullptr;
  faults.onCommit = nullptr;
  std::printf("group order: %d operations; writes accepted as:", operations);
  for (const auto& [why, n] : checkers[0].accepted) std::printf(" %s %d,", why.c_str(), n);
  std::printf("\n");
  for (JournalOrderChecker& c : checkers) {
    for (const char* why :
         {"journalled page", "new page", "page from the free chain", "key header", "data header",
          "record from the free chain", "deletion link", "journalled record"}) {
      EXPECT_GT(c.accepted[why], 0) << "no write of the kind \"" << why << "\" was checked";
    }
  }
  for (const char* name : names) {
    char report[2048] = {};
    EXPECT_EQ(KWXCHECKFILEBLOCK(pd_, name, report, sizeof report), 0) << name << ":\n" << report;
  }
}

}  // namespace
}  // namespace tormeld::test
