// File services: the platform's file pointer, transfers, zero-length
// writes, access modes, duplicate and commit, delete and rename, and
// attributes.
#include <cstring>

#include "platform_fixture.h"
#include "support/platform_wrapper.h"

namespace tormeld::platform::testing {
namespace {

// Checks the platform's file calls by their DOS result codes, counts and pointer positions, and by
// the bytes that end up on disk. Files are set up with `putFile` and looked at with
// `fileContents`, which go round the platform, so a mistake in a platform call cannot hide itself.
// Many tests run a table of cases against one short file name and rebuild the file for each case.
// The last test compares the positioned requests of `os` with those of a wrapper around the same
// platform object.
class FileOpsTest : public PlatformTest {
 protected:
  // A seek of zero from the current place reports the pointer without moving it. The odd preset
  // makes a call that stores nothing stand out against the small positions expected here. The
  // check is an EXPECT because gtest's ASSERT macros cannot be used in a function that returns a
  // value.
  uint32_t pointer(Handle h) {
    uint32_t position = 0xDEADBEEF;
    EXPECT_EQ(os.seek(h, 0, SeekOrigin::kCurrent, &position), kDosOk);
    return position;
  }
};

TEST_F(FileOpsTest, TransfersAdvanceThePointer) {
  Handle h = createOk("f");
  uint16_t done = 0;
  ASSERT_EQ(os.write(h, "hello world", 11, &done), kDosOk);
  EXPECT_EQ(done, 11);
  EXPECT_EQ(pointer(h), 11u);
  EXPECT_EQ(fileContents("f"), "hello world");

  uint32_t position = 0;
  ASSERT_EQ(os.seek(h, 6, SeekOrigin::kStart, &position), kDosOk);
  char buffer[16] = {};
  ASSERT_EQ(os.read(h, buffer, 3, &done), kDosOk);
  EXPECT_EQ(done, 3);
  EXPECT_EQ(std::string(buffer, 3), "wor");
  EXPECT_EQ(pointer(h), 9u);

  // A read past the end gives the short count with success.
  ASSERT_EQ(os.read(h, buffer, 16, &done), kDosOk);
  EXPECT_EQ(done, 2);
  EXPECT_EQ(pointer(h), 11u);
  // The pointer is now at 11, the length of the file: reading there is still a success, and only
  // the count of 0 tells the caller that the end was reached.
  ASSERT_EQ(os.read(h, buffer, 16, &done), kDosOk);
  EXPECT_EQ(done, 0);
  os.close(h);
}

TEST_F(FileOpsTest, SeekOrigins) {
  putFile("f", std::string(100, 'a'));
  struct Case {
    const char* name;
    uint32_t from;
    int32_t offset;
    SeekOrigin origin;
    uint16_t expected;
    uint32_t position;  // the pointer afterwards (unchanged on failure)
  };
  // The file has 100 bytes, so from the end -101 gives -1 and is refused, while +1000 gives 1100
  // and is allowed although nothing lies there. From the end INT32_MAX gives 100 more than the
  // largest position and is refused too.
  const Case cases[] = {
      {"start", 50, 10, SeekOrigin::kStart, kDosOk, 10},
      {"current forward", 50, 10, SeekOrigin::kCurrent, kDosOk, 60},
      {"current back", 50, -20, SeekOrigin::kCurrent, kDosOk, 30},
      {"end", 50, 0, SeekOrigin::kEnd, kDosOk, 100},
      {"end back", 50, -1, SeekOrigin::kEnd, kDosOk, 99},
      {"beyond the end", 50, 1000, SeekOrigin::kEnd, kDosOk, 1100},
      {"largest", 50, INT32_MAX, SeekOrigin::kStart, kDosOk, 0x7FFFFFFF},
      {"before the start", 50, -1, SeekOrigin::kStart, kDosGeneralFailure, 50},
      {"current before the start", 50, -51, SeekOrigin::kCurrent, kDosGeneralFailure, 50},
      {"end before the start", 50, -101, SeekOrigin::kEnd, kDosGeneralFailure, 50},
      {"beyond 2^31 - 1", 50, INT32_MAX, SeekOrigin::kEnd, kDosGeneralFailure, 50},
      {"unknown origin", 50, 0, static_cast<SeekOrigin>(3), kDosInvalidFunction, 50},
  };
  Handle h = openOk("f", kSharedRW);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    uint32_t position = 0;
    // One handle serves every case, so each starts by going back to 50; a refused seek must then
    // leave exactly 50 behind.
    ASSERT_EQ(os.seek(h, static_cast<int32_t>(c.from), SeekOrigin::kStart, &position), kDosOk);
    EXPECT_EQ(os.seek(h, c.offset, c.origin, &position), c.expected);
    // The position handed back is compared only after a success; on failure the test asks the
    // handle itself, below.
    if (c.expected == kDosOk) {
      EXPECT_EQ(position, c.position);
    }
    EXPECT_EQ(pointer(h), c.position);
  }
  os.close(h);
}

// Two opens of one file do not share a position: moving `a` to 5 leaves `b` at 0. Duplicated
// handles behave the other way.
TEST_F(FileOpsTest, EachHandleHasItsOwnPointer) {
  putFile("f", "0123456789");
  Handle a = openOk("f", kSharedRO);
  Handle b = openOk("f", kSharedRO);
  uint32_t position = 0;
  ASSERT_EQ(os.seek(a, 5, SeekOrigin::kStart, &position), kDosOk);
  char c = 0;
  uint16_t done = 0;
  ASSERT_EQ(os.read(b, &c, 1, &done), kDosOk);
  EXPECT_EQ(c, '0');
  ASSERT_EQ(os.read(a, &c, 1, &done), kDosOk);
  EXPECT_EQ(c, '5');
  os.close(a);
  os.close(b);
}

TEST_F(FileOpsTest, WriteBeyondTheEndFillsWithZeros) {
  Handle h = createOk("f");
  writeAt(h, 4, "z");
  // The length 5 is given because a string built from the bare literal would stop at its first
  // zero byte and be empty.
  EXPECT_EQ(fileContents("f"), std::string("\0\0\0\0z", 5));
  os.close(h);
}

TEST_F(FileOpsTest, ZeroLengthWriteSetsTheLength) {
  struct Case {
    const char* name;
    uint32_t pointer;
    std::string expected;
  };
  // The file holds ten bytes and its new length is the pointer: 4 keeps "abcd", 10 changes
  // nothing, and 13 adds three zero bytes.
  const Case cases[] = {
      {"truncates", 4, "abcd"},
      {"to nothing", 0, ""},
      {"keeps", 10, "abcdefghij"},
      {"extends", 13, std::string("abcdefghij\0\0\0", 13)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    putFile("f", "abcdefghij");
    Handle h = openOk("f", kExclusiveRW);
    uint32_t position = 0;
    ASSERT_EQ(os.seek(h, static_cast<int32_t>(c.pointer), SeekOrigin::kStart, &position), kDosOk);
    // The preset 99 shows that the call itself stores the count of 0.
    uint16_t done = 99;
    EXPECT_EQ(os.write(h, nullptr, 0, &done), kDosOk);
    EXPECT_EQ(done, 0);
    EXPECT_EQ(pointer(h), c.pointer);
    EXPECT_EQ(fileContents("f"), c.expected);
    os.close(h);
  }
}

TEST_F(FileOpsTest, AccessModesAreEnforced) {
  putFile("f", "abc");
  char buffer[4];
  uint16_t done = 0;
  Handle reader = openOk("f", kSharedRO);
  EXPECT_EQ(os.write(reader, "x", 1, &done), kDosAccessDenied);
  // With the pointer at 0 this request would empty the file, so a read-only handle must be refused
  // it just like a write of data.
  EXPECT_EQ(os.write(reader, nullptr, 0, &done), kDosAccessDenied);
  EXPECT_EQ(fileContents("f"), "abc");
  EXPECT_EQ(os.read(reader, buffer, 3, &done), kDosOk);
  os.close(reader);

  Handle writer = openOk("f", kAccessWrite | kShareDenyNone);
  EXPECT_EQ(os.read(writer, buffer, 3, &done), kDosAccessDenied);
  // The byte lands at offset 0, giving "xbc", which also shows that the refused read before it did
  // not move the pointer.
  EXPECT_EQ(os.write(writer, "x", 1, &done), kDosOk);
  EXPECT_EQ(fileContents("f"), "xbc");
  os.close(writer);
}

TEST_F(FileOpsTest, DuplicateSharesThePointerAndSurvivesTheOriginal) {
  putFile("f", "0123456789");
  Handle h = openOk("f", kSharedRW);
  Handle copy = -1;
  ASSERT_EQ(os.duplicate(h, &copy), kDosOk);
  EXPECT_NE(copy, h);
  uint32_t position = 0;
  ASSERT_EQ(os.seek(h, 7, SeekOrigin::kStart, &position), kDosOk);
  // The seek went through `h`, yet the copy reports 7: both handles stand for one open with one
  // pointer.
  EXPECT_EQ(pointer(copy), 7u);
  EXPECT_EQ(os.commit(copy), kDosOk);
  EXPECT_EQ(os.close(h), kDosOk);
  char c = 0;
  uint16_t done = 0;
  EXPECT_EQ(os.read(copy, &c, 1, &done), kDosOk);
  EXPECT_EQ(c, '7');
  EXPECT_EQ(os.close(copy), kDosOk);
  // A handle is gone after its close, so closing it again reports an invalid handle.
  EXPECT_EQ(os.close(copy), kDosInvalidHandle);
}

TEST_F(FileOpsTest, CommitSucceedsOnOpenHandles) {
  Handle h = createOk("f");
  writeAt(h, 0, "durable");
  EXPECT_EQ(os.commit(h), kDosOk);
  os.close(h);
  Handle r = openOk("f", kSharedRO);
  // A commit needs no write access and nothing to write out.
  EXPECT_EQ(os.commit(r), kDosOk);
  os.close(r);
}

TEST_F(FileOpsTest, RemoveAndRenameOfAnOpenFileFail) {
  struct Case {
    const char* name;
    uint8_t mode;
  };
  const Case cases[] = {{"shared", kSharedRW},
                        {"shared read-only", kSharedRO},
                        {"exclusive", kExclusiveRW},
                        {"exclusive read-only", kExclusiveRO}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    putFile("f", "data");
    Handle h = openOk("f", c.mode);
    EXPECT_EQ(os.remove("f"), kDosAccessDenied);
    EXPECT_EQ(os.rename("f", "g"), kDosAccessDenied);
    EXPECT_EQ(fileContents("f"), "data");
    EXPECT_FALSE(exists("g"));
    EXPECT_EQ(os.close(h), kDosOk);
    // The same rename works once the handle is closed, so the open was what blocked it. Removing
    // "g" afterwards matters for the next case, whose rename would otherwise meet an existing
    // target.
    EXPECT_EQ(os.rename("f", "g"), kDosOk);
    EXPECT_EQ(fileContents("g"), "data");
    EXPECT_EQ(os.remove("g"), kDosOk);
    EXPECT_FALSE(exists("g"));
  }
}

TEST_F(FileOpsTest, RemoveAndRenameOfAFileOpenInAnotherProcessFail) {
  putFile("f", "data");
  Child child([](Child& self) {
    Handle h = -1;
    if (posix().open("f", kSharedRO, &h) != kDosOk) return 1;
    // Sent only after the open succeeded, so the parent's attempts cannot run too early. The child
    // then waits for 'q' with the file still open, and its handle goes away when the process ends.
    self.send('o');
    return self.receive() == 'q' ? 0 : 2;
  });
  ASSERT_EQ(child.receive(), 'o');
  EXPECT_EQ(os.remove("f"), kDosAccessDenied);
  EXPECT_EQ(os.rename("f", "g"), kDosAccessDenied);
  child.send('q');
  // Waiting for the child's end comes before the remove, which would otherwise race with the file
  // still being open.
  EXPECT_EQ(child.wait().status, 0);
  EXPECT_EQ(os.remove("f"), kDosOk);
}

TEST_F(FileOpsTest, RenameOntoAnExistingFileFailsAndKeepsBoth) {
  putFile("f", "from");
  putFile("g", "to");
  EXPECT_EQ(os.rename("f", "g"), kDosAccessDenied);
  EXPECT_EQ(fileContents("f"), "from");
  EXPECT_EQ(fileContents("g"), "to");
  // A file renamed to its own name counts as an existing target and is refused as well.
  EXPECT_EQ(os.rename("f", "f"), kDosAccessDenied);
  EXPECT_EQ(fileContents("f"), "from");
}

TEST_F(FileOpsTest, RenameIntoAnotherDirectory) {
  std::filesystem::create_directory("d");
  putFile("f", "from");
  EXPECT_EQ(os.rename("f", "d/f"), kDosOk);
  EXPECT_EQ(fileContents("d/f"), "from");
}

TEST_F(FileOpsTest, Attributes) {
  putFile("f", "x");
  std::filesystem::create_directory("d");
  putFile("ro", "x");
  ::chmod("ro", 0444);
  struct Case {
    const char* path;
    uint16_t expected;
    uint16_t attributes;
  };
  // The values are DOS attribute bits: 0x20 archive, 0x10 directory, 0x01 read-only, so the file
  // with mode 0444 gives 0x20 | 0x01 = 0x21. A missing last name and a missing directory on the
  // way have different codes.
  const Case cases[] = {
      {"f", kDosOk, 0x20},
      {"d", kDosOk, 0x10},
      {"ro", kDosOk, 0x21},
      {"missing", kDosFileNotFound, 0},
      {"nodir/missing", kDosPathNotFound, 0},
      {"", kDosPathNotFound, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    uint16_t attributes = 0xFFFF;
    EXPECT_EQ(os.getAttributes(c.path, &attributes), c.expected);
    if (c.expected == kDosOk) {
      EXPECT_EQ(attributes, c.attributes);
    }
  }
  // A null path is answered like an empty one, and the null result pointer does no harm on this
  // failure.
  EXPECT_EQ(os.getAttributes(nullptr, nullptr), kDosPathNotFound);
}

// readAt and writeAt are a seek from the start and a transfer in one
// request: the POSIX platform's own versions give what the pair gives
// (through a wrapper, which makes the pair), in the code, the count, the
// pointer afterwards, whether the seek was made, and the file.
TEST_F(FileOpsTest, PositionedTransfersAreASeekAndATransfer) {
  struct Case {
    const char* name;
    uint8_t mode;
    bool write;
    int32_t offset;
    uint16_t count;
  };
  const Case cases[] = {
      {"read inside", kExclusiveRW, false, 3, 4},
      {"read up to the end", kExclusiveRW, false, 6, 4},
      {"read across the end", kExclusiveRW, false, 8, 10},
      {"read beyond the end", kSharedRO, false, 40, 10},
      {"read before the start", kExclusiveRW, false, -1, 4},
      {"read through a write-only handle", kAccessWrite | kShareDenyNone, false, 2, 3},
      {"read through an exclusive write-only handle", kAccessWrite | kShareDenyAll, false, 2, 3},
      {"read of nothing", kSharedRO, false, 5, 0},
      {"write inside", kExclusiveRW, true, 2, 3},
      {"write beyond the end", kSharedRW, true, 20, 3},
      {"write before the start", kExclusiveRW, true, -5, 3},
      {"write through a read-only handle", kSharedRO, true, 1, 3},
      {"write of nothing cuts the file", kExclusiveRW, true, 4, 0},
  };
  PlatformWrapper pair(posix());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    struct Outcome {
      uint16_t code;
      uint16_t done;
      bool positioned;
      uint32_t pointer;
      std::string bytes, file;
    };
    // Each run rewrites the file and opens it anew, so the second does not see what the first
    // changed. Only the positioned request goes through the platform under test; the rest uses
    // `os`, whose handles the wrapper passes on.
    auto run = [&](Platform& through) {
      putFile("f", "0123456789");
      Handle h = openOk("f", c.mode);
      uint32_t ignored = 0;
      // Starting at 7, an offset no case uses, lets a refused seek be told from one that was made.
      EXPECT_EQ(os.seek(h, 7, SeekOrigin::kStart, &ignored), kDosOk);
      Outcome o{};
      char buffer[16] = {};
      o.code = c.write ? through.writeAt(h, c.offset, "abc", c.count, &o.done, &o.positioned)
                       : through.readAt(h, c.offset, buffer, c.count, &o.done, &o.positioned);
      // For writes the buffer stays zero, so this compares just as many zero bytes on both sides.
      o.bytes.assign(buffer, o.done);
      o.pointer = pointer(h);
      os.close(h);
      o.file = fileContents("f");
      return o;
    };
    const Outcome own = run(os);
    const Outcome made = run(pair);
    EXPECT_EQ(own.code, made.code);
    EXPECT_EQ(own.done, made.done);
    EXPECT_EQ(own.positioned, made.positioned);
    EXPECT_EQ(own.pointer, made.pointer);
    EXPECT_EQ(own.bytes, made.bytes);
    EXPECT_EQ(own.file, made.file);
    // The seek counts as made even when the transfer is then refused: a read at 2 through a
    // write-only handle is denied but still positioned.
    EXPECT_EQ(own.positioned, c.offset >= 0) << "only a target before the start refuses the seek";
  }
  Handle unknown = 30000;
  // Both results start at values the failure must overwrite, so the checks for 0 and false cannot
  // pass by accident.
  uint16_t done = 1;
  bool positioned = true;
  char buffer[4];
  EXPECT_EQ(os.readAt(unknown, 0, buffer, 4, &done, &positioned), kDosInvalidHandle);
  EXPECT_FALSE(positioned);
  EXPECT_EQ(done, 0);
  positioned = true;
  EXPECT_EQ(os.writeAt(unknown, 0, "x", 1, &done, &positioned), kDosInvalidHandle);
  EXPECT_FALSE(positioned);
}

}  // namespace
}  // namespace tormeld::platform::testing
