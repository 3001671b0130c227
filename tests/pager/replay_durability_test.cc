// The journal replay makes what it wrote durable before it cuts the
// journal that could redo it: an observer of the writes and commits of the
// platform sees, after the replay's last write to the data or index file,
// a commit of the data file and one of the index file, and only then the
// write that cuts the dialog file to its placeholder. Both places that
// replay are watched: the open that finds a journal, and the rollback of a
// save-mode operation that failed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "access/fileblock_support.h"
#include "support/fault_platform.h"
#include "support/no_sync_platform.h"
#include "support/scoped_platform.h"
#include "support/small_pages.h"

namespace tormeld::test {
namespace {

struct Event {
  enum Kind { kWrite, kCommit } kind;
  std::string file;  // the extension: DAT, IX or DIA
  uint32_t offset = 0;
  uint16_t count = 0;
};

std::string extensionOf(const std::string& path) {
  const size_t dot = path.rfind('.');
  return dot == std::string::npos ? path : path.substr(dot + 1);
}

class ReplayDurabilityTest : public FileBlockTest {
 protected:
  void SetUp() override {
    FileBlockTest::SetUp();
    pd_->useDosCommit = 1;  // commits name their file to the observer
    createSmallPageFileBlock(pd_, "rd", 30, {{6, 4}});
    FileBlock* fb = nullptr;
    ASSERT_EQ(open(&fb, "rd", /*saveMode=*/true), 0);
    for (int i = 0; i < 12; ++i) {
      Bytes r = recordOf(30, static_cast<uint8_t>(i));
      int32_t ref = 0;
      ASSERT_EQ(KWADDREC(pd_, fb, &ref, r.data()), 0);
      const std::string key = std::to_string(100000 + i * 10);
      ASSERT_EQ(KWADDKEY(pd_, fb, 1, ref, key.c_str()), 0);
    }
    ASSERT_EQ(KWCLOSEFILEBLOCK(pd_, &fb), 0);
  }
  void observe(platform::FaultPlatform& faults) {
    faults.onWrite = [this](const platform::WriteEvent& e) {
      events_.push_back({Event::kWrite, extensionOf(e.path), e.offset, e.count});
    };
    faults.onCommit = [this](const std::string& path) {
      events_.push_back({Event::kCommit, extensionOf(path)});
    };
  }
  // From `from` on: the journal cut comes after the last write to the data
  // and index files, and both were committed between the two.
  void expectDurableBeforeTheCut(size_t from) {
    size_t cut = events_.size(), lastWrite = from;
    bool wrote = false;
    for (size_t i = from; i < events_.size(); ++i) {
      const Event& e = events_[i];
      if (e.kind != Event::kWrite) continue;
      if (e.file == "DIA" && e.offset == 1 && e.count == 0) {
        cut = i;
        break;
      }
      if (e.file == "DAT" || e.file == "IX") {
        lastWrite = i;
        wrote = true;
      }
    }
    ASSERT_LT(cut, events_.size()) << "the journal is cut";
    ASSERT_TRUE(wrote) << "the replay wrote something back";
    bool dataCommitted = false, indexCommitted = false;
    for (size_t i = lastWrite + 1; i < cut; ++i) {
      if (events_[i].kind != Event::kCommit) continue;
      dataCommitted |= events_[i].file == "DAT";
      indexCommitted |= events_[i].file == "IX";
    }
    EXPECT_TRUE(dataCommitted) << "the data file is made durable before the cut";
    EXPECT_TRUE(indexCommitted) << "the index file is made durable before the cut";
  }

  std::vector<Event> events_;
};

TEST_F(ReplayDurabilityTest, TheOpenThatReplaysAJournal) {
  // A child inserts a key and dies before its second write to the index
  // file: the journal is whole, and the first page write may be done.
  const ChildEnd end = runInChild([](ProcessData* pd, platform::FaultPlatform& faults) {
    FileBlock* fb = nullptr;
    if (KWOPENFILEBLOCK(pd, &fb, "rd", 0, 0, 1, 0) != 0) return false;
    faults.setPathFilter("rd.IX");
    faults.arm(Fault::kCrashDrop, 2);
    KWADDKEY(pd, fb, 1, 1, "100055");
    return false;
  });
  ASSERT_EQ(end, ChildEnd::kCrashed);
  ASSERT_GT(fileSize("rd.DIA"), 1);
  NoSyncPlatform noSync;
  platform::FaultPlatform faults(noSync);
  ScopedPlatform installed(&faults);
  observe(faults);
  FileBlock* fb = nullptr;
  ASSERT_EQ(open(&fb, "rd", true), 0);
  expectDurableBeforeTheCut(0);
  EXPECT_EQ(fileSize("rd.DIA"), 1);
  ASSERT_EQ(KWCLOSEFILEBLOCK(pd_, &fb), 0);
}

TEST_F(ReplayDurabilityTest, TheRollbackOfAFailedOperation) {
  NoSyncPlatform noSync;
  platform::FaultPlatform faults(noSync);
  ScopedPlatform installed(&faults);
  FileBlock* fb = nullptr;
  ASSERT_EQ(open(&fb, "rd", true), 0);
  // Every write of an insertion fails in turn; each failure after the first
  // change is rolled back, and the rollback is watched from the failure on.
  int rollbacks = 0;
  for (int n = 1;; ++n) {
    SCOPED_TRACE(n);
    ASSERT_LT(n, 100);
    events_.clear();
    observe(faults);
    faults.arm(Fault::kFailWrite, n);
    const int32_t code = KWADDKEY(pd_, fb, 1, 1, "100055");
    const bool injected = faults.injected();
    faults.disarm();
    faults.onWrite = nullptr;
    faults.onCommit = nullptr;
    if (!injected) {
      ASSERT_EQ(code, 0);
      break;
    }
    ASSERT_EQ(code, KW_ERR_SAVE_ADD_KEY);
    // The replay writes only when the operation had written something.
    bool changedFiles = false;
    for (const Event& e : events_) changedFiles |= e.kind == Event::kWrite && e.file != "DIA";
    if (changedFiles) {
      expectDurableBeforeTheCut(0);
      ++rollbacks;
    }
  }
  EXPECT_GT(rollbacks, 0) << "some failures came after a write to the files";
  ASSERT_EQ(KWCLOSEFILEBLOCK(pd_, &fb), 0);
}

}  // namespace
}  // namespace tormeld::test
