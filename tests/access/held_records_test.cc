// Held records (KWXHOLDRECORDS): records added at the end of the data file
// wait in memory until the next other request on it. Every read sees them;
// a flush and a close write them; the data file on disk is at every moment
// what writing each record at once had made of it at some earlier moment,
// so that a process killed anywhere leaves a file whose records are whole
// and in order (the newest additions at most missing).
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <random>

#include "access/fileblock_support.h"
#include "util/coding.h"

namespace tormeld::test {
namespace {

using Fault = platform::FaultPlatform::Fault;

constexpr int32_t kSize = 40;

// The data file as writing each record at once makes it: the bytes of
// slots 1 .. lastNumber (slot 0, the header, is written only by flushes),
// with the free chain's links where records were deleted.
struct DataModel {
  Bytes slots;  // slot r at (r - 1) * kSize
  int32_t freeHead = -1;
  int32_t freeCount = 0;
  int32_t lastNumber = 0;

  int32_t nextRef() const { return freeHead != -1 ? freeHead : lastNumber + 1; }
  uint8_t* slot(int32_t r) { return slots.data() + static_cast<size_t>(r - 1) * kSize; }
  bool inUse(int32_t r) { return r >= 1 && r <= lastNumber && util::load32(slot(r)) == 0; }
  void add(int32_t r, const Bytes& record) {
    if (r == freeHead) {
      freeHead = static_cast<int32_t>(util::load32(slot(r)));
      --freeCount;
    } else {
      lastNumber = r;
      slots.resize(static_cast<size_t>(r) * kSize);
    }
    std::copy(record.begin(), record.end(), slot(r));
  }
  void put(int32_t r, const Bytes& record) { std::copy(record.begin(), record.end(), slot(r)); }
  void remove(int32_t r) {
    util::store32(slot(r), static_cast<uint32_t>(freeHead));
    freeHead = r;
    ++freeCount;
  }
};

Bytes recordWith(uint32_t value) {
  Bytes r(kSize, 0);
  for (int32_t b = 4; b < kSize; ++b) r[b] = static_cast<uint8_t>(value * 31 + b);
  return r;
}

// The slots of a data file as the disk holds them (from byte kSize on).
Bytes slotsOnDisk(const char* path) {
  const Bytes file = readFile(path);
  return file.size() > kSize ? Bytes(file.begin() + kSize, file.end()) : Bytes();
}

class HeldRecordsTest : public FileBlockTest {
 protected:
  void SetUp() override {
    FileBlockTest::SetUp();
    ASSERT_EQ(create("hr", kSize), 0);
  }
  void TearDown() override {
    if (fb_ != nullptr) {
      EXPECT_EQ(KWCLOSEFILEBLOCK(pd_, &fb_), 0);
    }
    FileBlockTest::TearDown();
  }
  int32_t addRecord(uint32_t value) {
    const Bytes r = recordWith(value);
    int32_t ref = 0;
    EXPECT_EQ(KWADDREC(pd_, fb_, &ref, r.data()), 0);
    return ref;
  }
  Bytes getRecord(int32_t ref) {
    Bytes r(kSize, 0xEE);
    EXPECT_EQ(KWGETREC(pd_, fb_, ref, r.data(), 0), 0);
    return r;
  }
  FileBlock* fb_ = nullptr;
};

TEST_F(HeldRecordsTest, AddedRecordsWaitUntilAReadAndEveryReadSeesThem) {
  ASSERT_EQ(open(&fb_, "hr"), 0);
  ASSERT_EQ(KWXHOLDRECORDS(pd_, fb_, 1), 0);
  for (uint32_t i = 1; i <= 5; ++i) EXPECT_EQ(addRecord(i), static_cast<int32_t>(i));
  // Only the header (with the writing mark) is on disk.
  EXPECT_EQ(readFile("hr.DAT").size(), static_cast<size_t>(kSize));
  EXPECT_EQ(dataHeaderOf("hr.DAT").writingMark, 1);
  int32_t length = 0;
  EXPECT_EQ(KWFILELEN(pd_, fb_, &length), 0);
  EXPECT_EQ(length, 6);
  EXPECT_EQ(getRecord(3), recordWith(3));
  // The read wrote them all first.
  const Bytes slots = slotsOnDisk("hr.DAT");
  ASSERT_EQ(slots.size(), 5u * kSize);
  for (uint32_t i = 1; i <= 5; ++i) {
    EXPECT_EQ(Bytes(slots.begin() + (i - 1) * kSize, slots.begin() + i * kSize), recordWith(i));
  }
}

TEST_F(HeldRecordsTest, FlushCloseRecordInfoAndTurningItOffWriteWhatWaits) {
  const struct {
    const char* name;
    std::function<void(ProcessData*, FileBlock*&)> request;
  } cases[] = {
      {"flush", [](ProcessData* pd, FileBlock*& fb) { EXPECT_EQ(KWFLUSHFILEBLOCK(pd, fb), 0); }},
      {"close", [](ProcessData* pd, FileBlock*& fb) { EXPECT_EQ(KWCLOSEFILEBLOCK(pd, &fb), 0); }},
      {"off", [](ProcessData* pd, FileBlock*& fb) { EXPECT_EQ(KWXHOLDRECORDS(pd, fb, 0), 0); }},
      {"record info",
       [](ProcessData* pd, FileBlock*& fb) {
         int32_t offset = 0, size = 0;
         int16_t handle = -1;
         ASSERT_EQ(KWGETRECORDINFO(pd, fb, 4, &offset, &size, &handle), 0);
         Bytes direct(kSize);
         ASSERT_EQ(::pread(handle, direct.data(), direct.size(), offset), kSize);
         EXPECT_EQ(direct, recordWith(4));
       }},
      {"rewrite",
       [](ProcessData* pd, FileBlock*& fb) {
         const Bytes r = recordWith(99);
         EXPECT_EQ(KWPUTREC(pd, fb, 2, r.data(), 0), 0);
       }},
      {"deletion", [](ProcessData* pd, FileBlock*& fb) { EXPECT_EQ(KWDELETEREC(pd, fb, 2), 0); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(create("hr", kSize), 0);
    ASSERT_EQ(open(&fb_, "hr"), 0);
    ASSERT_EQ(KWXHOLDRECORDS(pd_, fb_, 1), 0);
    for (uint32_t i = 1; i <= 4; ++i) addRecord(i);
    ASSERT_EQ(readFile("hr.DAT").size(), static_cast<size_t>(kSize));
    c.request(pd_, fb_);
    const Bytes slots = slotsOnDisk("hr.DAT");
    ASSERT_EQ(slots.size(), 4u * kSize);
    for (uint32_t i = 3; i <= 4; ++i) {
      EXPECT_EQ(Bytes(slots.begin() + (i - 1) * kSize, slots.begin() + i * kSize), recordWith(i));
    }
    if (fb_ != nullptr) {
      ASSERT_EQ(KWCLOSEFILEBLOCK(pd_, &fb_), 0);
    }
  }
}

TEST_F(HeldRecordsTest, OnlyAFileBlockOutsideSaveModeAndNotSharedHoldsRecords) {
  const struct {
    const char* name;
    bool saveMode, readOnly, network;
    int32_t code;
  } cases[] = {
      {"plain", false, false, false, 0},
      {"save mode", true, false, false, KW_ERR_RECORDS_NOT_HELD},
      {"network", false, false, true, KW_ERR_RECORDS_NOT_HELD},
      {"read-only", false, true, false, KW_ERR_READ_ONLY},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(KWOPENFILEBLOCK(pd_, &fb_, "hr", c.readOnly, 0, c.saveMode, c.network), 0);
    EXPECT_EQ(KWXHOLDRECORDS(pd_, fb_, 1), c.code);
    if (c.network) {
      ASSERT_EQ(KWLOCKFILEBLOCK(pd_, fb_), 0);
    }
    if (!c.readOnly) {
      addRecord(7);
      // Refused: the record is on disk when KWADDREC returns.
      EXPECT_EQ(readFile("hr.DAT").size() > static_cast<size_t>(kSize), c.code != 0);
    }
    if (c.network) {
      ASSERT_EQ(KWUNLOCKFILEBLOCK(pd_, fb_), 0);
    }
    ASSERT_EQ(KWCLOSEFILEBLOCK(pd_, &fb_), 0);
    ASSERT_EQ(create("hr", kSize), 0);
  }
  pd_->messageLanguage = 1;
  EXPECT_STREQ(KWISAMERRORMESSAGE(pd_, KW_ERR_RECORDS_NOT_HELD),
               "Datensaetze werden in diesem Fileblock sofort geschrieben");
  EXPECT_EQ(KWISAMERRORCLASS(KW_ERR_RECORDS_NOT_HELD), 4);
}

// One step of the random runs: what it does, on the fileblock and on the
// model; false when it cannot be done now (nothing to delete).
enum class Step { kAdd, kPut, kDelete, kGet, kFlush, kToggle };

Step pickStep(std::mt19937& rng) {
  const int roll = static_cast<int>(rng() % 100);
  if (roll < 55) return Step::kAdd;
  if (roll < 67) return Step::kPut;
  if (roll < 79) return Step::kDelete;
  if (roll < 91) return Step::kGet;
  if (roll < 97) return Step::kFlush;
  return Step::kToggle;
}

// A record in use, or 0 when there is none.
int32_t pickInUse(std::mt19937& rng, DataModel& model) {
  if (model.lastNumber == model.freeCount) return 0;
  for (;;) {
    const int32_t r = static_cast<int32_t>(rng() % static_cast<uint32_t>(model.lastNumber)) + 1;
    if (model.inUse(r)) return r;
  }
}

// Runs `steps` random steps on an open fileblock; the model follows.
// `afterStep` sees the model after every step.
void runSteps(ProcessData* pd, FileBlock* fb, uint32_t seed, int steps, DataModel& model,
              const std::function<void(int, Step)>& afterStep) {
  std::mt19937 rng(seed);
  bool holding = true;
  for (int i = 0; i < steps; ++i) {
    Step step = pickStep(rng);
    const uint32_t value = rng();
    int32_t r = 0;
    if (step == Step::kPut || step == Step::kDelete || step == Step::kGet) {
      r = pickInUse(rng, model);
      if (r == 0) step = Step::kAdd;
    }
    switch (step) {
      case Step::kAdd: {
        const Bytes record = recordWith(value);
        int32_t ref = 0;
        EXPECT_EQ(KWADDREC(pd, fb, &ref, record.data()), 0);
        EXPECT_EQ(ref, model.nextRef());
        model.add(model.nextRef(), record);
        break;
      }
      case Step::kPut: {
        const Bytes record = recordWith(value);
        EXPECT_EQ(KWPUTREC(pd, fb, r, record.data(), 0), 0);
        model.put(r, record);
        break;
      }
      case Step::kDelete:
        EXPECT_EQ(KWDELETEREC(pd, fb, r), 0);
        model.remove(r);
        break;
      case Step::kGet: {
        Bytes got(kSize, 0xEE);
        EXPECT_EQ(KWGETREC(pd, fb, r, got.data(), 0), 0);
        EXPECT_EQ(got, Bytes(model.slot(r), model.slot(r) + kSize)) << "record " << r;
        break;
      }
      case Step::kFlush:
        EXPECT_EQ(KWFLUSHFILEBLOCK(pd, fb), 0);
        break;
      case Step::kToggle:
        holding = !holding;
        EXPECT_EQ(KWXHOLDRECORDS(pd, fb, holding ? 1 : 0), 0);
        break;
    }
    afterStep(i, step);
  }
}

TEST_F(HeldRecordsTest, RandomStepsMatchTheModelAndTheDiskIsNeverAheadOrTorn) {
  constexpr uint32_t kSeed = 16061;
  std::printf("seed %" PRIu32 "\n", kSeed);
  ASSERT_EQ(open(&fb_, "hr"), 0);
  ASSERT_EQ(KWXHOLDRECORDS(pd_, fb_, 1), 0);
  DataModel model;
  // The length of the slots no later state of the disk may fall below:
  // everything up to the last request other than an addition at the end.
  size_t written = 0;
  int32_t lastNumberBefore = 0;
  runSteps(pd_, fb_, kSeed, 6000, model, [&](int i, Step step) {
    const bool appended = step == Step::kAdd && model.lastNumber > lastNumberBefore;
    lastNumberBefore = model.lastNumber;
    if (!appended) written = model.slots.size();
    if (i % 7 != 0 && step != Step::kFlush) return;
    const Bytes disk = slotsOnDisk("hr.DAT");
    ASSERT_LE(disk.size(), model.slots.size()) << "step " << i;
    ASSERT_GE(disk.size(), written) << "step " << i;
    ASSERT_EQ(disk.size() % kSize, 0u) << "step " << i;
    ASSERT_TRUE(std::equal(disk.begin(), disk.end(), model.slots.begin())) << "step " << i;
    if (step == Step::kFlush) {
      EXPECT_EQ(dataHeaderOf("hr.DAT"),
                (DataHeader{model.freeHead, model.freeCount, model.lastNumber, kSize, 0, 0}));
    }
  });
  EXPECT_EQ(KWCLOSEFILEBLOCK(pd_, &fb_), 0);
  EXPECT_EQ(slotsOnDisk("hr.DAT"), model.slots);
  EXPECT_EQ(dataHeaderOf("hr.DAT"),
            (DataHeader{model.freeHead, model.freeCount, model.lastNumber, kSize, 0, 0}));
}

TEST_F(HeldRecordsTest, AFailedWriteOfHeldRecordsFailsTheCallThatNeededItAndLosesNothing) {
  // The file may not grow past 5 slots: the read that writes the held
  // records gets part of them out and fails; once the file may grow, the
  // next request writes the rest, and every record is there.
  const ChildExit end = runInChildProcess([&] {
    ProcessData* pd = KWMAKEPROCESSDATA(nullptr, nullptr, nullptr);
    int32_t obtained = 0;
    if (pd == nullptr || KWINITISAM(pd, KW_NET_NONE, 16, 0, &obtained) != 0) return 2;
    FileBlock* fb = nullptr;
    if (KWOPENFILEBLOCK(pd, &fb, "hr", 0, 0, 0, 0) != 0) return 3;
    if (KWXHOLDRECORDS(pd, fb, 1) != 0) return 4;
    ::signal(SIGXFSZ, SIG_IGN);
    rlimit limit{};
    if (::getrlimit(RLIMIT_FSIZE, &limit) != 0) return 5;
    const rlimit wide = limit;
    limit.rlim_cur = 5 * kSize;
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return 5;
    for (uint32_t i = 1; i <= 20; ++i) {
      const Bytes r = recordWith(i);
      int32_t ref = 0;
      if (KWADDREC(pd, fb, &ref, r.data()) != 0 || ref != static_cast<int32_t>(i)) return 6;
    }
    Bytes got(kSize);
    if (KWGETREC(pd, fb, 20, got.data(), 0) == 0) return 7;  // the write was refused
    if (KWFLUSHFILEBLOCK(pd, fb) == 0) return 8;
    if (::setrlimit(RLIMIT_FSIZE, &wide) != 0) return 5;
    for (uint32_t i = 1; i <= 20; ++i) {
      if (KWGETREC(pd, fb, static_cast<int32_t>(i), got.data(), 0) != 0) return 9;
      if (got != recordWith(i)) return 10;
    }
    if (KWCLOSEFILEBLOCK(pd, &fb) != 0) return 11;
    KWEXITISAM(pd);
    KWFREEPROCESSDATA(&pd);
    return 0;
  });
  ASSERT_TRUE(end.exitedWith(0)) << end.describe();
  const Bytes slots = slotsOnDisk("hr.DAT");
  ASSERT_EQ(slots.size(), 20u * kSize);
  for (uint32_t i = 1; i <= 20; ++i) {
    EXPECT_EQ(Bytes(slots.begin() + (i - 1) * kSize, slots.begin() + i * kSize), recordWith(i));
  }
}

TEST_F(HeldRecordsTest, AFailedAdditionWhileHoldingIsReportedAndLosesNoOtherRecord) {
  // Write 1 is the writing mark, write i + 1 the addition of record i: the
  // failed one is refused, every other one stays (held or written).
  for (int n = 1;; ++n) {
    SCOPED_TRACE(testing::Message() << "failed write " << n);
    ASSERT_EQ(create("hr", kSize), 0);
    ScopedFaults faults;
    ASSERT_EQ(open(&fb_, "hr"), 0);
    ASSERT_EQ(KWXHOLDRECORDS(pd_, fb_, 1), 0);
    faults->setPathFilter(".DAT");
    faults->arm(Fault::kFailWrite, n);
    DataModel model;
    int failures = 0;
    for (uint32_t i = 1; i <= 30; ++i) {
      const Bytes record = recordWith(i);
      int32_t ref = 0;
      const int32_t code = KWADDREC(pd_, fb_, &ref, record.data());
      if (code != 0) {
        ++failures;
        continue;
      }
      model.add(ref, record);
      if (i % 10 == 0) {
        Bytes got(kSize);
        if (KWGETREC(pd_, fb_, 1, got.data(), 0) != 0) {
          ++failures;
        } else {
          EXPECT_EQ(got, Bytes(model.slot(1), model.slot(1) + kSize));
        }
      }
    }
    const bool injected = faults->injected();
    faults->disarm();
    EXPECT_EQ(failures, injected ? 1 : 0);
    // Every record acknowledged is still there, and reaches the disk.
    for (int32_t r = 1; r <= model.lastNumber; ++r) {
      EXPECT_EQ(getRecord(r), Bytes(model.slot(r), model.slot(r) + kSize)) << "record " << r;
    }
    ASSERT_EQ(KWCLOSEFILEBLOCK(pd_, &fb_), 0);
    EXPECT_EQ(slotsOnDisk("hr.DAT"), model.slots);
    if (!injected) break;
  }
}

TEST_F(HeldRecordsTest, AProcessKilledAtAnyWriteLeavesAnEarlierStateOfTheDataFile) {
  constexpr uint32_t kSeed = 4477;
  constexpr int kSteps = 400;
  std::printf("seed %" PRIu32 "\n", kSeed);
  // Every state the data file's slots pass through, and the writes of the
  // whole run.
  std::vector<Bytes> states;
  int writes = 0;
  {
    ScopedFaults faults;
    ASSERT_EQ(open(&fb_, "hr"), 0);
    ASSERT_EQ(KWXHOLDRECORDS(pd_, fb_, 1), 0);
    faults->setPathFilter(".DAT");
    faults->resetCounts();
    DataModel model;
    states.push_back(model.slots);
    runSteps(pd_, fb_, kSeed, kSteps, model, [&](int, Step) { states.push_back(model.slots); });
    writes = faults->writes();
    ASSERT_EQ(KWCLOSEFILEBLOCK(pd_, &fb_), 0);
  }
  ASSERT_GT(writes, 50);
  for (const Fault kind : {Fault::kCrashDrop, Fault::kCrashAfter}) {
    for (int n = 1; n <= writes; n += 3) {
      SCOPED_TRACE(testing::Message() << static_cast<int>(kind) << " at write " << n);
      ASSERT_EQ(create("hr", kSize), 0);
      const ChildEnd end = runInChild([&](ProcessData* pd, platform::FaultPlatform& faults) {
        FileBlock* fb = nullptr;
        if (KWOPENFILEBLOCK(pd, &fb, "hr", 0, 0, 0, 0) != 0) return false;
        if (KWXHOLDRECORDS(pd, fb, 1) != 0) return false;
        faults.setPathFilter(".DAT");
        faults.arm(kind, n);
        DataModel model;
        runSteps(pd, fb, kSeed, kSteps, model, [](int, Step) {});
        return KWCLOSEFILEBLOCK(pd, &fb) == 0;
      });
      ASSERT_EQ(end, ChildEnd::kCrashed);
      const Bytes disk = slotsOnDisk("hr.DAT");
      bool earlier = false;
      for (const Bytes& state : states) earlier = earlier || state == disk;
      EXPECT_TRUE(earlier) << "the disk holds " << disk.size() / kSize << " slots of no state";
      FileBlock* fb = nullptr;
      const int32_t code = open(&fb, "hr");
      EXPECT_TRUE(code == 0 || code == KW_ERR_NEEDS_REBUILD) << code;
      if (code == 0) {
        ASSERT_EQ(KWCLOSEFILEBLOCK(pd_, &fb), 0);
      }
      if (HasFailure()) return;
    }
  }
}

}  // namespace
}  // namespace tormeld::test
