/*
 * Path text helpers that find the last component, convert it to upper case in place or copy its
 * base name, and build a file name with another extension.
 */
#include "dbase/names.h"

#include <cstring>

#include "fileio/names.h"
#include "frame/process_data.h"

namespace tormeld::dbase {
namespace {

bool isSeparator(char c) {
  return c == '/' || c == '\\';
}

// Returns a pointer into `path`; after a trailing separator it is the empty string.
const char* lastComponent(const char* path) {
  const char* start = path;
  for (const char* p = path; *p != '\0'; ++p) {
    if (isSeparator(*p)) start = p + 1;
  }
  return start;
}

}  // namespace

void upperCaseLastComponent(char* path) {
  for (char* p = const_cast<char*>(lastComponent(path)); *p != '\0'; ++p) *p = upperCase(*p);
}

void upperBaseName(const char* path, char* out, size_t max) {
  const char* start = lastComponent(path);
  // Searching from `start` ignores dots in directory names, and only the last extension goes:
  // "data.old.dbf" gives "DATA.OLD".
  const char* dot = std::strrchr(start, '.');
  size_t length = dot != nullptr ? static_cast<size_t>(dot - start) : std::strlen(start);
  if (length > max) length = max;
  for (size_t i = 0; i < length; ++i) out[i] = upperCase(start[i]);
  out[length] = '\0';
}

bool derivedName(ProcessData* pd, const char* name, const char* extension, char* out) {
  frame::ErrorState saved{};
  frame::saveErrorState(pd, &saved);
  const bool ok = fileio::forceExtension(pd, name, extension, out);
  frame::restoreErrorState(pd, saved);
  // `out` is converted only when forceExtension succeeded.
  if (ok) upperCaseLastComponent(out);
  return ok;
}

}  // namespace tormeld::dbase
