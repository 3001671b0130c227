// The fixture of the platform tests: a fresh temporary working directory
// per test (files are named relatively), small file helpers that bypass
// the platform, and a forked child process driven through pipes.
#ifndef TORMELD_TESTS_PLATFORM_PLATFORM_FIXTURE_H
#define TORMELD_TESTS_PLATFORM_PLATFORM_FIXTURE_H

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include "platform/platform.h"

namespace tormeld::platform::testing {

inline constexpr uint8_t kExclusiveRW = kAccessReadWrite | kShareDenyAll;
inline constexpr uint8_t kSharedRW = kAccessReadWrite | kShareDenyNone;
inline constexpr uint8_t kSharedRO = kAccessRead | kShareDenyNone;
inline constexpr uint8_t kExclusiveRO = kAccessRead | kShareDenyAll;

class PlatformTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/tormeld-platform-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    directory_ = pattern;
    previous_ = std::filesystem::current_path();
    std::filesystem::current_path(directory_);
  }
  void TearDown() override {
    std::filesystem::current_path(previous_);
    std::filesystem::remove_all(directory_);
  }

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
  std::filesystem::path directory_;
  std::filesystem::path previous_;
};

// A forked child process and two pipes between it and the parent. The body
// runs in the child and its result becomes the child's exit status; the
// child leaves with _exit, so nothing of the test framework runs twice.
// Synchronisation is by messages only: receive() blocks until the other
// side has sent.
class Child {
 public:
  using Body = std::function<int(Child&)>;
  explicit Child(const Body& body) {
    int down[2], up[2];
    if (::pipe2(down, O_CLOEXEC) != 0 || ::pipe2(up, O_CLOEXEC) != 0) std::abort();
    pid_ = ::fork();
    if (pid_ < 0) std::abort();
    if (pid_ == 0) {
      ::close(down[1]);
      ::close(up[0]);
      in_ = down[0];
      out_ = up[1];
      ::_exit(body(*this));
    }
    ::close(down[0]);
    ::close(up[1]);
    in_ = up[0];
    out_ = down[1];
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child() {
    if (pid_ > 0 && !waited_) wait();
    ::close(in_);
    ::close(out_);
  }
  void send(char message) {
    if (::write(out_, &message, 1) != 1) std::abort();
  }
  // The next message, or 0 when the other side is gone.
  char receive() {
    char message = 0;
    ssize_t n;
    do {
      n = ::read(in_, &message, 1);
    } while (n < 0 && errno == EINTR);
    return n == 1 ? message : 0;
  }
  // The child's exit status, or -1 when it did not exit normally.
  int wait() {
    int status = 0;
    waited_ = true;
    if (::waitpid(pid_, &status, 0) != pid_) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t pid_ = -1;
  int in_ = -1, out_ = -1;
  bool waited_ = false;
};

}  // namespace tormeld::platform::testing

#endif  // TORMELD_TESTS_PLATFORM_PLATFORM_FIXTURE_H
