// Text files as the runtime's buffered text streams wrote them: created or
// replaced, written with formatted output, lines ending in CR LF (each "\n"
// becomes "\r\n"), and an error flag of their own. The ProcessData's error
// state is left as it was by every call: a text file that fails never
// stops the operation that writes it, which decides what its failure means.
#ifndef TORMELD_FILEIO_TEXT_FILE_H
#define TORMELD_FILEIO_TEXT_FILE_H

#include <cstdint>

#include "tormeld.h"

namespace tormeld::fileio {

struct TextFile {
  FileVar file;
  bool open = false;
  bool error = false;  // a write failed since the file was created
  uint16_t used = 0;
  char buffer[512];
};

// Creates (or truncates) `name`. False when it cannot be created.
bool createText(ProcessData* pd, TextFile* text, const char* name);
// Formatted output (printf formats); a failure sets the error flag.
void printText(ProcessData* pd, TextFile* text, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
// Writes what is buffered; false when a write has failed.
bool flushText(ProcessData* pd, TextFile* text);
// Writes what is buffered and closes; false when either fails (the error
// flag included). Nothing for a file that is not open.
bool closeText(ProcessData* pd, TextFile* text);
// Deletes the file (closed first when still open).
void removeText(ProcessData* pd, TextFile* text);

}  // namespace tormeld::fileio

#endif  // TORMELD_FILEIO_TEXT_FILE_H
