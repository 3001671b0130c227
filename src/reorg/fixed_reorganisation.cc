// The reorganisation of fixed-length fileblocks: records of the save file
// converted one by one, then the keys built.
#include <cstring>

#include "access/record_appender.h"
#include "fileblock/call_frame.h"
#include "fileblock/header_format.h"
#include "fileio/dos_file.h"
#include "fileio/sequential_reader.h"
#include "frame/process_data.h"
#include "reorg/change_callbacks.h"
#include "reorg/reorg_run.h"
#include "reorg/reorganise.h"
#include "util/coding.h"

namespace tormeld::reorg {
namespace {

using frame::failed;

// The new-record buffer holds the new record and whatever the ready-made
// callbacks write for an old record of `slice` bytes (its bytes, and 6 more
// when it becomes a chain head), so that none of them writes behind it.
int32_t newRecordRoom(int32_t newLength, int32_t slice) {
  const int32_t room = newLength > slice + 6 ? newLength : slice + 6;
  return room > 0xFFFF ? 0xFFFF : room;
}

// A window of the file that holds at least one record of `length` bytes.
uint16_t windowFor(int32_t length) {
  return static_cast<uint16_t>(length > fileio::kChunk ? length : fileio::kChunk);
}

// The save file is read in pieces of 64 KB and the records go to the new
// data file in pieces as well; each record is copied into the old-record
// buffer, so that the callback sees exactly the buffer it is given.
bool copyPass(ReorgRun& run, int32_t oldLength) {
  ProcessData* pd = run.pd();
  const int32_t newLength = run.layout().recordLength;
  // The length word: the slice of the following records, which the
  // callback may change.
  auto word = static_cast<int16_t>(static_cast<uint16_t>(oldLength));
  if (!run.grow(run.oldRecord, oldLength) ||
      !run.grow(run.newRecord, newRecordRoom(newLength, oldLength))) {
    return false;
  }
  fileio::SequentialReader save(pd);
  access::RecordAppender added(pd, run.fileBlock());
  uint16_t window = windowFor(oldLength);
  if (!save.start(run.saveFile(), 0, window) || !added.start()) return false;
  // Slot 0 is the old header.
  if (save.next(static_cast<uint16_t>(oldLength)) == nullptr) return false;
  int32_t readCount = 0;
  int32_t addedCount = 0;
  for (;;) {
    const int32_t slice = lengthWord(&word);
    if (slice == 0) {
      frame::setError(pd, KW_ERR_BAD_RECORD_SIZE);  // a slice of no bytes never ends
      return false;
    }
    if (!run.grow(run.oldRecord, slice) ||
        !run.grow(run.newRecord, newRecordRoom(newLength, slice))) {
      return false;
    }
    if (slice > window) {
      // A slice longer than the window (the callback lengthened it): the
      // window starts again, wide enough.
      window = windowFor(slice);
      if (!save.start(run.saveFile(), static_cast<int32_t>(save.position()), window)) return false;
    }
    const uint8_t* bytes = save.next(static_cast<uint16_t>(slice));
    if (pd->errorCode == KW_ERR_READ) break;  // the end, or a partial last record
    if (failed(pd)) return false;
    std::memcpy(run.oldRecord.bytes, bytes, static_cast<size_t>(slice));
    ++readCount;
    // A record shorter than the new one is not padded with the last one's
    // bytes.
    std::memset(run.newRecord.bytes, 0, run.newRecord.size);
    if (run.changeRecord(run.oldRecord.bytes, run.newRecord.bytes, &word)) {
      // Copied as the callback made it: a record that starts otherwise than
      // with 0 (a deleted one copied as it is) is the library's own write,
      // which the export refuses to callers.
      int32_t ref = 0;
      if (!added.append(run.newRecord.bytes, &ref)) return false;
      ++addedCount;
    }
    if (!run.progress(0, readCount, addedCount, run.newRecord.bytes, newLength)) return false;
    frame::clearErrorState(pd);
  }
  frame::clearErrorState(pd);
  return added.flush();
}

// Records of the new data file: in ascending order through a window of the
// file, any other one on its own.
class FixedRecords : public RecordSource {
 public:
  explicit FixedRecords(ReorgRun& run) : run_(run), window_(run.pd()) {}
  bool read(int32_t r, const uint8_t** record, int32_t* length, bool* skip) override {
    const int32_t R = run_.layout().recordLength;
    if (r != next_) {
      next_ = 0;
      if (r == 1 && !window_.start(&run_.fileBlock()->dataFile, R, windowFor(R))) return false;
      if (r == 1) next_ = 1;
    }
    if (next_ == r) {
      const uint8_t* bytes = window_.next(static_cast<uint16_t>(R));
      if (bytes == nullptr) return false;
      std::memcpy(run_.newRecord.bytes, bytes, static_cast<size_t>(R));
      ++next_;
    } else if (KWGETREC(run_.pd(), run_.fileBlock(), r, run_.newRecord.bytes, 0) != 0) {
      return false;
    }
    *record = run_.newRecord.bytes;
    *length = R;
    *skip = util::load32(run_.newRecord.bytes) != 0;
    return true;
  }
  bool remove(int32_t r) override { return KWDELETEREC(run_.pd(), run_.fileBlock(), r) == 0; }
  bool variable() const override { return false; }

 private:
  ReorgRun& run_;
  fileio::SequentialReader window_;
  int32_t next_ = 0;  // the record the window hands out next; 0: none
};

}  // namespace

void reorganiseFixed(ProcessData* pd, const FileBlockLayout& layout, int32_t oldRecordLength,
                     const Callbacks& callbacks, KeyPasses passes) {
  ReorgRun run(pd, layout, callbacks, passes);
  if (!run.check(oldRecordLength, 0xFFFF) || !run.start() || !copyPass(run, oldRecordLength)) {
    return;
  }
  int32_t records = 0;
  if (!run.endCopyPass(&records)) return;
  FixedRecords source(run);
  if (!run.grow(run.newRecord, layout.recordLength) || !runKeyPasses(run, source, records)) return;
  run.finish();
}

}  // namespace tormeld::reorg
