// The reorganisation of variable-length fileblocks: whole chains read from
// the save file, converted and stored again, then keyed; and the way from a
// fixed-length fileblock to a variable-length one.
#include <cstring>

#include "fileblock/descriptors.h"
#include "fileio/dos_file.h"
#include "frame/process_data.h"
#include "reorg/change_callbacks.h"
#include "reorg/reorg_run.h"
#include "reorg/reorganise.h"
#include "util/coding.h"
#include "vrec/chain_format.h"
#include "vrec/raw_reader.h"
#include "vrec/variable_records.h"
#include "vrec/work_buffer.h"

namespace tormeld::reorg {
namespace {

using frame::failed;

// A bound on the continuations of one chain that every legal chain of
// record length L stays below (and at least the customary 2048), so that a
// long record of a short record length is never taken for a damaged one.
uint16_t continuationBound(int32_t L) {
  const int32_t room = vrec::continuationCapacity(L);
  const int32_t longest = (vrec::kMaxVariableLength - vrec::headCapacity(L) + room - 1) / room;
  return static_cast<uint16_t>(longest + 1 > 2048 ? longest + 1 : 2048);
}

class VariableCopy {
 public:
  VariableCopy(ReorgRun& run, int32_t oldLength, uint16_t growth)
      : run_(run), pd_(run.pd()), oldLength_(oldLength), growth_(growth) {}

  bool run() {
    if (!run_.grow(run_.oldRecord, oldLength_) ||
        !run_.grow(run_.newRecord, oldLength_ + growth_)) {
      return false;
    }
    const vrec::RawRead measure{static_cast<uint16_t>(oldLength_), true,
                                continuationBound(oldLength_)};
    const vrec::RawRead fetch{measure.recordLength, false, measure.maxContinuations};
    int32_t position = 0;
    for (;;) {
      uint16_t length = 0;
      vrec::readRawVariableRecord(pd_, run_.saveFile(), measure, &position, nullptr, &length);
      if (pd_->errorCode == KW_ERR_TOO_MANY_RECORDS || pd_->errorCode == KW_ERR_READ) {
        frame::clearErrorState(pd_);
        if (!unreadable(position)) return false;
        continue;
      }
      if (failed(pd_)) return false;
      if (length == 0) break;
      if (!run_.grow(run_.oldRecord, length) || !run_.grow(run_.newRecord, length + growth_)) {
        return false;
      }
      uint16_t got = 0;
      vrec::readRawVariableRecord(pd_, run_.saveFile(), fetch, &position, run_.oldRecord.bytes,
                                  &got);
      if (failed(pd_)) return false;
      if (!convert(got)) return false;
    }
    frame::clearErrorState(pd_);
    return true;
  }

 private:
  // A head whose chain cannot be read: reported with its slot's bytes and
  // skipped. An empty record (piece 0, no continuation) is a record all
  // the same, which the raw read cannot tell from the end of the file: it
  // is carried over.
  bool unreadable(int32_t head) {
    uint8_t* slot = run_.oldRecord.bytes;
    FileVar* save = run_.saveFile();
    uint16_t got = 0;
    fileio::seek(pd_, save, static_cast<int32_t>(int64_t{head} * oldLength_));
    if (!failed(pd_)) {
      fileio::readReturningLength(pd_, save, slot, static_cast<uint16_t>(oldLength_), &got);
    }
    if (failed(pd_)) return false;
    const int32_t L = oldLength_;
    if (got == L && util::load32(slot) == 0 &&
        util::loadU16(slot + L - vrec::chain::kPieceLength) == 0 &&
        util::load32(slot + L - vrec::chain::kLink) == 0) {
      return convert(0);
    }
    return run_.report().reportUnreadable(slot, got);
  }

  bool convert(uint16_t length) {
    uint8_t* old = run_.oldRecord.bytes;
    // A record shorter than its deletion mark reads as live.
    if (length < 4) std::memset(old + length, 0, 4 - length);
    ++read_;
    std::memset(run_.newRecord.bytes, 0, length + growth_);
    auto word = static_cast<int16_t>(length);
    if (run_.changeRecord(old, run_.newRecord.bytes, &word)) {
      const uint16_t newLength = lengthWord(&word);
      if (newLength > length + growth_) {
        frame::setError(pd_, KW_ERR_RECORD_OVER_64K);  // longer than the buffer it was given
        return false;
      }
      int32_t ref = 0;
      if (KWADDVARIABLEREC(pd_, run_.fileBlock(), &ref, run_.newRecord.bytes, newLength) != 0) {
        return false;
      }
      ++added_;
      lastAdded_ = newLength;
    }
    if (!run_.progress(0, read_, added_, run_.newRecord.bytes, lastAdded_)) return false;
    frame::clearErrorState(pd_);
    return true;
  }

  ReorgRun& run_;
  ProcessData* pd_;
  const int32_t oldLength_;
  const int32_t growth_;
  int32_t read_ = 0;
  int32_t added_ = 0;
  int32_t lastAdded_ = 0;
};

class VariableRecords : public RecordSource {
 public:
  explicit VariableRecords(ReorgRun& run) : run_(run) {}
  bool read(int32_t r, const uint8_t** record, int32_t* length, bool* skip) override {
    ProcessData* pd = run_.pd();
    int32_t start = 0;
    if (KWGETSTARTINGLONG(pd, run_.fileBlock(), r, &start) != 0) return false;
    *skip = start != 0;
    if (*skip) return true;
    uint16_t got = 0;
    if (KWGETVARIABLEREC(pd, run_.fileBlock(), r, run_.oldRecord.bytes, &got) != 0) return false;
    *record = run_.oldRecord.bytes;
    *length = got;
    return true;
  }
  bool remove(int32_t r) override {
    // The removal follows a failed key addition: its error is not one that
    // should stop the deletion.
    frame::clearErrorState(run_.pd());
    return KWDELETEVARIABLEREC(run_.pd(), run_.fileBlock(), r) == 0;
  }
  bool variable() const override { return true; }

 private:
  ReorgRun& run_;
};

}  // namespace

void reorganiseVariable(ProcessData* pd, const FileBlockLayout& layout, int32_t oldRecordLength,
                        uint16_t growth, const Callbacks& callbacks) {
  ReorgRun run(pd, layout, callbacks);
  if (!run.check(oldRecordLength, vrec::kMaxVariableLength)) return;
  const int32_t larger =
      oldRecordLength > layout.recordLength ? oldRecordLength : layout.recordLength;
  if (!vrec::ensureWorkBuffer(pd, static_cast<uint16_t>(larger))) {
    frame::setError(pd, KW_ERR_NO_BUFFER);
    return;
  }
  if (!run.start()) return;
  VariableCopy copy(run, oldRecordLength, growth);
  if (!copy.run()) return;
  int32_t records = 0;
  if (!run.endCopyPass(&records)) return;
  VariableRecords source(run);
  if (!run.grow(run.oldRecord, vrec::kMaxVariableLength) || !runKeyPasses(run, source, records)) {
    return;
  }
  run.finish();
}

void fixedToVariable(ProcessData* pd, const FileBlockLayout& layout, int32_t oldRecordLength,
                     const Callbacks& callbacks) {
  frame::clearErrorState(pd);
  const int64_t intermediate = int64_t{oldRecordLength} + 6;
  // Both steps' limits, tested before the first changes anything.
  if (intermediate > vrec::kMaxVariableLength || layout.recordLength > vrec::kMaxVariableLength) {
    frame::setError(pd, KW_ERR_RECORD_OVER_64K);
    return;
  }
  if (layout.numberOfKeys != 0 && callbacks.buildKey == nullptr) {
    frame::setError(pd, KW_ERR_REORG_NO_BUILD_KEY);
    return;
  }
  const FileBlockLayout chains{layout.name, static_cast<int32_t>(intermediate), 0, nullptr};
  const Callbacks elongate{nullptr, elongateToChainHead, callbacks.progress, callbacks.user};
  reorganiseFixed(pd, chains, oldRecordLength, elongate);
  if (failed(pd)) return;
  const int64_t more = int64_t{layout.recordLength} - intermediate;
  const auto growth = static_cast<uint16_t>(more > 0 ? more : 0);
  const Callbacks copy{callbacks.buildKey, copyUnchanged, callbacks.progress, callbacks.user};
  reorganiseVariable(pd, layout, static_cast<int32_t>(intermediate), growth, copy);
}

}  // namespace tormeld::reorg
