// The fault-injecting wrapper: every fault kind at the Nth call, counting,
// the path filter, the observers, and crashes in a child process that
// leave exactly the bytes of the writes before them.
#include "support/fault_platform.h"

#include <cstdlib>
#include <string>
#include <vector>

#include "platform_fixture.h"
#include "support/platform_wrapper.h"

namespace tormeld::platform::testing {
namespace {

using Fault = FaultPlatform::Fault;

// Runs the fault-injecting wrapper over the real POSIX platform and judges it by the files it
// leaves. A typical test arms one fault for the nth call of its kind, makes calls through the
// wrapper, and compares codes, counts, `injected()` and file contents. Arming restarts the counts,
// so it comes after the setup and right before the calls to be numbered. Faults that end the
// process are fired in a child, whose exit status and remaining file the parent then checks.
class FaultPlatformTest : public PlatformTest {
 protected:
  FaultPlatform fault{posix()};

  // Writes "aaaa", "bbbb", "cccc" through `platform` at an advancing
  // pointer and returns the codes and counts of the three writes.
  struct Outcome {
    // Code and count are kept apart because a short write reports success and shows only in its
    // count.
    uint16_t code;
    uint16_t done;
  };
  // There is no seek between the writes, so the file also shows where each write left the pointer:
  // if the second fails, "cccc" lands at offset 4 and the file reads "aaaacccc". The platform is a
  // parameter so that a child can pass a wrapper of its own.
  static std::vector<Outcome> writeThree(Platform& platform, Handle h) {
    std::vector<Outcome> outcomes;
    for (const char* bytes : {"aaaa", "bbbb", "cccc"}) {
      Outcome o{0, 0};
      o.code = platform.write(h, bytes, 4, &o.done);
      outcomes.push_back(o);
    }
    return outcomes;
  }
};

TEST_F(FaultPlatformTest, WriteFaults) {
  struct Case {
    const char* name;
    Fault fault;
    int n;
    // `partial` is the number of bytes a cut write lets through; the rows that do not cut a write
    // leave it 0.
    uint16_t dosError, partial;
    std::vector<std::pair<uint16_t, uint16_t>> outcomes;  // code, count per write
    std::string contents;
  };
  // In the row "short second" 3 of 4 bytes pass, the pointer stops at 7 and "cccc" follows there,
  // 11 bytes in all. A `partial` of 9 exceeds the write, so all 4 bytes pass.
  const Case cases[] = {
      {"none", Fault::kNone, 1, 0, 0, {{0, 4}, {0, 4}, {0, 4}}, "aaaabbbbcccc"},
      {"fail the second",
       Fault::kFailWrite,
       2,
       kDosAccessDenied,
       0,
       {{0, 4}, {kDosAccessDenied, 0}, {0, 4}},
       "aaaacccc"},
      {"fail the third",
       Fault::kFailWrite,
       3,
       kDosGeneralFailure,
       0,
       {{0, 4}, {0, 4}, {kDosGeneralFailure, 0}},
       "aaaabbbb"},
      {"short second", Fault::kShortWrite, 2, 0, 3, {{0, 4}, {0, 3}, {0, 4}}, "aaaabbbcccc"},
      {"short second to nothing",
       Fault::kShortWrite,
       2,
       0,
       0,
       {{0, 4}, {0, 0}, {0, 4}},
       "aaaacccc"},
      {"short longer than the write",
       Fault::kShortWrite,
       1,
       0,
       9,
       {{0, 4}, {0, 4}, {0, 4}},
       "aaaabbbbcccc"},
      {"beyond the calls",
       Fault::kFailWrite,
       4,
       kDosGeneralFailure,
       0,
       {{0, 4}, {0, 4}, {0, 4}},
       "aaaabbbbcccc"},
      {"read fault leaves writes",
       Fault::kFailRead,
       1,
       kDosGeneralFailure,
       0,
       {{0, 4}, {0, 4}, {0, 4}},
       "aaaabbbbcccc"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Handle h = -1;
    // Rows share one file name, and create must empty the file: "aaaacccc" after a row that left
    // 12 bytes would otherwise keep a tail.
    ASSERT_EQ(fault.create("f", &h), kDosOk);
    fault.arm(c.fault, c.n, c.dosError, c.partial);
    std::vector<Outcome> got = writeThree(fault, h);
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].code, c.outcomes[i].first) << "write " << i + 1;
      EXPECT_EQ(got[i].done, c.outcomes[i].second) << "write " << i + 1;
    }
    // A fault counts as injected once its call is reached, even if it changes nothing: the row
    // with `partial` 9 expects true. With n = 4 the three writes never reach it, and a read fault
    // finds no read.
    const bool expectInjected = c.fault != Fault::kNone && c.fault != Fault::kFailRead && c.n <= 3;
    EXPECT_EQ(fault.injected(), expectInjected);
    // Failed and shortened writes count as well, so the number is 3 in each row.
    EXPECT_EQ(fault.writes(), 3);
    EXPECT_EQ(fileContents("f"), c.contents);
    fault.disarm();
    EXPECT_EQ(fault.close(h), kDosOk);
  }
}

// A write cut down to nothing must not reach the base as a write of 0
// bytes, which would set the file's length to the pointer.
TEST_F(FaultPlatformTest, WriteCutToNothingKeepsTheLength) {
  for (Fault kind : {Fault::kShortWrite, Fault::kCrashPartial}) {
    SCOPED_TRACE(static_cast<int>(kind));
    putFile("f", "0123456789");
    // Both kinds run in a child because kCrashPartial ends the process that writes.
    Child child([&](Child&) {
      FaultPlatform cutting(posix());
      Handle h = -1;
      if (cutting.open("f", kSharedRW, &h) != kDosOk) return 1;
      uint32_t position = 0;
      // At pointer 2 a write of 0 bytes passed on to the base would cut the ten bytes to "01",
      // which the parent's check of the contents would show.
      cutting.seek(h, 2, SeekOrigin::kStart, &position);
      cutting.arm(kind, 1, 0, 0);
      uint16_t done = 9;
      // Only the short write gets past this call, with success and a count of 0; the crash ends
      // the child inside it.
      if (cutting.write(h, "xyz", 3, &done) != kDosOk || done != 0) return 2;
      return 0;
    });
    // The two kinds need different statuses: 0 shows that the short write returned, kCrashExitCode
    // that the crash really happened.
    EXPECT_EQ(child.wait().status, kind == Fault::kCrashPartial ? kCrashExitCode : 0);
    EXPECT_EQ(fileContents("f"), "0123456789");
  }
}

TEST_F(FaultPlatformTest, ReadFault) {
  putFile("f", "0123456789");
  Handle h = -1;
  ASSERT_EQ(fault.open("f", kSharedRO, &h), kDosOk);
  fault.arm(Fault::kFailRead, 2, kDosAccessDenied);
  char buffer[3];
  uint16_t done = 0;
  EXPECT_EQ(fault.read(h, buffer, 3, &done), kDosOk);
  EXPECT_EQ(done, 3);
  EXPECT_FALSE(fault.injected());
  // `done` still holds 3 from the first read, so the 0 checked next was set by the failing call.
  EXPECT_EQ(fault.read(h, buffer, 3, &done), kDosAccessDenied);
  EXPECT_EQ(done, 0);
  EXPECT_TRUE(fault.injected());
  // Once only; the failed read did not move the pointer.
  EXPECT_EQ(fault.read(h, buffer, 3, &done), kDosOk);
  // The first read took "012"; had the failed one moved the pointer, this would be "678".
  EXPECT_EQ(std::string(buffer, 3), "345");
  EXPECT_EQ(fault.reads(), 3);
  EXPECT_EQ(fault.writes(), 0);
  fault.close(h);
}

TEST_F(FaultPlatformTest, LockAndUnlockFaults) {
  putFile("f", "0123456789");
  // Two handles on one file let a lock taken through one be tested through the other.
  Handle a = -1, b = -1;
  ASSERT_EQ(fault.open("f", kSharedRW, &a), kDosOk);
  ASSERT_EQ(fault.open("f", kSharedRW, &b), kDosOk);

  // No code is given, so the fault reports its default, which is a lock violation for locks and
  // unlocks and a general failure for writes.
  fault.arm(Fault::kFailLock, 2);
  EXPECT_EQ(fault.lockRegion(a, 0, 1), kDosOk);
  EXPECT_EQ(fault.lockRegion(a, 5, 1), kDosLockViolation);
  EXPECT_TRUE(fault.injected());
  EXPECT_EQ(fault.lockRegion(b, 5, 1), kDosOk);  // the failed lock took nothing
  EXPECT_EQ(fault.locks(), 3);

  fault.arm(Fault::kFailUnlock, 1);
  EXPECT_EQ(fault.locks(), 0);
  EXPECT_EQ(fault.unlockRegion(a, 0, 1), kDosLockViolation);
  // This refusal comes from the real lock, not from a fault: the failed unlock never released the
  // region. The fault fires once, so the second unlock goes through.
  EXPECT_EQ(fault.lockRegion(b, 0, 1), kDosLockViolation);  // still locked
  EXPECT_EQ(fault.unlockRegion(a, 0, 1), kDosOk);
  EXPECT_EQ(fault.lockRegion(b, 0, 1), kDosOk);
  EXPECT_EQ(fault.unlocks(), 2);
  fault.close(a);
  fault.close(b);
}

TEST_F(FaultPlatformTest, PathFilterSelectsWhatIsCountedAndFaulted) {
  Handle data = -1, index = -1;
  ASSERT_EQ(fault.create("t.dat", &data), kDosOk);
  ASSERT_EQ(fault.create("t.idx", &index), kDosOk);
  fault.setPathFilter(".idx");
  // Only matching calls are numbered: the fifth write below is the second to t.idx, and that one
  // fails.
  fault.arm(Fault::kFailWrite, 2);
  uint16_t done = 0;
  EXPECT_EQ(fault.write(data, "d", 1, &done), kDosOk);
  EXPECT_EQ(fault.write(index, "i", 1, &done), kDosOk);
  EXPECT_EQ(fault.write(data, "d", 1, &done), kDosOk);
  EXPECT_EQ(fault.write(data, "d", 1, &done), kDosOk);
  EXPECT_EQ(fault.writes(), 1);
  EXPECT_EQ(fault.write(index, "i", 1, &done), kDosGeneralFailure);
  EXPECT_EQ(fault.writes(), 2);
  EXPECT_EQ(fileContents("t.dat"), "ddd");
  EXPECT_EQ(fileContents("t.idx"), "i");

  // The filter outlives resetCounts, as the uncounted read of t.dat shows.
  fault.resetCounts();
  uint32_t position = 0;
  fault.seek(data, 0, SeekOrigin::kStart, &position);
  char c;
  fault.read(data, &c, 1, &done);
  EXPECT_EQ(fault.reads(), 0);
  fault.setPathFilter("");
  fault.read(data, &c, 1, &done);
  EXPECT_EQ(fault.reads(), 1);
  fault.close(data);
  fault.close(index);
}

TEST_F(FaultPlatformTest, ObserversSeeWritesAndCommits) {
  struct Seen {
    std::string path;
    uint32_t offset;
    std::string bytes;
  };
  std::vector<Seen> writes;
  std::vector<std::string> commits;
  // The three writes append, so each offset must equal the length the file has at that moment: 0,
  // 4 and 6. The bytes are copied because the event carries only a pointer to them.
  fault.onWrite = [&](const WriteEvent& e) {
    // The observer runs before the bytes reach the file.
    EXPECT_EQ(fileContents(e.path).size(), e.offset);
    writes.push_back({e.path, e.offset, std::string(static_cast<const char*>(e.buffer), e.count)});
  };
  fault.onCommit = [&](const std::string& path) { commits.push_back(path); };
  Handle h = -1;
  ASSERT_EQ(fault.create("obs", &h), kDosOk);
  fault.arm(Fault::kShortWrite, 2, 0, 2);
  writeThree(fault, h);
  ASSERT_EQ(writes.size(), 3u);
  EXPECT_EQ(writes[0].path, "obs");
  EXPECT_EQ(writes[0].offset, 0u);
  EXPECT_EQ(writes[0].bytes, "aaaa");
  EXPECT_EQ(writes[1].offset, 4u);
  // The observer is told what will reach the file, not what the caller asked for: "bb" of "bbbb",
  // which also puts the third write at 6.
  EXPECT_EQ(writes[1].bytes, "bb");
  EXPECT_EQ(writes[2].offset, 6u);
  EXPECT_EQ(writes[2].bytes, "cccc");
  EXPECT_EQ(fault.commit(h), kDosOk);
  // A commit of an invalid handle must not reach the observer, so the list still holds a single
  // path.
  EXPECT_EQ(fault.commit(-1), kDosInvalidHandle);
  EXPECT_EQ(commits, std::vector<std::string>{"obs"});
  fault.close(h);
}

TEST_F(FaultPlatformTest, PathOfHandles) {
  putFile("p", "x");
  Handle h = -1, copy = -1;
  ASSERT_EQ(fault.open("p", kSharedRW, &h), kDosOk);
  EXPECT_EQ(fault.pathOf(h), "p");
  ASSERT_EQ(fault.duplicate(h, &copy), kDosOk);
  EXPECT_EQ(fault.pathOf(copy), "p");
  EXPECT_EQ(fault.close(copy), kDosOk);
  // Closing a duplicate forgets the path of that handle alone; the original keeps its own until it
  // is closed too.
  EXPECT_EQ(fault.pathOf(copy), "");
  EXPECT_EQ(fault.pathOf(h), "p");
  EXPECT_EQ(fault.close(h), kDosOk);
  EXPECT_EQ(fault.pathOf(h), "");
  EXPECT_EQ(fault.pathOf(-1), "");
}

TEST_F(FaultPlatformTest, ForwardsEverythingElse) {
  EXPECT_EQ(fault.dosVersion(), 0x070A);
  EXPECT_FALSE(fault.isRemoteDrive(3));
  EXPECT_EQ(fault.setSharingRetry(1, 0), kDosOk);
  // The bound is one day in milliseconds: 24 * 60 * 60 * 1000.
  EXPECT_LT(fault.clockMilliseconds(), 86400000u);
  uint16_t granted = 0;
  EXPECT_EQ(fault.setHandleCount(20, &granted), kDosOk);
  EXPECT_GE(granted, 20);
  void* block = fault.allocate(10);
  EXPECT_NE(block, nullptr);
  fault.release(block);
  putFile("a", "x");
  uint16_t attributes = 0;
  EXPECT_EQ(fault.getAttributes("a", &attributes), kDosOk);
  // Renaming a to b and then removing b works only if both calls reached the real directory.
  EXPECT_EQ(fault.rename("a", "b"), kDosOk);
  EXPECT_EQ(fault.remove("b"), kDosOk);
  EXPECT_FALSE(exists("b"));
}

// Every service it does not watch reaches the base, the read-ahead hint
// among them, with its arguments.
TEST_F(FaultPlatformTest, ForwardsTheReadAheadHint) {
  struct Hint {
    Handle handle;
    uint32_t offset;
    uint16_t count;
    bool operator==(const Hint&) const = default;
  };
  // Sits between the wrapper and the POSIX platform, so a hint is recorded only if FaultPlatform
  // passes it down.
  class HintRecorder : public PlatformWrapper {
   public:
    HintRecorder() : PlatformWrapper(posix()) {}
    void prefetch(Handle handle, uint32_t offset, uint16_t count) override {
      hints.push_back({handle, offset, count});
      PlatformWrapper::prefetch(handle, offset, count);
    }
    std::vector<Hint> hints;
  };
  HintRecorder recorder;
  FaultPlatform faults(recorder);
  putFile("a", std::string(100, 'x'));
  Handle h = 0;
  ASSERT_EQ(faults.open("a", kSharedRO, &h), kDosOk);
  // Armed for the very first read: if a hint were taken for a read, the first prefetch would set
  // off the fault.
  faults.arm(Fault::kFailRead, 1);
  faults.prefetch(h, 40, 30);
  // An empty hint is forwarded too, not dropped on the way.
  faults.prefetch(h, 0, 0);
  EXPECT_EQ(recorder.hints, (std::vector<Hint>{{h, 40, 30}, {h, 0, 0}}));
  EXPECT_EQ(faults.reads(), 0) << "a hint is not a read";
  EXPECT_FALSE(faults.injected());
  EXPECT_EQ(faults.close(h), kDosOk);
}

TEST_F(FaultPlatformTest, CrashLeavesTheWritesBeforeIt) {
  struct Case {
    const char* name;
    Fault fault;
    int n;
    uint16_t partial;
    std::string contents;
  };
  // The three crash kinds differ in what happens to the nth write: it is lost, written whole, or
  // written up to `partial` bytes. For n = 2 that leaves "aaaa", "aaaabbbb" or, with 3 bytes,
  // "aaaabbb".
  const Case cases[] = {
      {"drop the second", Fault::kCrashDrop, 2, 0, "aaaa"},
      {"after the second", Fault::kCrashAfter, 2, 0, "aaaabbbb"},
      {"part of the second", Fault::kCrashPartial, 2, 3, "aaaabbb"},
      {"nothing of the second", Fault::kCrashPartial, 2, 0, "aaaa"},
      {"drop the first", Fault::kCrashDrop, 1, 0, ""},
      {"after the third", Fault::kCrashAfter, 3, 0, "aaaabbbbcccc"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Traces of the row before must go first, or an old file could pass for the result of this
    // child.
    std::filesystem::remove("f");
    std::filesystem::remove("atexit-ran");
    Child child([&](Child&) {
      // Proof that the crash runs no exit handlers.
      std::atexit([] { PlatformTest::putFile("atexit-ran", "yes"); });
      FaultPlatform crashing(posix());
      Handle h = -1;
      if (crashing.create("f", &h) != kDosOk) return 1;
      crashing.arm(c.fault, c.n, 0, c.partial);
      writeThree(crashing, h);
      return 2;  // not reached when the crash works
    });
    // This status tells the crash from the child's own returns, 1 for a failed create and 2 for
    // writes that all came back.
    EXPECT_EQ(child.wait().status, kCrashExitCode);
    EXPECT_EQ(fileContents("f"), c.contents);
    EXPECT_FALSE(exists("atexit-ran"));
  }
}

TEST_F(FaultPlatformTest, ArmingRestartsCountsAndInjection) {
  Handle h = -1;
  ASSERT_EQ(fault.create("f", &h), kDosOk);
  fault.arm(Fault::kFailWrite, 1);
  uint16_t done = 0;
  EXPECT_EQ(fault.write(h, "x", 1, &done), kDosGeneralFailure);
  EXPECT_TRUE(fault.injected());
  // The first fault is spent. Arming again, without a disarm between, clears `injected()` and the
  // count, so the next write is number 1 and fails once more.
  fault.arm(Fault::kFailWrite, 1);
  EXPECT_FALSE(fault.injected());
  EXPECT_EQ(fault.writes(), 0);
  EXPECT_EQ(fault.write(h, "x", 1, &done), kDosGeneralFailure);
  fault.disarm();
  EXPECT_EQ(fault.write(h, "x", 1, &done), kDosOk);
  fault.close(h);
}

}  // namespace
}  // namespace tormeld::platform::testing
