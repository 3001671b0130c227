/*
 * Maps errno values to DOS codes in one switch. ENOENT alone needs the path, because DOS tells a
 * missing file from a missing directory.
 */
#include "platform/error_map.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/platform.h"

namespace tormeld::platform {

bool directoryPartExists(const char* path) {
  // A null path therefore turns ENOENT into kDosPathNotFound.
  if (path == nullptr) return false;
  const char* slash = std::strrchr(path, '/');
  if (slash == nullptr) return true;
  if (slash == path) return true;  // "/name": the root exists
  // For "/a/b/c" this is "/a/b", the part before the last slash.
  std::string directory(path, static_cast<size_t>(slash - path));
  struct stat st;
  // stat() follows symbolic links, so a link to a directory counts as one.
  return ::stat(directory.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

uint16_t dosErrorOf(int error, const char* path) {
  switch (error) {
    case ENOENT:
      return directoryPartExists(path) ? kDosFileNotFound : kDosPathNotFound;
    case ENOTDIR:
    case ENAMETOOLONG:
      return kDosPathNotFound;
    case EMFILE:
    case ENFILE:
      return kDosTooManyOpenFiles;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
    case EEXIST:
      return kDosAccessDenied;
    case EBADF:
      return kDosInvalidHandle;
    case ENOMEM:
      return kDosOutOfMemory;
    case EXDEV:
      return kDosNotSameDevice;
    default:
      return kDosGeneralFailure;
  }
}

}  // namespace tormeld::platform
