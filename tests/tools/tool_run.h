// Running the tormeld tool from a test: its exit status and what it wrote.
#ifndef TORMELD_TESTS_TOOLS_TOOL_RUN_H
#define TORMELD_TESTS_TOOLS_TOOL_RUN_H

#include <sys/wait.h>

#include <cstdlib>
#include <string>

#include "support/test_dir.h"

namespace tormeld::test {

struct ToolRun {
  int status;
  std::string out;
  std::string err;
};

// Runs a command line of the test (already quoted for the shell).
inline ToolRun runShell(const std::string& line) {
  const std::string command = "( " + line + " ) >tool.out 2>tool.err </dev/null";
  const int raw = std::system(command.c_str());
  ToolRun run{WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, "", ""};
  const auto out = readFile("tool.out");
  const auto err = readFile("tool.err");
  run.out.assign(out.begin(), out.end());
  run.err.assign(err.begin(), err.end());
  return run;
}

// Runs the tool with `args` (already quoted for the shell).
inline ToolRun runTool(const std::string& args) {
  return runShell(std::string(TORMELD_CLI) + " " + args);
}

inline bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

}  // namespace tormeld::test

#endif  // TORMELD_TESTS_TOOLS_TOOL_RUN_H
