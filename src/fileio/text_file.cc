/*
 * Collects formatted text in a small buffer and writes it out through the file primitives when the
 * buffer is full, flushed or closed. Each primitive runs inside a wrapper that shields the
 * ProcessData's error state, so failures show only in the results and in the text file's own flag.
 * That flag is sticky until the file is created again.
 */
#include "fileio/text_file.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "fileio/dos_file.h"
#include "frame/process_data.h"

namespace tormeld::fileio {
namespace {

// Runs one file request with the ProcessData's error state kept aside;
// true when the request succeeded.
template <typename Request>
bool quietly(ProcessData* pd, Request&& request) {
  frame::ErrorState saved{};
  frame::saveErrorState(pd, &saved);
  // Primitives store errorCode only on failure, so an older error left in place would make a
  // successful request look failed.
  frame::clearErrorState(pd);
  request();
  const bool ok = !frame::failed(pd);
  frame::restoreErrorState(pd, saved);
  return ok;
}

void flushBuffer(ProcessData* pd, TextFile* text) {
  if (text->used == 0) return;  // a write of 0 bytes would cut the file
  // After a failed write, later text is dropped, so nothing is written behind a gap.
  if (!text->error) {
    text->error = !quietly(pd, [&] { write(pd, &text->file, text->buffer, text->used); });
  }
  text->used = 0;
}

void put(ProcessData* pd, TextFile* text, char c) {
  if (text->used == sizeof text->buffer) flushBuffer(pd, text);
  text->buffer[text->used++] = c;
}

}  // namespace

bool createText(ProcessData* pd, TextFile* text, const char* name) {
  text->open = false;
  text->error = false;
  text->used = 0;
  if (!assign(&text->file, name)) {
    // Let the request refuse the name, as it refuses any bad path.
    assign(&text->file, "");
  }
  text->open = quietly(pd, [&] { rewrite(pd, &text->file); });
  return text->open;
}

void printText(ProcessData* pd, TextFile* text, const char* format, ...) {
  if (!text->open) return;
  char line[1024];
  va_list args;
  va_start(args, format);
  const int length = std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  // vsnprintf returns the full length needed: 1023 characters fit, 1024 do not. A line too long is
  // dropped whole, not cut.
  if (length < 0 || static_cast<size_t>(length) >= sizeof line) {
    text->error = true;
    return;
  }
  for (int i = 0; i < length; ++i) {
    if (line[i] == '\n') put(pd, text, '\r');
    put(pd, text, line[i]);
  }
}

bool flushText(ProcessData* pd, TextFile* text) {
  if (text->open) flushBuffer(pd, text);
  return !text->error;
}

bool closeText(ProcessData* pd, TextFile* text) {
  if (!text->open) return false;
  flushBuffer(pd, text);
  const bool closed = quietly(pd, [&] { close(pd, &text->file); });
  // A failed close leaves the file marked open, so closing can be tried again.
  text->open = !closed;
  return closed && !text->error;
}

void removeText(ProcessData* pd, TextFile* text) {
  if (text->open) closeText(pd, text);
  quietly(pd, [&] { remove(pd, &text->file); });
}

}  // namespace tormeld::fileio
