// A fileblock whose close keeps failing: each close reports the error and
// keeps it open, so that a close once the files can be written again still
// completes; KWEXITISAM releases what its closes leave, reports the first
// error and ends the initialisation, so that nothing stays behind. The
// fileblock keeps its writing mark on disk and asks for a rebuild.
#include <map>
#include <string>

#include "fileblock/fileblock_support.h"
#include "platform/platform_wrapper.h"

namespace tormeld::test {
namespace {

// Refuses every write to the files whose path contains `text` while armed.
class StuckWrites : public platform::PlatformWrapper {
 public:
  StuckWrites() : PlatformWrapper(platform::posix()) { previous_ = platform::install(this); }
  ~StuckWrites() override { platform::install(previous_); }
  StuckWrites(const StuckWrites&) = delete;
  StuckWrites& operator=(const StuckWrites&) = delete;

  std::string text;

  uint16_t open(const char* path, uint8_t mode, platform::Handle* handle) override {
    const uint16_t error = base().open(path, mode, handle);
    if (error == 0) paths_[*handle] = path;
    return error;
  }
  uint16_t close(platform::Handle handle) override {
    const uint16_t error = base().close(handle);
    if (error == 0) paths_.erase(handle);
    return error;
  }
  uint16_t write(platform::Handle handle, const void* buffer, uint16_t count,
                 uint16_t* done) override {
    if (!text.empty() && paths_[handle].find(text) != std::string::npos) {
      *done = 0;
      return platform::kDosAccessDenied;
    }
    return base().write(handle, buffer, count, done);
  }
  size_t openHandles() const { return paths_.size(); }

 private:
  std::map<platform::Handle, std::string> paths_;
  platform::Platform* previous_ = nullptr;
};

using StuckCloseTest = FileBlockTest;

TEST_F(StuckCloseTest, ExitReleasesAFileBlockWhoseCloseKeepsFailing) {
  StuckWrites platform;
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
  StuckWrites platform;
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
