// A rebuild stopped at every point: killed at every write (the write
// dropped, done, or done in part), failed at every allocation and at every
// failed or short write. Afterwards the next run (after deleting the new
// data file when it answers 10465, as the README says) completes with every
// record: the save file is never lost. And a fileblock left with the writing
// mark by a killed process opens after a rebuild with every record written.
#include "reorg/reorg_support.h"
#include "support/fault_loop.h"

namespace tormeld::test {
namespace {

class StopsTest : public ReorgTest {
 protected:
  static int32_t rebuildWith(ProcessData* pd) {
    std::vector<KeyDefinition> keys = {keyDef(kKey1Length), keyDef(kKey2Length, true)};
    return KWREBUILDFILEBLOCK(pd, "rb", kRecord, 2, keys.data(), buildSampleKey, nullptr, nullptr);
  }
  const std::vector<std::string> files_ = {"rb.DAT", "rb.IX", "rb.DIA", "rb.SAV", "rb.MSG"};
};

TEST_F(StopsTest, AKillAtEveryWriteOfARebuildIsCarriedOnByTheNextRun) {
  const auto expected = makeSample(60, 4);
  const Snapshot sample = Snapshot::take(files_);
  // The writes of a whole rebuild.
  int writes = 0;
  {
    ScopedFaults faults;
    faults->resetCounts();
    ASSERT_EQ(rebuildWith(pd_), 0);
    writes = faults->writes();
  }
  ASSERT_GT(writes, 40);
  for (const Fault kind : {Fault::kCrashDrop, Fault::kCrashAfter, Fault::kCrashPartial}) {
    for (int n = 1; n <= writes; ++n) {
      SCOPED_TRACE(testing::Message() << "crash " << static_cast<int>(kind) << " at write " << n);
      sample.restore();
      const ChildEnd end = runInChild([&](ProcessData* pd, platform::FaultPlatform& faults) {
        faults.arm(kind, n, platform::kDosGeneralFailure, 7);
        rebuildWith(pd);
        return true;
      });
      ASSERT_EQ(end, ChildEnd::kCrashed);
      ASSERT_TRUE(fileExists("rb.DAT") || fileExists("rb.SAV"));
      ASSERT_EQ(runAgain([&] { return rebuildWith(pd_); }), 0);
      expectComplete(expected);
      if (HasFailure()) return;
    }
  }
}

TEST_F(StopsTest, EveryFailedAllocationEndsWithACodeAndTheNextRunCompletes) {
  const auto expected = makeSample(60, 4);
  const Snapshot sample = Snapshot::take(files_);
  int32_t code = 0;
  long held = 0;
  forEachFault(
      [&](int n) {
        sample.restore();
        held = AllocationCounter::outstanding();
        AllocationCounter::reset();
        AllocationCounter::failAt(n);
      },
      [&] {
        code = rebuildWith(pd_);
        AllocationCounter::failAt(0);
        return AllocationCounter::refusedAny();
      },
      [&](int, bool) {
        EXPECT_EQ(AllocationCounter::outstanding(), held) << "blocks left behind";
        EXPECT_TRUE(pd_->openList == nullptr);
        // A refusal that the operation can do without (the zero-fill's
        // larger buffer) is no failure.
        if (code != 0) {
          ASSERT_EQ(runAgain([&] { return rebuildWith(pd_); }), 0);
        }
        expectComplete(expected);
      });
}

TEST_F(StopsTest, EveryFailedOrShortWriteEndsWithACodeAndTheNextRunCompletes) {
  const auto expected = makeSample(60, 4);
  const Snapshot sample = Snapshot::take(files_);
  for (const Fault kind : {Fault::kFailWrite, Fault::kShortWrite}) {
    SCOPED_TRACE(static_cast<int>(kind));
    ScopedFaults faults;
    int32_t code = 0;
    forEachFault(
        [&](int n) {
          sample.restore();
          // A short write of 0 bytes is short whatever the count.
          faults->arm(kind, n, platform::kDosGeneralFailure, 0);
        },
        [&] {
          code = rebuildWith(pd_);
          faults->disarm();
          return faults->injected();
        },
        [&](int, bool injected) {
          EXPECT_TRUE(pd_->openList == nullptr);
          if (injected) {
            EXPECT_NE(code, 0);
            ASSERT_EQ(runAgain([&] { return rebuildWith(pd_); }), 0);
          } else {
            EXPECT_EQ(code, 0);
          }
          expectComplete(expected);
        });
  }
}

TEST_F(StopsTest, AFileBlockKilledOutsideSaveModeOpensAfterARebuildWithEveryRecordWritten) {
  std::vector<KeyDefinition> keys = {keyDef(kKey1Length), keyDef(kKey2Length, true)};
  constexpr int kRecords = 40;
  for (const Fault kind : {Fault::kCrashDrop, Fault::kCrashAfter, Fault::kCrashPartial}) {
    for (int n = 2; n <= kRecords + 1; n += 3) {
      SCOPED_TRACE(testing::Message() << static_cast<int>(kind) << " at write " << n);
      ASSERT_EQ(create("rb", kRecord, keys), 0);
      const ChildEnd end = runInChild([&](ProcessData* pd, platform::FaultPlatform& faults) {
        FileBlock* fb = nullptr;
        if (KWOPENFILEBLOCK(pd, &fb, "rb", 0, 0, 0, 0) != 0) return false;
        // Only the data file's writes count: write 1 is the writing mark,
        // write i + 1 record i.
        faults.setPathFilter(".DAT");
        faults.arm(kind, n, platform::kDosGeneralFailure, 9);
        for (int i = 1; i <= kRecords; ++i) {
          const Bytes r = sampleRecord(i);
          int32_t ref = 0;
          KWADDREC(pd, fb, &ref, r.data());
          char key[16];
          buildSampleKey(const_cast<uint8_t*>(r.data()), 1, key, 0);
          KWADDKEY(pd, fb, 1, ref, key);
        }
        return true;
      });
      ASSERT_EQ(end, ChildEnd::kCrashed);
      FileBlock* fb = nullptr;
      EXPECT_EQ(open(&fb, "rb"), KW_ERR_NEEDS_REBUILD);
      ASSERT_EQ(rebuildWith(pd_), 0);
      const int written = kind == Fault::kCrashAfter ? n - 1 : n - 2;
      std::map<std::string, Bytes> expected;
      for (int i = 1; i <= written; ++i) {
        const Bytes r = sampleRecord(i);
        expected[std::string(reinterpret_cast<const char*>(&r[kKey1At]), kKey1Length)] = r;
      }
      expectComplete(expected);
      if (HasFailure()) return;
    }
  }
}

}  // namespace
}  // namespace tormeld::test
