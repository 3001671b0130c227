// Writes inside the file of an exclusive open that may write go through the
// file's mapping: when they may (an open for writing, a file without a hole
// on a file system that overwrites in place, not turned off), and never
// otherwise; what they write is in the file for every other reader at once
// and stays there when the process dies without closing.
#include <fcntl.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "platform/file_map.h"
#include "platform_fixture.h"

namespace tormeld::platform::testing {
namespace {

// The test directory lies on a file system whose blocks are overwritten in
// place (where the mapping takes writes at all).
bool mappedWritesPossibleHere() {
  struct statfs fs;
  if (::statfs(".", &fs) != 0) return false;
  const long type = static_cast<long>(fs.f_type);
  return type == 0xEF53 || type == 0x01021994;
}

class MappedWriteTest : public PlatformTest {
 protected:
  void SetUp() override {
    if (!mappedWritesPossibleHere()) GTEST_SKIP() << "file system not overwritten in place";
  }
};

TEST_F(MappedWriteTest, OnlyBytesInsideAFileWithoutHolesOfAWritableOpenGoThroughTheMapping) {
  const struct {
    const char* name;
    bool writable;
    bool sparse;  // a hole in the middle of the file
    bool turnedOff;
    bool mapped;
  } cases[] = {
      {"writable", true, false, false, true},
      {"read-only", false, false, false, false},
      {"with a hole", true, true, false, false},
      {"turned off", true, false, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    putFile("f", std::string(100, 'a'));
    if (c.sparse) {
      ASSERT_EQ(::truncate("f", 1 << 20), 0);
      int fd = ::open("f", O_WRONLY | O_CLOEXEC);
      ASSERT_EQ(::pwrite(fd, "z", 1, (1 << 20) - 1), 1);
      ::close(fd);
    }
    int fd = ::open("f", O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    if (c.turnedOff) ::setenv("TORMELD_MAP_WRITES", "0", 1);
    FileMap map;
    map.start(fd, c.writable);
    ::unsetenv("TORMELD_MAP_WRITES");
    ASSERT_TRUE(map.on());
    EXPECT_EQ(map.write(fd, 10, "XYZ", 3), c.mapped);
    EXPECT_EQ(fileContents("f").substr(9, 5), c.mapped ? "aXYZa" : "aaaaa");
    // Never across the end, nor at it.
    EXPECT_FALSE(map.write(fd, 98, "XYZ", 3));
    EXPECT_FALSE(map.write(fd, map.length(), "X", 1));
    if (c.mapped) {
      // A write that will start beyond the end leaves a hole: no more.
      map.reaching(map.length());
      EXPECT_TRUE(map.write(fd, 0, "Q", 1));
      map.reaching(map.length() + 1);
      EXPECT_FALSE(map.write(fd, 1, "Q", 1));
    }
    ::close(fd);
  }
}

TEST_F(MappedWriteTest, InPlaceWritesOfAnExclusiveOpenAreInTheFileAtOnceAndOutliveTheProcess) {
  putFile("f", "0123456789");
  const auto exit = tormeld::test::runInChildProcess([&] {
    Handle h = -1;
    if (posix().open("f", kExclusiveRW, &h) != kDosOk) return 1;
    uint16_t done = 0;
    bool positioned = false;
    if (posix().writeAt(h, 2, "ab", 2, &done, &positioned) != kDosOk || done != 2) return 2;
    // Another reader of the file sees them before any commit or close.
    if (fileContents("f") != "01ab456789") return 3;
    // The pointer moved as after a pwrite.
    if (posix().write(h, "c", 1, &done) != kDosOk || done != 1) return 4;
    if (fileContents("f") != "01abc56789") return 5;
    // Through the end: the part inside and the part outside as one write.
    if (posix().writeAt(h, 8, "xyz", 3, &done, &positioned) != kDosOk || done != 3) return 6;
    char buffer[11] = {};
    if (posix().readAt(h, 0, buffer, 11, &done, &positioned) != kDosOk || done != 11) return 7;
    if (std::string(buffer, 11) != "01abc567xyz") return 8;
    if (posix().commit(h) != kDosOk) return 9;
    if (posix().writeAt(h, 0, "Z", 1, &done, &positioned) != kDosOk) return 10;
    std::_Exit(0);  // without a close
  });
  ASSERT_TRUE(exit.exitedWith(0)) << exit.describe();
  EXPECT_EQ(fileContents("f"), "Z1abc567xyz");
}

}  // namespace
}  // namespace tormeld::platform::testing
