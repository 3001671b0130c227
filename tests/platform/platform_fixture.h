// The fixture of the platform tests: a fresh temporary working directory
// per test (support/test_dir.h; files are named relatively), small file
// helpers that bypass the platform, and a forked child process driven
// through pipes (support/child_process.h).
#ifndef TORMELD_TESTS_PLATFORM_PLATFORM_FIXTURE_H
#define TORMELD_TESTS_PLATFORM_PLATFORM_FIXTURE_H

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include "platform/platform.h"
#include "support/child_process.h"
#include "support/test_dir.h"

namespace tormeld::platform::testing {

inline constexpr uint8_t kExclusiveRW = kAccessReadWrite | kShareDenyAll;
inline constexpr uint8_t kSharedRW = kAccessReadWrite | kShareDenyNone;
inline constexpr uint8_t kSharedRO = kAccessRead | kShareDenyNone;
inline constexpr uint8_t kExclusiveRO = kAccessRead | kShareDenyAll;

class PlatformTest : public ::testing::Test {
 protected:
  // Writes `contents` to `path`, replacing it, without the platform.
  static void putFile(const std::string& path, const std::string& contents) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0) << path;
    ASSERT_EQ(::write(fd, contents.data(), contents.size()), static_cast<ssize_t>(contents.size()));
    ::close(fd);
  }
  // The whole content of `path`, or "<missing>".
  static std::string fileContents(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return "<missing>";
    std::string out;
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<size_t>(n));
    ::close(fd);
    return out;
  }
  static bool exists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
  }

  // Opens through the platform, failing the test when the open fails.
  Handle openOk(const char* path, uint8_t mode) {
    Handle h = -1;
    EXPECT_EQ(os.open(path, mode, &h), kDosOk) << path << " mode " << int(mode);
    return h;
  }
  Handle createOk(const char* path) {
    Handle h = -1;
    EXPECT_EQ(os.create(path, &h), kDosOk) << path;
    return h;
  }
  uint16_t openCode(const char* path, uint8_t mode) {
    Handle h = -1;
    uint16_t code = os.open(path, mode, &h);
    if (code == kDosOk) os.close(h);
    return code;
  }
  void writeAt(Handle h, uint32_t offset, const std::string& bytes) {
    uint32_t position = 0;
    ASSERT_EQ(os.seek(h, static_cast<int32_t>(offset), SeekOrigin::kStart, &position), kDosOk);
    uint16_t done = 0;
    ASSERT_EQ(os.write(h, bytes.data(), static_cast<uint16_t>(bytes.size()), &done), kDosOk);
    ASSERT_EQ(done, bytes.size());
  }
  // Reads `count` bytes at `offset`; returns the DOS code.
  uint16_t readAt(Handle h, uint32_t offset, uint16_t count, std::string* out = nullptr) {
    uint32_t position = 0;
    uint16_t code = os.seek(h, static_cast<int32_t>(offset), SeekOrigin::kStart, &position);
    if (code != kDosOk) return code;
    std::string buffer(count, '\0');
    uint16_t done = 0;
    code = os.read(h, buffer.data(), count, &done);
    if (out != nullptr) *out = buffer.substr(0, done);
    return code;
  }
  uint16_t writeCodeAt(Handle h, uint32_t offset, const std::string& bytes) {
    uint32_t position = 0;
    uint16_t code = os.seek(h, static_cast<int32_t>(offset), SeekOrigin::kStart, &position);
    if (code != kDosOk) return code;
    uint16_t done = 0;
    return os.write(h, bytes.data(), static_cast<uint16_t>(bytes.size()), &done);
  }

  Platform& os = posix();

 private:
  tormeld::test::TempDir dir_;
};

// A forked child process that works in turns with the test
// (support/child_process.h): its body's result is its exit status.
using Child = tormeld::test::ChildProcess;

}  // namespace tormeld::platform::testing

#endif  // TORMELD_TESTS_PLATFORM_PLATFORM_FIXTURE_H
