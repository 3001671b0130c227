// A platform that forwards every call to another one: the base of test
// twins that change one or two services and keep the rest.
#ifndef TORMELD_TEST_PLATFORM_WRAPPER_H
#define TORMELD_TEST_PLATFORM_WRAPPER_H

#include "platform/platform.h"

namespace tormeld::platform {

// Hands platform calls unchanged to the platform given at construction and returns its results, so
// a derived class overrides just the services it wants to alter. An override can answer by itself
// or continue to the wrapped platform through base(). Handles, output parameters and error codes
// are the wrapped platform's own, as the wrapper keeps no state beyond the reference. Calls that
// the wrapped platform makes on itself do not pass through the overrides.
class PlatformWrapper : public Platform {
 public:
  // The base is held by reference and not owned, so it must outlive the wrapper. A wrapper is
  // itself a Platform, so wrappers can be stacked.
  explicit PlatformWrapper(Platform& base) : base_(base) {}

  uint16_t create(const char* path, Handle* handle) override { return base_.create(path, handle); }
  uint16_t open(const char* path, uint8_t mode, Handle* handle) override {
    return base_.open(path, mode, handle);
  }
  uint16_t close(Handle handle) override { return base_.close(handle); }
  void prefetch(Handle handle, uint32_t offset, uint16_t count) override {
    base_.prefetch(handle, offset, count);
  }
  uint16_t read(Handle handle, void* buffer, uint16_t count, uint16_t* done) override {
    return base_.read(handle, buffer, count, done);
  }
  // An override that refuses a write without calling base_ has to set *done itself, as
  // RefusedWrites does with 0.
  uint16_t write(Handle handle, const void* buffer, uint16_t count, uint16_t* done) override {
    return base_.write(handle, buffer, count, done);
  }
  uint16_t seek(Handle handle, int32_t offset, SeekOrigin origin, uint32_t* position) override {
    return base_.seek(handle, offset, origin, position);
  }
  uint16_t holdAppends(Handle handle, bool on) override { return base_.holdAppends(handle, on); }
  uint16_t remove(const char* path) override { return base_.remove(path); }
  uint16_t rename(const char* from, const char* to) override { return base_.rename(from, to); }
  uint16_t getAttributes(const char* path, uint16_t* attributes) override {
    return base_.getAttributes(path, attributes);
  }
  uint16_t duplicate(Handle handle, Handle* copy) override { return base_.duplicate(handle, copy); }
  // NoSyncPlatform replaces this one to report kDosOk without reaching base_.
  uint16_t commit(Handle handle) override { return base_.commit(handle); }
  uint16_t lockRegion(Handle handle, uint32_t offset, uint32_t length) override {
    return base_.lockRegion(handle, offset, length);
  }
  uint16_t unlockRegion(Handle handle, uint32_t offset, uint32_t length) override {
    return base_.unlockRegion(handle, offset, length);
  }
  uint16_t findHeldRegion(Handle handle, uint32_t offset, uint32_t length, bool* found,
                          uint64_t* heldOffset, uint64_t* heldLength) override {
    return base_.findHeldRegion(handle, offset, length, found, heldOffset, heldLength);
  }
  uint16_t setMandatoryLocking(Handle handle, bool on) override {
    return base_.setMandatoryLocking(handle, on);
  }
  uint16_t setSharingRetry(uint16_t retries, uint16_t pauseLoops) override {
    return base_.setSharingRetry(retries, pauseLoops);
  }
  uint16_t dosVersion() override { return base_.dosVersion(); }
  bool isRemoteDrive(uint8_t drive) override { return base_.isRemoteDrive(drive); }
  // Clock and sleep are forwarded separately, so a twin that simulates time has to override both
  // to keep them in step.
  uint32_t clockMilliseconds() override { return base_.clockMilliseconds(); }
  void sleepMilliseconds(uint32_t milliseconds) override { base_.sleepMilliseconds(milliseconds); }
  uint16_t setHandleCount(uint16_t wanted, uint16_t* granted) override {
    return base_.setHandleCount(wanted, granted);
  }
  // A block goes back to the platform that allocated it, so a twin that replaces allocate must
  // replace release too.
  void* allocate(size_t bytes) override { return base_.allocate(bytes); }
  void release(void* block) override { base_.release(block); }
  void adviseLargePages(void* begin, size_t bytes) override {
    base_.adviseLargePages(begin, bytes);
  }

 protected:
  Platform& base() { return base_; }

 private:
  Platform& base_;
};

}  // namespace tormeld::platform

#endif  // TORMELD_TEST_PLATFORM_WRAPPER_H
