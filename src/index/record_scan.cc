// Walking the record slots of the data file by RecRef.
#include "fileblock/descriptors.h"
#include "fileblock/headers.h"
#include "fileio/dos_file.h"
#include "frame/process_data.h"
#include "index/record_positions.h"
#include "net/record_locks.h"
#include "util/coding.h"

namespace tormeld::index {
namespace {

using frame::failed;

// With lockOnRead on a shared fileblock, a slot whose record this
// workstation does not hold is locked for the moment of the read: one
// attempt, 10140 when refused (nothing is read then), 10341 when the
// release fails.
class SlotReadLock {
 public:
  SlotReadLock(ProcessData* pd, FileBlock* fb, int32_t r) : pd_(pd), fb_(fb), r_(r) {
    net::beginReadLock(pd, fb, r, &taken_);
  }
  ~SlotReadLock() {
    if (taken_ && !net::endReadLock(pd_, fb_, r_)) {
      frame::setError(pd_, KW_ERR_FILEBLOCK_UNLOCK_SLOT);
    }
  }
  SlotReadLock(const SlotReadLock&) = delete;
  SlotReadLock& operator=(const SlotReadLock&) = delete;

 private:
  ProcessData* pd_;
  FileBlock* fb_;
  int32_t r_;
  bool taken_ = false;
};

}  // namespace

void readStart(ProcessData* pd, FileBlock* fb, int32_t r, int32_t* value) {
  int32_t offset = 0;
  if (!fileblock::slotOffset(fb, 0, r, &offset)) {
    frame::setError(pd, KW_ERR_READ);
    return;
  }
  SlotReadLock lock(pd, fb, r);
  if (failed(pd)) return;
  uint8_t bytes[4];
  fileio::getBlock(pd, &fb->dataFile, offset, 4, bytes);
  if (!failed(pd)) *value = util::load32(bytes);
}

void scanRecords(ProcessData* pd, FileBlock* fb, int32_t* ref, int direction) {
  const int64_t last = fileblock::descriptor(fb, 0).lastNumber;
  int64_t r = *ref;
  bool found = false;
  auto inUse = [&](int64_t slot) {
    int32_t value = -1;
    readStart(pd, fb, static_cast<int32_t>(slot), &value);
    return !failed(pd) && value == 0;
  };
  if (direction == 0) {
    // Slot 0 is the header and slots behind lastNumber were never handed
    // out: neither is a record in use.
    found = r >= 1 && r <= last && inUse(r);
  } else if (direction > 0) {
    for (r = r < 1 ? 1 : r; r <= last; ++r) {
      found = inUse(r);
      if (found || failed(pd) || r == last) break;
    }
  } else {
    for (r = r > last ? last : r; r >= 1; --r) {
      found = inUse(r);
      if (found || failed(pd) || r == 1) break;
    }
  }
  *ref = static_cast<int32_t>(r);
  if (pd->errorCode == KW_ERR_ACCESS_DENIED) {
    frame::setError(pd, KW_ERR_LOCKED_APPROX);
  } else if (pd->errorCode != KW_ERR_BAD_HANDLE) {
    frame::clearErrorState(pd);
    if (!found) frame::setError(pd, KW_ERR_REF_NOT_FOUND);
  }
}

}  // namespace tormeld::index
