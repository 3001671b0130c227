// Record writes that would break the free chain or make a record read as
// deleted are refused before anything is written: a rewrite of a deleted
// record (its slot carries the chain link), and an addition or rewrite of
// a record whose first 4 bytes are not 0. The library's own writes of such
// records (chain links, continuation records) keep working.
#include <cstring>
#include <string>

#include "access/fileblock_support.h"
#include "access/records.h"
#include "fileblock/descriptors.h"

namespace tormeld::test {
namespace {

class RecordGuardTest : public FileBlockTest {
 protected:
  static constexpr int32_t kSize = 32;

  // A fileblock with records 1 .. 4, of which 2 and 4 are deleted (chain
  // 4 -> 2 -> -1), closed; `saveMode` for the opens that follow.
  void prepare(bool saveMode) {
    saveMode_ = saveMode;
    ASSERT_EQ(create("fb", kSize), 0);
    ASSERT_EQ(open(&fb_, "fb", saveMode), 0);
    for (int i = 1; i <= 4; ++i) ASSERT_EQ(add(fb_, static_cast<uint8_t>(i)), 0);
    ASSERT_EQ(KWDELETEREC(pd_, fb_, 2), 0);
    ASSERT_EQ(KWDELETEREC(pd_, fb_, 4), 0);
    ASSERT_EQ(KWCLOSEFILEBLOCK(pd_, &fb_), 0);
    ASSERT_EQ(open(&fb_, "fb", saveMode), 0);
  }
  // The next two additions take the deleted records back, newest first, and
  // a third one extends the file: the chain is whole.
  void expectChainWhole() {
    int32_t a = 0, b = 0, c = 0;
    ASSERT_EQ(add(fb_, 0x61, &a), 0);
    ASSERT_EQ(add(fb_, 0x62, &b), 0);
    ASSERT_EQ(add(fb_, 0x63, &c), 0);
    EXPECT_EQ(a, 4);
    EXPECT_EQ(b, 2);
    EXPECT_EQ(c, 5);
  }

  FileBlock* fb_ = nullptr;
  bool saveMode_ = false;
};

TEST_F(RecordGuardTest, ARewriteOfADeletedRecordIsRefused) {
  for (const bool saveMode : {false, true}) {
    for (const uint8_t recordLocked : {0, 1}) {
      for (const int32_t ref : {2, 4}) {
        SCOPED_TRACE(std::string(saveMode ? "save mode" : "plain") + ", record " +
                     std::to_string(ref) + (recordLocked ? ", record-locked" : ""));
        prepare(saveMode);
        const Bytes before = readFile("fb.DAT");
        Bytes stale = recordOf(kSize, 0x77);
        EXPECT_EQ(KWPUTREC(pd_, fb_, ref, stale.data(), recordLocked), KW_ERR_RECORD_DELETED);
        EXPECT_EQ(readFile("fb.DAT"), before) << "nothing written, not even the writing mark";
        expectChainWhole();
        ASSERT_EQ(KWCLOSEFILEBLOCK(pd_, &fb_), 0);
        ASSERT_EQ(open(&fb_, "fb", saveMode), 0);
        EXPECT_EQ(usedRecords(fb_), 5);
        ASSERT_EQ(KWCLOSEFILEBLOCK(pd_, &fb_), 0);
        ASSERT_EQ(KWDELETEFILEBLOCK(pd_, "fb"), 0);
      }
    }
  }
}

TEST_F(RecordGuardTest, RecordsWhoseFirstBytesAreNotZeroAreRefused) {
  // The natural layout struct { int32_t id; ... } with id 42, and every
  // single byte of the four set.
  std::vector<Bytes> starts = {{42, 0, 0, 0}, {0, 0, 0, 0x80}};
  for (int i = 0; i < 4; ++i) {
    Bytes s(4, 0);
    s[static_cast<size_t>(i)] = 1;
    starts.push_back(s);
  }
  for (const bool saveMode : {false, true}) {
    for (const Bytes& start : starts) {
      SCOPED_TRACE(std::string(saveMode ? "save mode, " : "plain, ") + std::to_string(start[0]) +
                   " " + std::to_string(start[1]) + " " + std::to_string(start[2]) + " " +
                   std::to_string(start[3]));
      prepare(saveMode);
      const Bytes before = readFile("fb.DAT");
      Bytes r = recordOf(kSize, 0x55);
      std::copy(start.begin(), start.end(), r.begin());
      int32_t ref = 9;
      EXPECT_EQ(KWADDREC(pd_, fb_, &ref, r.data()), KW_ERR_RECORD_START_NOT_ZERO);
      EXPECT_EQ(ref, 0);
      ref = 9;
      EXPECT_EQ(KWISAMADDREC(pd_, fb_, &ref, r.data()), KW_ERR_RECORD_START_NOT_ZERO);
      EXPECT_EQ(ref, 0);
      for (const uint8_t recordLocked : {0, 1}) {
        EXPECT_EQ(KWPUTREC(pd_, fb_, 1, r.data(), recordLocked), KW_ERR_RECORD_START_NOT_ZERO);
      }
      EXPECT_EQ(readFile("fb.DAT"), before) << "nothing written";
      EXPECT_EQ(usedRecords(fb_), 2);
      Bytes got(kSize);
      ASSERT_EQ(KWGETREC(pd_, fb_, 1, got.data(), 0), 0);
      EXPECT_EQ(got, recordOf(kSize, 1));
      EXPECT_EQ(KWDELETEREC(pd_, fb_, 1), 0) << "the record stayed in use";
      ASSERT_EQ(KWCLOSEFILEBLOCK(pd_, &fb_), 0);
      ASSERT_EQ(KWDELETEFILEBLOCK(pd_, "fb"), 0);
    }
  }
}

TEST_F(RecordGuardTest, TheLibrarysOwnWritesOfSuchRecordsGoOn) {
  // A continuation record of a variable-length chain starts with the byte 1:
  // the internal operations that build such chains still add and rewrite
  // it.
  prepare(false);
  Bytes continuation = recordOf(kSize, 0x33);
  continuation[0] = 1;
  int32_t ref = 0;
  access::addRecord(pd_, fb_, &ref, continuation.data());
  ASSERT_EQ(+pd_->errorCode, 0);
  EXPECT_EQ(ref, 4);
  continuation[5] = 0x34;
  pd_->errorCode = 0;
  access::putRecord(pd_, fb_, 3, continuation.data());
  EXPECT_EQ(+pd_->errorCode, 0);
  Bytes got(kSize);
  ASSERT_EQ(KWGETREC(pd_, fb_, 3, got.data(), 0), 0);
  EXPECT_EQ(got, continuation);
}

}  // namespace
}  // namespace tormeld::test
