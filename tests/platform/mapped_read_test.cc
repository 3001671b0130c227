// Reads of exclusive opens come from a mapping of the file; shared opens
// read with pread. Both must behave exactly alike: a seeded run of writes,
// truncations, extensions, seeks from the end and reads (through the handle
// and through a duplicate, with appends held back or not) is checked
// against a byte-vector model of the
// file, for each kind of open, with files that grow across several remaps;
// read-ahead hints in between change nothing. Each transfer is either a seek
// and a read or write, or the positioned request that makes both at once.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <vector>

#include "platform/file_map.h"
#include "platform_fixture.h"

namespace tormeld::platform::testing {
namespace {

enum class OpenKind { kCreate, kExclusive, kShared };

struct ModelFile {
  std::vector<uint8_t> bytes;
  void write(size_t at, const std::vector<uint8_t>& data) {
    if (bytes.size() < at + data.size()) bytes.resize(at + data.size(), 0);
    std::copy(data.begin(), data.end(), bytes.begin() + static_cast<long>(at));
  }
};

class MappedReadTest : public PlatformTest, public ::testing::WithParamInterface<OpenKind> {
 protected:
  Handle openFor(OpenKind kind) {
    if (kind == OpenKind::kCreate) return createOk("f");
    putFile("f", "");
    return openOk("f", kind == OpenKind::kExclusive ? kExclusiveRW : kSharedRW);
  }

  void seekTo(Handle h, uint32_t offset) {
    uint32_t position = 0;
    ASSERT_EQ(os.seek(h, static_cast<int32_t>(offset), SeekOrigin::kStart, &position), kDosOk);
  }
};

TEST_P(MappedReadTest, TransfersAgreeWithAModelOfTheFile) {
  const uint32_t seed = 9001 + static_cast<uint32_t>(GetParam());
  std::mt19937 rng(seed);
  SCOPED_TRACE("seed " + std::to_string(seed));
  Handle h = openFor(GetParam());
  ASSERT_GE(h, 0);
  Handle dup = -1;
  bool holding = false;
  ModelFile model;
  // Offsets up to 5 MB: the mapping starts at 1 MB and must grow twice.
  constexpr uint32_t kSpan = 5u << 20;
  auto offset = [&](size_t limit) {
    std::uniform_int_distribution<uint32_t> pick(0, static_cast<uint32_t>(limit));
    return pick(rng);
  };
  for (int step = 0; step < 4000; ++step) {
    SCOPED_TRACE("step " + std::to_string(step));
    const int op = static_cast<int>(rng() % 100);
    const Handle through = (dup >= 0 && rng() % 2 == 0) ? dup : h;
    if (op < 35) {
      // Mostly near the end, so that the file keeps growing, and often
      // exactly at it (appends, which a holding open keeps back).
      const int where = static_cast<int>(rng() % 4);
      const uint32_t at = where == 0   ? offset(kSpan)
                          : where == 1 ? static_cast<uint32_t>(model.bytes.size())
                                       : offset(model.bytes.size() + 200);
      std::vector<uint8_t> data(1 + rng() % 9000);
      for (auto& b : data) b = static_cast<uint8_t>(rng());
      uint16_t done = 0;
      if (rng() % 2 == 0) {
        seekTo(through, at);
        ASSERT_EQ(os.write(through, data.data(), static_cast<uint16_t>(data.size()), &done),
                  kDosOk);
      } else {
        bool positioned = false;
        ASSERT_EQ(os.writeAt(through, static_cast<int32_t>(at), data.data(),
                             static_cast<uint16_t>(data.size()), &done, &positioned),
                  kDosOk);
        ASSERT_TRUE(positioned);
      }
      ASSERT_EQ(done, data.size());
      model.write(at, data);
    } else if (op < 38) {
      // A zero-length write cuts or extends the file to the pointer.
      const uint32_t at = offset(model.bytes.size() + 5000);
      seekTo(through, at);
      uint16_t done = 1;
      ASSERT_EQ(os.write(through, nullptr, 0, &done), kDosOk);
      model.bytes.resize(at, 0);
    } else if (op < 42) {
      uint32_t position = 0;
      ASSERT_EQ(os.seek(through, 0, SeekOrigin::kEnd, &position), kDosOk);
      ASSERT_EQ(position, model.bytes.size());
    } else if (op < 43) {
      // A read-ahead hint anywhere, also beyond the end, changes nothing.
      uint32_t before = 0;
      ASSERT_EQ(os.seek(through, 0, SeekOrigin::kCurrent, &before), kDosOk);
      os.prefetch(through, offset(kSpan + 70000), static_cast<uint16_t>(rng()));
      uint32_t after = 0;
      ASSERT_EQ(os.seek(through, 0, SeekOrigin::kCurrent, &after), kDosOk);
      ASSERT_EQ(after, before);
    } else if (op < 45) {
      if (dup >= 0) {
        ASSERT_EQ(os.close(dup), kDosOk);
        dup = -1;
      } else {
        ASSERT_EQ(os.duplicate(h, &dup), kDosOk);
      }
    } else if (op < 47) {
      // Appends held back or not change nothing the open reads; turning
      // holding off or a commit puts every byte into the file.
      if (op == 45) {
        holding = !holding;
        ASSERT_EQ(os.holdAppends(through, holding), kDosOk);
      } else {
        ASSERT_EQ(os.commit(through), kDosOk);
      }
      if (!holding || op == 46) {
        const std::string onDisk = fileContents("f");
        ASSERT_EQ(onDisk.size(), model.bytes.size());
        ASSERT_TRUE(std::equal(onDisk.begin(), onDisk.end(), model.bytes.begin(),
                               [](char a, uint8_t b) { return static_cast<uint8_t>(a) == b; }));
      }
    } else {
      // Reads anywhere, including across and beyond the end.
      const uint32_t at = offset(model.bytes.size() + 300);
      const uint16_t count = static_cast<uint16_t>(rng() % 12000);
      std::vector<uint8_t> buffer(count + 1u, 0xEE);
      uint16_t done = 0xFFFF;
      if (rng() % 2 == 0) {
        seekTo(through, at);
        ASSERT_EQ(os.read(through, buffer.data(), count, &done), kDosOk);
      } else {
        bool positioned = false;
        ASSERT_EQ(
            os.readAt(through, static_cast<int32_t>(at), buffer.data(), count, &done, &positioned),
            kDosOk);
        ASSERT_TRUE(positioned);
      }
      const size_t expected =
          at >= model.bytes.size() ? 0 : std::min<size_t>(count, model.bytes.size() - at);
      ASSERT_EQ(done, expected);
      ASSERT_TRUE(std::equal(
          buffer.begin(), buffer.begin() + done,
          model.bytes.begin() + static_cast<long>(std::min<size_t>(at, model.bytes.size()))));
      ASSERT_EQ(buffer[count], 0xEE) << "read past the buffer";
      uint32_t position = 0;
      ASSERT_EQ(os.seek(through, 0, SeekOrigin::kCurrent, &position), kDosOk);
      ASSERT_EQ(position, at + done);
    }
  }
  if (dup >= 0) {
    ASSERT_EQ(os.close(dup), kDosOk);
  }
  ASSERT_EQ(os.close(h), kDosOk);
  const std::string onDisk = fileContents("f");
  ASSERT_EQ(onDisk.size(), model.bytes.size());
  EXPECT_TRUE(std::equal(onDisk.begin(), onDisk.end(), model.bytes.begin(),
                         [](char a, uint8_t b) { return static_cast<uint8_t>(a) == b; }));
}

// Appends held back by an exclusive open stay out of the file until a
// request needs them, and a process that ends without one loses them; a
// shared open does not hold them at all.
class HeldAppendsTest : public PlatformTest {};

TEST_F(HeldAppendsTest, ReachTheFileAtTheNextRequestThatNeedsThem) {
  struct Case {
    const char* name;
    uint8_t mode;
    bool held;  // the append stays out of the file
  };
  const Case cases[] = {{"exclusive", kExclusiveRW, true}, {"shared", kSharedRW, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    putFile("f", "0123456789");
    const auto exit = tormeld::test::runInChildProcess([&] {
      Handle h = -1;
      if (posix().open("f", c.mode, &h) != kDosOk) return 1;
      if (posix().holdAppends(h, true) != kDosOk) return 2;
      uint16_t done = 0;
      bool positioned = false;
      if (posix().writeAt(h, 10, "abc", 3, &done, &positioned) != kDosOk || done != 3) return 3;
      if (posix().writeAt(h, 13, "de", 2, &done, &positioned) != kDosOk || done != 2) return 4;
      const std::string inFile = fileContents("f");
      if (inFile != (c.held ? "0123456789" : "0123456789abcde")) return 5;
      // A read of the open sees them; the file has them after it.
      char buffer[5] = {};
      if (posix().readAt(h, 11, buffer, 4, &done, &positioned) != kDosOk || done != 4) return 6;
      if (std::string(buffer, 4) != "bcde" || fileContents("f") != "0123456789abcde") return 7;
      if (posix().writeAt(h, 15, "fg", 2, &done, &positioned) != kDosOk) return 8;
      uint32_t end = 0;
      if (posix().seek(h, 0, SeekOrigin::kEnd, &end) != kDosOk || end != 17) return 9;
      std::_Exit(0);  // without a close: what is still held is lost
    });
    ASSERT_TRUE(exit.exitedWith(0)) << exit.describe();
    EXPECT_EQ(fileContents("f"), c.held ? "0123456789abcde" : "0123456789abcdefg");
  }
  // Turning holding off and closing both write what is held.
  for (const bool close : {false, true}) {
    putFile("f", "01");
    Handle h = openOk("f", kExclusiveRW);
    ASSERT_EQ(posix().holdAppends(h, true), kDosOk);
    uint16_t done = 0;
    bool positioned = false;
    ASSERT_EQ(posix().writeAt(h, 2, "xy", 2, &done, &positioned), kDosOk);
    EXPECT_EQ(fileContents("f"), "01");
    if (!close) {
      ASSERT_EQ(posix().holdAppends(h, false), kDosOk);
      EXPECT_EQ(fileContents("f"), "01xy");
    }
    ASSERT_EQ(posix().close(h), kDosOk);
    EXPECT_EQ(fileContents("f"), "01xy");
  }
}

INSTANTIATE_TEST_SUITE_P(Opens, MappedReadTest,
                         ::testing::Values(OpenKind::kCreate, OpenKind::kExclusive,
                                           OpenKind::kShared),
                         [](const ::testing::TestParamInfo<OpenKind>& info) {
                           switch (info.param) {
                             case OpenKind::kCreate:
                               return std::string("Create");
                             case OpenKind::kExclusive:
                               return std::string("Exclusive");
                             default:
                               return std::string("Shared");
                           }
                         });

class FileMapTest : public PlatformTest {};

// The mapping serves regular files only; anything else reads with pread.
TEST_F(FileMapTest, OnlyRegularFilesAreMapped) {
  putFile("f", "abcdef");
  int fd = ::open("f", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  FileMap map;
  map.start(fd);
  ASSERT_TRUE(map.on());
  EXPECT_EQ(map.length(), 6);
  char buffer[8] = {};
  size_t done = 0;
  ASSERT_TRUE(map.read(fd, 2, buffer, 8, &done));
  EXPECT_EQ(done, 4u);
  EXPECT_EQ(std::string(buffer, done), "cdef");
  ASSERT_TRUE(map.read(fd, 6, buffer, 8, &done));
  EXPECT_EQ(done, 0u);
  // A length that shrank is never read beyond, though the mapping is longer.
  map.truncated(3);
  ASSERT_TRUE(map.read(fd, 1, buffer, 8, &done));
  EXPECT_EQ(done, 2u);
  ::close(fd);

  int pipes[2];
  ASSERT_EQ(::pipe2(pipes, O_CLOEXEC), 0);
  FileMap pipeMap;
  pipeMap.start(pipes[0]);
  EXPECT_FALSE(pipeMap.on());
  EXPECT_FALSE(pipeMap.read(pipes[0], 0, buffer, 1, &done));
  ::close(pipes[0]);
  ::close(pipes[1]);
}

TEST_F(FileMapTest, TheEnvironmentCanTurnMappedReadsOff) {
  putFile("f", "abc");
  int fd = ::open("f", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ::setenv("TORMELD_MAP_READS", "0", 1);
  FileMap off;
  off.start(fd);
  ::setenv("TORMELD_MAP_READS", "1", 1);
  FileMap on;
  on.start(fd);
  ::unsetenv("TORMELD_MAP_READS");
  EXPECT_FALSE(off.on());
  EXPECT_TRUE(on.on());
  ::close(fd);
}

// A walk through a file in steps that do not divide the page size crosses
// every point where the mapping must grow; each read holds the file's bytes.
TEST_F(FileMapTest, ReadsAcrossEveryGrowthOfTheMapping) {
  std::string contents(3u << 20, '\0');
  for (size_t i = 0; i < contents.size(); ++i) contents[i] = static_cast<char>((i * 7919) >> 3);
  putFile("f", contents);
  int fd = ::open("f", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  FileMap map;
  map.start(fd);
  ASSERT_TRUE(map.on());
  char buffer[1000];
  for (size_t at = 0; at < contents.size(); at += sizeof buffer) {
    size_t done = 0;
    ASSERT_TRUE(map.read(fd, static_cast<int64_t>(at), buffer, sizeof buffer, &done));
    ASSERT_EQ(done, std::min(sizeof buffer, contents.size() - at));
    ASSERT_EQ(std::string(buffer, done), contents.substr(at, done)) << "at " << at;
  }
  ::close(fd);
}

}  // namespace
}  // namespace tormeld::platform::testing
