// Reorganising and rebuilding variable-length fileblocks: only live chains
// are copied, damaged chains are reported and skipped, duplicates are
// removed with their whole chain, a fixed-length fileblock becomes a
// variable-length one, and records may grow by the allowance.
#include "reorg/reorg_support.h"
#include "support/fault_loop.h"
#include "vrec/vrec_support.h"

namespace tormeld::test {
namespace {

// Key 1 of a variable record: its bytes 4 .. 11 (zero-terminated, so a
// shorter record gives a shorter key).
void buildVariableKey(void* record, int16_t, char* buffer, int32_t) {
  // The copy takes eight bytes whatever the record's length, so the storage must reach byte 11;
  // makeVariable's records have at least 12 bytes.
  std::memcpy(buffer, static_cast<const char*>(record) + 4, 8);
  buffer[8] = 0;
}

// Puts the key of record i inside its data: "V%07d" gives eight characters for i up to 9999999,
// which fill bytes 4 to 11, so 7 becomes V0000007. A length under 12 cuts the key short.
Bytes keyedRecord(size_t length, int i) {
  Bytes r = variableRecord(length, static_cast<uint32_t>(i));
  char key[16];
  std::snprintf(key, sizeof key, "V%07d", i);
  for (size_t b = 4; b < 12 && b < length; ++b) r[b] = static_cast<uint8_t>(key[b - 4]);
  return r;
}

class VariableReorgTest : public ReorgTest {
 protected:
  // Length of one stored slot, not of a record. A head spends 6 of the 64 bytes on overhead and a
  // continuation 7, which leaves 58 and 57 for data.
  static constexpr int32_t L = 64;
  // A fileblock "vb" of variable records with one key; returns the
  // records by key.
  std::map<std::string, Bytes> makeVariable(int n, int deleteEvery, bool duplicates = false) {
    std::map<std::string, Bytes> expected;
    std::vector<KeyDefinition> keys = {keyDef(8, duplicates)};
    EXPECT_EQ(create("vb", L, keys), 0);
    FileBlock* fb = nullptr;
    EXPECT_EQ(open(&fb, "vb"), 0);
    std::vector<std::pair<int32_t, std::string>> doomed;
    for (int i = 1; i <= n; ++i) {
      // Spreads the lengths over 12 to 711, so that single slots and long chains both occur: i =
      // 22 gives 46 bytes in one slot, i = 7 gives 691 in thirteen.
      const Bytes r = keyedRecord(static_cast<size_t>((i * 97) % 700 + 12), i);
      int32_t ref = 0;
      EXPECT_EQ(KWADDVARIABLEREC(pd_, fb, &ref, r.data(), static_cast<uint16_t>(r.size())), 0);
      char key[16];
      buildVariableKey(const_cast<uint8_t*>(r.data()), 1, key, 0);
      EXPECT_EQ(KWADDKEY(pd_, fb, 1, ref, key), 0);
      // With deleteEvery 0 nothing is deleted and the % is not reached. With 80 records and
      // deleteEvery 3, 26 go and 54 stay.
      if (deleteEvery > 0 && i % deleteEvery == 0) {
        doomed.emplace_back(ref, key);
      } else {
        expected[key] = r;
      }
    }
    // Deleted after all additions, so that their records stay free.
    for (const auto& [ref, key] : doomed) {
      EXPECT_EQ(KWDELETEKEY(pd_, fb, 1, ref, key.c_str()), 0);
      EXPECT_EQ(KWDELETEVARIABLEREC(pd_, fb, ref), 0);
    }
    EXPECT_EQ(KWCLOSEFILEBLOCK(pd_, &fb), 0);
    return expected;
  }
  // Rebuilds "vb" with its keys made by buildVariableKey and returns the library's code for the
  // caller to judge. With duplicates false a key may occur once in the new index, even if the old
  // one allowed more.
  int32_t rebuildVariable(bool duplicates = false) {
    std::vector<KeyDefinition> keys = {keyDef(8, duplicates)};
    return KWREBUILDVFILEBLOCK(pd_, "vb", L, 1, keys.data(), buildVariableKey, nullptr, nullptr);
  }
  // The fileblock holds exactly `expected`, its key names every record,
  // and the chain check passes with no continuation left over.
  void expectVariable(const std::map<std::string, Bytes>& expected, const char* name = "vb") {
    std::vector<char> report(8192);
    EXPECT_EQ(KWXCHECKVFILEBLOCK(pd_, name, report.data(), 8192), 0) << report.data();
    EXPECT_EQ(std::string(report.data()).find("reached from no head"), std::string::npos);
    FileBlock* fb = nullptr;
    ASSERT_EQ(open(&fb, name), 0);
    std::map<std::string, Bytes> found;
    char key[16] = "";
    int32_t ref = 0;
    ASSERT_EQ(KWCLEARKEY(pd_, fb, 1), 0);
    // The loop ends on any non-zero code, so an error part way through the walk shows up as
    // records missing from the comparison below.
    while (KWNEXTKEY(pd_, fb, 1, &ref, key) == 0) {
      Bytes r(65520);
      uint16_t length = 0;
      EXPECT_EQ(KWGETVARIABLEREC(pd_, fb, ref, r.data(), &length), 0);
      r.resize(length);
      found[key] = r;
    }
    EXPECT_EQ(found, expected);
    EXPECT_EQ(KWCLOSEFILEBLOCK(pd_, &fb), 0);
  }
};

// The slots of the deleted records must not be carried over, so the data file shrinks and the free
// count is 0. The count starts at -1, so a call that stores nothing cannot pass.
TEST_F(VariableReorgTest, RebuildCopiesOnlyLiveChains) {
  const auto expected = makeVariable(80, 3);
  const Bytes before = readFile("vb.DAT");
  ASSERT_EQ(rebuildVariable(), 0);
  expectVariable(expected);
  EXPECT_LT(readFile("vb.DAT").size(), before.size());
  FileBlock* fb = nullptr;
  ASSERT_EQ(open(&fb, "vb"), 0);
  int32_t free = -1;
  EXPECT_EQ(KWFREERECS(pd_, fb, &free), 0);
  EXPECT_EQ(free, 0);
  ASSERT_EQ(KWCLOSEFILEBLOCK(pd_, &fb), 0);
  EXPECT_FALSE(fileExists("vb.MSG"));
}

// Breaks one chain directly in the closed file. The rebuild must still return 0, lose that record
// alone and write a dump of its head's slot to vb.MSG.
TEST_F(VariableReorgTest, ADamagedChainIsReportedAndEveryOtherRecordCopied) {
  auto expected = makeVariable(20, 0);
  // Record V0000007's second continuation links to itself.
  FileBlock* fb = nullptr;
  ASSERT_EQ(open(&fb, "vb"), 0);
  int32_t head = 0;
  char key[16] = "V0000007";
  ASSERT_EQ(KWFINDKEY(pd_, fb, 1, &head, key), 0);
  ASSERT_EQ(KWCLOSEFILEBLOCK(pd_, &fb), 0);
  Bytes file = readFile("vb.DAT");
  const auto chain = chainOnDisk(file, L, head);
  ASSERT_GE(chain.size(), 3u);
  // A slot starts at ref * L and its last four bytes hold the link to the next one; for ref 10
  // that is 10 * 64 + 60 = 700. A slot that links to itself makes a chain without an end.
  put32(file, static_cast<size_t>(chain[2].ref) * L + L - 4, chain[2].ref);
  writeFile("vb.DAT", file);
  const Bytes slot(file.begin() + head * L, file.begin() + (head + 1) * L);
  expected.erase("V0000007");
  ASSERT_EQ(rebuildVariable(), 0);
  expectVariable(expected);
  Bytes report;
  for (const char* line : {"Data not readable\r\n", "Dump follows\r\n"}) {
    report.insert(report.end(), line, line + std::strlen(line));
  }
  // A carriage return is expected before each newline byte, even one within binary data, so the
  // dump can be longer than the 64 bytes of the slot.
  for (uint8_t b : slot) {
    if (b == '\n') report.push_back('\r');
    report.push_back(b);
  }
  report.push_back('\r');
  report.push_back('\n');
  EXPECT_EQ(readFile("vb.MSG"), report);
}

TEST_F(VariableReorgTest, ADuplicateIsRemovedWithItsWholeChain) {
  // Two records with the key V0000002: the second is a duplicate.
  std::vector<KeyDefinition> keys = {keyDef(8, true)};
  ASSERT_EQ(create("vb", L, keys), 0);
  FileBlock* fb = nullptr;
  ASSERT_EQ(open(&fb, "vb"), 0);
  std::map<std::string, Bytes> expected;
  for (int i : {1, 2, 3, 2}) {
    // The lengths are 501, 502, 503 and 502. No key is added here: the two V0000002 first meet
    // when the rebuild makes the keys.
    const Bytes r = keyedRecord(500 + i, i);
    int32_t ref = 0;
    ASSERT_EQ(KWADDVARIABLEREC(pd_, fb, &ref, r.data(), static_cast<uint16_t>(r.size())), 0);
    char key[16];
    buildVariableKey(const_cast<uint8_t*>(r.data()), 1, key, 0);
    expected.emplace(key, r);  // the first one stays
  }
  ASSERT_EQ(KWCLOSEFILEBLOCK(pd_, &fb), 0);
  ASSERT_EQ(rebuildVariable(false), 0);
  expectVariable(expected);
  ASSERT_EQ(open(&fb, "vb"), 0);
  int32_t free = 0;
  EXPECT_EQ(KWFREERECS(pd_, fb, &free), 0);
  // The head takes 58 bytes and leaves 444; seven continuations hold 399, so an eighth is needed.
  // All nine slots must be free, not just the head's.
  EXPECT_EQ(free, 9);  // 502 bytes: a head and eight continuations of 57
  ASSERT_EQ(KWCLOSEFILEBLOCK(pd_, &fb), 0);
  const std::string text(reinterpret_cast<const char*>(readFile("vb.MSG").data()), 40);
  EXPECT_EQ(text.substr(0, 37), "Key V0000002\r\nwith Number 1 duplicate");
}

// Works without keys, so the records are found again by walking the references, where
// continuations turn up as well as heads. With no key to build, the null key function is accepted.
TEST_F(VariableReorgTest, EmptyAndLongRecordsOfShortRecordLengthsSurvive) {
  // Record length 21: a chain of 65520 bytes has 4680 continuations.
  ASSERT_EQ(create("vb", 21), 0);
  FileBlock* fb = nullptr;
  ASSERT_EQ(open(&fb, "vb"), 0);
  const std::vector<Bytes> records = {Bytes{}, variableRecord(65520, 1), Bytes(2, 0),
                                      variableRecord(40000, 2)};
  for (const Bytes& r : records) {
    int32_t ref = 0;
    ASSERT_EQ(KWADDVARIABLEREC(pd_, fb, &ref, r.data(), static_cast<uint16_t>(r.size())), 0);
  }
  ASSERT_EQ(KWCLOSEFILEBLOCK(pd_, &fb), 0);
  ASSERT_EQ(KWREBUILDVFILEBLOCK(pd_, "vb", 21, 0, nullptr, nullptr, nullptr, nullptr), 0);
  EXPECT_FALSE(fileExists("vb.MSG"));
  ASSERT_EQ(open(&fb, "vb"), 0);
  std::vector<Bytes> found;
  int32_t ref = 0;
  while (KWNEXTRECREF(pd_, fb, &ref) == 0) {
    Bytes r(65520);
    uint16_t length = 0;
    ASSERT_EQ(KWGETVARIABLEREC(pd_, fb, ref, r.data(), &length), 0);
    r.resize(length);
    found.push_back(r);
    // Continuations are in use too: pass over them by their first bytes.
    int32_t start = 0;
    while (KWGETSTARTINGLONG(pd_, fb, ref + 1, &start) == 0 && start != 0) ++ref;
  }
  // The order counts too: the walk must meet the records as they were added, the empty one first.
  EXPECT_EQ(found, records);
  ASSERT_EQ(KWCLOSEFILEBLOCK(pd_, &fb), 0);
}

// FuncChangeDatS that lengthens every record by 10 bytes of 0x77.
uint8_t lengthen(void* from, void* to, int16_t* length, int32_t) {
  // The cast matters for lengths above 32767, which are negative as int16_t: 40000 would arrive as
  // -25536.
  const auto n = static_cast<uint16_t>(*length);
  std::memcpy(to, from, n);
  std::memset(static_cast<uint8_t*>(to) + n, 0x77, 10);
  *length = static_cast<int16_t>(n + 10);
  return 1;
}

// FuncChangeDatS that copies the record and claims it is 10 bytes longer
// without writing them (it keeps to its buffer, its length does not).
uint8_t claimLonger(void* from, void* to, int16_t* length, int32_t) {
  const auto n = static_cast<uint16_t>(*length);
  std::memcpy(to, from, n);
  *length = static_cast<int16_t>(n + 10);
  return 1;
}

TEST_F(VariableReorgTest, RecordsGrowByTheAllowance) {
  auto expected = makeVariable(30, 4);
  std::vector<KeyDefinition> keys = {keyDef(8)};
  ASSERT_EQ(KWREORGVFILEBLOCK(pd_, "vb", 100, 1, keys.data(), L, 10, buildVariableKey, lengthen,
                              nullptr, nullptr),
            0);
  // The keys stay the same, because the new bytes follow at least 12 old ones and a key ends at
  // byte 11.
  for (auto& [key, r] : expected) r.insert(r.end(), 10, 0x77);
  expectVariable(expected);
  // A length beyond the allowance is refused before anything past the
  // buffer is stored; the save file keeps the data.
  EXPECT_EQ(KWREORGVFILEBLOCK(pd_, "vb", 100, 1, keys.data(), 100, 5, buildVariableKey, claimLonger,
                              nullptr, nullptr),
            KW_ERR_RECORD_OVER_64K);
  EXPECT_TRUE(fileExists("vb.SAV"));
  EXPECT_EQ(runAgain(
                [&] {
                  return KWREBUILDVFILEBLOCK(pd_, "vb", 100, 1, keys.data(), buildVariableKey,
                                             nullptr, nullptr);
                },
                "vb"),
            0);
  // expected is unchanged since the first reorganisation, so the refused run must not have
  // lengthened the records a second time.
  expectVariable(expected);
  EXPECT_EQ(KWREORGVFILEBLOCK(pd_, "vb", 65521, 1, keys.data(), 100, 0, buildVariableKey,
                              ISAMCHANGEDATSVARNOCHANGE, nullptr, nullptr),
            KW_ERR_RECORD_OVER_64K);
}

TEST_F(VariableReorgTest, AFixedFileBlockBecomesAVariableOne) {
  std::vector<KeyDefinition> keys = {keyDef(8)};
  ASSERT_EQ(create("vb", 50, keys), 0);
  FileBlock* fb = nullptr;
  ASSERT_EQ(open(&fb, "vb"), 0);
  std::map<std::string, Bytes> expected;
  for (int i = 1; i <= 12; ++i) {
    const Bytes r = keyedRecord(50, i);
    int32_t ref = 0;
    ASSERT_EQ(KWADDREC(pd_, fb, &ref, r.data()), 0);
    if (i % 5 == 0) {
      ASSERT_EQ(KWDELETEREC(pd_, fb, ref), 0);
    } else {
      expected[std::string(reinterpret_cast<const char*>(&r[4]), 8)] = r;
    }
  }
  ASSERT_EQ(KWCLOSEFILEBLOCK(pd_, &fb), 0);
  ASSERT_EQ(
      KWFIXTOVARFILEBLOCK(pd_, "vb", 50, 24, 1, keys.data(), buildVariableKey, nullptr, nullptr),
      0);
  expectVariable(expected);
  // Every record: a head of 18 bytes, continuations of 17 and 15.
  ASSERT_EQ(open(&fb, "vb"), 0);
  char key[16] = "";
  int32_t ref = 0;
  ASSERT_EQ(KWCLEARKEY(pd_, fb, 1), 0);
  std::vector<std::vector<int>> pieces;
  // The file is read by its path while the fileblock is open, so whatever is still held in memory
  // must reach it first.
  ASSERT_EQ(KWFLUSHFILEBLOCK(pd_, fb), 0);
  const Bytes file = readFile("vb.DAT");
  while (KWNEXTKEY(pd_, fb, 1, &ref, key) == 0) {
    std::vector<int> p;
    for (const StoredPiece& s : chainOnDisk(file, 24, ref)) p.push_back(s.piece);
    // A 24-byte slot holds 24 - 6 = 18 data bytes as a head and 24 - 7 = 17 as a continuation,
    // which leaves 50 - 18 - 17 = 15 for the last piece.
    EXPECT_EQ(p, (std::vector<int>{18, 17, 15})) << key;
  }
  ASSERT_EQ(KWCLOSEFILEBLOCK(pd_, &fb), 0);
  EXPECT_EQ(
      KWFIXTOVARFILEBLOCK(pd_, "vb", 65515, 24, 1, keys.data(), buildVariableKey, nullptr, nullptr),
      KW_ERR_RECORD_OVER_64K);
  EXPECT_EQ(KWFIXTOVARFILEBLOCK(pd_, "vb", 50, 24, 1, keys.data(), nullptr, nullptr, nullptr),
            KW_ERR_REORG_NO_BUILD_KEY);
}

TEST_F(VariableReorgTest, EveryFailedAllocationOrWriteEndsWithACodeAndTheNextRunCompletes) {
  const auto expected = makeVariable(25, 4);
  const Snapshot sample = Snapshot::take({"vb.DAT", "vb.IX", "vb.SAV", "vb.MSG", "vb.DIA"});
  auto again = [&] { return runAgain([&] { return rebuildVariable(); }, "vb"); };
  int32_t code = 0;
  long held = 0;
  forEachFault(
      [&](int n) {
        sample.restore();
        // A record buffer may stay with pd_ between calls. Releasing it before the baseline is
        // taken and again before the comparison keeps it from counting as a leak.
        KWRELEASEVARIABLERECBUFFER(pd_);
        held = AllocationCounter::outstanding();
        AllocationCounter::reset();
        // Armed last, so that restoring the files and releasing the buffer do not use up the
        // count.
        AllocationCounter::failAt(n);
      },
      [&] {
        code = rebuildVariable();
        AllocationCounter::failAt(0);
        return AllocationCounter::refusedAny();
      },
      [&](int, bool) {
        KWRELEASEVARIABLERECBUFFER(pd_);
        EXPECT_EQ(AllocationCounter::outstanding(), held) << "blocks left behind";
        // A run may survive a refused allocation, so the code decides whether a second run is
        // needed. The write loop below is stricter: an injected fault must give a non-zero code.
        if (code != 0) {
          ASSERT_EQ(again(), 0);
        }
        expectVariable(expected);
      });
  for (const Fault kind : {Fault::kFailWrite, Fault::kShortWrite}) {
    SCOPED_TRACE(static_cast<int>(kind));
    ScopedFaults faults;
    forEachFault(
        [&](int n) {
          sample.restore();
          // With 0 partial bytes the short write stores nothing yet reports success, so the
          // returned count is the sole sign of it.
          faults->arm(kind, n, platform::kDosGeneralFailure, 0);
        },
        [&] {
          code = rebuildVariable();
          // Disarming leaves the injected mark as it is, so the next line can still read it.
          faults->disarm();
          return faults->injected();
        },
        [&](int, bool injected) {
          EXPECT_TRUE(pd_->openList == nullptr);
          if (injected) {
            EXPECT_NE(code, 0);
            ASSERT_EQ(again(), 0);
          }
          expectVariable(expected);
        });
  }
}

}  // namespace
}  // namespace tormeld::test
