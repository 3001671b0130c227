/*
 * Collects formatted report lines in a caller's fixed buffer and renders keys as printable text.
 * Violations, warnings and notes are built in a bounded stack line, then go through one append
 * step that cuts at the buffer's end while the counters keep running. Notes use up the line limit
 * but are not held back by it. finish() belongs after the last violation, when the unlisted count
 * is complete.
 */
#include "maint/check_report.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace tormeld::maint {
namespace {

constexpr int kLineBuffer = 320;

}  // namespace

CheckReport::CheckReport(char* buffer, int32_t size)
    : buffer_(size > 0 ? buffer : nullptr), size_(buffer != nullptr && size > 0 ? size : 0) {
  if (size_ > 0) buffer_[0] = 0;
}

void CheckReport::append(const char* line) {
  if (size_ == 0) return;
  // Room for the text before the terminator.
  const int32_t room = size_ - 1 - used_;
  // With size 10 and 7 bytes used, 2 bytes fit; a longer line loses its end, newline included.
  int32_t n = static_cast<int32_t>(std::strlen(line));
  if (n > room) n = room;
  if (n > 0) {
    std::memcpy(buffer_ + used_, line, static_cast<size_t>(n));
    used_ += n;
  }
  buffer_[used_] = 0;
}

void CheckReport::addLine(const char* format, va_list args) {
  char line[kLineBuffer];
  // Cuts the text at 318 characters, which leaves room for the newline and terminator.
  std::vsnprintf(line, sizeof line - 1, format, args);
  std::strcat(line, "\n");
  ++lines_;
  append(line);
}

void CheckReport::violation(const char* format, ...) {
  ++violations_;
  if (lines_ >= kMaxLines) {
    ++unlisted_;
    return;
  }
  va_list args;
  va_start(args, format);
  addLine(format, args);
  va_end(args);
}

void CheckReport::warning(const char* format, ...) {
  ++warnings_;
  if (lines_ >= kMaxLines) return;
  char line[kLineBuffer];
  std::strcpy(line, "warning: ");
  va_list args;
  va_start(args, format);
  // The prefix takes 9 characters and at most 309 follow, so addLine cuts nothing more.
  std::vsnprintf(line + 9, sizeof line - 10, format, args);
  va_end(args);
  // Passed as an argument because a percent sign in the finished text must not be formatted again.
  note("%s", line);
}

void CheckReport::note(const char* format, ...) {
  va_list args;
  va_start(args, format);
  addLine(format, args);
  va_end(args);
}

void CheckReport::finish() {
  if (unlisted_ == 0) return;
  char line[80];
  std::snprintf(line, sizeof line, "(%d more violations not listed)\n", unlisted_);
  append(line);
  unlisted_ = 0;
}

void formatKey(const uint8_t* key, int keyLength, bool zeroTerminated, char* out, int size) {
  if (size <= 0) return;
  int length = 0;
  const uint8_t* text = key;
  if (zeroTerminated) {
    while (length < keyLength && key[length] != 0) ++length;
  } else {
    // The first byte is the length, capped so that a damaged one cannot lead past the key field.
    length = key[0] <= keyLength ? key[0] : keyLength;
    text = key + 1;
  }
  int used = 0;
  out[0] = 0;
  for (int i = 0; i < length; ++i) {
    char piece[8];
    const uint8_t c = text[i];
    if (c == '"' || c == '\\') {
      std::snprintf(piece, sizeof piece, "\\%c", c);
    } else if (c >= 32 && c < 127) {
      piece[0] = static_cast<char>(c);
      piece[1] = 0;
    } else {
      std::snprintf(piece, sizeof piece, "\\x%02X", c);
    }
    const int n = static_cast<int>(std::strlen(piece));
    // Keep room for "..." and the terminator.
    if (used + n + 4 > size) {
      // Fails only for sizes below 4, which leave out empty.
      if (used + 4 <= size) std::memcpy(out + used, "...", 4);
      return;
    }
    std::memcpy(out + used, piece, static_cast<size_t>(n) + 1);
    used += n;
  }
}

}  // namespace tormeld::maint
