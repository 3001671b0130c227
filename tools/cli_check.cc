// tormeld check NAME: the integrity check of a fileblock.
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "cli.h"

namespace tormeld::cli {
namespace {

// Runs the library's integrity check on one fileblock and turns the code it returns into output
// and an exit status. runCheck() parses the arguments, opens a Session, picks the plain or the
// variable-record check and lets it fill one text buffer. A pending journal goes on to
// adviseRecover(), an inconsistency to suggestRebuild(), and other failures to reportError().
constexpr const char* kUsage =
    "usage: tormeld check NAME [--variable]\n"
    "\n"
    "Checks the fileblock NAME without changing it: the data header and the\n"
    "free chain of records, and for every key its header, its tree (order,\n"
    "balance, fill, entry count, record references) and its free pages, and\n"
    "the lengths of the files. With --variable the records are variable-\n"
    "length records, whose chains are checked as well. The fileblock must\n"
    "not be open for writing.\n"
    "Lists the first violations found, and warnings of what is allowed but\n"
    "worth knowing. A journal that an interrupted save-mode change left is\n"
    "told apart: the files are between two states until 'tormeld recover\n"
    "NAME' replays it. Exit status 0 only when consistent, 1 when\n"
    "inconsistent or unreadable, 2 for bad arguments, 3 when a journal\n"
    "waits to be replayed.\n";

// A fileblock changed outside save mode and never closed (the writing mark,
// 10010 at open) is repaired by a rebuild: say so, with its record size.
void suggestRebuild(ProcessData* pd, const char* name) {
  FileBlock* fb = nullptr;
  // The read-only open is a probe: only its code matters, and a handle it yields is closed at
  // once. An inconsistency with another cause prints no advice.
  const int32_t code = KWOPENFILEBLOCK(pd, &fb, name, 1, 0, 0, 0);
  if (code == 0) KWCLOSEFILEBLOCK(pd, &fb);
  if (code != KW_ERR_NEEDS_REBUILD) return;
  char header[16] = {};
  std::ifstream data(std::string(name) + ".DAT", std::ios::binary);
  data.read(header, sizeof header);
  // Bytes 12 to 15 hold the record size, lowest byte first: 40 00 00 00 gives 64. Without the
  // uint8_t casts, a byte of 0x80 or more in a signed char would be sign-extended and spoil the
  // higher bytes of the result.
  const auto size = static_cast<uint32_t>(
      static_cast<uint8_t>(header[12]) | static_cast<uint8_t>(header[13]) << 8 |
      static_cast<uint8_t>(header[14]) << 16 | static_cast<uint8_t>(header[15]) << 24);
  std::fprintf(stderr,
               "%s refuses to open (error 10010): it was changed outside save mode and not "
               "closed. Rebuild it from its data file:\n"
               "  tormeld rebuild %s --record-size %u --key LEN[:dup]@OFFSET ...\n",
               name, name, size);
}

}  // namespace

int runCheck(int argc, char** argv) {
  if (argc == 2 && isHelp(argv[1])) {
    std::fputs(kUsage, stdout);
    return kExitOk;
  }
  const bool variable = argc == 3 && std::strcmp(argv[2], "--variable") == 0;
  if (argc != 2 && !variable) return usageError("check", "expects one fileblock name", kUsage);
  const char* name = argv[1];
  Session session("check");
  if (!session.ok()) return kExitFailed;
  std::vector<char> report(64 * 1024);
  const auto size = static_cast<int32_t>(report.size());
  const int32_t code = variable ? KWXCHECKVFILEBLOCK(session.pd(), name, report.data(), size)
                                : KWXCHECKFILEBLOCK(session.pd(), name, report.data(), size);
  // Printed before the code is sorted out, because a consistent fileblock can have warnings too.
  std::fputs(report.data(), code == 0 ? stdout : stderr);
  if (code == 0) {
    std::printf("%s: consistent\n", name);
    return kExitOk;
  }
  if (code == KW_ERR_JOURNAL_PENDING) return adviseRecover("check", name);
  if (code == KW_ERR_CONSISTENCY) {
    std::fprintf(stderr, "%s: inconsistent\n", name);
    suggestRebuild(session.pd(), name);
    return kExitFailed;
  }
  return reportError(session.pd(), "check", name, code);
}

}  // namespace tormeld::cli
