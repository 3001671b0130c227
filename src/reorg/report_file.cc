/*
 * Writes the report file, which is opened by the first entry, so a run with nothing to report does
 * not create it. Each entry is a few text lines and a dump of the record's bytes, all sent through
 * write. Failures on the way surface as kReportFileError in place of the file layer's own code.
 */
#include "reorg/report_file.h"

#include <cstdio>
#include <cstring>

#include "fileio/dos_file.h"
#include "frame/process_data.h"

namespace tormeld::reorg {

bool ReportFile::failed() {
  frame::setError(pd_, kReportFileError);
  return false;
}

// Success is read from pd_->errorCode, so callers come with the error state cleared, as
// removeDuplicate does.
bool ReportFile::ensureOpen() {
  if (opened()) return true;
  if (!fileio::assign(&file_, path_)) return failed();
  fileio::rewrite(pd_, &file_);
  if (pd_->errorCode != 0) return failed();
  return true;
}

bool ReportFile::write(const uint8_t* bytes, int32_t length) {
  // Text mode: every line feed goes out as CR LF.
  uint8_t out[1024];
  int32_t used = 0;
  auto flush = [&] {
    if (used == 0) return true;
    fileio::write(pd_, &file_, out, static_cast<uint16_t>(used));
    used = 0;
    return pd_->errorCode == 0;
  };
  for (int32_t i = 0; i < length; ++i) {
    // One input byte can put out two, so room for two is kept: the buffer is flushed once 1023 or
    // 1024 bytes are used.
    if (used + 2 > static_cast<int32_t>(sizeof out) && !flush()) return failed();
    if (bytes[i] == '\n') out[used++] = '\r';
    out[used++] = bytes[i];
  }
  return flush() || failed();
}

bool ReportFile::writeText(const char* text) {
  return write(reinterpret_cast<const uint8_t*>(text), static_cast<int32_t>(std::strlen(text)));
}

bool ReportFile::reportDuplicate(const uint8_t* key, int keyNumber, bool variable,
                                 const uint8_t* record, int32_t length) {
  if (!ensureOpen()) return false;
  char line[300];
  std::snprintf(line, sizeof line, "Key %.*s\n",
                static_cast<int>(strnlen(reinterpret_cast<const char*>(key), 255)),
                reinterpret_cast<const char*>(key));
  if (!writeText(line)) return false;
  if (variable) {
    std::snprintf(line, sizeof line, "with Number %i duplicate!\n", keyNumber);
  } else {
    std::snprintf(line, sizeof line, "with Number %u\n", static_cast<unsigned>(keyNumber));
  }
  return writeText(line) && writeText("Dump follows\n") && write(record, length) && writeText("\n");
}

bool ReportFile::reportUnreadable(const uint8_t* slot, int32_t length) {
  if (!ensureOpen()) return false;
  return writeText("Data not readable\n") && writeText("Dump follows\n") && write(slot, length) &&
         writeText("\n");
}

bool ReportFile::close() {
  if (!opened()) return true;
  const int32_t before = pd_->errorCode;
  // The code is cleared so that whatever stands after the close belongs to the close. An earlier
  // code is then put back and wins; a failed close stores its own code only when there was none.
  frame::setError(pd_, 0);
  fileio::close(pd_, &file_);
  const bool ok = pd_->errorCode == 0;
  file_.handle = -1;
  frame::setError(pd_, before);
  if (!ok && before == 0) frame::setError(pd_, kReportFileError);
  return ok;
}

ReportFile::~ReportFile() {
  if (!opened()) return;
  frame::KeepError keep(pd_);
  close();
}

}  // namespace tormeld::reorg
