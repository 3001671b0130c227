// Reads of variable records and slot scans on a shared fileblock: a chain
// is read under the fileblock's read lock unless this workstation holds the
// fileblock lock, a read lock or the head's record lock, and no lock stays
// behind; with lockOnRead a scanned slot is locked for the moment of its
// read.
#include "support/fault_loop.h"
#include "support/scoped_platform.h"
#include "vrec/vrec_support.h"

namespace tormeld::test {
namespace {

class SharedReadsTest : public ProcessDataTest {
 protected:
  void SetUp() override {
    ProcessDataTest::SetUp();
    int32_t obtained = 0;
    ASSERT_EQ(KWINITISAM(pd_, KW_NET_SHARE, 16, 0, &obtained), 0);
    ASSERT_EQ(KWCREATEFILEBLOCK(pd_, "sh", 64, 0, nullptr), 0);
    ASSERT_EQ(KWOPENFILEBLOCK(pd_, &fb_, "sh", 0, 0, 0, 1), 0);
    ASSERT_EQ(KWLOCKFILEBLOCK(pd_, fb_), 0);
    ASSERT_EQ(KWADDVARIABLEREC(pd_, fb_, &ref_, data_.data(), 300), 0);
    ASSERT_EQ(KWUNLOCKFILEBLOCK(pd_, fb_), 0);
  }
  void TearDown() override {
    if (fb_ != nullptr) {
      EXPECT_EQ(KWCLOSEFILEBLOCK(pd_, &fb_), 0);
    }
    ProcessDataTest::TearDown();
  }
  // Reads the record; returns the region locks taken meanwhile.
  int locksOfARead() {
    ScopedFaults faults;
    faults->resetCounts();
    Bytes out(65520);
    uint16_t length = 0;
    EXPECT_EQ(KWGETVARIABLEREC(pd_, fb_, ref_, out.data(), &length), 0);
    out.resize(length);
    EXPECT_EQ(out, data_);
    uint16_t total = 0;
    EXPECT_EQ(KWGETVARIABLERECLENGTH(pd_, fb_, ref_, &total), 0);
    EXPECT_EQ(total, 300);
    uint8_t readLocked = 1;
    EXPECT_EQ(KWFILEBLOCKISREADLOCKED(pd_, fb_, &readLocked), 0);
    return faults->locks();
  }

  FileBlock* fb_ = nullptr;
  int32_t ref_ = 0;
  const Bytes data_ = variableRecord(300, 7);
};

TEST_F(SharedReadsTest, AChainIsReadUnderAReadLockThatIsReleased) {
  EXPECT_GT(locksOfARead(), 0);
  uint8_t readLocked = 1;
  EXPECT_EQ(KWFILEBLOCKISREADLOCKED(pd_, fb_, &readLocked), 0);
  EXPECT_EQ(readLocked, 0);
}

TEST_F(SharedReadsTest, NoLockOfItsOwnUnderTheCallersLocks) {
  ASSERT_EQ(KWLOCKFILEBLOCK(pd_, fb_), 0);
  EXPECT_EQ(locksOfARead(), 0);
  ASSERT_EQ(KWUNLOCKFILEBLOCK(pd_, fb_), 0);
  ASSERT_EQ(KWREADLOCKFILEBLOCK(pd_, fb_), 0);
  EXPECT_EQ(locksOfARead(), 0);
  uint8_t readLocked = 0;
  EXPECT_EQ(KWFILEBLOCKISREADLOCKED(pd_, fb_, &readLocked), 0);
  EXPECT_EQ(readLocked, 1);  // the caller's read lock stays
  ASSERT_EQ(KWUNLOCKFILEBLOCK(pd_, fb_), 0);
  // The head's record lock keeps writers from the chain as well.
  ASSERT_EQ(KWLOCKREC(pd_, fb_, ref_), 0);
  {
    ScopedFaults faults;
    faults->resetCounts();
    Bytes out(65520);
    uint16_t length = 0;
    EXPECT_EQ(KWGETVARIABLEREC(pd_, fb_, ref_, out.data(), &length), 0);
    EXPECT_EQ(length, 300);
    EXPECT_EQ(faults->locks(), 0);
  }
  ASSERT_EQ(KWUNLOCKREC(pd_, fb_, ref_), 0);
}

TEST_F(SharedReadsTest, ScansWithLockOnReadLockEverySlotTheyRead) {
  pd_->lockOnRead = 1;
  int32_t r = 0;
  int locks = 0;
  {
    ScopedFaults faults;
    faults->resetCounts();
    EXPECT_EQ(KWNEXTRECREF(pd_, fb_, &r), 0);
    locks = faults->locks();
  }
  EXPECT_EQ(r, ref_);  // the continuations before it are not in use
  EXPECT_GT(locks, 0);
  // A refused lock of a slot (one attempt) stops the scan with 10390; the
  // frame's own lock waits and tries again.
  ScopedFaults faults;
  int32_t code = 0;
  bool slotRefused = false;
  forEachFault([&](int n) { faults->arm(Fault::kFailLock, n); },
               [&] {
                 r = 0;
                 code = KWNEXTRECREF(pd_, fb_, &r);
                 return faults->injected();
               },
               [&](int, bool) {
                 EXPECT_TRUE(code == 0 || code == KW_ERR_LOCKED_APPROX) << code;
                 if (code == KW_ERR_LOCKED_APPROX) slotRefused = true;
               });
  EXPECT_TRUE(slotRefused);
  // KWGETSTARTINGLONG takes no frame lock: its one lock is the slot's,
  // whose refusal (10140) the frame's exit reports as 10397 on a shared
  // fileblock.
  int32_t start = 7;
  faults->arm(Fault::kFailLock, 1);
  EXPECT_EQ(KWGETSTARTINGLONG(pd_, fb_, ref_, &start), KW_ERR_LOCKED_AT_EXIT);
  EXPECT_EQ(start, 0);
  faults->disarm();
  EXPECT_EQ(KWGETSTARTINGLONG(pd_, fb_, ref_, &start), 0);
  EXPECT_EQ(start, 0);
}

}  // namespace
}  // namespace tormeld::test
