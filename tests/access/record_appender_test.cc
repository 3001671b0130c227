// Records appended in pieces: numbered and stored as KWADDREC numbers and
// stores them, a failed or short piece gives its numbers back (the data
// file then holds every record the header counts), and a fileblock with a
// free chain or in save mode gets each record added on its own.
#include "access/record_appender.h"

#include "access/fileblock_support.h"
#include "frame/process_data.h"
#include "support/fault_loop.h"

namespace tormeld::test {
namespace {

constexpr int32_t kSize = 40;

class RecordAppenderTest : public FileBlockTest {
 protected:
  void SetUp() override {
    FileBlockTest::SetUp();
    ASSERT_EQ(create("ap", kSize), 0);
  }
  // Appends records tagged 1 .. n; the refs handed out.
  std::vector<int32_t> append(FileBlock* fb, int n, bool* ok) {
    std::vector<int32_t> refs;
    access::RecordAppender appender(pd_, fb);
    *ok = appender.start();
    for (int i = 1; *ok && i <= n; ++i) {
      const Bytes r = recordOf(kSize, static_cast<uint8_t>(i));
      int32_t ref = 0;
      *ok = appender.append(r.data(), &ref);
      if (*ok) refs.push_back(ref);
    }
    if (*ok) *ok = appender.flush();
    return refs;
  }
  // The records of the closed fileblock, by number.
  std::vector<Bytes> records() {
    FileBlock* fb = nullptr;
    EXPECT_EQ(open(&fb, "ap"), 0);
    int32_t last = 0;
    EXPECT_EQ(KWFILELEN(pd_, fb, &last), 0);
    std::vector<Bytes> out;
    for (int32_t r = 1; r < last; ++r) {
      Bytes b(kSize);
      EXPECT_EQ(KWGETREC(pd_, fb, r, b.data(), 0), 0);
      out.push_back(b);
    }
    EXPECT_EQ(KWCLOSEFILEBLOCK(pd_, &fb), 0);
    return out;
  }
};

TEST_F(RecordAppenderTest, RecordsAreNumberedAndStoredAsAdditionsStoreThem) {
  FileBlock* fb = nullptr;
  ASSERT_EQ(open(&fb, "ap"), 0);
  bool ok = false;
  const std::vector<int32_t> refs = append(fb, 5000, &ok);
  ASSERT_TRUE(ok);
  ASSERT_EQ(KWCLOSEFILEBLOCK(pd_, &fb), 0);
  const std::vector<Bytes> stored = records();
  ASSERT_EQ(stored.size(), 5000u);
  for (int i = 1; i <= 5000; ++i) {
    EXPECT_EQ(refs[i - 1], i);
    EXPECT_TRUE(stored[i - 1] == recordOf(kSize, static_cast<uint8_t>(i))) << i;
  }
  std::vector<char> report(1024);
  EXPECT_EQ(KWXCHECKFILEBLOCK(pd_, "ap", report.data(), 1024), 0) << report.data();
}

TEST_F(RecordAppenderTest, AFailedOrShortPieceGivesItsNumbersBack) {
  const Snapshot empty = Snapshot::take({"ap.DAT", "ap.IX", "ap.DIA"});
  for (const Fault kind : {Fault::kFailWrite, Fault::kShortWrite}) {
    SCOPED_TRACE(static_cast<int>(kind));
    ScopedFaults faults;
    faults->setPathFilter(".DAT");
    bool ok = false;
    int32_t counted = 0;
    forEachFault(
        [&](int n) {
          empty.restore();
          faults->arm(kind, n, platform::kDosGeneralFailure, 100);
        },
        [&] {
          FileBlock* fb = nullptr;
          EXPECT_EQ(open(&fb, "ap"), 0);
          append(fb, 4000, &ok);
          faults->disarm();
          KWUSEDRECS(pd_, fb, &counted);
          pd_->errorCode = 0;
          EXPECT_EQ(KWCLOSEFILEBLOCK(pd_, &fb), 0);
          return faults->injected();
        },
        [&](int, bool injected) {
          if (!injected) {
            EXPECT_TRUE(ok);
          }
          // The header counts whole pieces only, and they are on the disk.
          const std::vector<Bytes> stored = records();
          ASSERT_EQ(static_cast<int32_t>(stored.size()), counted);
          for (int32_t i = 1; i <= counted; ++i) {
            EXPECT_TRUE(stored[i - 1] == recordOf(kSize, static_cast<uint8_t>(i))) << i;
          }
          std::vector<char> report(1024);
          EXPECT_EQ(KWXCHECKFILEBLOCK(pd_, "ap", report.data(), 1024), 0) << report.data();
        });
  }
}

TEST_F(RecordAppenderTest, AFreeChainOrSaveModeGetsEveryRecordOnItsOwn) {
  for (const bool saveMode : {false, true}) {
    SCOPED_TRACE(saveMode);
    ASSERT_EQ(create("ap", kSize), 0);
    FileBlock* fb = nullptr;
    ASSERT_EQ(open(&fb, "ap", saveMode), 0);
    for (uint8_t tag = 1; tag <= 5; ++tag) ASSERT_EQ(add(fb, tag), 0);
    if (!saveMode) {
      ASSERT_EQ(KWDELETEREC(pd_, fb, 3), 0);
      ASSERT_EQ(KWDELETEREC(pd_, fb, 5), 0);
    }
    ScopedFaults faults;
    faults->resetCounts();
    bool ok = false;
    const std::vector<int32_t> refs = append(fb, 3, &ok);
    ASSERT_TRUE(ok);
    const std::vector<int32_t> expected =
        saveMode ? std::vector<int32_t>{6, 7, 8} : std::vector<int32_t>{5, 3, 6};
    EXPECT_EQ(refs, expected);
    EXPECT_GE(faults->writes(), 3);  // one write (at least) for each record
    ASSERT_EQ(KWCLOSEFILEBLOCK(pd_, &fb), 0);
  }
}

}  // namespace
}  // namespace tormeld::test
