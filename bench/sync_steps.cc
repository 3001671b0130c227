// What one durable step of the save-mode cycle costs on the disk under a
// directory: a write followed by fdatasync, in the forms the journal could
// take. The steps run in interleaved, shuffled rounds (the disk's sync
// times drift), each on its own file, and the median of each is printed.
//
//   sync_steps [--rounds N] [--dir DIR]
//
//   in place       36 bytes rewritten at offset 1 of a 4 KB file (the
//                  length does not change: no metadata to commit)
//   append         36 bytes appended to a 1-byte file (the length grows:
//                  the sync commits it), then the file cut back untimed
//   cut            a 1 KB file cut to 1 byte (ftruncate), then synced
//   cycle          the journal of one save-mode operation as this library
//                  makes it: append 36 bytes to the 1-byte file and sync,
//                  write 100 bytes into a second file and sync, cut the
//                  first back to 1 byte and sync
//   cycle in place the same with the first file's length kept: the record
//                  rewritten at offset 1 and ended by a 2-byte end code
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

void check(bool ok, const char* what) {
  if (!ok) {
    std::perror(what);
    std::exit(1);
  }
}

void writeAt(int fd, const void* bytes, size_t n, off_t at) {
  check(::pwrite(fd, bytes, n, at) == static_cast<ssize_t>(n), "pwrite");
}
void sync(int fd) {
  check(::fdatasync(fd) == 0, "fdatasync");
}
void cut(int fd, off_t length) {
  check(::ftruncate(fd, length) == 0, "ftruncate");
}

struct Step {
  const char* name;
  std::vector<double> micros;
};

}  // namespace

int main(int argc, char** argv) {
  int rounds = 200;
  std::string dir = ".";
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--rounds") == 0) rounds = std::atoi(argv[i + 1]);
    if (std::strcmp(argv[i], "--dir") == 0) dir = argv[i + 1];
  }
  const std::string a = dir + "/sync_steps.a", b = dir + "/sync_steps.b";
  const int fa = ::open(a.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
  const int fb = ::open(b.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
  check(fa >= 0 && fb >= 0, "open");
  uint8_t bytes[4096];
  std::memset(bytes, 7, sizeof bytes);
  writeAt(fb, bytes, sizeof bytes, 0);
  sync(fb);

  std::vector<Step> steps = {
      {"in place", {}}, {"append", {}}, {"cut", {}}, {"cycle", {}}, {"cycle in place", {}}};
  std::mt19937 random(7);
  std::vector<size_t> order(steps.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  off_t record = 4096;
  for (int r = 0; r < rounds; ++r) {
    std::shuffle(order.begin(), order.end(), random);
    for (size_t s : order) {
      // The untimed set-up: the first file as the step expects it.
      if (s == 0 || s == 4) {
        cut(fa, 0);
        writeAt(fa, bytes, 4096, 0);
      } else if (s == 2) {
        cut(fa, 0);
        writeAt(fa, bytes, 1024, 0);
      } else {
        cut(fa, 1);
      }
      sync(fa);
      const Clock::time_point start = Clock::now();
      switch (s) {
        case 0:
          writeAt(fa, bytes, 36, 1);
          sync(fa);
          break;
        case 1:
          writeAt(fa, bytes, 36, 1);
          sync(fa);
          break;
        case 2:
          cut(fa, 1);
          sync(fa);
          break;
        case 3:
          writeAt(fa, bytes, 36, 1);
          sync(fa);
          writeAt(fb, bytes, 100, record);
          sync(fb);
          cut(fa, 1);
          sync(fa);
          break;
        case 4: {
          writeAt(fa, bytes, 36, 1);
          sync(fa);
          writeAt(fb, bytes, 100, record);
          sync(fb);
          const uint8_t end[2] = {0xD0, 0x07};
          writeAt(fa, end, 2, 1);
          sync(fa);
          break;
        }
      }
      steps[s].micros.push_back(
          std::chrono::duration<double, std::micro>(Clock::now() - start).count());
      if (s >= 3) record += 100;
    }
  }
  std::printf("%d interleaved rounds in %s; median microseconds:\n", rounds, dir.c_str());
  for (Step& step : steps) {
    std::sort(step.micros.begin(), step.micros.end());
    std::printf("  %-15s %9.1f\n", step.name, step.micros[step.micros.size() / 2]);
  }
  ::close(fa);
  ::close(fb);
  ::unlink(a.c_str());
  ::unlink(b.c_str());
  return 0;
}
