// tormeld recover NAME: replays the journal an interrupted save-mode change
// left behind (a writable open does), then checks the fileblock.
#include <cstring>
#include <string>
#include <vector>

#include "cli.h"

namespace tormeld::cli {
namespace {

constexpr const char* kUsage =
    "usage: tormeld recover NAME\n"
    "\n"
    "A save-mode application that was killed in the middle of a change\n"
    "leaves a journal in the dialog file NAME.DIA; until it is replayed the\n"
    "fileblock opens for writing only, and 'check', 'info', 'keys' and\n"
    "'dump' refuse it. recover opens NAME for writing in save mode, which\n"
    "replays the journal and puts back every header and page the change had\n"
    "touched, closes it, and checks it. The fileblock must not be open\n"
    "elsewhere. Exit status 0 when it is consistent afterwards, 1 otherwise.\n";

}  // namespace

int runRecover(int argc, char** argv) {
  // argv[0] is the command word, so argc is 2 when exactly one argument was given.
  if (argc == 2 && isHelp(argv[1])) {
    std::fputs(kUsage, stdout);
    return kExitOk;
  }
  if (argc != 2) return usageError("recover", "expects one fileblock name", kUsage);
  const char* name = argv[1];
  Session session("recover");
  if (!session.ok()) return kExitFailed;
  ProcessData* pd = session.pd();
  // Must be asked before the open: the open replays the journal, and afterwards the two outcomes
  // printed below could not be told apart.
  const bool pending = journalPending(pd, name);
  FileBlock* fb = nullptr;
  // This open does the whole recovery; the command has no replay code of its own.
  int32_t code = KWOPENFILEBLOCK(pd, &fb, name, 0, 0, 1, 0);
  // Handled apart from the other codes because no journal exists for changes made outside save
  // mode, so the user is sent to the rebuild instead.
  if (code == KW_ERR_NEEDS_REBUILD) {
    reportError(pd, "recover", name, code);
    std::fprintf(stderr,
                 "%s was changed outside save mode and not closed: no journal can repair it; "
                 "'tormeld check %s' tells how to rebuild it\n",
                 name, name);
    return kExitFailed;
  }
  if (code != 0) return reportError(pd, "recover", name, code);
  // The check below takes the name and not this handle, so the fileblock is closed first.
  code = KWCLOSEFILEBLOCK(pd, &fb);
  if (code != 0) return reportError(pd, "recover", name, code);
  std::printf("%s: %s\n", name,
              pending ? "the journal is replayed" : "no journal was waiting to be replayed");
  // The vector starts out zeroed, so printing it is well defined even when the check writes no
  // text into it.
  std::vector<char> report(64 * 1024);
  code = KWXCHECKFILEBLOCK(pd, name, report.data(), static_cast<int32_t>(report.size()));
  std::fputs(report.data(), code == 0 ? stdout : stderr);
  if (code == 0) {
    std::printf("%s: consistent\n", name);
    return kExitOk;
  }
  // An inconsistent fileblock is a finding, described by the report already printed; other codes
  // go through reportError.
  if (code == KW_ERR_CONSISTENCY) {
    std::fprintf(stderr, "%s: inconsistent\n", name);
    return kExitFailed;
  }
  return reportError(pd, "recover", name, code);
}

}  // namespace tormeld::cli
