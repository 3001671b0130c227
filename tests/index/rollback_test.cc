// Save mode: write N = 1, 2, ... of every insertion and deletion of a
// workload fails. The operation reports its save-mode code and the replay
// of its journal leaves the key exactly as before the call: the header in
// memory and on disk (lastNumber and the free chain included, so that no
// page is lost between the tree and the chain), the tree's entries, an
// empty journal, and a fileblock the integrity check finds sound.
#include <cstdio>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "access/fileblock_support.h"
#include "fileblock/descriptors.h"
#include "index/index_support.h"
#include "support/fault_loop.h"
#include "support/fault_platform.h"
#include "support/no_sync_platform.h"
#include "support/scoped_platform.h"
#include "support/small_pages.h"

namespace tormeld::test {
namespace {

// The snapshot covers the journal as well as the data and index files, so each run starts from the
// same three files.
const std::vector<std::string> kFiles = {"rb.DAT", "rb.IX", "rb.DIA"};

// The defaulted comparison covers all five fields. The two stateOf overloads fill them from the
// open fileblock and from the index file, so both can be held against the same earlier state.
struct KeyState {
  int32_t freeHead, freeCount, lastNumber, rootPage, keyCount;
  bool operator==(const KeyState&) const = default;
};

KeyState stateOf(FileBlock* fb) {
  const fileblock::KeyDescriptor& d = fileblock::descriptor(fb, 1);
  return {d.freeHead, d.freeCount, d.lastNumber, d.rootPage, d.keyCount};
}
KeyState stateOf(const KeyImage& k) {
  return {k.freeHead, k.freeCount, k.lastNumber, k.rootPage, k.keyCount};
}

class RollbackTest : public ProcessDataTest {
 protected:
  void SetUp() override {
    ProcessDataTest::SetUp();
    initialise(8);
    pd_->useDosCommit = 1;  // the no-sync platform's commits return at once
  }
  void openFileBlock() { ASSERT_EQ(KWOPENFILEBLOCK(pd_, &fb_, "rb", 0, 0, 1, 0), 0); }
  void closeFileBlock() { ASSERT_EQ(KWCLOSEFILEBLOCK(pd_, &fb_), 0); }
  // Reads the files themselves, not the open fileblock, so callers close it first. The keys come
  // in tree order and compare directly with a sorted set.
  std::vector<std::string> keysOnDisk() {
    std::vector<std::string> keys;
    for (const auto& [key, ref] : readIndex("rb.DAT", "rb.IX", true).key(1).inOrder()) {
      keys.push_back(key);
    }
    return keys;
  }

  FileBlock* fb_ = nullptr;
};

TEST_F(RollbackTest, EveryWriteOfEveryKeyOperationFailsInTurn) {
  createSmallPageFileBlock(pd_, "rb", 24, {{6, 4}});
  NoSyncPlatform noSync;
  platform::FaultPlatform faults(noSync);
  // Locals are destroyed in reverse order, so this goes first, while both platforms it depends on
  // still exist.
  ScopedPlatform installed(&faults);
  openFileBlock();
  Bytes record = recordOf(24, 1);
  int32_t ref = 0;
  // One record serves all keys. Adding it before the loop keeps its writes out of those made to
  // fail.
  ASSERT_EQ(KWADDREC(pd_, fb_, &ref, record.data()), 0);
  closeFileBlock();

  const uint32_t seed = 8086;
  std::printf("rollback: seed %u\n", seed);
  std::mt19937 rng(seed);
  std::set<std::string> model;
  int failedRuns = 0, splits = 0;
  for (int step = 0; step < 160 && !HasFatalFailure(); ++step) {
    // Below 20 keys every step adds; from there on about six in ten do. A deletion thus finds at
    // least 20 keys to choose from, and the modulus below is never 0.
    const bool add = model.size() < 20 || rng() % 10 < 6;
    std::string key;
    if (add) {
      do {
        key = numKey(static_cast<long>(rng() % 1000000));
      } while (model.count(key) != 0);
    } else {
      auto it = model.begin();
      std::advance(it, static_cast<long>(rng() % model.size()));
      key = *it;
    }
    SCOPED_TRACE(std::string(add ? "adding " : "deleting ") + key);
    const Snapshot before = Snapshot::take(kFiles);
    const std::vector<std::string> keysBefore(model.begin(), model.end());
    KeyState stateBefore{};
    int32_t code = 0;
    // An operation of five writes gets five failing runs, and with n = 6 it goes through. That
    // last run leaves the files from which the next step starts.
    forEachFault(
        [&](int n) {
          before.restoreChanged();
          openFileBlock();
          stateBefore = stateOf(fb_);
          // Armed only after the open, so that n counts the writes of the key operation alone.
          faults.arm(Fault::kFailWrite, n, platform::kDosGeneralFailure);
        },
        [&] {
          KeyBuf b = callerKey(key, true);
          code =
              add ? KWADDKEY(pd_, fb_, 1, ref, b.data()) : KWDELETEKEY(pd_, fb_, 1, ref, b.data());
          return faults.injected();
        },
        [&](int, bool injected) {
          // Disarmed first, so that the close and the checks below meet no fault.
          faults.disarm();
          if (!injected) {
            ASSERT_EQ(code, 0);
            // lastNumber grows only when the free chain could not supply the page, so reused pages
            // are not counted.
            if (add && stateOf(fb_).lastNumber > stateBefore.lastNumber) ++splits;
            closeFileBlock();
            return;
          }
          ++failedRuns;
          EXPECT_EQ(code, add ? KW_ERR_SAVE_ADD_KEY : KW_ERR_SAVE_DELETE_KEY);
          // The header in memory must be compared before the close, the one on disk after it.
          EXPECT_EQ(stateOf(fb_), stateBefore) << "the key's header in memory";
          EXPECT_EQ(fileSize("rb.DIA"), 1) << "the journal is empty";
          closeFileBlock();
          const IndexImage image = readIndex("rb.DAT", "rb.IX", true);
          EXPECT_EQ(stateOf(image.key(1)), stateBefore) << "the key's header on disk";
          EXPECT_EQ(joined(checkTree(image, 1)), "");
          EXPECT_EQ(keysOnDisk(), keysBefore);
        });
    // The model changes only after the last run, because the failed runs are compared with the
    // keys from before the operation.
    if (add) {
      model.insert(key);
    } else {
      model.erase(key);
    }
  }
  std::printf("rollback: %d failed runs rolled back, %d insertions took a new page\n", failedRuns,
              splits);
  char report[4096] = {};
  EXPECT_EQ(KWXCHECKFILEBLOCK(pd_, "rb", report, sizeof report), 0) << report;
  EXPECT_EQ(keysOnDisk(), std::vector<std::string>(model.begin(), model.end()));
}

}  // namespace
}  // namespace tormeld::test
