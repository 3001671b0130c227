// The one translation of POSIX errors into DOS error codes. Every platform
// call that meets an errno passes it through dosErrorOf(), so that the file
// layer above sees the codes DOS would have reported for the same failure.
#ifndef TORMELD_PLATFORM_ERROR_MAP_H
#define TORMELD_PLATFORM_ERROR_MAP_H

#include <cstdint>

namespace tormeld::platform {

// Translates `error` (an errno value) met while working on `path` (may be
// null when no path is involved):
//   ENOENT                       2, or 3 when the directory part of `path`
//                                does not exist
//   ENOTDIR, ENAMETOOLONG        3
//   EMFILE, ENFILE               4
//   EACCES, EPERM, EROFS, EISDIR 5
//   EEXIST                       5 (rename onto an existing file)
//   EBADF                        6
//   ENOMEM                       8
//   EXDEV                        17
//   anything else                31
// Sharing (32) and lock (33) conflicts are decided by the lock code, which
// knows what a conflict means; they never come out of this function.
uint16_t dosErrorOf(int error, const char* path);

// True when the directory part of `path` (everything before its last '/')
// exists and is a directory; a path without '/' lives in the working
// directory, which exists.
bool directoryPartExists(const char* path);

}  // namespace tormeld::platform

#endif  // TORMELD_PLATFORM_ERROR_MAP_H
