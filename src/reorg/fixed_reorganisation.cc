// The reorganisation of fixed-length fileblocks: records of the save file
// converted one by one, then the keys built.
#include <cstring>

#include "access/records.h"
#include "fileblock/call_frame.h"
#include "fileblock/header_format.h"
#include "fileio/dos_file.h"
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
  // Slot 0 is the old header.
  fileio::read(pd, run.saveFile(), run.oldRecord.bytes, static_cast<uint16_t>(oldLength));
  if (failed(pd)) return false;
  int32_t read = 0;
  int32_t added = 0;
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
    fileio::read(pd, run.saveFile(), run.oldRecord.bytes, static_cast<uint16_t>(slice));
    if (pd->errorCode == KW_ERR_READ) break;  // the end, or a partial last record
    if (failed(pd)) return false;
    ++read;
    // A record shorter than the new one is not padded with the last one's
    // bytes.
    std::memset(run.newRecord.bytes, 0, run.newRecord.size);
    if (run.changeRecord(run.oldRecord.bytes, run.newRecord.bytes, &word)) {
      // Copied as the callback made it: a record that starts otherwise than
      // with 0 (a deleted one copied as it is) is the library's own write,
      // which the export refuses to callers.
      int32_t ref = 0;
      if (access::addOwnRecord(pd, run.fileBlock(), &ref, run.newRecord.bytes) != 0) return false;
      ++added;
    }
    if (!run.progress(0, read, added, run.newRecord.bytes, newLength)) return false;
    frame::clearErrorState(pd);
  }
  frame::clearErrorState(pd);
  return true;
}

class FixedRecords : public RecordSource {
 public:
  explicit FixedRecords(ReorgRun& run) : run_(run) {}
  bool read(int32_t r, const uint8_t** record, int32_t* length, bool* skip) override {
    if (KWGETREC(run_.pd(), run_.fileBlock(), r, run_.newRecord.bytes, 0) != 0) return false;
    *record = run_.newRecord.bytes;
    *length = run_.layout().recordLength;
    *skip = util::load32(run_.newRecord.bytes) != 0;
    return true;
  }
  bool remove(int32_t r) override { return KWDELETEREC(run_.pd(), run_.fileBlock(), r) == 0; }
  bool variable() const override { return false; }

 private:
  ReorgRun& run_;
};

}  // namespace

void reorganiseFixed(ProcessData* pd, const FileBlockLayout& layout, int32_t oldRecordLength,
                     const Callbacks& callbacks) {
  ReorgRun run(pd, layout, callbacks);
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
