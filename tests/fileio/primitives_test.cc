// The file primitives: every export, the translation of DOS errors per
// request, the capture of the first DOS error and its request, the
// critical-error flags, short transfers, flushing, and bad arguments.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "fileio/recording_platform.h"
#include "support/process_data_fixture.h"
#include "tormeld.h"

namespace tormeld::test {
namespace {

// AX values of the DOS requests.
constexpr int16_t kCreate = 0x3C00;
constexpr int16_t kClose = 0x3E00;
constexpr int16_t kRead = 0x3F00;
constexpr int16_t kWrite = 0x4000;
constexpr int16_t kDelete = 0x4100;
// The high byte is the DOS function and the low byte its subfunction. Both seeks are function 42h,
// from the start (00h) or from the end (02h), so dosFunction tells them apart.
constexpr int16_t kSeekStart = 0x4200;
constexpr int16_t kSeekEnd = 0x4202;
constexpr int16_t kAttributes = 0x4300;
constexpr int16_t kRename = 0x5600;
// Open: 3Dh with AL = access | 80h (private) | 40h (deny none) or 10h (exclusive).
constexpr int16_t openAx(bool shared, bool readOnly) {
  // Exclusive read-write gives 3D00h + 80h + 10h + 2 = 3D92h; shared read-only gives 3D00h + 80h +
  // 40h = 3DC0h.
  return static_cast<int16_t>(0x3D00 | 0x80 | (shared ? 0x40 : 0x10) | (readOnly ? 0 : 2));
}

// Helpers around the fixture's pd_, which carries error state from one call to the next. A test
// therefore has to check a code before it calls KWISAMCLEAROK or closeFile, because both wipe it.
class PrimitivesTest : public ProcessDataTest {
 protected:
  // Only stores the name; the handle is -1 until a reset or rewrite succeeds. A name longer than
  // KW_MAX_PATH is stored as an empty string.
  FileVar fileNamed(const std::string& name) {
    FileVar f;
    KWISAMASSIGN(&f, name.c_str());
    return f;
  }
  // A file on disk with `bytes` bytes 0, 1, 2, ...
  void makeFile(const std::string& name, size_t bytes) {
    std::vector<uint8_t> data(bytes);
    // Each byte equals its offset modulo 256, so a test can tell from the data which position a
    // read started at.
    for (size_t i = 0; i < bytes; ++i) data[i] = static_cast<uint8_t>(i);
    writeFile(name, data);
  }
  // The record must be clear on entry, because a successful open leaves an older code standing and
  // the check here would then fail. The defaults open exclusively for reading and writing.
  FileVar openFile(const std::string& name, bool shared = false, bool readOnly = false) {
    FileVar f = fileNamed(name);
    KWISAMRESET(pd_, &f, shared, readOnly);
    EXPECT_EQ(+pd_->errorCode, 0) << name;
    EXPECT_GE(+f.handle, 0);
    return f;
  }
  // Takes the FileVar by reference because a successful close sets its handle to -1.
  void closeFile(FileVar& f) {
    KWISAMCLEAROK(pd_);  // a success does not clear an earlier code
    KWISAMCLOSE(pd_, &f);
    EXPECT_EQ(+pd_->errorCode, 0);
  }
  // Compares the three error fields together. errorCode follows the latest failing call, while
  // firstDosError and dosFunction freeze at the first DOS error until KWISAMCLEAROK resets them.
  void expectState(int32_t code, int16_t firstDos, int16_t function) {
    EXPECT_EQ(+pd_->errorCode, code);
    EXPECT_EQ(+pd_->firstDosError, firstDos);
    EXPECT_EQ(+pd_->dosFunction, function);
  }
};

// ---- names and handles ----------------------------------------------------

TEST_F(PrimitivesTest, AssignCopiesTheNameAndClosesTheHandle) {
  struct Case {
    std::string name;
    std::string stored;
  };
  // KW_MAX_PATH characters still fit; with one more the stored name is empty rather than cut
  // short.
  const std::string longest(KW_MAX_PATH, 'n');
  const Case cases[] = {{"A.DAT", "A.DAT"},
                        {"dir/x.y", "dir/x.y"},
                        {"", ""},
                        {longest, longest},
                        {longest + "x", ""}};
  for (const Case& c : cases) {
    FileVar f;
    // The fill makes the handle and the name nonzero, so the -1 and the terminator checked below
    // can only come from the assign.
    std::memset(&f, 0x33, sizeof f);
    KWISAMASSIGN(&f, c.name.c_str());
    EXPECT_EQ(+f.handle, -1);
    EXPECT_EQ(std::string(f.name), c.stored);
  }
  FileVar f;
  std::memset(&f, 0x33, sizeof f);
  KWISAMASSIGN(&f, nullptr);
  EXPECT_EQ(+f.handle, -1);
  EXPECT_EQ(f.name[0], '\0');
  KWISAMASSIGN(nullptr, "X");  // nothing to write to: no crash
}

TEST_F(PrimitivesTest, RewriteCreatesAndTruncates) {
  makeFile("old.dat", 100);
  // One name does not exist yet and the other holds 100 bytes; both must end up as an open file of
  // length 0.
  for (const char* name : {"new.dat", "old.dat"}) {
    FileVar f = fileNamed(name);
    KWISAMREWRITE(pd_, &f);
    expectState(0, 0, kCreate);
    EXPECT_GE(+f.handle, 0);
    EXPECT_EQ(fileSize(name), 0);
    closeFile(f);
    EXPECT_EQ(+f.handle, -1);
  }
}

TEST_F(PrimitivesTest, OverLongAndMissingNamesCreateNothing) {
  // The directory exists so that a shortened form of the over-long name could really be created in
  // it. The is_empty check at the end shows that none was.
  std::filesystem::create_directory("d");
  const std::string tooLong = "d/" + std::string(KW_MAX_PATH - 1, 'z');  // 260 characters
  struct Case {
    const char* what;
    std::string name;
  };
  const Case cases[] = {
      {"over-long", tooLong}, {"empty", ""}, {"missing directory", "nodir/x.dat"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Assign refuses the over-long name; a FileVar filled by hand with a
    // name that is not terminated in time must not be used either.
    FileVar f = fileNamed(c.name);
    KWISAMCLEAROK(pd_);
    KWISAMREWRITE(pd_, &f);
    // All three names end in DOS error 3, path not found, and the request is recorded although no
    // file was created.
    expectState(KW_ERR_BAD_PATH, 3, kCreate);
    EXPECT_EQ(+f.handle, -1);
    KWISAMCLEAROK(pd_);
    KWISAMRESET(pd_, &f, 0, 0);
    EXPECT_EQ(+pd_->errorCode, KW_ERR_BAD_PATH);
    EXPECT_EQ(+f.handle, -1);
  }
  EXPECT_TRUE(std::filesystem::is_empty("d"));
  EXPECT_FALSE(std::filesystem::exists("nodir"));
  // The loop leaves KW_ERR_BAD_PATH behind. It has to go first, so that the final check shows the
  // two exists calls reporting no error of their own.
  KWISAMCLEAROK(pd_);
  EXPECT_EQ(KWISAMEXISTS(pd_, tooLong.c_str()), 0);
  EXPECT_EQ(KWISAMEXISTS(pd_, nullptr), 0);
  EXPECT_EQ(+pd_->errorCode, 0);
}

// ---- translation of DOS errors ----------------------------------------

TEST_F(PrimitivesTest, ResetOutcomes) {
  makeFile("a.dat", 10);
  std::filesystem::create_directory("sub");
  struct Case {
    const char* what;
    const char* name;
    bool shared, readOnly;
    int32_t code;
    int16_t dosError;
  };
  // The failing rows pin the translation for open: DOS error 2 becomes KW_ERR_FILE_NOT_FOUND, 3
  // becomes KW_ERR_BAD_PATH and 5 becomes KW_ERR_ACCESS_DENIED.
  const Case cases[] = {
      {"exclusive read-write", "a.dat", false, false, 0, 0},
      {"shared read-only", "a.dat", true, true, 0, 0},
      {"shared read-write", "a.dat", true, false, 0, 0},
      {"exclusive read-only", "a.dat", false, true, 0, 0},
      {"missing file", "b.dat", false, false, KW_ERR_FILE_NOT_FOUND, 2},
      {"missing directory", "nodir/a.dat", true, true, KW_ERR_BAD_PATH, 3},
      {"a directory", "sub", false, false, KW_ERR_ACCESS_DENIED, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    KWISAMCLEAROK(pd_);
    FileVar f = fileNamed(c.name);
    KWISAMRESET(pd_, &f, c.shared, c.readOnly);
    // dosFunction holds the whole AX value, so wrong sharing or access bits show up even in rows
    // where the open succeeds.
    expectState(c.code, c.dosError, openAx(c.shared, c.readOnly));
    if (c.code == 0) {
      EXPECT_GE(+f.handle, 0);
      closeFile(f);
    } else {
      EXPECT_EQ(+f.handle, -1);
    }
  }
}

TEST_F(PrimitivesTest, ReadOnlyHandleRefusesWrites) {
  makeFile("a.dat", 10);
  FileVar f = openFile("a.dat", true, true);
  KWISAMBLOCKWRITE(pd_, &f, "xyz", 3);
  expectState(KW_ERR_ACCESS_DENIED, 5, kWrite);
  closeFile(f);
  // The file starts with byte 0, and a write that got through would have put 'x' there.
  EXPECT_EQ(readFile("a.dat")[0], 0);
}

TEST_F(PrimitivesTest, ExclusiveOpenMeetsAnotherOpen) {
  makeFile("a.dat", 10);
  struct Case {
    bool firstShared;
    bool secondShared;
    int32_t code;
  };
  // Two opens can coexist only if both are shared. An exclusive open on either side makes the
  // second one fail with DOS error 32, which is reported as KW_ERR_ACCESS_DENIED.
  const Case cases[] = {{true, true, 0},
                        {true, false, KW_ERR_ACCESS_DENIED},
                        {false, true, KW_ERR_ACCESS_DENIED},
                        {false, false, KW_ERR_ACCESS_DENIED}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.firstShared << c.secondShared);
    KWISAMCLEAROK(pd_);
    FileVar first = openFile("a.dat", c.firstShared);
    FileVar second = fileNamed("a.dat");
    KWISAMRESET(pd_, &second, c.secondShared, 0);
    EXPECT_EQ(+pd_->errorCode, c.code);
    if (c.code != 0) {
      EXPECT_EQ(+pd_->firstDosError, 32) << "a sharing conflict";
      EXPECT_EQ(+second.handle, -1);
    } else {
      closeFile(second);
    }
    KWISAMCLEAROK(pd_);
    closeFile(first);
  }
  // A file in exclusive use can be neither created, deleted nor renamed.
  FileVar holder = openFile("a.dat");
  FileVar again = fileNamed("a.dat");
  KWISAMREWRITE(pd_, &again);
  EXPECT_EQ(+pd_->errorCode, KW_ERR_ACCESS_DENIED);
  EXPECT_EQ(fileSize("a.dat"), 10) << "not truncated";
  KWISAMCLEAROK(pd_);
  KWISAMDELETE(pd_, &again);
  EXPECT_EQ(+pd_->errorCode, KW_ERR_ACCESS_DENIED);
  KWISAMCLEAROK(pd_);
  KWISAMRENAME(pd_, &again, "b.dat");
  EXPECT_EQ(+pd_->errorCode, KW_ERR_ACCESS_DENIED);
  EXPECT_TRUE(fileExists("a.dat"));
  KWISAMCLEAROK(pd_);
  closeFile(holder);
}

TEST_F(PrimitivesTest, DeleteOutcomes) {
  makeFile("a.dat", 1);
  struct Case {
    const char* name;
    int32_t code;
    int16_t dosError;
  };
  // The rows depend on their order: the first deletes a.dat, so the second, with the same name,
  // finds nothing and gets DOS error 2.
  const Case cases[] = {{"a.dat", 0, 0},
                        {"a.dat", KW_ERR_FILE_NOT_FOUND, 2},
                        {"nodir/a.dat", KW_ERR_BAD_PATH, 3},
                        {"", KW_ERR_BAD_PATH, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    KWISAMCLEAROK(pd_);
    FileVar f = fileNamed(c.name);
    KWISAMDELETE(pd_, &f);
    expectState(c.code, c.dosError, kDelete);
  }
  EXPECT_FALSE(fileExists("a.dat"));
}

TEST_F(PrimitivesTest, RenameOutcomes) {
  makeFile("a.dat", 3);
  makeFile("taken.dat", 3);
  struct Case {
    const char* from;
    const char* to;
    int32_t code;
    int16_t dosError;
  };
  // The successful rename comes last because it takes a.dat away, and the rows before it need that
  // file as their source.
  const Case cases[] = {{"a.dat", "taken.dat", KW_ERR_ACCESS_DENIED, 5},
                        {"missing.dat", "x.dat", KW_ERR_FILE_NOT_FOUND, 2},
                        {"nodir/a.dat", "x.dat", KW_ERR_BAD_PATH, 3},
                        {"a.dat", "nodir/x.dat", KW_ERR_BAD_PATH, 3},
                        {"a.dat", "", KW_ERR_BAD_PATH, 3},
                        {"a.dat", "b.dat", 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.from << " -> " << c.to);
    KWISAMCLEAROK(pd_);
    FileVar f = fileNamed(c.from);
    KWISAMRENAME(pd_, &f, c.to);
    expectState(c.code, c.dosError, kRename);
    EXPECT_STREQ(f.name, c.from) << "the FileVar keeps its old name";
  }
  EXPECT_FALSE(fileExists("a.dat"));
  EXPECT_EQ(fileSize("b.dat"), 3);
  EXPECT_EQ(fileSize("taken.dat"), 3) << "an existing file is never replaced";
  KWISAMCLEAROK(pd_);
  FileVar f = fileNamed("b.dat");
  // A null target gives the same code as the empty one in the table, and the file stays in place.
  KWISAMRENAME(pd_, &f, nullptr);
  EXPECT_EQ(+pd_->errorCode, KW_ERR_BAD_PATH);
  EXPECT_TRUE(fileExists("b.dat"));
}

TEST_F(PrimitivesTest, HandleRequestsOnHandlesThatAreNotOpen) {
  makeFile("a.dat", 10);
  // Opened and closed for real, so its -1 comes from the close. The next FileVar has -1 because it
  // was never opened, and the third holds a number that no open returned.
  FileVar closed = openFile("a.dat");
  closeFile(closed);
  FileVar never = fileNamed("a.dat");
  FileVar unknown = fileNamed("a.dat");
  unknown.handle = 12345;
  uint8_t buffer[16];
  // ax is the value dosFunction must hold after the failure. Get block and put block list
  // kSeekStart because they seek before they transfer, and the seek already fails.
  struct Request {
    const char* what;
    int16_t ax;
    std::function<void(FileVar*)> run;
  };
  const Request requests[] = {
      {"close", kClose, [&](FileVar* f) { KWISAMCLOSE(pd_, f); }},
      {"seek", kSeekStart, [&](FileVar* f) { KWISAMLONGSEEK(pd_, f, 0); }},
      {"seek end", kSeekEnd,
       [&](FileVar* f) {
         // An arbitrary start value, so that any store by the failing call would show.
         int32_t length = 77;
         KWISAMLONGSEEKEOF(pd_, f, &length);
         EXPECT_EQ(length, 77) << "a failing call stores no result";
       }},
      {"read", kRead, [&](FileVar* f) { KWISAMBLOCKREAD(pd_, f, buffer, 4); }},
      {"read returning length", kRead,
       [&](FileVar* f) {
         uint16_t got = 77;
         KWISAMBLOCKREADRETLEN(pd_, f, buffer, 4, &got);
         EXPECT_EQ(got, 77) << "a failing call stores no result";
       }},
      {"write", kWrite, [&](FileVar* f) { KWISAMBLOCKWRITE(pd_, f, "abcd", 4); }},
      {"get block", kSeekStart, [&](FileVar* f) { KWISAMGETBLOCK(pd_, f, 0, 4, buffer); }},
      {"put block", kSeekStart, [&](FileVar* f) { KWISAMPUTBLOCK(pd_, f, 0, 4, "abcd"); }},
  };
  for (FileVar* f : {&closed, &never, &unknown}) {
    for (const Request& r : requests) {
      SCOPED_TRACE(testing::Message() << r.what << " on handle " << f->handle);
      // Copied before the call, because the check afterwards is that the request did not alter it.
      const int16_t handle = f->handle;
      KWISAMCLEAROK(pd_);
      r.run(f);
      expectState(KW_ERR_BAD_HANDLE, 6, r.ax);
      EXPECT_EQ(+f->handle, handle) << "a failed request leaves the handle";
    }
  }
  EXPECT_EQ(fileSize("a.dat"), 10);
}

TEST_F(PrimitivesTest, NullFileVarAndNullRecord) {
  uint8_t buffer[4];
  // The record is a parameter so that the loop can run each call twice: with pd_, where the code
  // is checked, and with null, where returning without a crash is the check.
  const std::function<void(ProcessData*)> calls[] = {
      [](ProcessData* pd) { KWISAMREWRITE(pd, nullptr); },
      [](ProcessData* pd) { KWISAMRESET(pd, nullptr, 1, 1); },
      [](ProcessData* pd) { KWISAMCLOSE(pd, nullptr); },
      [](ProcessData* pd) { KWISAMDELETE(pd, nullptr); },
      [](ProcessData* pd) { KWISAMRENAME(pd, nullptr, "x"); },
      [](ProcessData* pd) { KWISAMLONGSEEK(pd, nullptr, 0); },
      [](ProcessData* pd) { KWISAMLONGSEEKEOF(pd, nullptr, nullptr); },
      [&](ProcessData* pd) { KWISAMBLOCKREAD(pd, nullptr, buffer, 4); },
      [&](ProcessData* pd) { KWISAMBLOCKREADRETLEN(pd, nullptr, buffer, 4, nullptr); },
      [](ProcessData* pd) { KWISAMBLOCKWRITE(pd, nullptr, "x", 1); },
      [&](ProcessData* pd) { KWISAMGETBLOCK(pd, nullptr, 0, 4, buffer); },
      [](ProcessData* pd) { KWISAMPUTBLOCK(pd, nullptr, 0, 1, "x"); },
      [](ProcessData* pd) { KWISAMFLUSH(pd, nullptr, nullptr, 0); },
  };
  for (const auto& call : calls) {
    KWISAMCLEAROK(pd_);
    call(pd_);
    EXPECT_EQ(+pd_->errorCode, KW_ERR_BAD_HANDLE);
    call(nullptr);  // nowhere to report to: nothing happens
  }
  // The test creates no file itself, so an entry here would come from one of the calls, the
  // rewrite above all.
  EXPECT_TRUE(std::filesystem::is_empty("."));
}

TEST_F(PrimitivesTest, NullTransferBuffersAreRefused) {
  makeFile("a.dat", 10);
  FileVar f = openFile("a.dat");
  const std::function<void()> calls[] = {
      [&] { KWISAMBLOCKREAD(pd_, &f, nullptr, 4); },
      [&] { KWISAMBLOCKREADRETLEN(pd_, &f, nullptr, 4, nullptr); },
      [&] { KWISAMBLOCKWRITE(pd_, &f, nullptr, 4); },
      [&] { KWISAMGETBLOCK(pd_, &f, 0, 4, nullptr); },
      [&] { KWISAMPUTBLOCK(pd_, &f, 0, 4, nullptr); },
  };
  // Each call asks for four bytes on a valid open handle, so the null buffer is the only reason to
  // refuse. The file compared at the end shows that neither the write nor the put block changed
  // it.
  for (const auto& call : calls) {
    KWISAMCLEAROK(pd_);
    call();
    EXPECT_EQ(+pd_->errorCode, KW_ERR_ACCESS_DENIED);
    EXPECT_EQ(+pd_->firstDosError, 1) << "an invalid request";
  }
  closeFile(f);
  EXPECT_EQ(readFile("a.dat"), (std::vector<uint8_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
}

// ---- error capture ---------------------------------------------------------

TEST_F(PrimitivesTest, ExistsRecordsButReportsNothing) {
  makeFile("a.dat", 1);
  EXPECT_EQ(KWISAMEXISTS(pd_, "a.dat"), 1);
  expectState(0, 0, kAttributes);
  // The missing file is recorded as DOS error 2, but errorCode stays 0: for this call absence is
  // an answer, not a failure.
  EXPECT_EQ(KWISAMEXISTS(pd_, "b.dat"), 0);
  expectState(0, 2, kAttributes);
  // A missing directory gives DOS error 3 in the other tests, so the 2 checked below can only be
  // left from the call before.
  EXPECT_EQ(KWISAMEXISTS(pd_, "nodir/b.dat"), 0);
  expectState(0, 2, kAttributes);  // the first DOS error stays
}

TEST_F(PrimitivesTest, FunctionNamesTheLastRequestUntilTheFirstFailure) {
  makeFile("a.dat", 10);
  FileVar f = openFile("a.dat");
  expectState(0, 0, openAx(false, false));
  KWISAMLONGSEEK(pd_, &f, 2);
  expectState(0, 0, kSeekStart);
  uint8_t b[2];
  KWISAMBLOCKREAD(pd_, &f, b, 2);
  expectState(0, 0, kRead);
  EXPECT_EQ(b[0], 2);
  // Two failures in a row: the first one's DOS error and request stay, the
  // error code is the second one's.
  FileVar missing = fileNamed("missing.dat");
  KWISAMRESET(pd_, &missing, 1, 0);
  expectState(KW_ERR_FILE_NOT_FOUND, 2, openAx(true, false));
  FileVar bad = fileNamed("a.dat");
  bad.handle = 999;
  KWISAMCLOSE(pd_, &bad);
  expectState(KW_ERR_BAD_HANDLE, 2, openAx(true, false));
  // A later success leaves errorCode alone: primitives overwrite it only
  // when they fail.
  KWISAMLONGSEEK(pd_, &f, 0);
  expectState(KW_ERR_BAD_HANDLE, 2, openAx(true, false));
  KWISAMCLEAROK(pd_);
  // The clear resets all three fields, so the next failure is captured as a first one again.
  expectState(0, 0, 0);
  closeFile(f);
}

TEST_F(PrimitivesTest, CriticalErrorFlagsWinOverTheOutcome) {
  makeFile("a.dat", 10);
  struct Flags {
    uint8_t driveNotReady, accessFault;
    int32_t code;
  };
  // With both flags set, the drive error decides the code.
  const Flags flagSets[] = {
      {1, 0, KW_ERR_DRIVE_NOT_READY}, {0, 1, KW_ERR_ACCESS_DENIED}, {1, 1, KW_ERR_DRIVE_NOT_READY}};
  struct Request {
    const char* what;
    std::function<void(FileVar*)> run;
  };
  uint8_t buffer[4] = {9, 9, 9, 9};
  const Request requests[] = {
      {"close", [&](FileVar* f) { KWISAMCLOSE(pd_, f); }},
      {"seek", [&](FileVar* f) { KWISAMLONGSEEK(pd_, f, 0); }},
      {"seek end",
       [&](FileVar* f) {
         int32_t length = 5;
         KWISAMLONGSEEKEOF(pd_, f, &length);
         EXPECT_EQ(length, 5) << "no result stored";
       }},
      {"read", [&](FileVar* f) { KWISAMBLOCKREAD(pd_, f, buffer, 4); }},
      {"write", [&](FileVar* f) { KWISAMBLOCKWRITE(pd_, f, "abcd", 4); }},
      {"exists",
       [&](FileVar* f) { EXPECT_EQ(KWISAMEXISTS(pd_, f->name), 0) << "no result stored"; }},
      {"delete",
       [&](FileVar*) {
         // Deletes through a FileVar of its own, so that f keeps its handle for the checks and the
         // close in the loop.
         FileVar other = fileNamed("a.dat");
         KWISAMDELETE(pd_, &other);
       }},
  };
  for (const Flags& flags : flagSets) {
    for (const Request& r : requests) {
      SCOPED_TRACE(testing::Message()
                   << r.what << " " << int(flags.driveNotReady) << int(flags.accessFault));
      makeFile("a.dat", 10);
      FileVar f = openFile("a.dat", true);
      const int16_t handle = f.handle;
      // The flags are set after openFile, since the open is a request too and would take them
      // itself.
      pd_->driveNotReady = flags.driveNotReady;
      pd_->accessFault = flags.accessFault;
      r.run(&f);
      EXPECT_EQ(+pd_->errorCode, flags.code);
      // One request uses up both flags, including the one that did not decide the code.
      EXPECT_EQ(+pd_->driveNotReady, 0);
      EXPECT_EQ(+pd_->accessFault, 0);
      EXPECT_EQ(+f.handle, handle) << "no result stored";
      KWISAMCLEAROK(pd_);
      // The flagged request did not take effect: the handle is still open
      // (a close that happened behind a stored handle would leave a number
      // that a later open may reuse), the file is unchanged and still there.
      closeFile(f);
      EXPECT_EQ(readFile("a.dat"), (std::vector<uint8_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
    }
  }
  EXPECT_EQ(buffer[0], 9) << "nothing was read";
}

TEST_F(PrimitivesTest, CriticalErrorOnOpenOrCreateLeavesNoHandleBehind) {
  makeFile("a.dat", 10);
  for (bool create : {false, true}) {
    SCOPED_TRACE(create ? "create" : "open");
    FileVar f = fileNamed("a.dat");
    // Set while no handle is open, so whatever still holds the file later must come from this
    // request. The create case matters most, because running it would cut the ten bytes to none.
    pd_->driveNotReady = 1;
    if (create) {
      KWISAMREWRITE(pd_, &f);
    } else {
      KWISAMRESET(pd_, &f, 0, 0);
    }
    EXPECT_EQ(+pd_->errorCode, KW_ERR_DRIVE_NOT_READY);
    EXPECT_EQ(+f.handle, -1) << "no result stored";
    KWISAMCLEAROK(pd_);
    // No handle of the request stays open behind the caller's back: the
    // file can be opened exclusively, and it was not truncated.
    FileVar again = fileNamed("a.dat");
    KWISAMRESET(pd_, &again, 0, 0);
    EXPECT_EQ(+pd_->errorCode, 0);
    if (again.handle >= 0) closeFile(again);
    EXPECT_EQ(fileSize("a.dat"), 10);
  }
  // Renaming under a pending flag leaves the file where it was.
  FileVar f = fileNamed("a.dat");
  // The other flag this time, so the expected code is KW_ERR_ACCESS_DENIED. The file exists and
  // the target is free, which leaves the flag as the cause of the failure.
  pd_->accessFault = 1;
  KWISAMRENAME(pd_, &f, "b.dat");
  EXPECT_EQ(+pd_->errorCode, KW_ERR_ACCESS_DENIED);
  EXPECT_TRUE(fileExists("a.dat"));
  EXPECT_FALSE(fileExists("b.dat"));
}

TEST_F(PrimitivesTest, VersionQueryAndFlushLeaveTheFlags) {
  makeFile("a.dat", 10);
  FileVar f = openFile("a.dat");
  // Set after the open, which would have used them up. Neither the version query nor the flush
  // takes them, so both must still be 1 afterwards.
  pd_->driveNotReady = 1;
  pd_->accessFault = 1;
  EXPECT_EQ(KWISAMSWAPDOSVERSION(pd_), 0x070A);
  uint8_t committed = 0;
  KWISAMFLUSH(pd_, &f, &committed, 0);
  EXPECT_EQ(committed, 1);
  EXPECT_EQ(+pd_->errorCode, 0);
  EXPECT_EQ(+pd_->driveNotReady, 1);
  EXPECT_EQ(+pd_->accessFault, 1);
  // The clear drops pending flags as well as codes; otherwise the close below would meet them.
  KWISAMCLEAROK(pd_);
  EXPECT_EQ(+pd_->driveNotReady, 0);
  EXPECT_EQ(+pd_->accessFault, 0);
  closeFile(f);
  EXPECT_EQ(KWISAMSWAPDOSVERSION(nullptr), 0);
}

// ---- transfers -----------------------------------------------------------

TEST_F(PrimitivesTest, ShortReadsAndSeeks) {
  makeFile("a.dat", 10);
  FileVar f = openFile("a.dat");
  int32_t length = -1;
  KWISAMLONGSEEKEOF(pd_, &f, &length);
  EXPECT_EQ(length, 10);
  EXPECT_EQ(+pd_->dosFunction, kSeekEnd);
  struct Case {
    int32_t position;
    uint16_t count;
    uint16_t available;
  };
  // In a file of ten bytes, 10 asked at position 6 leaves 10 - 6 = 4. Seeking to 20, past the end,
  // is allowed and yields 0 bytes, and asking for 0 counts as complete.
  const Case cases[] = {{0, 10, 10}, {0, 4, 4}, {6, 10, 4}, {10, 1, 0}, {20, 5, 0}, {3, 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.position << "+" << c.count);
    // The extra byte keeps the array from being empty in the row that asks for nothing.
    auto buffer = std::make_unique<uint8_t[]>(c.count + 1);
    KWISAMCLEAROK(pd_);
    KWISAMLONGSEEK(pd_, &f, c.position);
    uint16_t got = 999;
    KWISAMBLOCKREADRETLEN(pd_, &f, buffer.get(), c.count, &got);
    EXPECT_EQ(+pd_->errorCode, 0) << "a short count is no error here";
    EXPECT_EQ(got, c.available);
    for (uint16_t i = 0; i < got; ++i) EXPECT_EQ(buffer[i], c.position + i);
    // The first read moved the position, so seek again to read the same range. The plain read has
    // no count to hand back and turns the shortage into KW_ERR_READ: at 6 it gets 4 of 10 and
    // fails.
    KWISAMLONGSEEK(pd_, &f, c.position);
    KWISAMBLOCKREAD(pd_, &f, buffer.get(), c.count);
    EXPECT_EQ(+pd_->errorCode, c.available == c.count ? 0 : KW_ERR_READ);
    EXPECT_EQ(+pd_->firstDosError, 0) << "DOS itself reported no error";
  }
  KWISAMCLEAROK(pd_);
  // A negative position is refused with DOS error 31, reported as KW_ERR_ACCESS_DENIED; it does
  // not wrap to a large offset.
  KWISAMLONGSEEK(pd_, &f, -1);
  EXPECT_EQ(+pd_->errorCode, KW_ERR_ACCESS_DENIED);
  EXPECT_EQ(+pd_->firstDosError, 31);
  closeFile(f);
}

TEST_F(PrimitivesTest, ShortWriteIsAWriteError) {
  RecordingPlatform os;
  FileVar f = fileNamed("a.dat");
  KWISAMREWRITE(pd_, &f);
  // The last argument lets three of the eight bytes through, which is why the file ends up as
  // "abc".
  os.arm(platform::FaultPlatform::Fault::kShortWrite, 1, 0, 3);
  KWISAMBLOCKWRITE(pd_, &f, "abcdefgh", 8);
  EXPECT_EQ(+pd_->errorCode, KW_ERR_WRITE);
  // DOS accepted the request, so KW_ERR_WRITE comes from comparing the count written with the
  // count asked, not from a DOS error.
  EXPECT_EQ(+pd_->firstDosError, 0);
  KWISAMCLEAROK(pd_);
  // Here the write fails outright with DOS error 5, so the code is translated from that error and
  // no byte is added.
  os.arm(platform::FaultPlatform::Fault::kFailWrite, 1, 5);
  KWISAMBLOCKWRITE(pd_, &f, "abcdefgh", 8);
  expectState(KW_ERR_ACCESS_DENIED, 5, kWrite);
  KWISAMCLEAROK(pd_);
  // The handle is open, yet the injected error 6 gives KW_ERR_BAD_HANDLE: the code follows the DOS
  // error number.
  os.arm(platform::FaultPlatform::Fault::kFailRead, 1, 6);
  uint8_t b[4];
  KWISAMLONGSEEK(pd_, &f, 0);
  KWISAMBLOCKREAD(pd_, &f, b, 2);
  expectState(KW_ERR_BAD_HANDLE, 6, kRead);
  KWISAMCLEAROK(pd_);
  closeFile(f);
  EXPECT_EQ(readFile("a.dat"), (std::vector<uint8_t>{'a', 'b', 'c'}));
}

// ---- flush -----------------------------------------------------------------

TEST_F(PrimitivesTest, FlushMethods) {
  makeFile("a.dat", 10);
  // useDosCommit and duplicateFails select how the flush gets its data out, and network decides
  // whether reopening may stand in when no handle can be duplicated. committed is 1 only in the
  // rows that commit or duplicate; the reopened row reports success but stores 0.
  struct Case {
    const char* what;
    uint8_t useDosCommit;
    bool duplicateFails;
    uint8_t network;
    int32_t code;
    uint8_t committed;
    bool reopened;
  };
  const Case cases[] = {
      {"commit", 1, false, 0, 0, 1, false},
      {"duplicate and close", 0, false, 0, 0, 1, false},
      {"duplicate and close, network", 0, false, 1, 0, 1, false},
      {"no free handle, local file", 0, true, 0, 0, 0, true},
      {"no free handle, network file", 0, true, 1, KW_ERR_NO_HANDLE_FOR_FLUSH, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new platform for each row, so that a duplicate answer set for one row does not carry over
    // to the next.
    RecordingPlatform os;
    // Makes duplicating the handle fail with DOS error 4, as if no handle were free. The local
    // file is then closed and reopened; the network file is left open and
    // KW_ERR_NO_HANDLE_FOR_FLUSH is reported.
    if (c.duplicateFails) os.duplicateAnswer = platform::kDosTooManyOpenFiles;
    KWISAMCLEAROK(pd_);
    pd_->useDosCommit = c.useDosCommit;
    FileVar f = openFile("a.dat", c.network != 0);
    KWISAMLONGSEEK(pd_, &f, 10);
    KWISAMBLOCKWRITE(pd_, &f, "!", 1);
    uint8_t committed = 7;
    KWISAMFLUSH(pd_, &f, &committed, c.network);
    EXPECT_EQ(+pd_->errorCode, c.code);
    EXPECT_EQ(committed, c.committed);
    if (c.duplicateFails && c.network) {
      EXPECT_EQ(+pd_->firstDosError, 4);
    }
    ASSERT_GE(+f.handle, 0) << "the file stays open";
    if (c.reopened) {
      // Reopened exclusively for reading and writing.
      FileVar other = fileNamed("a.dat");
      // Asks for a shared, read-only open, which another shared open would permit. The refusal
      // shows that the flush reopened the file exclusively.
      KWISAMRESET(pd_, &other, 1, 1);
      EXPECT_EQ(+pd_->errorCode, KW_ERR_ACCESS_DENIED);
      KWISAMCLEAROK(pd_);
    }
    // The handle still works.
    KWISAMLONGSEEK(pd_, &f, 11);
    KWISAMBLOCKWRITE(pd_, &f, "?", 1);
    // The successful seek and write leave an earlier code alone, so the network row still shows
    // the flush error here.
    EXPECT_EQ(+pd_->errorCode, c.code);
    KWISAMCLEAROK(pd_);
    closeFile(f);
    EXPECT_EQ(fileSize("a.dat"), 12);
    // Puts the file back to ten bytes, since the offsets and the final size of the next row are
    // counted from there.
    makeFile("a.dat", 10);
  }
}

TEST_F(PrimitivesTest, FlushOfABadHandle) {
  FileVar f = fileNamed("a.dat");
  // A number that no open returned, so the commit is tried and fails.
  f.handle = 4321;
  for (uint8_t network : {0, 1}) {
    KWISAMCLEAROK(pd_);
    pd_->useDosCommit = 1;
    uint8_t committed = 7;
    KWISAMFLUSH(pd_, &f, &committed, network);
    // The flush got as far as trying, so it stores 0 over the 7 even though it reports an error.
    EXPECT_EQ(committed, 0);
    EXPECT_EQ(+pd_->firstDosError, 6) << "the failed commit is recorded";
    // The network argument alone changes the code: a network file stops at the missing handle,
    // while a local one ends in the error for the handle itself.
    EXPECT_EQ(+pd_->errorCode, network ? KW_ERR_NO_HANDLE_FOR_FLUSH : KW_ERR_BAD_HANDLE);
    EXPECT_EQ(+f.handle, 4321);
  }
}

}  // namespace
}  // namespace tormeld::test
