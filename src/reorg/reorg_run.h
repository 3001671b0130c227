// One run of a reorganisation: its files, buffers and callbacks, the steps
// that the fixed and the variable forms share, and the clean-up after a
// failure (see reorganise.h for the steps and their invariants).
#ifndef TORMELD_REORG_REORG_RUN_H
#define TORMELD_REORG_REORG_RUN_H

#include <cstdint>

#include "reorg/reorg_names.h"
#include "reorg/reorganise.h"
#include "reorg/report_file.h"
#include "tormeld.h"

namespace tormeld::reorg {

// A block of at most 65535 bytes, replaced by a larger one on demand.
struct WorkBlock {
  uint8_t* bytes = nullptr;
  int32_t size = 0;
};

class ReorgRun {
 public:
  ReorgRun(ProcessData* pd, const FileBlockLayout& layout, const Callbacks& callbacks);
  ReorgRun(const ReorgRun&) = delete;
  ReorgRun& operator=(const ReorgRun&) = delete;
  // After a failure: the save file closed, the buffers released, the report
  // file and the fileblock closed, the new fileblock's files removed while
  // the save file still holds the data; the failure's code stays.
  ~ReorgRun();

  // Step 1: the arguments (9000, 9001, 10412 above maxLength, 10020, 10050,
  // 10055) and the names. Nothing on disk changes. False with the code
  // stored.
  bool check(int32_t oldRecordLength, int32_t maxLength);
  // Steps 2 and 3: the save file (10465, 10399, 10410), the new fileblock
  // made and opened, the save file opened. False with the code stored.
  bool start();
  // Step 5: the new fileblock flushed, the save file closed and deleted;
  // *records receives the records of the new fileblock.
  bool endCopyPass(int32_t* records);
  // Step 7: the report file and the fileblock closed; the close's code is
  // the result.
  void finish();

  // Makes `block` hold at least `size` bytes (10411 when it cannot: no
  // memory, or more than 65535 bytes).
  bool grow(WorkBlock& block, int32_t size);

  // The callbacks, each called with the error state cleared.
  bool buildKey(const void* record, int k, uint8_t* key);                          // 10470
  bool progress(int k, int32_t a, int32_t b, const void* record, int32_t length);  // 10460
  bool changeRecord(void* oldRecord, void* newRecord, int16_t* length);

  ProcessData* pd() const { return pd_; }
  FileBlock* fileBlock() const { return fb_; }
  FileVar* saveFile() { return &save_; }
  ReportFile& report() { return report_; }
  const FileBlockLayout& layout() const { return layout_; }
  bool hasCallbacks() const { return callbacks_.progress != nullptr; }

 private:
  bool checkArguments(int32_t oldRecordLength, int32_t maxLength);
  bool moveToSaveFile();
  void releaseBlock(WorkBlock& block);

  ProcessData* pd_;
  const FileBlockLayout& layout_;
  const Callbacks& callbacks_;
  ReorgNames names_{};
  ReportFile report_;
  FileVar save_{};
  FileBlock* fb_ = nullptr;
  bool created_ = false;      // the new fileblock was made
  bool saveDeleted_ = false;  // step 5 is done
  bool finished_ = false;

 public:
  WorkBlock oldRecord;  // records read from the save file
  WorkBlock newRecord;  // records converted for the new fileblock
};

// The key passes (step 6) over records 1 .. records of the new fileblock.
// A source reads one record (skipping continuations, deleted and removed
// ones) and removes a duplicate.
class RecordSource {
 public:
  virtual ~RecordSource() = default;
  // False with the error stored; *skip for a slot that is no live record.
  virtual bool read(int32_t r, const uint8_t** record, int32_t* length, bool* skip) = 0;
  virtual bool remove(int32_t r) = 0;
  virtual bool variable() const = 0;
};
bool runKeyPasses(ReorgRun& run, RecordSource& source, int32_t records);

}  // namespace tormeld::reorg

#endif  // TORMELD_REORG_REORG_RUN_H
