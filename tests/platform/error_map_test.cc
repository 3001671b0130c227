// The translation of POSIX errors into DOS codes, and the codes the file
// services report for bad paths, bad handles, bad arguments, the handle
// limit and a full disk.
#include "platform/error_map.h"

#include <sys/resource.h>

#include <cerrno>

#include "platform_fixture.h"

namespace tormeld::platform::testing {
namespace {

// Pins down the DOS codes that callers get when the operating system refuses something. The first
// test hands errno values straight to dosErrorOf; the others provoke real failures through the
// fixture's `os` and then look at the code, the out arguments and the files left behind. The two
// tests of descriptor limits change RLIMIT_NOFILE in a child process, so the changed limit ends
// with the child. Out arguments often start at an odd value, which shows whether a failing call
// wrote to them.
class ErrorMapTest : public PlatformTest {};

TEST_F(ErrorMapTest, ErrnoTable) {
  // ENOENT alone does not settle the code; the parent directory does. With d present, "d/missing"
  // lacks only its last part and gives file not found, while "d/nodir/missing" lacks a directory
  // and gives path not found.
  std::filesystem::create_directory("d");
  struct Case {
    int error;
    const char* path;
    uint16_t expected;
  };
  // A null path leaves no parent to look at, so ENOENT then expects path not found. ENOSPC maps to
  // a general failure here, but a write that meets a full disk takes another route; see
  // FullDiskReportsTheShortCount.
  const Case cases[] = {
      {ENOENT, "missing", kDosFileNotFound},
      {ENOENT, "d/missing", kDosFileNotFound},
      {ENOENT, "/missing-at-the-root", kDosFileNotFound},
      {ENOENT, "nodir/missing", kDosPathNotFound},
      {ENOENT, "d/nodir/missing", kDosPathNotFound},
      {ENOENT, nullptr, kDosPathNotFound},
      {ENOTDIR, "f/x", kDosPathNotFound},
      {ENAMETOOLONG, "x", kDosPathNotFound},
      {EMFILE, nullptr, kDosTooManyOpenFiles},
      {ENFILE, nullptr, kDosTooManyOpenFiles},
      {EACCES, nullptr, kDosAccessDenied},
      {EPERM, nullptr, kDosAccessDenied},
      {EROFS, nullptr, kDosAccessDenied},
      {EISDIR, nullptr, kDosAccessDenied},
      {EEXIST, nullptr, kDosAccessDenied},
      {EBADF, nullptr, kDosInvalidHandle},
      {ENOMEM, nullptr, kDosOutOfMemory},
      {EXDEV, nullptr, kDosNotSameDevice},
      {EIO, nullptr, kDosGeneralFailure},
      {EINVAL, nullptr, kDosGeneralFailure},
      {ENOSPC, nullptr, kDosGeneralFailure},
      {EAGAIN, nullptr, kDosGeneralFailure},
  };
  for (const Case& c : cases) {
    // The null path needs a substitute text because a std::string cannot be built from a null
    // pointer.
    SCOPED_TRACE(std::to_string(c.error) + " " + (c.path ? c.path : "(null)"));
    EXPECT_EQ(dosErrorOf(c.error, c.path), c.expected);
  }
}

TEST_F(ErrorMapTest, OpenOfBadPaths) {
  putFile("f", "x");
  std::filesystem::create_directory("d");
  // One name of 300 bytes exceeds the 255 that common Linux file systems allow.
  const std::string longName(300, 'n');
  struct Case {
    const char* name;
    std::string path;
    uint8_t mode;
    uint16_t expected;
  };
  // The rows with a bad access or sharing value name f, which exists, so only the mode can be the
  // reason for their refusal.
  const Case cases[] = {
      {"missing file", "missing", kSharedRW, kDosFileNotFound},
      {"missing file in a directory", "d/missing", kSharedRW, kDosFileNotFound},
      {"missing directory", "nodir/missing", kSharedRW, kDosPathNotFound},
      {"file as a directory", "f/x", kSharedRW, kDosPathNotFound},
      {"empty path", "", kSharedRW, kDosPathNotFound},
      {"overlong component", longName, kSharedRW, kDosPathNotFound},
      {"directory for writing", "d", kSharedRW, kDosAccessDenied},
      {"access 3", "f", 0x03 | kShareDenyNone, kDosInvalidAccess},
      {"access 7", "f", 0x07 | kShareDenyNone, kDosInvalidAccess},
      {"sharing 50h", "f", kAccessRead | 0x50, kDosInvalidAccess},
      {"sharing 70h", "f", kAccessRead | 0x70, kDosInvalidAccess},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A refused open must leave the caller's handle as it was, hence a start value that is checked
    // again after the call.
    Handle h = 1234;
    EXPECT_EQ(os.open(c.path.c_str(), c.mode, &h), c.expected);
    EXPECT_EQ(h, 1234);
  }
  Handle h = 0;
  EXPECT_EQ(os.open(nullptr, kSharedRW, &h), kDosPathNotFound);
  EXPECT_EQ(os.open("f", kSharedRW, nullptr), kDosInvalidFunction);
  EXPECT_EQ(os.create("nodir/new", &h), kDosPathNotFound);
  EXPECT_EQ(os.create("", &h), kDosPathNotFound);
  EXPECT_EQ(os.create("d", &h), kDosAccessDenied);
  EXPECT_EQ(os.create("new", nullptr), kDosInvalidFunction);
}

TEST_F(ErrorMapTest, RemoveAndRenameOfBadPaths) {
  putFile("f", "x");
  std::filesystem::create_directory("d");
  EXPECT_EQ(os.remove("missing"), kDosFileNotFound);
  EXPECT_EQ(os.remove("nodir/missing"), kDosPathNotFound);
  EXPECT_EQ(os.remove(""), kDosPathNotFound);
  EXPECT_EQ(os.remove(nullptr), kDosPathNotFound);
  EXPECT_EQ(os.remove("d"), kDosAccessDenied);
  EXPECT_EQ(os.rename("missing", "g"), kDosFileNotFound);
  EXPECT_EQ(os.rename("nodir/missing", "g"), kDosPathNotFound);
  // The source exists in this call and the next, so the target alone is at fault; the last check
  // shows that f survived both.
  EXPECT_EQ(os.rename("f", "nodir/g"), kDosPathNotFound);
  EXPECT_EQ(os.rename("f", ""), kDosPathNotFound);
  EXPECT_EQ(os.rename(nullptr, "g"), kDosPathNotFound);
  EXPECT_EQ(fileContents("f"), "x");
}

TEST_F(ErrorMapTest, UnknownHandles) {
  putFile("f", "x");
  Handle closed = openOk("f", kSharedRW);
  ASSERT_EQ(os.close(closed), kDosOk);
  // A descriptor the process has but the platform did not hand out.
  int foreign = ::open("f", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(foreign, 0);
  // Besides the closed and the foreign handle, the list takes a negative value and both ends of
  // the 16-bit range.
  const Handle handles[] = {-1, -32768, 32767, closed, static_cast<Handle>(foreign)};
  for (Handle h : handles) {
    SCOPED_TRACE(h);
    char buffer[4];
    uint16_t done = 7;
    uint32_t position = 7;
    Handle copy = -1;
    EXPECT_EQ(os.read(h, buffer, 4, &done), kDosInvalidHandle);
    EXPECT_EQ(done, 0);
    EXPECT_EQ(os.write(h, "x", 1, &done), kDosInvalidHandle);
    // The handle is judged before the count and the buffer: even a write of 0 bytes from null must
    // report the bad handle.
    EXPECT_EQ(os.write(h, nullptr, 0, &done), kDosInvalidHandle);
    EXPECT_EQ(os.seek(h, 0, SeekOrigin::kStart, &position), kDosInvalidHandle);
    EXPECT_EQ(os.commit(h), kDosInvalidHandle);
    EXPECT_EQ(os.duplicate(h, &copy), kDosInvalidHandle);
    EXPECT_EQ(os.lockRegion(h, 0, 1), kDosInvalidHandle);
    EXPECT_EQ(os.unlockRegion(h, 0, 1), kDosInvalidHandle);
    EXPECT_EQ(os.close(h), kDosInvalidHandle);
  }
  // The foreign descriptor is untouched.
  EXPECT_EQ(::fcntl(foreign, F_GETFD), FD_CLOEXEC);
  ::close(foreign);
}

TEST_F(ErrorMapTest, NullBuffersAndOptionalOutputs) {
  putFile("f", "abc");
  Handle h = openOk("f", kSharedRW);
  uint16_t done = 9;
  // Null is refused here because the count is 3. The handle is valid, so the code differs from
  // that of a bad handle.
  EXPECT_EQ(os.read(h, nullptr, 3, &done), kDosInvalidFunction);
  EXPECT_EQ(os.write(h, nullptr, 3, &done), kDosInvalidFunction);
  EXPECT_EQ(fileContents("f"), "abc");
  EXPECT_EQ(os.duplicate(h, nullptr), kDosInvalidFunction);
  // Out arguments that report a result may be null.
  char buffer[3];
  EXPECT_EQ(os.read(h, buffer, 3, nullptr), kDosOk);
  // The read left the pointer at 3; the seek brings it to 1, so "B" replaces the "b" of "abc". The
  // result shows that calls without out arguments still do their work.
  EXPECT_EQ(os.seek(h, 1, SeekOrigin::kStart, nullptr), kDosOk);
  EXPECT_EQ(os.write(h, "B", 1, nullptr), kDosOk);
  EXPECT_EQ(fileContents("f"), "aBc");
  os.close(h);
}

TEST_F(ErrorMapTest, TooManyOpenFiles) {
  putFile("f", "x");
#if defined(__SANITIZE_ADDRESS__)
  // The sanitizers' checks need descriptors of their own; without any left
  // they report false errors before the open is reached.
  GTEST_SKIP() << "needs free descriptors under the sanitizers";
#endif
  Child child([](Child&) {
    Platform& os = posix();
    // Room for the descriptors open now and nothing more.
    int next = ::open("f", O_RDONLY | O_CLOEXEC);
    if (next < 0) return 1;
    ::close(next);
    struct rlimit limit;
    ::getrlimit(RLIMIT_NOFILE, &limit);
    // POSIX hands out the lowest free descriptor, and the soft limit is one above the highest
    // allowed. If 0 to 4 are taken, next is 5 and a limit of 5 leaves none free.
    limit.rlim_cur = static_cast<rlim_t>(next);
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) return 2;
    Handle h = -1;
    return os.open("f", kSharedRW, &h) == kDosTooManyOpenFiles ? 0 : 3;
  });
  EXPECT_EQ(child.wait().status, 0);
}

TEST_F(ErrorMapTest, DescriptorAboveTheHandleRangeIsRefused) {
  putFile("f", "x");
  constexpr int kFirstBeyond = 32768;
  // Raising the hard limit may need privilege; the child reports 99 when
  // it cannot.
  Child child([&](Child&) {
    // The 16 extra descriptors matter: with a limit of exactly 32768 the system itself would
    // refuse the open, and the platform's own range check would not be reached.
    struct rlimit wide = {kFirstBeyond + 16, kFirstBeyond + 16};
    if (::setrlimit(RLIMIT_NOFILE, &wide) != 0) return 99;
    // Occupy every descriptor up to 32767, so that the next open gets 32768.
    int filler = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (filler < 0) return 1;
    for (int fd = 0; fd < kFirstBeyond; ++fd) {
      // F_GETFD fails on a free number, so dup2 fills just the gaps and leaves descriptors already
      // in use alone.
      if (::fcntl(fd, F_GETFD) < 0 && ::dup2(filler, fd) != fd) return 2;
    }
    Handle h = -1;
    if (posix().open("f", kSharedRW, &h) != kDosTooManyOpenFiles) return 3;
    if (::fcntl(kFirstBeyond, F_GETFD) >= 0) return 4;  // the refused one was closed
    // With the refused descriptor closed, 32768 is again the lowest free one, so create meets the
    // same bound.
    if (posix().create("g", &h) != kDosTooManyOpenFiles) return 5;
    return 0;
  });
  int status = child.wait().status;
  if (status == 99) GTEST_SKIP() << "cannot raise RLIMIT_NOFILE beyond 32768";
  EXPECT_EQ(status, 0);
}

TEST_F(ErrorMapTest, FullDiskReportsTheShortCount) {
  Handle h = -1;
  if (os.open("/dev/full", kAccessWrite | kShareDenyNone, &h) != kDosOk) {
    GTEST_SKIP() << "/dev/full cannot be opened here";
  }
  uint16_t done = 99;
  // Writes to /dev/full fail with ENOSPC. The caller sees success with a count of 0, so it must
  // compare the count to notice a full disk.
  EXPECT_EQ(os.write(h, "abcd", 4, &done), kDosOk);
  EXPECT_EQ(done, 0);
  uint32_t position = 99;
  EXPECT_EQ(os.seek(h, 0, SeekOrigin::kCurrent, &position), kDosOk);
  EXPECT_EQ(position, 0u);
  // A device has nothing to make durable: closing a duplicate still works.
  Handle copy = -1;
  ASSERT_EQ(os.duplicate(h, &copy), kDosOk);
  EXPECT_EQ(os.close(copy), kDosOk);
  EXPECT_EQ(os.close(h), kDosOk);
}

}  // namespace
}  // namespace tormeld::platform::testing
