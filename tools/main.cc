// The tormeld command-line tool: dispatch to the commands.
#include <cstdio>
#include <cstring>

#include "cli.h"
#include "messages_en.h"
#include "tormeld.h"

namespace {

// Written to stdout when help is asked for and to stderr after a usage error. Nothing ties this
// text to kCommands, so a new command has to be entered in both.
constexpr const char* kUsage =
    "usage: tormeld COMMAND [ARGUMENTS]\n"
    "\n"
    "commands:\n"
    "  info NAME                      files, record size, counts and keys of a fileblock\n"
    "  check NAME                     check a fileblock's consistency (exit 0 only if consistent)\n"
    "  recover NAME                   replay the journal an interrupted save-mode change left, "
    "then check\n"
    "  dump NAME [--from N] [--count N]\n"
    "                                 records as hex and text\n"
    "  keys NAME K [--reverse] [--from KEY] [--count N]\n"
    "                                 walk key K in order\n"
    "  import FILE.DBF NAME [--key FIELD] ...\n"
    "                                 a new fileblock with the records of a dBASE file\n"
    "  export NAME OUT --layout LAYOUT [--format dbf|csv|sqlite] ...\n"
    "                                 records as a dBASE file, CSV or an SQLite table\n"
    "  decl NAME --c|--pascal --layout LAYOUT\n"
    "                                 the C or Pascal declaration of the records\n"
    "  rebuild NAME --record-size R [--variable] [--key LEN[:dup]@OFFSET ...]\n"
    "                                 rebuild a fileblock from its data file\n"
    "  reorg NAME --old-record-size OLD --record-size NEW [--key LEN[:dup]@OFFSET ...]\n"
    "                                 rewrite a fileblock with a new record size\n"
    "  who NAME                       the workstations sharing a fileblock, one line each\n"
    "  errors [CODE ...]              error codes, their messages and English translations\n"
    "  demo DIR                       build a sample fileblock in DIR and work on it\n"
    "  version                        library version and limits\n"
    "\n"
    "NAME is a fileblock name: the data, index and dialog files get the\n"
    "extensions .DAT, .IX and .DIA. 'tormeld COMMAND --help' describes a command.\n";

// Has the signature of the other commands so that it fits into kCommands. Unlike them it lives in
// this file, and it asks the library for its constants without opening a session.
int printVersion(int argc, char** argv) {
  if (argc > 1) {
    if (tormeld::cli::isHelp(argv[1])) {
      std::printf("usage: tormeld version\n\nPrints the library's version and fixed limits.\n");
      return 0;
    }
    return tormeld::cli::usageError("version", "takes no arguments", "usage: tormeld version\n");
  }
  IsamConstInfo info;
  // Both halves of the version word are printed in hexadecimal, because its digits are stored one
  // per four bits: 0x50 has to appear as 50, while %d would show 80. The width of two keeps a
  // leading zero, so 0x0305 gives 3.05.
  KWGETISAMCONSTINFO(&info);
  // The version word holds the major number in its high byte and the two
  // digits of the minor number in its low byte (0x0350 = 3.50).
  std::printf("TORMELD %x.%02x, the Korvat ISAM library\n", info.version >> 8, info.version & 0xFF);
  std::printf("  smallest record size   %d bytes\n", info.minRecordSize);
  std::printf("  page buffer            %d bytes\n", info.pageBufferSize);
  std::printf("  largest index page     %d bytes\n", info.maxPageSize);
  std::printf("  entries per page       %d\n", info.maxEntriesPerPage);
  std::printf("  greatest tree height   %d\n", info.maxHeight);
  std::printf("  longest key            %d bytes\n", info.maxKeyLength);
  std::printf("  keys per fileblock     %d\n", info.maxKeys);
  return 0;
}

// One row of the dispatch table. run receives the arguments from the command name onwards, and its
// return value becomes the exit status of the process.
struct Command {
  const char* name;
  int (*run)(int argc, char** argv);
};

// Searched from the top with an exact, case-sensitive comparison, so the order of the rows has no
// effect as long as the names differ.
constexpr Command kCommands[] = {
    {"info", tormeld::cli::runInfo},
    {"check", tormeld::cli::runCheck},
    {"recover", tormeld::cli::runRecover},
    {"dump", tormeld::cli::runDump},
    {"keys", tormeld::cli::runKeys},
    {"rebuild", tormeld::cli::runRebuild},
    {"reorg", tormeld::cli::runReorg},
    {"import", tormeld::cli::runImport},
    {"export", tormeld::cli::runExport},
    {"decl", tormeld::cli::runDecl},
    {"who", tormeld::cli::runWho},
    {"errors", tormeld::cli::runErrors},
    {"demo", tormeld::cli::runDemo},
    {"version", printVersion},
};

}  // namespace

// Handles a missing command and the request for help itself; anything else is looked up in
// kCommands.
int main(int argc, char** argv) {
  if (argc < 2) {
    std::fputs(kUsage, stderr);
    return tormeld::cli::kExitUsage;
  }
  // Tested before the table, which has no row for help. Help that was asked for is a success and
  // goes to stdout, whereas the same text after a missing command goes to stderr with the usage
  // exit code.
  if (tormeld::cli::isHelp(argv[1]) || std::strcmp(argv[1], "help") == 0) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  for (const Command& c : kCommands) {
    // Drops the program name: for "tormeld who ORDERS" argc is 3 here, and the command gets argc 2
    // with argv[0] "who" and argv[1] "ORDERS".
    if (std::strcmp(argv[1], c.name) == 0) return c.run(argc - 1, argv + 1);
  }
  // Reached only when no row matched. The message names the word that was typed before the full
  // usage text.
  std::fprintf(stderr, "tormeld: unknown command '%s'\n\n%s", argv[1], kUsage);
  return tormeld::cli::kExitUsage;
}
