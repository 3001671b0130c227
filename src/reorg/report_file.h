// The report file of a reorganisation (extension extMessage): a text file
// with CR LF line ends, created on the first record it reports and
// appended to for each further one. Every failure to create or write it is
// 9116.
#ifndef TORMELD_REORG_REPORT_FILE_H
#define TORMELD_REORG_REPORT_FILE_H

#include <cstdint>

#include "tormeld.h"

namespace tormeld::reorg {

inline constexpr int32_t kReportFileError = 9116;

class ReportFile {
 public:
  ReportFile(ProcessData* pd, const char* path) : pd_(pd), path_(path) { file_.handle = -1; }
  ReportFile(const ReportFile&) = delete;
  ReportFile& operator=(const ReportFile&) = delete;
  // Closes a file still open without touching the error state.
  ~ReportFile();

  // A removed duplicate: "Key %s", "with Number %u" (fixed records) or "with
  // Number %i duplicate!" (variable records), "Dump follows", the record's
  // bytes, an empty line. The key is printed up to its first zero byte, at
  // most 255 characters.
  bool reportDuplicate(const uint8_t* key, int keyNumber, bool variable, const uint8_t* record,
                       int32_t length);
  // A chain that cannot be read: "Data not readable", "Dump follows", the
  // head slot's bytes, an empty line.
  bool reportUnreadable(const uint8_t* slot, int32_t length);
  // Closes the file when it was opened; false when that fails (9116 is
  // stored unless an earlier error is).
  bool close();
  bool opened() const { return file_.handle != -1; }

 private:
  bool ensureOpen();
  // Writes text with each "\n" as CR LF.
  bool write(const uint8_t* bytes, int32_t length);
  bool writeText(const char* text);
  bool failed();

  ProcessData* pd_;
  const char* path_;
  FileVar file_;
};

}  // namespace tormeld::reorg

#endif  // TORMELD_REORG_REPORT_FILE_H
