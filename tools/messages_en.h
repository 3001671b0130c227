// English translations of the library's messages (which are German), for
// the tool's error lines and `tormeld errors`; docs/ERRORS.md is made from
// what `tormeld errors --tsv` prints.
#ifndef TORMELD_TOOLS_MESSAGES_EN_H
#define TORMELD_TOOLS_MESSAGES_EN_H

#include <cstdint>
#include <string>

#include "tormeld.h"

namespace tormeld::cli {

// The English text of a code of the library or of the dBASE exchange
// layer; nullptr when the tool knows none.
const char* englishMessage(int32_t code);

// "MESSAGE (error CODE): ENGLISH", for the tool's error lines: the library's
// message first (leaving it out when it is empty), the translation after it.
std::string describeError(const char* message, int32_t code);
// describeError with the library's message of `code`.
std::string describeError(ProcessData* pd, int32_t code);

int runErrors(int argc, char** argv);

}  // namespace tormeld::cli

#endif  // TORMELD_TOOLS_MESSAGES_EN_H
