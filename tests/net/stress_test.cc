// The stress program of shared fileblocks, bounded by rounds: several
// processes lock, increment, add and unlock while a checker read-locks and
// checks; in save mode one worker is killed while it holds the lock.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "net/workstation.h"
#include "support/test_dir.h"

namespace tormeld::test {
namespace {

// Turns each StressRun into a shell command for a separate stress program, runs it through a pipe
// and passes when that program exits with 0, with its collected output as the failure message.
struct StressRun {
  const char* what;
  bool netfs;
  const char* arguments;
};

class StressTest : public DirTest, public testing::WithParamInterface<StressRun> {};

TEST_P(StressTest, NoIncrementIsLost) {
  const StressRun& run = GetParam();
  std::string dirs = "--dir " + dir_.path();
  std::string cleanup;
  if (run.netfs) {
    if (netfsMount(1) == nullptr || netfsMount(2) == nullptr) {
      GTEST_SKIP() << "GlusterFS mounts not available: scripts/netfs.sh up did not run or "
                      "could not run here (TORMELD_NETFS_M1, TORMELD_NETFS_M2 unset)";
    }
    // The last path component serves as the directory name on the volume: "/tmp/ab12" gives
    // "ab12", and a path without a slash is kept whole, since npos + 1 wraps to 0.
    const std::string leaf = dir_.path().substr(dir_.path().rfind('/') + 1);
    const std::string first = std::string(netfsMount(1)) + "/" + leaf;
    // Made through the first mount only; the second path names the same directory as seen through
    // the other mount.
    ASSERT_EQ(::mkdir(first.c_str(), 0755), 0);
    dirs = "--dir " + first + " --dir " + std::string(netfsMount(2)) + "/" + leaf;
    cleanup = "rm -rf " + first;
  }
  const std::string command =
      std::string(TORMELD_SHARE_STRESS) + " " + dirs + " " + run.arguments + " 2>&1";
  std::FILE* out = ::popen(command.c_str(), "r");
  ASSERT_NE(out, nullptr);
  // Reading to end of file before pclose keeps the program from blocking on a full pipe; longer
  // lines arrive in pieces and are joined again.
  std::string output;
  char line[512];
  while (std::fgets(line, sizeof line, out) != nullptr) output += line;
  // This is a wait status, so death by a signal is nonzero too.
  const int status = ::pclose(out);
  if (!cleanup.empty()) std::system(cleanup.c_str());
  EXPECT_EQ(status, 0) << output;
  std::printf("%s\n", output.c_str());
}

INSTANTIATE_TEST_SUITE_P(
    Runs, StressTest,
    testing::Values(StressRun{"Here", false, "--workers 4 --rounds 60"},
                    StressRun{"HereSaveModeKilled", false, "--workers 4 --rounds 40 --save --kill"},
                    StressRun{"OnGlusterFS", true, "--workers 4 --rounds 30"},
                    StressRun{"OnGlusterFSSaveModeKilled", true,
                              "--workers 3 --rounds 20 --save --kill"}),
    [](const testing::TestParamInfo<StressRun>& info) { return std::string(info.param.what); });

}  // namespace
}  // namespace tormeld::test
