// Fixed-length records: numbering, reuse of deleted records, the free chain
// checks and the record queries.
#include <unistd.h>

#include <set>

#include "access/fileblock_support.h"

namespace tormeld::test {
namespace {

// Each test starts on a freshly created and opened fileblock "fb" without keys, and drives it
// through the KW calls. The small helpers wrap the queries so that a test can compare plain return
// values. Most expectations follow from one model: the header holds the head of the free chain,
// the number of free records and the highest number handed out, and a deleted record holds the
// link to the next free one in its first four bytes. Tests of damage write these fields straight
// into the data file and reopen it.
class RecordsTest : public FileBlockTest {
 protected:
  void SetUp() override {
    FileBlockTest::SetUp();
    ASSERT_EQ(create("fb", kSize), 0);
    ASSERT_EQ(open(&fb_, "fb"), 0);
  }
  // Asks which number the next addition will get, without adding. The start value -7 is no
  // possible answer, so a call that returns 0 but leaves the output alone still fails the
  // comparison.
  int32_t next() {
    int32_t r = -7;
    EXPECT_EQ(KWGETNEXTUSEDADDRECREF(pd_, fb_, &r), 0);
    return r;
  }
  // Asks for the number the addition after the next one will get. With a free record at the head
  // this depends on the link stored in that record, so it can fail where next() succeeds.
  int32_t afterNext() {
    int32_t r = -7;
    EXPECT_EQ(KWGETAFTERNEXTUSEDADDRECREF(pd_, fb_, &r), 0);
    return r;
  }
  int32_t count(int32_t (*query)(ProcessData*, FileBlock*, int32_t*)) {
    int32_t n = -7;
    EXPECT_EQ(query(pd_, fb_, &n), 0);
    return n;
  }
  // The buffer is filled with 0xEE first, so bytes that the read does not deliver show up when the
  // result is compared with the expected record.
  Bytes get(int32_t ref) {
    Bytes b(kSize, 0xEE);
    EXPECT_EQ(KWGETREC(pd_, fb_, ref, b.data(), 0), 0);
    return b;
  }
  // Closes, lets `change` edit the data file, and opens again.
  void editOnDisk(const std::function<void(Bytes&)>& change) {
    // The fileblock has to be closed before the edit: the reopen then takes its header from the
    // edited bytes instead of carrying on with the values in memory.
    ASSERT_EQ(KWCLOSEFILEBLOCK(pd_, &fb_), 0);
    Bytes f = readFile("fb.DAT");
    change(f);
    writeFile("fb.DAT", f);
    ASSERT_EQ(open(&fb_, "fb"), 0);
  }

  // Slot 0 of the data file is the header, so record n starts at n * kSize; record 3, for example,
  // lies at offset 96.
  static constexpr int32_t kSize = 32;
  FileBlock* fb_ = nullptr;
};

TEST_F(RecordsTest, NumberingOfANewFileBlock) {
  EXPECT_EQ(next(), 1);
  EXPECT_EQ(afterNext(), 2);
  // The length counts the header slot: highest number handed out plus one, hence 1 while there are
  // no records.
  EXPECT_EQ(count(KWFILELEN), 1);
  int32_t ref = 0;
  ASSERT_EQ(add(fb_, 0x41, &ref), 0);
  EXPECT_EQ(ref, 1);
  EXPECT_EQ(count(KWFILELEN), 2);
  EXPECT_EQ(next(), 2);
  EXPECT_EQ(afterNext(), 3);
  EXPECT_EQ(get(1), recordOf(kSize, 0x41));
}

TEST_F(RecordsTest, DeletedRecordsAreReusedLastFirst) {
  for (int i = 1; i <= 6; ++i) ASSERT_EQ(add(fb_, static_cast<uint8_t>(i)), 0);
  ASSERT_EQ(KWDELETEREC(pd_, fb_, 3), 0);
  ASSERT_EQ(KWDELETEREC(pd_, fb_, 5), 0);
  EXPECT_EQ(count(KWFREERECS), 2);
  EXPECT_EQ(count(KWUSEDRECS), 4);
  // The chain is now 5 -> 3 -> -1, because a deletion puts its record at the head.
  EXPECT_EQ(next(), 5);
  EXPECT_EQ(afterNext(), 3);
  int32_t ref = 0;
  ASSERT_EQ(add(fb_, 0x55, &ref), 0);
  EXPECT_EQ(ref, 5);
  EXPECT_EQ(count(KWFREERECS), 1);
  EXPECT_EQ(next(), 3);
  // Record 3 is the last free one, so the number after it comes from extending the file: 6 + 1 =
  // 7.
  EXPECT_EQ(afterNext(), 7);
  ASSERT_EQ(add(fb_, 0x33, &ref), 0);
  EXPECT_EQ(ref, 3);
  EXPECT_EQ(count(KWFREERECS), 0);
  EXPECT_EQ(next(), 7);
  EXPECT_EQ(afterNext(), 8);
  ASSERT_EQ(add(fb_, 0x77, &ref), 0);
  EXPECT_EQ(ref, 7);
  EXPECT_EQ(count(KWFILELEN), 8);
  EXPECT_EQ(count(KWUSEDRECS), 7);
  EXPECT_EQ(get(5), recordOf(kSize, 0x55));
  EXPECT_EQ(get(3), recordOf(kSize, 0x33));
  EXPECT_EQ(get(4), recordOf(kSize, 4));
}

TEST_F(RecordsTest, DeletionOutsideTheRangeChangesNothing) {
  for (int i = 1; i <= 3; ++i) ASSERT_EQ(add(fb_, 1), 0);
  // Flushed first, so that the bytes compared below can differ only through the refused deletions.
  ASSERT_EQ(KWFLUSHFILEBLOCK(pd_, fb_), 0);
  const Bytes before = readFile("fb.DAT");
  // Valid numbers are 1 to 3 here. 0 is the header slot, 4 is the first number not handed out, and
  // the two extremes would overflow a careless offset calculation.
  for (int32_t ref : {0, 4, -1, INT32_MIN, INT32_MAX}) {
    SCOPED_TRACE(ref);
    EXPECT_EQ(KWDELETEREC(pd_, fb_, ref), KW_ERR_RECORD_OUT_OF_RANGE);
    EXPECT_EQ(count(KWFREERECS), 0);
  }
  EXPECT_EQ(readFile("fb.DAT"), before) << "not even the writing mark";
}

TEST_F(RecordsTest, ADeletedRecordCannotBeDeletedAgain) {
  for (int i = 1; i <= 4; ++i) ASSERT_EQ(add(fb_, static_cast<uint8_t>(i)), 0);
  ASSERT_EQ(KWDELETEREC(pd_, fb_, 2), 0);
  ASSERT_EQ(KWDELETEREC(pd_, fb_, 4), 0);
  // Both the record at the end of the chain (link -1) and the one inside it
  // are refused; the chain keeps each record once.
  for (int32_t ref : {2, 4}) {
    SCOPED_TRACE(ref);
    EXPECT_EQ(KWDELETEREC(pd_, fb_, ref), KW_ERR_RECORD_OUT_OF_RANGE);
    EXPECT_EQ(count(KWFREERECS), 2);
  }
  // The chain is 4 -> 2 -> -1. Had a refused deletion linked a record a second time, one of these
  // additions would repeat a number instead of reaching 5.
  int32_t first = 0;
  int32_t second = 0;
  int32_t third = 0;
  ASSERT_EQ(add(fb_, 0x44, &first), 0);
  ASSERT_EQ(add(fb_, 0x22, &second), 0);
  ASSERT_EQ(add(fb_, 0x55, &third), 0);
  EXPECT_EQ(first, 4);
  EXPECT_EQ(second, 2);
  EXPECT_EQ(third, 5) << "no number is handed out twice";
  EXPECT_EQ(get(4), recordOf(kSize, 0x44));
  EXPECT_EQ(get(2), recordOf(kSize, 0x22));
}

TEST_F(RecordsTest, RewriteAndReadLimits) {
  ASSERT_EQ(add(fb_, 1), 0);
  Bytes r = recordOf(kSize, 9);
  EXPECT_EQ(KWPUTREC(pd_, fb_, 0, r.data(), 0), KW_ERR_RECORD_ZERO);
  EXPECT_EQ(KWPUTREC(pd_, fb_, 1, r.data(), 0), 0);
  EXPECT_EQ(get(1), r);
  // A rewrite beyond the records handed out would not be known to the
  // header: refused, and the file does not grow.
  EXPECT_EQ(KWPUTREC(pd_, fb_, 2, r.data(), 0), KW_ERR_RECORD_OUT_OF_RANGE);
  // 64 bytes: the header slot and record 1.
  EXPECT_EQ(fileSize("fb.DAT"), 2 * kSize);
  Bytes b(kSize);
  EXPECT_EQ(KWGETREC(pd_, fb_, 2, b.data(), 0), KW_ERR_READ);
  EXPECT_EQ(KWGETREC(pd_, fb_, -1, b.data(), 0), KW_ERR_READ);
}

TEST_F(RecordsTest, ZeroMarkOnTheFreeChainStopsTheNextAddition) {
  for (int i = 1; i <= 3; ++i) ASSERT_EQ(add(fb_, 1), 0);
  ASSERT_EQ(KWDELETEREC(pd_, fb_, 1), 0);
  ASSERT_EQ(KWDELETEREC(pd_, fb_, 2), 0);
  // A deleted record whose deletion mark became 0. A rewrite through a
  // stale reference, which would do that, is refused, so the damage is
  // made on the disk.
  Bytes r = recordOf(kSize, 2);
  ASSERT_EQ(KWPUTREC(pd_, fb_, 2, r.data(), 0), KW_ERR_RECORD_DELETED);
  // The chain was 2 -> 1 -> -1. Overwriting slot 2 with an ordinary record replaces its link with
  // 0, while the header still names 2 as the head.
  editOnDisk([&](Bytes& f) { std::copy(r.begin(), r.end(), f.begin() + 2 * kSize); });
  // Still answered, since the head alone decides it; the bad link matters only to the calls that
  // have to follow it.
  EXPECT_EQ(next(), 2);
  int32_t after = -7;
  EXPECT_EQ(KWGETAFTERNEXTUSEDADDRECREF(pd_, fb_, &after), KW_ERR_CONSISTENCY)
      << "link 0 is no link";
  EXPECT_EQ(after, 0);
  int32_t ref = -5;
  EXPECT_EQ(add(fb_, 4, &ref), KW_ERR_CONSISTENCY);
  EXPECT_EQ(ref, 0);
  EXPECT_EQ(count(KWFREERECS), 2) << "a refused addition changes nothing";
  EXPECT_EQ(count(KWFILELEN), 4);
  EXPECT_EQ(get(2), r);
}

// Free chains found on disk; `expect` lists what each addition gives: a
// record number, or the negated error code.
struct ChainCase {
  const char* what;
  // Written to the header at offsets 0, 4 and 8.
  int32_t freeHead, freeCount, lastNumber;
  std::vector<std::pair<int32_t, int32_t>> links;  // slot, link
  // Counts the header slot, so 4 slots hold records 1 to 3, and with 3 slots record 3 is absent
  // although lastNumber names it.
  size_t fileSlots;                                // slots present in the file
  std::vector<int32_t> expect;
  int32_t openCode = 0;  // a header the file cannot hold is refused at open
};

TEST_F(RecordsTest, DamagedFreeChains) {
  const ChainCase cases[] = {
      {"head past the end", 4, 1, 3, {}, 4, {-KW_ERR_CONSISTENCY, -KW_ERR_CONSISTENCY}},
      {"head 0", 0, 1, 3, {}, 4, {-KW_ERR_CONSISTENCY}},
      {"head -2", -2, 1, 3, {}, 4, {-KW_ERR_CONSISTENCY}},
      {"link past the end", 2, 2, 3, {{2, 9}}, 4, {-KW_ERR_CONSISTENCY}},
      {"link negative", 2, 2, 3, {{2, -3}}, 4, {-KW_ERR_CONSISTENCY}},
      {"two-slot loop", 2, 2, 3, {{2, 3}, {3, 2}}, 4, {2, 3, -KW_ERR_CONSISTENCY}},
      {"self loop", 2, 3, 3, {{2, 2}}, 4, {2, -KW_ERR_CONSISTENCY, -KW_ERR_CONSISTENCY}},
      {"head beyond the file's end", 3, 1, 3, {}, 3, {}, KW_ERR_NEEDS_REBUILD},
      {"sound chain", 3, 2, 3, {{3, 1}, {1, -1}}, 4, {3, 1, 4, 5}},
  };
  for (const ChainCase& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(KWCLOSEFILEBLOCK(pd_, &fb_), 0);
    ASSERT_EQ(create("fb", kSize), 0);
    Bytes f = readFile("fb.DAT");
    // Added slots are zero, so a slot that has no entry in `links` carries link 0.
    f.resize(c.fileSlots * kSize, 0);
    put32(f, 0, c.freeHead);
    put32(f, 4, c.freeCount);
    put32(f, 8, c.lastNumber);
    for (auto [slot, link] : c.links) put32(f, static_cast<size_t>(slot) * kSize, link);
    writeFile("fb.DAT", f);
    ASSERT_EQ(open(&fb_, "fb"), c.openCode);
    if (c.openCode != 0) {
      // The next pass begins by closing fb_, so a refused open has to be followed by a sound
      // fileblock that can be opened.
      ASSERT_EQ(create("fb", kSize), 0);
      ASSERT_EQ(open(&fb_, "fb"), 0);
      continue;
    }
    // Catches loops: for 2 -> 3 -> 2 the additions give 2 and 3, and the third must be refused
    // rather than give 2 again.
    std::set<int32_t> handedOut;
    for (int32_t expected : c.expect) {
      int32_t ref = -5;
      const int32_t code = add(fb_, 0x61, &ref);
      if (expected > 0) {
        EXPECT_EQ(code, 0);
        EXPECT_EQ(ref, expected);
        EXPECT_TRUE(handedOut.insert(ref).second) << "number handed out twice: " << ref;
      } else {
        EXPECT_EQ(code, -expected);
        EXPECT_EQ(ref, 0);
      }
    }
    // The queries agree with the additions about a head outside the range.
    if (c.freeHead == 4 || c.freeHead == 0 || c.freeHead == -2) {
      int32_t r = -7;
      EXPECT_EQ(KWGETNEXTUSEDADDRECREF(pd_, fb_, &r), KW_ERR_CONSISTENCY);
      EXPECT_EQ(r, 0);
      EXPECT_EQ(KWGETAFTERNEXTUSEDADDRECREF(pd_, fb_, &r), KW_ERR_CONSISTENCY);
      EXPECT_EQ(r, 0);
    }
  }
}

TEST_F(RecordsTest, AfterNextWithALinkOutsideTheRange) {
  for (int i = 1; i <= 2; ++i) ASSERT_EQ(add(fb_, 1), 0);
  editOnDisk([](Bytes& f) {
    put32(f, 0, 2);
    put32(f, 4, 1);
    put32(f, 8, 2);
    // Link 3 is just past lastNumber 2. It is refused even though 3 is the number an extension of
    // the file would give.
    put32(f, 2 * kSize, 3);
  });
  EXPECT_EQ(next(), 2);
  int32_t r = -7;
  EXPECT_EQ(KWGETAFTERNEXTUSEDADDRECREF(pd_, fb_, &r), KW_ERR_CONSISTENCY);
  EXPECT_EQ(r, 0);
}

TEST_F(RecordsTest, RecordInfoNamesTheSlotAndTheHandle) {
  for (int i = 1; i <= 3; ++i) ASSERT_EQ(add(fb_, static_cast<uint8_t>(0x30 + i)), 0);
  int32_t offset = -1, size = -1;
  int16_t handle = -1;
  ASSERT_EQ(KWGETRECORDINFO(pd_, fb_, 3, &offset, &size, &handle), 0);
  EXPECT_EQ(offset, 3 * kSize);
  EXPECT_EQ(size, kSize);
  ASSERT_GE(handle, 0);
  Bytes direct(kSize);
  // Reads through the returned descriptor, past the library, which proves that offset and handle
  // belong together and that the added record has already been written to the file.
  ASSERT_EQ(::pread(handle, direct.data(), direct.size(), offset), kSize);
  EXPECT_EQ(direct, recordOf(kSize, 0x33));
  ASSERT_EQ(KWPEEKGETRECORDINFO(pd_, fb_, 2, &offset, &size, &handle), 0);
  EXPECT_EQ(offset, 2 * kSize);

  // The close is given the address of fb_, so the old pointer is copied first to be passed to the
  // calls below.
  FileBlock* stale = fb_;
  ASSERT_EQ(KWCLOSEFILEBLOCK(pd_, &fb_), 0);
  EXPECT_EQ(KWGETRECORDINFO(pd_, stale, 1, &offset, &size, &handle), KW_ERR_NO_FILEBLOCK);
  EXPECT_EQ(offset, 0);
  EXPECT_EQ(size, 0);
  EXPECT_EQ(handle, -1);
  int32_t r = 5;
  EXPECT_EQ(KWGETNEXTUSEDADDRECREF(pd_, stale, &r), KW_ERR_NO_FILEBLOCK);
  // A fileblock that is not open gives -1 here, whereas a damaged chain gives 0.
  EXPECT_EQ(r, -1);
  r = 5;
  EXPECT_EQ(KWGETAFTERNEXTUSEDADDRECREF(pd_, stale, &r), KW_ERR_NO_FILEBLOCK);
  EXPECT_EQ(r, -1);
  int32_t* address = &r;
  EXPECT_EQ(KWISAMGETNUMRECADDRESS(pd_, stale, &address), KW_ERR_NO_FILEBLOCK);
  EXPECT_EQ(address, nullptr);
  ASSERT_EQ(open(&fb_, "fb"), 0);
}

TEST_F(RecordsTest, RecordCountAddressFollowsTheAdditions) {
  int32_t* address = nullptr;
  ASSERT_EQ(KWISAMGETNUMRECADDRESS(pd_, fb_, &address), 0);
  ASSERT_NE(address, nullptr);
  EXPECT_EQ(*address, 0);
  ASSERT_EQ(add(fb_, 1), 0);
  ASSERT_EQ(add(fb_, 1), 0);
  // Read through the same pointer without asking again: the address refers to the live counter,
  // not to a snapshot.
  EXPECT_EQ(*address, 2);
  ASSERT_EQ(KWDELETEREC(pd_, fb_, 1), 0);
  EXPECT_EQ(*address, 2) << "the highest number handed out, not the records in use";
}

TEST_F(RecordsTest, SaveModeDeletionKeepsTheRecordBytesBehindTheLink) {
  // SetUp opened the fileblock without save mode, and the mode is chosen at open.
  ASSERT_EQ(KWCLOSEFILEBLOCK(pd_, &fb_), 0);
  ASSERT_EQ(open(&fb_, "fb", /*saveMode=*/true), 0);
  for (int i = 1; i <= 3; ++i) ASSERT_EQ(add(fb_, static_cast<uint8_t>(i)), 0);
  ASSERT_EQ(KWDELETEREC(pd_, fb_, 2), 0);
  ASSERT_EQ(KWDELETEREC(pd_, fb_, 3), 0);
  const Bytes f = readFile("fb.DAT");
  // Record 2 was deleted first and ends the chain; record 3 links to it, giving 3 -> 2 -> -1.
  EXPECT_EQ(le32(f, 2 * kSize), -1);
  EXPECT_EQ(le32(f, 3 * kSize), 2);
  // The byte right after the four-byte link still holds the tag of record 2, so the deletion
  // replaced only the start of the record.
  EXPECT_EQ(f[2 * kSize + 4], 2);
  // The last field, the writing mark, is 0 although the fileblock is still open.
  EXPECT_EQ(dataHeaderOf(f), (DataHeader{3, 2, 3, kSize, 0, 0}));
  EXPECT_EQ(fileSize("fb.DIA"), 1);
}

}  // namespace
}  // namespace tormeld::test
