/*
 * Passes calls on to a base platform and makes one chosen call go wrong. arm() sets the fault and
 * its target and restarts the counters; reads, writes, locks and unlocks then go through hits(),
 * which counts them and picks the one to fault. The paths noted when handles are created, opened
 * or duplicated let the filter choose files and the observers name them. One arm() injects at most
 * one fault.
 */
#include "support/fault_platform.h"

#include <unistd.h>

#include <algorithm>

namespace tormeld::platform {

void FaultPlatform::arm(Fault fault, int n, uint16_t dosError, uint16_t partialBytes) {
  fault_ = fault;
  target_ = n;
  dosError_ = dosError;
  partialBytes_ = partialBytes;
  injected_ = false;
  resetCounts();
}

void FaultPlatform::resetCounts() {
  writes_ = reads_ = locks_ = unlocks_ = 0;
}

const std::string& FaultPlatform::pathOf(Handle handle) const {
  static const std::string kUnknown;
  auto it = paths_.find(handle);
  return it == paths_.end() ? kUnknown : it->second;
}

bool FaultPlatform::counted(Handle handle) const {
  // A handle without a known path has an empty one, so a non-empty filter leaves it out.
  return filter_.empty() || pathOf(handle).find(filter_) != std::string::npos;
}

// Calls are counted whatever fault is armed. After arm(kFailWrite, 3) the third counted write is
// hit, while the third read just brings reads_ to 3, since its kind does not match.
bool FaultPlatform::hits(int& counter, std::initializer_list<Fault> kinds) {
  ++counter;
  if (injected_ || counter != target_) return false;
  if (std::find(kinds.begin(), kinds.end(), fault_) == kinds.end()) return false;
  injected_ = true;
  return true;
}

uint16_t FaultPlatform::create(const char* path, Handle* handle) {
  uint16_t code = base().create(path, handle);
  if (code == kDosOk) paths_[*handle] = path;
  return code;
}

uint16_t FaultPlatform::open(const char* path, uint8_t mode, Handle* handle) {
  uint16_t code = base().open(path, mode, handle);
  if (code == kDosOk) paths_[*handle] = path;
  return code;
}

uint16_t FaultPlatform::close(Handle handle) {
  uint16_t code = base().close(handle);
  if (code == kDosOk) paths_.erase(handle);
  return code;
}

uint16_t FaultPlatform::read(Handle handle, void* buffer, uint16_t count, uint16_t* done) {
  // The order matters: a file the filter leaves out must not advance the counter.
  if (counted(handle) && hits(reads_, {Fault::kFailRead})) {
    if (done != nullptr) *done = 0;
    return dosError_;
  }
  return base().read(handle, buffer, count, done);
}

uint16_t FaultPlatform::write(Handle handle, const void* buffer, uint16_t count, uint16_t* done) {
  Fault fault = Fault::kNone;
  if (counted(handle) && hits(writes_, {Fault::kFailWrite, Fault::kShortWrite, Fault::kCrashDrop,
                                        Fault::kCrashAfter, Fault::kCrashPartial})) {
    fault = fault_;
  }
  if (fault == Fault::kFailWrite) {
    if (done != nullptr) *done = 0;
    return dosError_;
  }
  if (fault == Fault::kCrashDrop) ::_exit(kCrashExitCode);

  uint16_t forward = count;
  if (fault == Fault::kShortWrite || fault == Fault::kCrashPartial) {
    // With 100 partial bytes a write of 512 sends 100 on, and one of 40 goes through whole.
    forward = std::min(count, partialBytes_);
  }
  uint16_t code = kDosOk;
  uint16_t written = 0;
  // A cut-down write of nothing must not reach the base: a count of 0
  // would set the file's length instead of writing nothing.
  if (forward > 0 || count == 0) {
    if (onWrite) {
      uint32_t offset = 0;
      // Seeking by 0 from the current position reads the offset without moving it.
      base().seek(handle, 0, SeekOrigin::kCurrent, &offset);
      onWrite(WriteEvent{pathOf(handle), offset, buffer, forward});
    }
    code = base().write(handle, buffer, forward, &written);
  }
  if (fault == Fault::kCrashAfter || fault == Fault::kCrashPartial) ::_exit(kCrashExitCode);
  if (done != nullptr) *done = written;
  return code;
}

uint16_t FaultPlatform::duplicate(Handle handle, Handle* copy) {
  uint16_t code = base().duplicate(handle, copy);
  // The copy takes over the path, so the filter treats writes through either handle alike.
  if (code == kDosOk) paths_[*copy] = pathOf(handle);
  return code;
}

uint16_t FaultPlatform::commit(Handle handle) {
  uint16_t code = base().commit(handle);
  if (code == kDosOk && onCommit) onCommit(pathOf(handle));
  return code;
}

uint16_t FaultPlatform::lockRegion(Handle handle, uint32_t offset, uint32_t length) {
  // Locks are counted on all files; the path filter is not asked here.
  if (hits(locks_, {Fault::kFailLock})) return kDosLockViolation;
  return base().lockRegion(handle, offset, length);
}

uint16_t FaultPlatform::unlockRegion(Handle handle, uint32_t offset, uint32_t length) {
  if (hits(unlocks_, {Fault::kFailUnlock})) return kDosLockViolation;
  return base().unlockRegion(handle, offset, length);
}

}  // namespace tormeld::platform
