// File names the exchange layer derives: the last component in upper case
// (directories keep their case), and base names.
#ifndef TORMELD_DBASE_NAMES_H
#define TORMELD_DBASE_NAMES_H

#include <cstddef>

#include "tormeld.h"

namespace tormeld::dbase {

// The letters a-z in upper case, every other character as it is.
inline char upperCase(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// Converts the letters a-z of the last path component to upper case.
void upperCaseLastComponent(char* path);
// The last component of `path` without its extension, upper case, at most
// `max` characters, into `out` (max + 1 bytes).
void upperBaseName(const char* path, char* out, size_t max);
// `name` with its extension replaced by `extension` (in the ProcessData's
// form) and its last component in upper case, into `out` (KW_PATH_BUFFER
// bytes). The ProcessData's error state stays as it was; false when the
// name does not fit.
bool derivedName(ProcessData* pd, const char* name, const char* extension, char* out);

}  // namespace tormeld::dbase

#endif  // TORMELD_DBASE_NAMES_H
