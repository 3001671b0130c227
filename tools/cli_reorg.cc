// tormeld reorg NAME --old-record-size OLD --record-size NEW [--variable]
// [--key LEN[:dup]@OFFSET ...]
#include "cli.h"
#include "cli_reorganise.h"

namespace tormeld::cli {
namespace {

constexpr const char* kUsage =
    "usage: tormeld reorg NAME --old-record-size OLD --record-size NEW\n"
    "                     [--variable] [--key LEN[:dup]@OFFSET ...]\n"
    "\n"
    "Reorganises the fileblock NAME into records of NEW bytes: every live\n"
    "record of OLD bytes is cut or padded with zeros to NEW bytes, deleted\n"
    "records are dropped, and the keys are built anew from LEN bytes at\n"
    "OFFSET (':dup' allows duplicates). With --variable the fileblock holds\n"
    "variable-length records, OLD and NEW are the record sizes of their\n"
    "chains, and every record keeps its length. Records with a duplicate in\n"
    "a key without duplicates are removed and listed in NAME.MSG.\n"
    "\n"
    "If the command stops (killed, disk full), run it again. When both\n"
    "NAME.SAV and a new NAME.DAT exist, NAME.SAV holds the data: delete the\n"
    "new NAME.DAT and NAME.IX and run it again.\n";

}  // namespace

int runReorg(int argc, char** argv) {
  ReorgOptions options;
  // With true, --old-record-size is accepted and also required; leaving it out is a usage error
  // and not a silent default to the new size.
  const int parsed = parseReorgArguments("reorg", kUsage, argc, argv, true, &options);
  if (parsed != 0) return parsed < 0 ? kExitOk : parsed;
  // When OLD equals NEW there is nothing to convert, so runReorganisation calls the rebuild
  // function of the library, though the closing line still says "reorganised". Different sizes
  // lead to the reorganise function, for fixed or variable records as --variable says.
  return runReorganisation("reorg", options);
}

}  // namespace tormeld::cli
