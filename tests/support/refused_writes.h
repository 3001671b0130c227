// A platform that refuses every write to the files whose path contains
// `text` (while it is not empty) with DOS error 5, for tests of files that
// cannot be written for a while: a full or failing medium, a file made
// read-only behind the library's back. Everything else goes to `base`.
#ifndef TORMELD_TESTS_SUPPORT_REFUSED_WRITES_H
#define TORMELD_TESTS_SUPPORT_REFUSED_WRITES_H

#include <map>
#include <string>

#include "platform/platform.h"
#include "support/platform_wrapper.h"

namespace tormeld::test {

class RefusedWrites : public platform::PlatformWrapper {
 public:
  explicit RefusedWrites(platform::Platform& base) : PlatformWrapper(base) {}

  std::string text;

  uint16_t create(const char* path, platform::Handle* handle) override {
    const uint16_t error = base().create(path, handle);
    if (error == 0) paths_[*handle] = path;
    return error;
  }
  uint16_t open(const char* path, uint8_t mode, platform::Handle* handle) override {
    const uint16_t error = base().open(path, mode, handle);
    if (error == 0) paths_[*handle] = path;
    return error;
  }
  uint16_t close(platform::Handle handle) override {
    const uint16_t error = base().close(handle);
    if (error == 0) paths_.erase(handle);
    return error;
  }
  uint16_t write(platform::Handle handle, const void* buffer, uint16_t count,
                 uint16_t* done) override {
    const auto it = paths_.find(handle);
    if (!text.empty() && it != paths_.end() && it->second.find(text) != std::string::npos) {
      *done = 0;
      return platform::kDosAccessDenied;
    }
    return base().write(handle, buffer, count, done);
  }
  // Handles opened or created through this platform and not yet closed.
  size_t openHandles() const { return paths_.size(); }

 private:
  std::map<platform::Handle, std::string> paths_;
};

}  // namespace tormeld::test

#endif  // TORMELD_TESTS_SUPPORT_REFUSED_WRITES_H
