// What the tool's rebuild and reorg commands share: keys built from byte
// ranges of the record, the conversion of records between lengths, and the
// progress bar of the passes.
#ifndef TORMELD_TOOLS_CLI_REORGANISE_H
#define TORMELD_TOOLS_CLI_REORGANISE_H

#include <cstdint>
#include <string>
#include <vector>

#include "tormeld.h"

namespace tormeld::cli {

// --key LEN[:dup]@OFFSET: the key is the LEN bytes of the record at
// OFFSET (a zero byte among them ends it early).
struct KeyRange {
  int length;
  bool duplicates;
  long offset;
};

struct ReorgOptions {
  const char* name = nullptr;
  long recordSize = 0;
  long oldRecordSize = 0;  // reorg only
  bool variable = false;
  std::vector<KeyRange> keys;
};

// Parses the arguments of rebuild (withOldSize false) or reorg. Returns 0
// and fills `options`, or the exit status of a usage error (printed).
int parseReorgArguments(const char* command, const char* usage, int argc, char** argv,
                        bool withOldSize, ReorgOptions* options);

// Runs the operation with the options' keys and a progress bar; prints the
// outcome. Returns the exit status.
int runReorganisation(const char* command, const ReorgOptions& options);

}  // namespace tormeld::cli

#endif  // TORMELD_TOOLS_CLI_REORGANISE_H
