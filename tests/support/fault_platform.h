// A platform wrapper that injects faults, for tests: it forwards every call
// to a base platform (PlatformWrapper) and, when armed, fails, cuts short or "crashes" at the
// Nth call of one kind. Counting starts when the wrapper is armed (or at
// resetCounts()). A crash ends the process with _exit(kCrashExitCode) so that
// nothing of the library's memory reaches the disk afterwards, exactly as a
// power failure after that write would leave it.
//
// Install it with platform::install(&wrapper) and restore the previous
// platform afterwards (ScopedPlatform in tests/support does both). The
// wrapper itself is not guarded: one test thread uses it at a time.
#ifndef TORMELD_TEST_FAULT_PLATFORM_H
#define TORMELD_TEST_FAULT_PLATFORM_H

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <string>

#include "support/platform_wrapper.h"

namespace tormeld::platform {

inline constexpr int kCrashExitCode = 77;

// What a write looks like to an observer (the journal-order checker of the
// tests): the path of the file, the offset the write starts at, the bytes.
struct WriteEvent {
  const std::string& path;
  uint32_t offset;
  const void* buffer;
  uint16_t count;
};

class FaultPlatform : public PlatformWrapper {
 public:
  enum class Fault {
    kNone,
    kFailWrite,     // the Nth write fails with `dosError`, writing nothing
    kShortWrite,    // the Nth write writes `partialBytes` and reports that count
    kFailRead,      // the Nth read fails with `dosError`
    kFailLock,      // the Nth region lock fails with 33
    kFailUnlock,    // the Nth region unlock fails with 33
    kCrashDrop,     // _exit before the Nth write
    kCrashAfter,    // _exit right after the Nth write
    kCrashPartial,  // the Nth write writes `partialBytes`, then _exit
  };

  explicit FaultPlatform(Platform& base) : PlatformWrapper(base) {}

  // Arms one fault at the Nth call (1-based) of its kind; counts restart.
  void arm(Fault fault, int n, uint16_t dosError = kDosGeneralFailure, uint16_t partialBytes = 0);
  void disarm() { fault_ = Fault::kNone; }
  // True once the armed fault has been injected.
  bool injected() const { return injected_; }
  // Number of calls seen since arming or resetCounts().
  int writes() const { return writes_; }
  int reads() const { return reads_; }
  int locks() const { return locks_; }
  int unlocks() const { return unlocks_; }
  void resetCounts();

  // Only writes and reads on files whose path contains this text are counted
  // and faulted (empty: all files).
  void setPathFilter(std::string text) { filter_ = std::move(text); }

  // Called before every write that goes to the base platform.
  std::function<void(const WriteEvent&)> onWrite;
  // Called after every successful commit of a handle, with its path.
  std::function<void(const std::string&)> onCommit;

  // Path of an open handle (empty when unknown).
  const std::string& pathOf(Handle handle) const;

  // The calls it watches or faults; every other call is forwarded as it is.
  uint16_t create(const char* path, Handle* handle) override;
  uint16_t open(const char* path, uint8_t mode, Handle* handle) override;
  uint16_t close(Handle handle) override;
  uint16_t read(Handle handle, void* buffer, uint16_t count, uint16_t* done) override;
  uint16_t write(Handle handle, const void* buffer, uint16_t count, uint16_t* done) override;
  uint16_t duplicate(Handle handle, Handle* copy) override;
  uint16_t commit(Handle handle) override;
  uint16_t lockRegion(Handle handle, uint32_t offset, uint32_t length) override;
  uint16_t unlockRegion(Handle handle, uint32_t offset, uint32_t length) override;

 private:
  bool counted(Handle handle) const;
  // Counts a call; true when it is the one to fault with one of `kinds`
  // (and marks the fault injected).
  bool hits(int& counter, std::initializer_list<Fault> kinds);

  Fault fault_ = Fault::kNone;
  int target_ = 0;
  uint16_t dosError_ = kDosGeneralFailure;
  uint16_t partialBytes_ = 0;
  bool injected_ = false;
  int writes_ = 0, reads_ = 0, locks_ = 0, unlocks_ = 0;
  std::string filter_;
  std::map<Handle, std::string> paths_;
};

}  // namespace tormeld::platform

#endif  // TORMELD_TEST_FAULT_PLATFORM_H
