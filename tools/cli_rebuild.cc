// tormeld rebuild NAME --record-size R [--variable] --key LEN[:dup]@OFFSET ...
#include "cli.h"
#include "cli_reorganise.h"

namespace tormeld::cli {
namespace {

constexpr const char* kUsage =
    "usage: tormeld rebuild NAME --record-size R [--variable] [--key LEN[:dup]@OFFSET ...]\n"
    "\n"
    "Rebuilds the fileblock NAME from its data file: after a crash outside\n"
    "save mode (the fileblock refuses to open with error 10010), with a\n"
    "damaged index, or to drop deleted records. The data file becomes\n"
    "NAME.SAV, a new fileblock is made with the given keys, every live\n"
    "record is copied into it, NAME.SAV is deleted, and each key is built\n"
    "from LEN bytes of the record at OFFSET (':dup' allows duplicates).\n"
    "Records with a duplicate in a key without duplicates are removed and\n"
    "listed in NAME.MSG. --variable: the records are variable-length\n"
    "records (chains), R is the record size of the fileblock, and every\n"
    "record must be long enough to hold its keys.\n"
    "\n"
    "If the command stops (killed, disk full), run it again. When both\n"
    "NAME.SAV and a new NAME.DAT exist, NAME.SAV holds the data: delete the\n"
    "new NAME.DAT and NAME.IX and run it again.\n";

}  // namespace

int runRebuild(int argc, char** argv) {
  ReorgOptions options;
  // With false, --old-record-size is refused as an unknown option and the parser sets the old size
  // equal to the new one. That equality is what makes runReorganisation choose the library's
  // rebuild calls.
  const int parsed = parseReorgArguments("rebuild", kUsage, argc, argv, false, &options);
  // A negative result means the help text was printed, which counts as success. Another nonzero
  // value is the exit status of a usage error that has already been reported.
  if (parsed != 0) return parsed < 0 ? kExitOk : parsed;
  // The command word goes into the error messages and also selects "rebuilt" for the closing line.
  return runReorganisation("rebuild", options);
}

}  // namespace tormeld::cli
