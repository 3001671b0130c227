// A platform wrapper for tests of the file layer and the network drivers:
// it forwards to the POSIX platform through FaultPlatform (so write and read
// counts and the write observer are there), records every region-lock
// attempt and every requested sleep without sleeping, and can be told to
// answer lock requests, duplications and handle-table requests itself.
// Installed for the lifetime of the object.
#ifndef TORMELD_TESTS_FILEIO_RECORDING_PLATFORM_H
#define TORMELD_TESTS_FILEIO_RECORDING_PLATFORM_H

#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

#include "platform/platform.h"
#include "support/fault_platform.h"

namespace tormeld::test {

class RecordingPlatform : public platform::FaultPlatform {
 public:
  RecordingPlatform() : FaultPlatform(platform::posix()) {
    previous_ = platform::install(this);
    onWrite = [this](const platform::WriteEvent& e) { writeSizes.push_back(e.count); };
  }
  ~RecordingPlatform() override { platform::install(previous_); }
  RecordingPlatform(const RecordingPlatform&) = delete;
  RecordingPlatform& operator=(const RecordingPlatform&) = delete;

  uint16_t lockRegion(platform::Handle handle, uint32_t offset, uint32_t length) override {
    ++lockAttempts;
    if (!lockAnswers.empty()) {
      const uint16_t answer = lockAnswers.front();
      lockAnswers.pop_front();
      return answer;
    }
    if (lockAnswer) return *lockAnswer;
    return FaultPlatform::lockRegion(handle, offset, length);
  }
  void sleepMilliseconds(uint32_t milliseconds) override { sleeps.push_back(milliseconds); }
  uint16_t duplicate(platform::Handle handle, platform::Handle* copy) override {
    if (duplicateAnswer) return *duplicateAnswer;
    return FaultPlatform::duplicate(handle, copy);
  }
  uint16_t setHandleCount(uint16_t wanted, uint16_t* granted) override {
    if (!handleCountAnswer) return FaultPlatform::setHandleCount(wanted, granted);
    if (granted != nullptr) *granted = handleCountAnswer->granted;
    return handleCountAnswer->error;
  }

  // Sum and number of the sleeps of exactly `ms` milliseconds.
  int sleepsOf(uint32_t ms) const {
    int n = 0;
    for (uint32_t s : sleeps) n += s == ms ? 1 : 0;
    return n;
  }

  struct HandleCountAnswer {
    uint16_t error;
    uint16_t granted;
  };

  int lockAttempts = 0;
  std::deque<uint16_t> lockAnswers;    // answered first, one per attempt
  std::optional<uint16_t> lockAnswer;  // then this for every attempt
  std::optional<uint16_t> duplicateAnswer;
  std::optional<HandleCountAnswer> handleCountAnswer;
  std::vector<uint32_t> sleeps;
  std::vector<uint16_t> writeSizes;

 private:
  platform::Platform* previous_ = nullptr;
};

}  // namespace tormeld::test

#endif  // TORMELD_TESTS_FILEIO_RECORDING_PLATFORM_H
