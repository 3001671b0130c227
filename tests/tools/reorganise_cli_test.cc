// The tool's rebuild and reorg commands, run as a program on a fileblock
// left with the writing mark, and check's advice for it.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "support/process_data_fixture.h"
#include "support/test_dir.h"
#include "tormeld.h"

namespace tormeld::test {
namespace {

// Builds a fileblock through the library, marks it on disk as interrupted, then runs the
// command-line tool on it and judges the tool by its exit status and captured output. Afterwards
// the fileblock is reopened through the library to see what the tool left. The statuses tell the
// outcomes apart: 0 for success, 1 for a command that ran and met an error, 2 for arguments it
// refused.
struct ToolRun {
  int status;
  std::string out;
  std::string err;
};

// The shell splits `args`, so a caller must quote for it. Each run overwrites tool.out and
// tool.err in the current directory, and a run that did not exit normally gives -1, which no test
// expects.
ToolRun tool(const std::string& args) {
  const std::string command =
      std::string(TORMELD_CLI) + " " + args + " >tool.out 2>tool.err </dev/null";
  const int raw = std::system(command.c_str());
  ToolRun run{WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, "", ""};
  const auto out = readFile("tool.out");
  const auto err = readFile("tool.err");
  run.out.assign(out.begin(), out.end());
  run.err.assign(err.begin(), err.end());
  return run;
}

bool has(const std::string& text, const char* part) {
  return text.find(part) != std::string::npos;
}

class ReorganiseCliTest : public ProcessDataTest {
 protected:
  void SetUp() override {
    ProcessDataTest::SetUp();
    initialise();
  }
  // "fb": 40 records of 30 bytes, key 1 = bytes 4..9 (unique), key 2 =
  // bytes 10..11 (duplicates), then the writing mark set as a killed
  // process leaves it.
  void makeInterrupted() {
    const KeyDefinition keys[] = {{6, 0}, {2, 1}};
    ASSERT_EQ(KWCREATEFILEBLOCK(pd_, "fb", 30, 2, keys), 0);
    FileBlock* fb = nullptr;
    ASSERT_EQ(KWOPENFILEBLOCK(pd_, &fb, "fb", 0, 0, 0, 0), 0);
    for (int i = 0; i < 40; ++i) {
      char record[30] = {};
      std::snprintf(record + 4, 26, "R%05dG%d", i, i % 3);
      int32_t ref = 0;
      // The test adds records here but no keys, so the 40 keys counted in each index later come
      // from the rebuild.
      ASSERT_EQ(KWADDREC(pd_, fb, &ref, record), 0);
    }
    ASSERT_EQ(KWCLOSEFILEBLOCK(pd_, &fb), 0);
    auto data = readFile("fb.DAT");
    data[20] = 1;
    writeFile("fb.DAT", data);
  }
};

TEST_F(ReorganiseCliTest, CheckAdvisesARebuildWhichRepairsTheFileBlock) {
  makeInterrupted();
  ToolRun r = tool("check fb");
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(has(r.err, "error 10010")) << r.err;
  EXPECT_TRUE(has(r.err, "tormeld rebuild fb --record-size 30")) << r.err;
  r = tool("rebuild fb --record-size 30 --key 6@4 --key 2:dup@10");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(has(r.out, "fb: rebuilt")) << r.out;
  r = tool("check fb");
  EXPECT_EQ(r.status, 0) << r.err;
  FileBlock* fb = nullptr;
  ASSERT_EQ(KWOPENFILEBLOCK(pd_, &fb, "fb", 1, 0, 0, 0), 0);
  int32_t count = 0;
  EXPECT_EQ(KWUSEDKEYS(pd_, fb, 1, &count), 0);
  EXPECT_EQ(count, 40);
  EXPECT_EQ(KWUSEDKEYS(pd_, fb, 2, &count), 0);
  EXPECT_EQ(count, 40);
  int32_t ref = 0;
  char key[8] = "R00017";
  EXPECT_EQ(KWFINDKEY(pd_, fb, 1, &ref, key), 0);
  // Records are numbered from 1 in the order they were added, so R00017, made with i = 17, is
  // record 18.
  EXPECT_EQ(ref, 18);
  ASSERT_EQ(KWCLOSEFILEBLOCK(pd_, &fb), 0);
}

TEST_F(ReorganiseCliTest, ReorgChangesTheRecordSizeAndTellsHowToCarryOn) {
  makeInterrupted();
  ToolRun r = tool("reorg fb --old-record-size 30 --record-size 40 --key 6@4");
  EXPECT_EQ(r.status, 0) << r.err;
  FileBlock* fb = nullptr;
  ASSERT_EQ(KWOPENFILEBLOCK(pd_, &fb, "fb", 1, 0, 0, 0), 0);
  int32_t size = 0;
  EXPECT_EQ(KWDATRECORDSIZE(pd_, fb, &size), 0);
  EXPECT_EQ(size, 40);
  ASSERT_EQ(KWCLOSEFILEBLOCK(pd_, &fb), 0);
  // A file named fb.SAV is enough to make rebuild refuse, with status 1 because its arguments are
  // valid.
  writeFile("fb.SAV", readFile("fb.DAT"));
  r = tool("rebuild fb --record-size 40 --key 6@4");
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(has(r.err, "fb.SAV holds the data")) << r.err;
  EXPECT_TRUE(has(r.err, "error 10465")) << r.err;
  for (const char* bad :
       {"rebuild fb", "rebuild fb --record-size 20", "rebuild --record-size 40",
        "rebuild fb --record-size 40 --key 6", "rebuild fb --record-size 40 --key 0@1",
        "rebuild fb --record-size 40 --key 6:x@1", "reorg fb --record-size 40",
        "rebuild fb --record-size 40 --key 8@35"}) {
    // fb.SAV is still there, yet the status is 2 and not 1: the arguments are judged first. In the
    // last case the key would end at 35 + 8 = 43, past the 40-byte record.
    EXPECT_EQ(tool(bad).status, 2) << bad;
  }
  EXPECT_EQ(tool("rebuild --help").status, 0);
}

}  // namespace
}  // namespace tormeld::test
