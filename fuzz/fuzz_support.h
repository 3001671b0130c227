// What the fuzz targets share: writing a file whole, and a working
// directory of their own.
#ifndef TORMELD_FUZZ_FUZZ_SUPPORT_H
#define TORMELD_FUZZ_FUZZ_SUPPORT_H

#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace tormeld::fuzz {

inline void writeWhole(const char* path, const uint8_t* bytes, size_t size) {
  const int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd < 0) std::abort();
  size_t done = 0;
  while (done < size) {
    const ssize_t n = ::write(fd, bytes + done, size - done);
    if (n <= 0) std::abort();
    done += static_cast<size_t>(n);
  }
  ::close(fd);
}

// A working directory of our own under the current one, made once.
inline void enterDirectory() {
  static bool entered = false;
  if (entered) return;
  char pattern[] = "tormeld-fuzz-XXXXXX";
  if (::mkdtemp(pattern) == nullptr || ::chdir(pattern) != 0) std::abort();
  entered = true;
}

}  // namespace tormeld::fuzz

#endif  // TORMELD_FUZZ_FUZZ_SUPPORT_H
