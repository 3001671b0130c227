// Variable-length records: the chains in the data file byte by byte, the
// limits, damaged chains, and the work buffer.
#include <cstring>

#include "support/fault_loop.h"
#include "vrec/vrec_support.h"

namespace tormeld::test {
namespace {

using ChainTest = VariableRecordTest;

// Adds, rewrites, reads and deletes variable-length records, then compares the raw bytes of the
// data file, the count of free slots and the integrity check with what the chain format requires.
// A stored record of length L ends in a 6-byte trailer: a 16-bit piece length at L - 6 and a
// 32-bit link at L - 4. A head carries up to L - 6 data bytes; a continuation carries a marker
// byte of 1 and up to L - 7. Tests that damage or restore files do so on disk, between calls of
// the library.
struct LayoutCase {
  size_t length;
  std::vector<int> pieces;  // head first
};

TEST_F(ChainTest, ChainsOfTheExamplesLieInTheDataFileByteByByte) {
  openWith(100);
  // With 100-byte records a head holds 94 bytes and a continuation 93, so 281 = 94 + 93 + 93 + 1
  // needs four records. An empty record still takes a head, with piece length 0.
  const LayoutCase cases[] = {{94, {94}}, {95, {94, 1}}, {281, {94, 93, 93, 1}}, {0, {0}}};
  std::vector<std::pair<int32_t, Bytes>> stored;
  for (const LayoutCase& c : cases) {
    SCOPED_TRACE(c.length);
    int32_t first = 0;
    ASSERT_EQ(KWFILELEN(pd_, fb_, &first), 0);  // the next record is number `first`
    const Bytes data = variableRecord(c.length, static_cast<uint32_t>(c.length));
    int32_t ref = 0;
    ASSERT_EQ(addVar(data, &ref), 0);
    // Built from its end: the last piece is added first, the head last.
    const int32_t records = static_cast<int32_t>(c.pieces.size());
    // Nothing is deleted in this test, so the pieces take consecutive new numbers. If `first` is
    // 4, the 281-byte record fills 4 to 7, its head is 7 and its links run 6, 5, 4 and then 0.
    EXPECT_EQ(ref, first + records - 1);
    const Bytes file = dataFile();
    const std::vector<StoredPiece> chain = chainOnDisk(file, 100, ref);
    ASSERT_EQ(chain.size(), c.pieces.size());
    size_t offset = 0;
    for (size_t i = 0; i < chain.size(); ++i) {
      const StoredPiece& p = chain[i];
      EXPECT_EQ(p.ref, ref - static_cast<int32_t>(i));
      EXPECT_EQ(p.piece, c.pieces[i]);
      EXPECT_EQ(p.marker, i == 0 ? 0 : 1);
      EXPECT_EQ(p.link, i + 1 < chain.size() ? p.ref - 1 : 0);
      EXPECT_EQ(p.data, Bytes(data.begin() + offset, data.begin() + offset + p.piece));
      // The bytes behind the piece are zeros.
      const size_t at = static_cast<size_t>(p.ref) * 100;
      // A continuation's data starts one byte later, behind the marker. For the last piece of 281
      // bytes, `end` is at + 2, and bytes 2 to 93 of that record must be zero.
      const size_t end = at + (i == 0 ? 0 : 1) + p.piece;
      for (size_t b = end; b < at + 94; ++b) ASSERT_EQ(file[b], 0) << "byte " << b - at;
      offset += p.piece;
    }
    stored.emplace_back(ref, data);
  }
  // Reading back only after all four chains exist shows that adding a later chain leaves the
  // earlier ones intact.
  for (const auto& [ref, data] : stored) {
    int32_t code = -1;
    EXPECT_EQ(getVar(ref, &code), data);
    EXPECT_EQ(code, 0);
    uint16_t length = 7;
    EXPECT_EQ(KWGETVARIABLERECLENGTH(pd_, fb_, ref, &length), 0);
    EXPECT_EQ(length, data.size());
  }
}

TEST_F(ChainTest, ARecordShorterThanFourBytesKeepsTheDeletionMarkZero) {
  openWith(40);
  int32_t ref = 0;
  Bytes long_(200, 0xAB);
  // The first four bytes of a live record are its deletion mark, so data that reaches over them
  // has to begin with zeros.
  std::fill(long_.begin(), long_.begin() + 4, 0);
  ASSERT_EQ(addVar(long_, &ref), 0);  // leaves 0xAB in the work buffer
  // These lengths do not fill the four bytes of the mark, so the add must zero the rest itself.
  // Each pass also deletes its record, which leaves a used slot for the next add.
  for (size_t length : {size_t{0}, size_t{1}, size_t{3}}) {
    ASSERT_EQ(addVar(Bytes(length, 0), &ref), 0);
    int32_t mark = -1;
    EXPECT_EQ(KWGETSTARTINGLONG(pd_, fb_, ref, &mark), 0);
    EXPECT_EQ(mark, 0) << length;
    EXPECT_EQ(getVar(ref), Bytes(length, 0));
    EXPECT_EQ(KWDELETEVARIABLEREC(pd_, fb_, ref), 0);
  }
}

TEST_F(ChainTest, PartialReadsDeliverThePrefixAndReadOnlyWhatTheyNeed) {
  openWith(100);
  const Bytes data = variableRecord(1000, 3);
  int32_t ref = 0;
  ASSERT_EQ(addVar(data, &ref), 0);
  for (uint16_t capacity : {0, 10, 94, 95, 500, 1000, 2000}) {
    SCOPED_TRACE(capacity);
    // The 8 extra bytes keep a guard value behind the capacity, so out[length] is a valid index
    // even when the whole capacity is filled.
    Bytes out(capacity + 8, 0xEE);
    uint16_t length = capacity;
    ScopedFaults faults;
    faults->resetCounts();
    ASSERT_EQ(KWGETVARIABLERECPART(pd_, fb_, ref, out.data(), &length), 0);
    const size_t expected = std::min<size_t>(capacity, 1000);
    EXPECT_EQ(length, expected);
    EXPECT_TRUE(std::equal(out.begin(), out.begin() + length, data.begin()));
    EXPECT_EQ(out[length], 0xEE);  // nothing written behind the capacity
    // One record read for every piece that contributes.
    const int records = expected <= 94 ? 1 : 1 + static_cast<int>((expected - 94 + 92) / 93);
    // The division rounds up. For 95 bytes it gives 1 + (1 + 92) / 93 = 2 reads, for 500 bytes 1 +
    // (406 + 92) / 93 = 6, and for the full 1000 bytes 11. A capacity of 0 still costs the read of
    // the head.
    EXPECT_EQ(faults->reads(), records);
    length = capacity;
    ASSERT_EQ(KWGETVRECPARTREADONLY(pd_, fb_, ref, out.data(), &length), 0);
    EXPECT_EQ(length, expected);
  }
}

TEST_F(ChainTest, RewritesKeepTheRecRefAndFreeTheOldContinuations) {
  openWith(100);
  int32_t ref = 0;
  ASSERT_EQ(addVar(variableRecord(281, 1), &ref), 0);  // a head and three continuations
  int32_t free = -1;
  // The lengths alternate between shrinking and growing. Traced through the formula below, the
  // free count goes from 0 to 3, 0, 10, 9 and 10.
  for (const size_t length : {size_t{50}, size_t{1000}, size_t{94}, size_t{95}, size_t{0}}) {
    SCOPED_TRACE(length);
    const Bytes before = dataFile();
    const size_t oldRecords = chainOnDisk(before, 100, ref).size();
    ASSERT_EQ(KWFREERECS(pd_, fb_, &free), 0);
    const int32_t freeBefore = free;
    const Bytes data = variableRecord(length, static_cast<uint32_t>(length) + 9);
    ASSERT_EQ(KWPUTVARIABLEREC(pd_, fb_, ref, data.data(), static_cast<uint16_t>(length)), 0);
    EXPECT_EQ(getVar(ref), data);
    const size_t newRecords = chainOnDisk(dataFile(), 100, ref).size();
    ASSERT_EQ(KWFREERECS(pd_, fb_, &free), 0);
    // The new continuations are taken before the old ones are freed.
    const int32_t taken = std::min<int32_t>(freeBefore, static_cast<int32_t>(newRecords) - 1);
    // For 1000 bytes, ten continuations are needed and three slots are free: all three are taken,
    // seven records are appended, and the old chain, a lone head, returns nothing. The head is
    // never counted, because it stays in its place.
    EXPECT_EQ(free, freeBefore - taken + static_cast<int32_t>(oldRecords) - 1);
  }
  int32_t code = 0;
  const std::string report = check(&code);
  EXPECT_EQ(code, 0) << report;
  // Continuations that no chain leads to are looked for in the report text, in addition to the
  // code, so a leaked slot fails the test too.
  EXPECT_EQ(report.find("reached from no head"), std::string::npos) << report;
}

TEST_F(ChainTest, TheLongestRecordIs65520Bytes) {
  openWith(1000);
  const Bytes longest = variableRecord(65520, 5);
  int32_t ref = 0;
  ASSERT_EQ(addVar(longest, &ref), 0);
  EXPECT_EQ(getVar(ref), longest);
  Bytes tooLong(65521, 0);
  int32_t other = -1;
  EXPECT_EQ(addVar(tooLong, &other), KW_ERR_RECORD_OVER_64K);
  // A refused add sets the reference to 0, so a caller cannot go on with an old number.
  EXPECT_EQ(other, 0);
  EXPECT_EQ(KWPUTVARIABLEREC(pd_, fb_, ref, tooLong.data(), 65521), KW_ERR_RECORD_OVER_64K);
  EXPECT_EQ(getVar(ref), longest);
  // A chain whose pieces add up to 65521 bytes.
  editOnDisk([&](Bytes& f) {
    const std::vector<StoredPiece> chain = chainOnDisk(f, 1000, ref);
    const size_t last = static_cast<size_t>(chain.back().ref) * 1000;
    // The last piece holds 65520 - 994 - 64 * 993 = 974 bytes. Raised to 975 it still fits its
    // record, so only the total of the chain breaks a limit.
    put16(f, last + 994, chain.back().piece + 1);
  });
  uint16_t length = 9;
  EXPECT_EQ(KWGETVARIABLERECLENGTH(pd_, fb_, ref, &length), KW_ERR_TOO_MANY_RECORDS);
  EXPECT_EQ(length, 0);
  int32_t code = 0;
  getVar(ref, &code);
  EXPECT_EQ(code, KW_ERR_TOO_MANY_RECORDS);
}

// A damaged chain: what every operation that follows it reports, and that
// nothing is freed or written.
struct Damage {
  const char* name;
  // Edits the bytes of the data file in place. The vector is the intact chain, head first, so c[1]
  // to c[3] are the continuations of the 281-byte record.
  std::function<void(Bytes&, int32_t head, const std::vector<StoredPiece>&)> apply;
  bool inTrailers = true;  // the length query, which reads only the trailers, sees it
};

TEST_F(ChainTest, DamagedChainsAreRefusedByEveryOperationWithoutFreeingASlot) {
  // In each edit, ref * 100 is the start of a record, + 94 its piece length and + 96 its link.
  // Each case breaks one rule and leaves the rest of the chain as it was.
  const Damage damages[] = {
      {"self link",
       [](Bytes& f, int32_t, const std::vector<StoredPiece>& c) {
         put32(f, c[2].ref * 100 + 96, c[2].ref);
       }},
      {"cycle of two",
       [](Bytes& f, int32_t, const std::vector<StoredPiece>& c) {
         // The last piece now leads back to the one before it, so a walk that waits for link 0
         // would not end.
         put32(f, c[3].ref * 100 + 96, c[2].ref);
       }},
      {"link to the head",
       [](Bytes& f, int32_t head, const std::vector<StoredPiece>& c) {
         put32(f, c[3].ref * 100 + 96, head);
       }},
      {"link beyond the last record",
       [](Bytes& f, int32_t, const std::vector<StoredPiece>& c) {
         put32(f, c[1].ref * 100 + 96, 999);
       }},
      {"negative link",
       [](Bytes& f, int32_t, const std::vector<StoredPiece>& c) {
         put32(f, c[1].ref * 100 + 96, -5);
       }},
      {"continuation without its marker",
       [](Bytes& f, int32_t, const std::vector<StoredPiece>& c) { f[c[2].ref * 100] = 0; }, false},
      {"empty continuation",
       [](Bytes& f, int32_t, const std::vector<StoredPiece>& c) {
         // An empty piece is legal only in a head, where it stands for a record of 0 bytes.
         put16(f, c[1].ref * 100 + 94, 0);
       }},
      {"continuation piece longer than its record",
       [](Bytes& f, int32_t, const std::vector<StoredPiece>& c) {
         // 94 would fit a head, but a continuation loses one byte to its marker and holds 93 at
         // most.
         put16(f, c[1].ref * 100 + 94, 94);
       }},
      {"head piece longer than its record",
       [](Bytes& f, int32_t head, const std::vector<StoredPiece>&) {
         put16(f, head * 100 + 94, 0xFFFF);
       }},
  };
  for (const Damage& d : damages) {
    SCOPED_TRACE(d.name);
    openWith(100);
    int32_t other = 0;
    ASSERT_EQ(addVar(variableRecord(300, 2), &other), 0);
    int32_t ref = 0;
    ASSERT_EQ(addVar(variableRecord(281, 1), &ref), 0);
    ASSERT_EQ(KWDELETEVARIABLEREC(pd_, fb_, other), 0);  // a free chain to keep intact
    // The chain is read from the file before the edit is applied, so the damage is placed by sound
    // links.
    editOnDisk([&](Bytes& f) { d.apply(f, ref, chainOnDisk(f, 100, ref)); });
    const Bytes before = dataFile();
    int32_t code = 0;
    getVar(ref, &code);
    EXPECT_EQ(code, KW_ERR_TOO_MANY_RECORDS);
    uint16_t length = 1;
    EXPECT_EQ(KWGETVARIABLERECLENGTH(pd_, fb_, ref, &length),
              d.inTrailers ? KW_ERR_TOO_MANY_RECORDS : 0);
    Bytes out(65520);
    length = 65520;
    EXPECT_EQ(KWGETVRECREADONLY(pd_, fb_, ref, out.data(), &length), KW_ERR_TOO_MANY_RECORDS);
    // A delete returns an error left by an earlier call without doing its work. The failed read
    // left the very code expected here, so without this call the test would pass without the
    // delete having looked at the chain.
    KWISAMCLEAROK(pd_);
    EXPECT_EQ(KWDELETEVARIABLEREC(pd_, fb_, ref), KW_ERR_TOO_MANY_RECORDS);
    const Bytes data = variableRecord(10, 4);
    EXPECT_EQ(KWPUTVARIABLEREC(pd_, fb_, ref, data.data(), 10), KW_ERR_TOO_MANY_RECORDS);
    // The snapshot was taken after the damage was done, so it also covers the free chain left by
    // deleting `other`.
    EXPECT_EQ(dataFile(), before);  // nothing freed, nothing written
    std::vector<char> report(4096);
    ASSERT_EQ(KWCLOSEFILEBLOCK(pd_, &fb_), 0);
    EXPECT_EQ(KWXCHECKVFILEBLOCK(pd_, "vb", report.data(), 4096), KW_ERR_CONSISTENCY);
    EXPECT_EQ(KWXCHECKFILEBLOCK(pd_, "vb", report.data(), 4096), 0);  // the fixed view is sound
    // The fileblock is removed so that the next case can create `vb` afresh with an undamaged
    // chain.
    ASSERT_EQ(KWDELETEFILEBLOCK(pd_, "vb"), 0);
  }
}

TEST_F(ChainTest, HeadsThatAreNoLiveRecordsAreRefused) {
  openWith(100);
  int32_t ref = 0;
  ASSERT_EQ(addVar(variableRecord(200, 1), &ref), 0);
  const Bytes data = variableRecord(10, 4);
  // 200 bytes make three records with the head last, so ref + 1 lies just past the end of the
  // file. 0 and -1 are below the first record.
  for (int32_t bad : {0, -1, ref + 1, INT32_MAX}) {
    KWISAMCLEAROK(pd_);
    EXPECT_EQ(KWDELETEVARIABLEREC(pd_, fb_, bad), KW_ERR_RECORD_OUT_OF_RANGE) << bad;
    EXPECT_EQ(KWPUTVARIABLEREC(pd_, fb_, bad, data.data(), 10), KW_ERR_RECORD_OUT_OF_RANGE);
    int32_t code = 0;
    getVar(bad, &code);
    EXPECT_EQ(code, KW_ERR_RECORD_OUT_OF_RANGE);
  }
  // A continuation is no head, and a deleted head is deleted only once.
  KWISAMCLEAROK(pd_);
  EXPECT_EQ(KWDELETEVARIABLEREC(pd_, fb_, ref - 1), KW_ERR_RECORD_OUT_OF_RANGE);
  EXPECT_EQ(KWPUTVARIABLEREC(pd_, fb_, ref - 1, data.data(), 10), KW_ERR_RECORD_OUT_OF_RANGE);
  KWISAMCLEAROK(pd_);
  ASSERT_EQ(KWDELETEVARIABLEREC(pd_, fb_, ref), 0);
  int32_t free = 0;
  ASSERT_EQ(KWFREERECS(pd_, fb_, &free), 0);
  EXPECT_EQ(free, 3);  // a head and two continuations
  KWISAMCLEAROK(pd_);
  // The second delete must fail before it touches the free chain. The unchanged count of 3 shows
  // that no slot was freed twice.
  EXPECT_EQ(KWDELETEVARIABLEREC(pd_, fb_, ref), KW_ERR_RECORD_OUT_OF_RANGE);
  ASSERT_EQ(KWFREERECS(pd_, fb_, &free), 0);
  EXPECT_EQ(free, 3);  // a head and two continuations
}

TEST_F(ChainTest, DeleteStopsAtAnErrorLeftByThePreviousCall) {
  openWith(100);
  int32_t ref = 0;
  ASSERT_EQ(addVar(variableRecord(200, 1), &ref), 0);
  Bytes slot(100);
  EXPECT_EQ(KWGETREC(pd_, fb_, 9999, slot.data(), 0), KW_ERR_READ);
  // The code is that of the failed KWGETREC, not one of the delete's own. The record is still
  // readable afterwards, and the second delete then succeeds.
  EXPECT_EQ(KWDELETEVARIABLEREC(pd_, fb_, ref), KW_ERR_READ);
  EXPECT_EQ(getVar(ref), variableRecord(200, 1));
  EXPECT_EQ(KWDELETEVARIABLEREC(pd_, fb_, ref), 0);
}

TEST_F(ChainTest, WorkBufferLivesInTheProcessData) {
  openWith(300);
  uint8_t ok = 7;
  EXPECT_EQ(KWCREATEVARIABLERECBUFFER(pd_, fb_, &ok), 0);
  EXPECT_EQ(ok, 1);
  // The unary plus passes a value to the macro, which would otherwise bind a reference to the
  // member.
  EXPECT_EQ(+pd_->varRecBufferSize, 300);
  // A second buffer replaces the first without losing it.
  const long held = AllocationCounter::outstanding();
  EXPECT_EQ(KWSETVARIABLERECBUFFER(pd_, 1000, &ok), 0);
  EXPECT_EQ(ok, 1);
  EXPECT_EQ(AllocationCounter::outstanding(), held);
  // Adjusting only ever enlarges: 500 leaves the buffer of 1000 as it is, while 2000 replaces it.
  EXPECT_EQ(KWADJUSTVARIABLERECBUFFER(pd_, 500), 0);
  EXPECT_EQ(+pd_->varRecBufferSize, 1000);
  EXPECT_EQ(KWADJUSTVARIABLERECBUFFER(pd_, 2000), 0);
  EXPECT_EQ(+pd_->varRecBufferSize, 2000);
  // Counting from the allocations made so far makes the very next one fail.
  AllocationCounter::failAt(AllocationCounter::allocations() + 1);
  EXPECT_EQ(KWADJUSTVARIABLERECBUFFER(pd_, 4000), KW_ERR_NO_MEMORY);
  // A failed enlargement leaves no buffer at all, not the old one of 2000 bytes. The add below
  // therefore has to allocate its own, and fails in turn while the fault is set.
  EXPECT_TRUE(pd_->varRecBuffer == nullptr);
  int32_t ref = 0;
  AllocationCounter::failAt(AllocationCounter::allocations() + 1);
  EXPECT_EQ(addVar(variableRecord(10, 1), &ref), KW_ERR_NO_MEMORY);
  AllocationCounter::failAt(0);
  EXPECT_EQ(addVar(variableRecord(10, 1), &ref), 0);  // the record operations make their own
  // A buffer made by a record operation has the record length of the fileblock, not the size last
  // asked for.
  EXPECT_EQ(+pd_->varRecBufferSize, 300);
  EXPECT_EQ(KWRELEASEVARIABLERECBUFFER(pd_), 0);
  EXPECT_TRUE(pd_->varRecBuffer == nullptr);
  EXPECT_EQ(KWRELEASEVARIABLERECBUFFER(pd_), 0);
  EXPECT_EQ(addVar(variableRecord(10, 1), &ref), 0);  // freed with the ProcessData (TearDown)
  EXPECT_EQ(KWADDVARIABLEREC(nullptr, fb_, &ref, nullptr, 0), KW_ERR_BAD_PROCESS_DATA);
  EXPECT_EQ(KWADDVARIABLEREC(pd_, nullptr, &ref, nullptr, 0), KW_ERR_NO_FILEBLOCK);
  EXPECT_EQ(KWSETVARIABLERECBUFFER(nullptr, 10, &ok), KW_ERR_BAD_PROCESS_DATA);
  // `ok` was still 1 from the earlier success, so this shows it is cleared even when the process
  // data is null.
  EXPECT_EQ(ok, 0);
}

TEST_F(ChainTest, EveryFailedWriteOfARewriteLeavesTheOldOrTheNewRecord) {
  openWith(100);
  const Bytes oldData = variableRecord(281, 1);
  const Bytes newData = variableRecord(500, 2);
  int32_t ref = 0;
  ASSERT_EQ(addVar(oldData, &ref), 0);
  // The snapshot copies the file from disk, so the record has to be written out first.
  ASSERT_EQ(KWFLUSHFILEBLOCK(pd_, fb_), 0);
  const Snapshot files = Snapshot::take({"vb.DAT"});
  for (const Fault kind : {Fault::kFailWrite, Fault::kShortWrite}) {
    int32_t code = 0;
    forEachFault(
        [&](int n) {
          // The fileblock is still open from the previous pass. It is closed before the file is
          // put back and reopened after, so every pass starts from the same 281-byte record.
          ASSERT_EQ(KWCLOSEFILEBLOCK(pd_, &fb_), 0);
          files.restore();
          ASSERT_EQ(open(&fb_, "vb"), 0);
          ScopedFaults faults;
          faults->arm(kind, n, platform::kDosGeneralFailure, 2);
          code = KWPUTVARIABLEREC(pd_, fb_, ref, newData.data(), 500);
          injected_ = faults->injected();
        },
        [&] { return injected_; },
        [&](int, bool injected) {
          const Bytes now = getVar(ref);
          if (!injected) {
            EXPECT_EQ(code, 0);
            EXPECT_EQ(now, newData);
            return;
          }
          // A mixture of both records is the one forbidden result. The new record together with an
          // error code is accepted, but the old record must not be reported as a success.
          EXPECT_TRUE(now == oldData || now == newData);
          if (now == oldData) {
            EXPECT_NE(code, 0);
          }
          int32_t checked = 0;
          const std::string report = check(&checked);
          // Only the code is checked here, not the report's text about continuations without a
          // head, so slots left over by a failed rewrite are tolerated.
          EXPECT_EQ(checked, 0) << report;
        });
  }
}

// In save mode a deletion journals the first 4 bytes of every record of the
// chain it frees; those of a continuation record (its marker and three data
// bytes) are what the replay must put back, and a journal holding them is
// sound. Inside a group the whole deletion is undone.
TEST_F(ChainTest, EveryFailedWriteOfADeletionInSaveModeIsUndone) {
  // Each pass of the loop begins by deleting `vb`, so one has to exist before the first.
  ASSERT_EQ(create("vb", 32), 0);
  const Bytes data = variableRecord(300, 3);
  for (const bool group : {false, true}) {
    SCOPED_TRACE(group ? "in a group" : "alone");
    ASSERT_EQ(KWDELETEFILEBLOCK(pd_, "vb"), 0);
    ASSERT_EQ(create("vb", 32), 0);
    ASSERT_EQ(open(&fb_, "vb", true), 0);
    uint8_t made = 0;
    ASSERT_EQ(KWCREATEVARIABLERECBUFFER(pd_, fb_, &made), 0);
    int32_t ref = 0;
    ASSERT_EQ(addVar(data, &ref), 0);
    ASSERT_EQ(KWCLOSEFILEBLOCK(pd_, &fb_), 0);
    // Taken while the fileblock is closed, and with both files, so that a restore brings back a
    // matching pair.
    const Snapshot files = Snapshot::take({"vb.DAT", "vb.DIA"});
    int32_t code = 0;
    forEachFault(
        [&](int n) {
          files.restore();
          ASSERT_EQ(open(&fb_, "vb", true), 0);
          if (group) {
            ASSERT_EQ(KWXBEGINGROUP(pd_, fb_), 0);
          }
          ScopedFaults faults;
          faults->arm(Fault::kFailWrite, n);
          code = KWDELETEVARIABLEREC(pd_, fb_, ref);
          // The commit runs under the same armed fault, so the n-th write may fall in the deletion
          // or in the commit.
          if (group && code == 0) code = KWXCOMMITGROUP(pd_, fb_);
          injected_ = faults->injected();
          // After an operation that failed the group waits for its end; a
          // failed commit ended it.
          if (group && code != 0 && code != KW_ERR_SAVE_COMMIT_GROUP) {
            EXPECT_EQ(KWXCOMMITGROUP(pd_, fb_), KW_ERR_GROUP_ROLLED_BACK);
          }
        },
        [&] { return injected_; },
        [&](int n, bool injected) {
          EXPECT_NE(code, KW_ERR_REPAIR_FAILED) << "write " << n << ": a sound journal refused";
          int32_t read = 0;
          const Bytes now = getVar(ref, &read);
          if (!injected) {
            EXPECT_EQ(code, 0);
            EXPECT_NE(read, 0) << "the record is deleted";
          } else if (group) {
            EXPECT_TRUE(code == KW_ERR_SAVE_DELETE_RECORD || code == KW_ERR_SAVE_COMMIT_GROUP)
                << code;
            // The 300 bytes lie in 12 records of 32, a head of 26 and eleven continuations of up
            // to 25. Equality shows that the whole chain is back.
            EXPECT_EQ(now, data) << "write " << n << ": the group is undone";
          } else {
            EXPECT_EQ(code, KW_ERR_SAVE_DELETE_RECORD);
          }
          int32_t checked = 0;
          const std::string report = check(&checked);
          EXPECT_EQ(checked, 0) << report;
          // Closing here lets the next pass restore both files before it opens the fileblock
          // again.
          ASSERT_EQ(KWCLOSEFILEBLOCK(pd_, &fb_), 0);
        });
  }
}

}  // namespace
}  // namespace tormeld::test
