// A fileblock whose close keeps failing: each close reports the error and
// keeps it open, so that a close once the files can be written again still
// completes; KWEXITISAM releases what its closes leave, reports the first
// error and ends the initialisation, so that nothing stays behind. The
// fileblock keeps its writing mark on disk and asks for a rebuild.
#include <string>

#include "access/fileblock_support.h"
#include "support/refused_writes.h"
#include "support/scoped_platform.h"

namespace tormeld::test {
namespace {

using StuckCloseTest = FileBlockTest;

TEST_F(StuckCloseTest, ExitReleasesAFileBlockWhoseCloseKeepsFailing) {
  RefusedWrites platform(platform::posix());
  ScopedPlatform installed(&platform);
  const char* names[] = {"a", "b", "c"};
  FileBlock* fbs[3] = {};
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(create(names[i], 30, {keyDef(3)}), 0);
    ASSERT_EQ(open(&fbs[i], names[i]), 0);
    ASSERT_EQ(add(fbs[i], static_cast<uint8_t>(i)), 0);
    ASSERT_EQ(KWADDKEY(pd_, fbs[i], 1, 1, "abc"), 0);
  }
  platform.text = "b.";
  for (int attempt = 0; attempt < 3; ++attempt) {
    FileBlock* b = fbs[1];
    EXPECT_EQ(KWCLOSEFILEBLOCK(pd_, &b), KW_ERR_ACCESS_DENIED);
    EXPECT_EQ(b, fbs[1]) << "a close that cannot write keeps the fileblock open";
  }
  EXPECT_EQ(KWEXITISAM(pd_), KW_ERR_ACCESS_DENIED);
  EXPECT_EQ(+pd_->initialised, 0) << "exit ends the initialisation all the same";
  EXPECT_EQ(+pd_->pageRing, nullptr);
  EXPECT_TRUE(nothingOpen());
  EXPECT_EQ(AllocationCounter::outstanding(), 1) << "only the record itself";
  EXPECT_EQ(platform.openHandles(), 0u) << "every file of every fileblock is closed";
  platform.text.clear();
  EXPECT_EQ(dataHeaderOf("a.DAT").writingMark, 0);
  EXPECT_EQ(dataHeaderOf("c.DAT").writingMark, 0);
  EXPECT_EQ(dataHeaderOf("b.DAT").writingMark, 1) << "what b held in memory is lost: a rebuild";
  initialise(16);
  FileBlock* fb = nullptr;
  EXPECT_EQ(open(&fb, "b"), KW_ERR_NEEDS_REBUILD);
  ASSERT_EQ(open(&fb, "a"), 0);
  ASSERT_EQ(KWCLOSEFILEBLOCK(pd_, &fb), 0);
}

TEST_F(StuckCloseTest, ACloseOnceTheFilesCanBeWrittenCompletes) {
  RefusedWrites platform(platform::posix());
  ScopedPlatform installed(&platform);
  ASSERT_EQ(create("b", 30, {keyDef(3)}), 0);
  FileBlock* fb = nullptr;
  ASSERT_EQ(open(&fb, "b"), 0);
  ASSERT_EQ(add(fb, 1), 0);
  ASSERT_EQ(KWADDKEY(pd_, fb, 1, 1, "abc"), 0);
  platform.text = "b.";
  EXPECT_EQ(KWCLOSEFILEBLOCK(pd_, &fb), KW_ERR_ACCESS_DENIED);
  ASSERT_NE(fb, nullptr);
  platform.text.clear();
  EXPECT_EQ(KWCLOSEFILEBLOCK(pd_, &fb), 0);
  EXPECT_EQ(fb, nullptr);
  ASSERT_EQ(open(&fb, "b"), 0);
  int32_t keys = 0;
  EXPECT_EQ(KWUSEDKEYS(pd_, fb, 1, &keys), 0);
  EXPECT_EQ(keys, 1);
  ASSERT_EQ(KWCLOSEFILEBLOCK(pd_, &fb), 0);
}

}  // namespace
}  // namespace tormeld::test
