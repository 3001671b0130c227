// Records appended behind the last record of a data file, gathered into
// pieces of up to 64 KB that are written in order: one transfer for many
// records, where KWADDREC makes one for each.
//
// It is meant for a fileblock that this process has made or holds alone
// and that nothing else changes meanwhile: no network state, no save mode
// and an empty free chain, so that every record goes behind the last one
// (a reorganisation's new fileblock). On any other fileblock each record is
// added as KWADDREC adds it.
//
// What must stay true:
//  1. lastNumber counts the records handed out; a record reaches the disk
//     with the piece it lies in, the pieces in the order of their records.
//     flush() writes what is gathered, and must come before the fileblock
//     is flushed or closed (the header then counts only records written).
//  2. After a failed write lastNumber goes back to the last record before
//     the piece, as an addition that fails takes its number back.
#ifndef TORMELD_ACCESS_RECORD_APPENDER_H
#define TORMELD_ACCESS_RECORD_APPENDER_H

#include <cstdint>

#include "fileblock/descriptors.h"

namespace tormeld::access {

class RecordAppender {
 public:
  RecordAppender(ProcessData* pd, FileBlock* fb) : pd_(pd), fb_(fb) {}
  RecordAppender(const RecordAppender&) = delete;
  RecordAppender& operator=(const RecordAppender&) = delete;
  // Releases the buffer; what is still gathered is not written.
  ~RecordAppender();

  // Takes the buffer (10411 when it cannot be had). False with the code.
  bool start();
  // Adds the record (the fileblock's record length); *ref receives its
  // number. False with the code of the failed write.
  bool append(const void* record, int32_t* ref);
  // Writes what is gathered. False with the code.
  bool flush();

 private:
  bool gathers() const { return capacity_ > 0; }

  ProcessData* pd_;
  FileBlock* fb_;
  uint8_t* buffer_ = nullptr;
  uint16_t bufferSize_ = 0;
  int32_t capacity_ = 0;  // records per piece; 0: every record on its own
  int32_t held_ = 0;      // records gathered
  int32_t first_ = 0;     // number of the first gathered record
};

}  // namespace tormeld::access

#endif  // TORMELD_ACCESS_RECORD_APPENDER_H
