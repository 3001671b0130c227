// Share modes: exclusive use against shared opens, in one process and
// between processes; create takes exclusive use and truncates only after
// the share check.
#include "platform_fixture.h"

namespace tormeld::platform::testing {
namespace {

class ShareModeTest : public PlatformTest {};

// Each mode byte combines access bits with share bits. The order of the two opens matters, so
// several pairs appear both ways round.
struct PairCase {
  const char* name;
  uint8_t first;
  uint8_t second;
  uint16_t expected;  // of the second open while the first is open
};

// Only two deny-none opens can coexist. Compatibility, deny write and deny read count as exclusive
// use here, whatever access the other side asks for, and kPrivate on both sides changes nothing.
const PairCase kPairs[] = {
    {"shared, shared", kSharedRW, kSharedRW, kDosOk},
    {"shared read-only, shared", kSharedRO, kSharedRW, kDosOk},
    {"shared write-only, shared", kAccessWrite | kShareDenyNone, kSharedRW, kDosOk},
    {"exclusive, shared", kExclusiveRW, kSharedRW, kDosSharingViolation},
    {"exclusive, exclusive", kExclusiveRW, kExclusiveRW, kDosSharingViolation},
    {"shared, exclusive", kSharedRW, kExclusiveRW, kDosSharingViolation},
    {"shared read-only, exclusive", kSharedRO, kExclusiveRW, kDosSharingViolation},
    {"exclusive read-only, shared read-only", kExclusiveRO, kSharedRO, kDosSharingViolation},
    {"shared, exclusive read-only", kSharedRW, kExclusiveRO, kDosSharingViolation},
    {"compatibility, shared", kAccessReadWrite | kShareCompat, kSharedRW, kDosSharingViolation},
    {"shared, compatibility", kSharedRW, kAccessReadWrite | kShareCompat, kDosSharingViolation},
    {"deny write, shared", kAccessReadWrite | kShareDenyWrite, kSharedRW, kDosSharingViolation},
    {"deny read, shared", kAccessReadWrite | kShareDenyRead, kSharedRW, kDosSharingViolation},
    {"private flag, exclusive", kSharedRW | kPrivate, kExclusiveRW | kPrivate,
     kDosSharingViolation},
};

TEST_F(ShareModeTest, SecondOpenInOneProcess) {
  for (const PairCase& c : kPairs) {
    SCOPED_TRACE(c.name);
    putFile("f", "data");
    Handle first = openOk("f", c.first);
    // The rows share one file, so they rely on openCode leaving no handle open; a leftover
    // exclusive one would make the next row's first open fail.
    EXPECT_EQ(openCode("f", c.second), c.expected);
    EXPECT_EQ(os.close(first), kDosOk);
    // With the first gone, the second always succeeds.
    EXPECT_EQ(openCode("f", c.second), kDosOk);
  }
}

TEST_F(ShareModeTest, SecondOpenInAnotherProcess) {
  for (const PairCase& c : kPairs) {
    SCOPED_TRACE(c.name);
    putFile("f", "data");
    // The child holds the first open from 'o' until it is told 'c', then closes and answers 'd'.
    // Exit statuses 1 to 3 name the step that failed.
    Child child([&](Child& self) {
      Handle h = -1;
      if (posix().open("f", c.first, &h) != kDosOk) return 1;
      self.send('o');
      if (self.receive() != 'c') return 2;
      if (posix().close(h) != kDosOk) return 3;
      self.send('d');
      return 0;
    });
    ASSERT_EQ(child.receive(), 'o');
    EXPECT_EQ(openCode("f", c.second), c.expected);
    child.send('c');
    // The answer is sent after the child's close has returned, so the open below cannot run too
    // early.
    ASSERT_EQ(child.receive(), 'd');
    EXPECT_EQ(openCode("f", c.second), kDosOk);
    EXPECT_EQ(child.wait().status, 0);
  }
}

TEST_F(ShareModeTest, OpenElsewhereKeepsChildFromExclusiveUse) {
  putFile("f", "data");
  Handle h = openOk("f", kSharedRW);
  // The parent's handle is already open when the child starts, so no messages are needed; the
  // child's exit status carries the result.
  Child child([](Child&) {
    Handle mine = -1;
    return posix().open("f", kExclusiveRW, &mine) == kDosSharingViolation ? 0 : 1;
  });
  EXPECT_EQ(child.wait().status, 0);
  EXPECT_EQ(os.close(h), kDosOk);
}

TEST_F(ShareModeTest, CreateWhileOpenFailsAndKeepsContents) {
  putFile("f", "keep");
  Handle h = openOk("f", kSharedRO);
  Handle created = -1;
  // Even a read-only shared handle stops a create. Had it truncated before noticing the conflict,
  // "keep" would be gone.
  EXPECT_EQ(os.create("f", &created), kDosSharingViolation);
  EXPECT_EQ(fileContents("f"), "keep");
  EXPECT_EQ(os.close(h), kDosOk);

  // The same call succeeds once the handle is closed, and only now is the file emptied.
  created = createOk("f");
  EXPECT_EQ(fileContents("f"), "");
  // Create takes exclusive use.
  EXPECT_EQ(openCode("f", kSharedRO), kDosSharingViolation);
  EXPECT_EQ(os.close(created), kDosOk);
}

TEST_F(ShareModeTest, CreateWhileOpenInAnotherProcess) {
  putFile("f", "keep");
  Child child([](Child& self) {
    Handle h = -1;
    if (posix().open("f", kSharedRW, &h) != kDosOk) return 1;
    self.send('o');
    // Waiting here keeps the child's handle open while the parent tries its create; 'c' may be
    // sent only after that.
    return self.receive() == 'c' ? 0 : 2;
  });
  ASSERT_EQ(child.receive(), 'o');
  Handle created = -1;
  EXPECT_EQ(os.create("f", &created), kDosSharingViolation);
  EXPECT_EQ(fileContents("f"), "keep");
  child.send('c');
  EXPECT_EQ(child.wait().status, 0);
}

TEST_F(ShareModeTest, CreateMakesAMissingFile) {
  Handle h = createOk("new");
  // The file must exist while the handle is still open, not just after the close.
  EXPECT_TRUE(exists("new"));
  EXPECT_EQ(os.close(h), kDosOk);
}

TEST_F(ShareModeTest, ClosedDuplicateKeepsExclusiveUse) {
  putFile("f", "data");
  Handle h = openOk("f", kExclusiveRW);
  Handle copy = -1;
  // Duplicating is not a second open, so exclusive use does not refuse it.
  ASSERT_EQ(os.duplicate(h, &copy), kDosOk);
  EXPECT_EQ(os.close(copy), kDosOk);
  // The original handle still carries the exclusive use after the copy is closed; it ends only
  // with the last handle, as the open after the next close shows.
  EXPECT_EQ(openCode("f", kSharedRW), kDosSharingViolation);
  EXPECT_EQ(os.close(h), kDosOk);
  EXPECT_EQ(openCode("f", kSharedRW), kDosOk);
}

}  // namespace
}  // namespace tormeld::platform::testing
