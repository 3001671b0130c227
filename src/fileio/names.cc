/*
 * Builds file names in fixed-size buffers, without touching the disk. Both functions empty their
 * outputs before they look at the input, so a refused name leaves an empty string and not old
 * text. The input must therefore not share a buffer with an output. Only the extension function
 * reports through the ProcessData; the splitter has just its result.
 */
#include "fileio/names.h"

#include <cstring>

#include "frame/process_data.h"

namespace tormeld::fileio {
namespace {

bool isWhiteSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool isSeparator(char c) { return c == '\\' || c == '/'; }

}  // namespace

bool extractFileNames(const char* source, char* first, char* second) {
  first[0] = '\0';
  second[0] = '\0';
  if (source == nullptr) return false;
  char work[KW_NAME_BUFFER];
  size_t length = 0;
  for (const char* p = source; *p != '\0'; ++p) {
    if (isWhiteSpace(*p)) continue;
    // White space is not counted, so exactly KW_MAX_NAME other characters still pass.
    if (length == KW_MAX_NAME) return false;
    work[length++] = *p;
  }
  work[length] = '\0';
  const char* semicolon = std::strchr(work, ';');
  if (semicolon == nullptr) {
    std::memcpy(first, work, length + 1);
    std::memcpy(second, work, length + 1);
    return true;
  }
  const size_t head = static_cast<size_t>(semicolon - work);
  std::memcpy(first, work, head);
  first[head] = '\0';
  // For "a;b" head is 1 and length 3, so 2 bytes are copied: the b and the zero. A second
  // semicolon stays in this part.
  std::memcpy(second, semicolon + 1, length - head);  // includes the terminator
  return true;
}

bool forceExtension(ProcessData* pd, const char* name, const char* extension, char* output) {
  output[0] = '\0';
  if (name == nullptr || extension == nullptr) {
    frame::setError(pd, KW_ERR_BAD_PATH);
    return false;
  }
  // The extension in zero-terminated form; a length-prefixed one holds at
  // most 3 characters.
  char ext[KW_PATH_BUFFER];
  if (pd->zeroTermNames) {
    const size_t n = strnlen(extension, KW_MAX_PATH + 1);
    if (n > KW_MAX_PATH) {
      frame::setError(pd, KW_ERR_BAD_PATH);
      return false;
    }
    std::memcpy(ext, extension, n + 1);
  } else {
    size_t n = static_cast<uint8_t>(extension[0]);
    if (n > 3) n = 3;
    std::memcpy(ext, extension + 1, n);
    ext[n] = '\0';
  }
  const size_t nameLength = strnlen(name, KW_MAX_PATH + 1);
  if (nameLength > KW_MAX_PATH) {
    frame::setError(pd, KW_ERR_BAD_PATH);
    return false;
  }
  // Where the extension goes: right after the last dot of the last path
  // component, or after a dot appended to the name.
  size_t stem = nameLength;
  // Scans backwards and stops at a separator: "data.old" gives stem 4, while "dir.x/file" keeps
  // its full length because that dot belongs to the directory.
  for (size_t i = nameLength; i-- > 0;) {
    if (isSeparator(name[i])) break;
    if (name[i] == '.') {
      stem = i;
      break;
    }
  }
  const size_t extLength = std::strlen(ext);
  // The 1 is the dot, which is written even for an empty extension: "data.old" then becomes
  // "data.".
  if (stem + 1 + extLength > KW_MAX_PATH) {
    frame::setError(pd, KW_ERR_BAD_PATH);
    return false;
  }
  std::memcpy(output, name, stem);
  output[stem] = '.';
  std::memcpy(output + stem + 1, ext, extLength + 1);
  return true;
}

}  // namespace tormeld::fileio
