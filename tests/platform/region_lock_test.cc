// Region locks with the rules of DOS SHARE: exclusive, owned by the
// handle, exact unlocks, gone at close, and mandatory for reads and writes
// through other handles, in one process and between processes.
#include "platform_fixture.h"

namespace tormeld::platform::testing {
namespace {

class RegionLockTest : public PlatformTest {
 protected:
  void SetUp() override {
    PlatformTest::SetUp();
    // Bytes 0 to 99 are all 'x', so any other byte in the file shows that a write got through.
    // Regions need not lie within them: the tests also lock at offset 1000000 and near 4 GB.
    putFile("f", std::string(100, 'x'));
  }
};

// The same rows serve the test with one handle and the test with two, because an overlap is
// refused whoever holds the first lock.
struct OverlapCase {
  const char* name;
  uint32_t offset, length;
  uint16_t expected;  // while [10, 20) is locked
};

// Regions are half open. [5, 11) shares byte 10 with [10, 20) and [19, 24) shares byte 19, so both
// are refused; [0, 10) and [20, 30) only touch its ends and are granted. Length 0 covers no byte
// and succeeds even at 15.
const OverlapCase kOverlaps[] = {
    {"identical", 10, 10, kDosLockViolation},
    {"inside", 12, 3, kDosLockViolation},
    {"across the start", 5, 6, kDosLockViolation},
    {"across the end", 19, 5, kDosLockViolation},
    {"covering", 0, 50, kDosLockViolation},
    {"adjacent below", 0, 10, kDosOk},
    {"adjacent above", 20, 10, kDosOk},
    {"far away", 1000000, 1, kDosOk},
    {"zero length inside", 15, 0, kDosOk},
};

TEST_F(RegionLockTest, SecondLockOfTheSameHandle) {
  for (const OverlapCase& c : kOverlaps) {
    SCOPED_TRACE(c.name);
    // Each row opens its own handle, and the close at the end drops whatever the row locked, so no
    // row sees the locks of the one before.
    Handle h = openOk("f", kSharedRW);
    ASSERT_EQ(os.lockRegion(h, 10, 10), kDosOk);
    // A handle cannot lock its own bytes again: locks neither nest nor merge, and even the
    // identical region is refused.
    EXPECT_EQ(os.lockRegion(h, c.offset, c.length), c.expected);
    EXPECT_EQ(os.close(h), kDosOk);
  }
}

TEST_F(RegionLockTest, LockOfAnotherHandle) {
  for (const OverlapCase& c : kOverlaps) {
    SCOPED_TRACE(c.name);
    Handle a = openOk("f", kSharedRW);
    // The second handle is read-only, so the granted rows also show that taking a lock needs no
    // write access.
    Handle b = openOk("f", kSharedRO);
    ASSERT_EQ(os.lockRegion(a, 10, 10), kDosOk);
    EXPECT_EQ(os.lockRegion(b, c.offset, c.length), c.expected);
    EXPECT_EQ(os.close(b), kDosOk);
    EXPECT_EQ(os.close(a), kDosOk);
  }
}

TEST_F(RegionLockTest, UnlockMustNameALockedRegionExactly) {
  // An unlock must repeat the offset and length of the lock. {10, 5} does not split the region and
  // {10, 11} does not round down to it; both are refused. Length 0 reports success but removes
  // nothing.
  struct Case {
    const char* name;
    uint32_t offset, length;
    uint16_t expected;
  };
  const Case cases[] = {
      {"exact", 10, 10, kDosOk},
      {"part", 10, 5, kDosLockViolation},
      {"more", 10, 11, kDosLockViolation},
      {"shifted", 11, 10, kDosLockViolation},
      {"elsewhere", 50, 10, kDosLockViolation},
      {"zero length", 10, 0, kDosOk},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Handle h = openOk("f", kSharedRW);
    Handle other = openOk("f", kSharedRW);
    ASSERT_EQ(os.lockRegion(h, 10, 10), kDosOk);
    EXPECT_EQ(os.unlockRegion(h, c.offset, c.length), c.expected);
    // The region is free exactly when the unlock removed it.
    const bool unlocked = c.expected == kDosOk && c.length != 0;
    // The probe through the other handle shows the real state after the unlock. For "zero length"
    // the unlock returned kDosOk, yet the region must still be held, so the probe expects a
    // violation there.
    EXPECT_EQ(os.lockRegion(other, 10, 10), unlocked ? kDosOk : kDosLockViolation);
    EXPECT_EQ(os.close(other), kDosOk);
    EXPECT_EQ(os.close(h), kDosOk);
  }
}

TEST_F(RegionLockTest, UnlockTwiceAndUnlockOfAnotherHandlesRegion) {
  Handle a = openOk("f", kSharedRW);
  Handle b = openOk("f", kSharedRW);
  ASSERT_EQ(os.lockRegion(a, 0, 4), kDosOk);
  // The offsets match exactly, but the region belongs to the other handle. The successful unlock
  // that follows proves that this refused one left the lock in place.
  EXPECT_EQ(os.unlockRegion(b, 0, 4), kDosLockViolation);
  EXPECT_EQ(os.unlockRegion(a, 0, 4), kDosOk);
  EXPECT_EQ(os.unlockRegion(a, 0, 4), kDosLockViolation);
  EXPECT_EQ(os.close(a), kDosOk);
  EXPECT_EQ(os.close(b), kDosOk);
}

TEST_F(RegionLockTest, LocksVanishAtClose) {
  Handle a = openOk("f", kSharedRW);
  Handle b = openOk("f", kSharedRW);
  ASSERT_EQ(os.lockRegion(a, 10, 10), kDosOk);
  // Two separate regions are held, so that a close which dropped just one of them would be noticed
  // below.
  ASSERT_EQ(os.lockRegion(a, 40, 10), kDosOk);
  // This refusal shows that the lock was in force, so the success after the close can only come
  // from the close.
  EXPECT_EQ(os.lockRegion(b, 10, 10), kDosLockViolation);
  EXPECT_EQ(os.close(a), kDosOk);
  EXPECT_EQ(os.lockRegion(b, 10, 10), kDosOk);
  EXPECT_EQ(os.lockRegion(b, 40, 10), kDosOk);
  EXPECT_EQ(os.close(b), kDosOk);
}

// A transfer through a deny-none handle of bytes locked through another
// handle: 33. The locking handle itself is not blocked.
struct TransferCase {
  const char* name;
  uint32_t offset;
  uint16_t count;
  uint16_t expected;  // while [10, 20) is locked by another handle
};

// One locked byte is enough to refuse the whole transfer: [5, 15) starts on free bytes but reaches
// 10. A count of 0 touches no byte and passes, even at offset 15.
const TransferCase kTransfers[] = {
    {"inside", 12, 4, kDosLockViolation},
    {"across the start", 5, 10, kDosLockViolation},
    {"across the end", 19, 10, kDosLockViolation},
    {"before", 0, 10, kDosOk},
    {"after", 20, 10, kDosOk},
    {"nothing inside", 15, 0, kDosOk},
};

TEST_F(RegionLockTest, TransfersThroughAnotherHandleInOneProcess) {
  for (const TransferCase& c : kTransfers) {
    SCOPED_TRACE(c.name);
    Handle owner = openOk("f", kSharedRW);
    Handle other = openOk("f", kSharedRW);
    ASSERT_EQ(os.lockRegion(owner, 10, 10), kDosOk);
    EXPECT_EQ(readAt(other, c.offset, c.count), c.expected);
    // The row with count 0 says nothing about an empty write through this handle; it covers
    // reading only.
    if (c.count > 0) {
      EXPECT_EQ(writeCodeAt(other, c.offset, std::string(c.count, 'o')), c.expected);
    }
    EXPECT_EQ(readAt(owner, c.offset, c.count), kDosOk);
    // Besides testing the owner, this puts 'x' back over the 'o' bytes that the granted rows wrote
    // at the same offset, so the next row starts with the original contents.
    EXPECT_EQ(writeCodeAt(owner, c.offset, std::string(c.count, 'x')), kDosOk);
    EXPECT_EQ(os.close(other), kDosOk);
    EXPECT_EQ(os.close(owner), kDosOk);
  }
}

TEST_F(RegionLockTest, RefusedTransferLeavesPointerAndFile) {
  Handle owner = openOk("f", kSharedRW);
  Handle other = openOk("f", kSharedRW);
  ASSERT_EQ(os.lockRegion(owner, 10, 10), kDosOk);
  // The write covers [8, 12): bytes 8 and 9 are free, 10 and 11 are locked. It must not store "ab"
  // and stop; nothing at all may be written.
  EXPECT_EQ(writeCodeAt(other, 8, "abcd"), kDosLockViolation);
  uint32_t position = 0;
  // A seek by 0 from the current position only reports the pointer, which must still be where the
  // write was to begin.
  EXPECT_EQ(os.seek(other, 0, SeekOrigin::kCurrent, &position), kDosOk);
  EXPECT_EQ(position, 8u);
  EXPECT_EQ(fileContents("f"), std::string(100, 'x'));
  os.close(other);
  os.close(owner);
}

TEST_F(RegionLockTest, TransfersThroughAHandleInAnotherProcess) {
  for (const TransferCase& c : kTransfers) {
    SCOPED_TRACE(c.name);
    // The child locks, reports 'l', unlocks when told 'u', confirms with 'u', and keeps its handle
    // open until 'q'. The region therefore becomes free through the unlock and not through a close
    // or exit. Each failing step has its own exit status.
    Child child([](Child& self) {
      Handle h = -1;
      if (posix().open("f", kSharedRW, &h) != kDosOk) return 1;
      if (posix().lockRegion(h, 10, 10) != kDosOk) return 2;
      self.send('l');
      if (self.receive() != 'u') return 3;
      if (posix().unlockRegion(h, 10, 10) != kDosOk) return 4;
      self.send('u');
      return self.receive() == 'q' ? 0 : 5;
    });
    ASSERT_EQ(child.receive(), 'l');
    Handle h = openOk("f", kSharedRW);
    EXPECT_EQ(readAt(h, c.offset, c.count), c.expected);
    if (c.count > 0) {
      EXPECT_EQ(writeCodeAt(h, c.offset, std::string(c.count, 'p')), c.expected);
    }
    EXPECT_EQ(os.lockRegion(h, c.offset, c.count), c.expected);
    // Drops the lock in the rows where it was granted. In the refused rows there is nothing to
    // remove, so the code is not compared.
    os.unlockRegion(h, c.offset, c.count);
    child.send('u');
    ASSERT_EQ(child.receive(), 'u');
    EXPECT_EQ(readAt(h, c.offset, c.count), kDosOk);
    // The whole region can be locked here although the child still has the file open.
    EXPECT_EQ(os.lockRegion(h, 10, 10), kDosOk);
    child.send('q');
    EXPECT_EQ(child.wait().status, 0);
    EXPECT_EQ(os.close(h), kDosOk);
  }
}

TEST_F(RegionLockTest, LocksOfAnExitedProcessVanish) {
  // The child ends without unlocking or closing, so only its exit can release the region.
  Child child([](Child&) {
    Handle h = -1;
    if (posix().open("f", kSharedRW, &h) != kDosOk) return 1;
    return posix().lockRegion(h, 0, 50) == kDosOk ? 0 : 2;
  });
  // Waiting first is needed, or the lock might still be held below. Status 0 also proves that the
  // child did get the lock.
  ASSERT_EQ(child.wait().status, 0);
  Handle h = openOk("f", kSharedRW);
  EXPECT_EQ(os.lockRegion(h, 0, 50), kDosOk);
  os.close(h);
}

TEST_F(RegionLockTest, ReadOnlyHandleLocks) {
  Handle reader = openOk("f", kSharedRO);
  Handle writer = openOk("f", kSharedRW);
  // POSIX record locks grant a write lock only on a descriptor open for writing, so an exclusive
  // lock through a read-only handle is a case of its own.
  ASSERT_EQ(os.lockRegion(reader, 0, 10), kDosOk);
  EXPECT_EQ(os.lockRegion(writer, 5, 1), kDosLockViolation);
  EXPECT_EQ(readAt(writer, 0, 4), kDosLockViolation);
  EXPECT_EQ(writeCodeAt(writer, 0, "w"), kDosLockViolation);
  // Its own lock never blocks the locking handle.
  std::string got;
  EXPECT_EQ(readAt(reader, 0, 10, &got), kDosOk);
  EXPECT_EQ(got, std::string(10, 'x'));
  EXPECT_EQ(os.unlockRegion(reader, 0, 10), kDosOk);
  // Now the roles are swapped: the writer holds byte 5 and the reader is refused.
  EXPECT_EQ(os.lockRegion(writer, 5, 1), kDosOk);
  EXPECT_EQ(readAt(reader, 5, 1), kDosLockViolation);
  os.close(writer);
  os.close(reader);
}

TEST_F(RegionLockTest, ReadOnlyHandleLockHoldsAgainstAnotherProcess) {
  Handle reader = openOk("f", kSharedRO);
  // The lock is taken before the child starts, so the two need no messages to keep in step.
  ASSERT_EQ(os.lockRegion(reader, 0, 10), kDosOk);
  Child child([](Child&) {
    Handle h = -1;
    if (posix().open("f", kSharedRW, &h) != kDosOk) return 1;
    return posix().lockRegion(h, 0, 10) == kDosLockViolation ? 0 : 2;
  });
  EXPECT_EQ(child.wait().status, 0);
  os.close(reader);
}

TEST_F(RegionLockTest, RegionsUpToFourGigabytes) {
  Handle a = openOk("f", kSharedRW);
  Handle b = openOk("f", kSharedRW);
  // The end, 0xFFFFFFF0 + 0x10, is 0 in 32 bits. Ends have to be compared in a wider type, or this
  // region would look empty.
  ASSERT_EQ(os.lockRegion(a, 0xFFFFFFF0u, 0x10), kDosOk);  // ends at 2^32
  EXPECT_EQ(os.lockRegion(a, 0xFFFFFFFFu, 1), kDosLockViolation);
  // This region runs far past 2^32; cut to 32 bits its end would be 0xFFFFFFFE, below its start.
  // It still overlaps the last byte locked above.
  EXPECT_EQ(os.lockRegion(b, 0xFFFFFFFFu, 0xFFFFFFFFu), kDosLockViolation);
  EXPECT_EQ(os.lockRegion(b, 0, 0xFFFFFFF0u), kDosOk);
  // 0xFFFFFFEF is the last byte of the region just granted to the other handle, one below this
  // handle's own.
  EXPECT_EQ(os.lockRegion(a, 0xFFFFFFEFu, 1), kDosLockViolation);
  EXPECT_EQ(os.unlockRegion(a, 0xFFFFFFF0u, 0x10), kDosOk);
  EXPECT_EQ(os.lockRegion(b, 0xFFFFFFFFu, 0xFFFFFFFFu), kDosOk);
  os.close(a);
  os.close(b);
}

TEST_F(RegionLockTest, DuplicateHoldsNoneOfTheOriginalsLocks) {
  Handle original = openOk("f", kSharedRW);
  Handle other = openOk("f", kSharedRW);
  ASSERT_EQ(os.lockRegion(original, 10, 10), kDosOk);
  Handle copy = -1;
  ASSERT_EQ(os.duplicate(original, &copy), kDosOk);
  // Locks belong to the handle and not to the open file behind it, so the duplicate is treated
  // like any other handle, in both directions.
  EXPECT_EQ(os.unlockRegion(copy, 10, 10), kDosLockViolation);
  EXPECT_EQ(os.lockRegion(copy, 15, 1), kDosLockViolation);
  EXPECT_EQ(readAt(copy, 12, 2), kDosLockViolation);
  ASSERT_EQ(os.lockRegion(copy, 30, 5), kDosOk);
  EXPECT_EQ(readAt(original, 30, 2), kDosLockViolation);
  // Closing the copy ends its own lock, not the original's.
  EXPECT_EQ(os.close(copy), kDosOk);
  // With plain POSIX record locks, closing any descriptor of a file drops all locks the process
  // has on it. Here [10, 20) has to outlive the close of the copy.
  EXPECT_EQ(os.lockRegion(other, 10, 10), kDosLockViolation);
  EXPECT_EQ(os.lockRegion(other, 30, 5), kDosOk);
  EXPECT_EQ(os.close(original), kDosOk);
  EXPECT_EQ(os.lockRegion(other, 10, 10), kDosOk);
  os.close(other);
}

TEST_F(RegionLockTest, ExclusiveHandleLocksAndTransfers) {
  // Exclusive use does not switch region locks off: an overlap is still refused, and the handle
  // still reads its own locked bytes.
  Handle h = openOk("f", kExclusiveRW);
  ASSERT_EQ(os.lockRegion(h, 0, 10), kDosOk);
  EXPECT_EQ(os.lockRegion(h, 5, 1), kDosLockViolation);
  EXPECT_EQ(readAt(h, 0, 10), kDosOk);
  EXPECT_EQ(os.unlockRegion(h, 0, 10), kDosOk);
  os.close(h);
}

}  // namespace
}  // namespace tormeld::platform::testing
