// A save-mode open of a fileblock whose dialog file holds a slot area (left
// by an open with the network option): the replay reads the journal from
// offset 1 and stops at the slot area's marker there, so the journal must
// not be appended behind the slot area. An operation that fails is undone,
// and one cut short by a crash is undone at the next open.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "access/fileblock_support.h"

namespace tormeld::test {
namespace {

class SlotAreaJournalTest : public FileBlockTest {
 protected:
  // "sa": three records with a key each, written outside save mode, then
  // opened once with the network option, which lays out the slot area.
  void SetUp() override {
    FileBlockTest::SetUp();
    ASSERT_EQ(create("sa", 32, {keyDef(6)}), 0);
    FileBlock* fb = nullptr;
    ASSERT_EQ(open(&fb, "sa"), 0);
    for (int i = 0; i < 3; ++i) {
      int32_t ref = 0;
      ASSERT_EQ(add(fb, static_cast<uint8_t>(i + 1), &ref), 0);
      ASSERT_EQ(KWADDKEY(pd_, fb, 1, ref, ("k0000" + std::to_string(i)).c_str()), 0);
    }
    ASSERT_EQ(KWCLOSEFILEBLOCK(pd_, &fb), 0);
    ASSERT_EQ(KWOPENFILEBLOCK(pd_, &fb, "sa", 0, 0, 0, /*network=*/1), 0);
    ASSERT_EQ(KWCLOSEFILEBLOCK(pd_, &fb), 0);
    ASSERT_GT(fileSize("sa.DIA"), 1) << "no slot area was laid out";
    ASSERT_EQ(le16(readFile("sa.DIA"), 1), 2000);
    index_ = readFile("sa.IX");
    data_ = readFile("sa.DAT");
  }
  // The key holds its three entries and its header is as before; the
  // integrity check passes.
  void expectUnchanged() {
    const Bytes index = readFile("sa.IX");
    EXPECT_EQ(Bytes(index.begin(), index.begin() + 28), Bytes(index_.begin(), index_.begin() + 28))
        << "the key header changed";
    EXPECT_EQ(readFile("sa.DAT"), data_);
    char report[2048] = {};
    EXPECT_EQ(KWXCHECKFILEBLOCK(pd_, "sa", report, sizeof report), 0) << report;
    FileBlock* fb = nullptr;
    ASSERT_EQ(open(&fb, "sa", false, /*readOnly=*/true), 0);
    std::vector<std::string> walked;
    char key[16] = {};
    int32_t ref = 0;
    ASSERT_EQ(KWCLEARKEY(pd_, fb, 1), 0);
    while (KWNEXTKEY(pd_, fb, 1, &ref, key) == 0)
      walked.push_back(key + std::string("/") + std::to_string(ref));
    EXPECT_EQ(walked, (std::vector<std::string>{"k00000/1", "k00001/2", "k00002/3"}));
    ASSERT_EQ(KWCLOSEFILEBLOCK(pd_, &fb), 0);
  }
  Bytes index_, data_;
};

TEST_F(SlotAreaJournalTest, FailedOperationIsUndone) {
  FileBlock* fb = nullptr;
  {
    ScopedFaults faults;
    ASSERT_EQ(open(&fb, "sa", /*saveMode=*/true), 0);
    // The insertion's page is written, its key header fails.
    faults->setPathFilter("sa.IX");
    faults->arm(Fault::kFailWrite, 2);
    EXPECT_EQ(KWADDKEY(pd_, fb, 1, 1, "k00005"), KW_ERR_SAVE_ADD_KEY);
    ASSERT_TRUE(faults->injected());
    faults->disarm();
    ASSERT_EQ(KWCLOSEFILEBLOCK(pd_, &fb), 0);
  }
  expectUnchanged();
  // The fileblock works on, and its dialog file is the save-mode journal's.
  ASSERT_EQ(open(&fb, "sa", true), 0);
  EXPECT_EQ(KWADDKEY(pd_, fb, 1, 1, "k00005"), 0);
  ASSERT_EQ(KWCLOSEFILEBLOCK(pd_, &fb), 0);
  EXPECT_EQ(fileSize("sa.DIA"), 1);
}

TEST_F(SlotAreaJournalTest, CrashedOperationIsUndoneAtTheNextOpen) {
  const ChildEnd end = runInChild([](ProcessData* pd, platform::FaultPlatform& faults) {
    FileBlock* fb = nullptr;
    if (KWOPENFILEBLOCK(pd, &fb, "sa", 0, 0, 1, 0) != 0) return false;
    faults.setPathFilter("sa.IX");
    faults.arm(Fault::kCrashAfter, 1);  // the page is written, then the end
    KWADDKEY(pd, fb, 1, 1, "k00005");
    return false;
  });
  ASSERT_EQ(end, ChildEnd::kCrashed);
  FileBlock* fb = nullptr;
  ASSERT_EQ(open(&fb, "sa", true), 0);  // replays the journal
  ASSERT_EQ(KWCLOSEFILEBLOCK(pd_, &fb), 0);
  expectUnchanged();
}

}  // namespace
}  // namespace tormeld::test
