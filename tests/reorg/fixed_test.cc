// Reorganising and rebuilding fixed-length fileblocks: compaction, the key
// passes with duplicate removal and its report file, the codes of the
// operation, resuming from a save file, and layout changes.
#include <sys/stat.h>

#include "reorg/reorg_support.h"

namespace tormeld::test {
namespace {

using FixedReorgTest = ReorgTest;

TEST_F(FixedReorgTest, RebuildCompactsTheDataAndBuildsEveryKey) {
  const auto expected = makeSample(500, 3);
  ASSERT_EQ(rebuild(), 0);
  expectComplete(expected);
  EXPECT_FALSE(fileExists("rb.SAV"));
  EXPECT_FALSE(fileExists("rb.MSG"));
  // The records keep their order: record r of the new file is the r-th
  // live record of the old one.
  FileBlock* fb = nullptr;
  ASSERT_EQ(open(&fb, "rb"), 0);
  auto it = expected.begin();
  for (int32_t r = 1; r <= static_cast<int32_t>(expected.size()); ++r, ++it) {
    Bytes got(kRecord);
    ASSERT_EQ(KWGETREC(pd_, fb, r, got.data(), 0), 0);
    EXPECT_EQ(got, it->second) << r;
  }
  ASSERT_EQ(KWCLOSEFILEBLOCK(pd_, &fb), 0);
}

TEST_F(FixedReorgTest, AHeaderOnlyFileGivesAnEmptyFileBlockWithItsKeys) {
  makeSample(0);
  ASSERT_EQ(rebuild(), 0);
  expectComplete({});
  int16_t keys = 0;
  FileBlock* fb = nullptr;
  ASSERT_EQ(open(&fb, "rb"), 0);
  EXPECT_EQ(KWNROFKEYS(pd_, fb, &keys), 0);
  EXPECT_EQ(keys, 2);
  ASSERT_EQ(KWCLOSEFILEBLOCK(pd_, &fb), 0);
}

TEST_F(FixedReorgTest, ASaveFileShorterThanOneSlotIsAReadError) {
  writeFile("rb.DAT", Bytes(10, 0));
  EXPECT_EQ(rebuild(), KW_ERR_READ);
  EXPECT_EQ(readFile("rb.SAV"), Bytes(10, 0));  // the save file stays
  EXPECT_FALSE(fileExists("rb.DAT"));
}

TEST_F(FixedReorgTest, DuplicatesAreReportedAndRemovedWithTheirEarlierEntries) {
  // Key 2 without duplicates; records 2, 4 and 5 share the value "DUP!".
  EXPECT_EQ(create("rb", kRecord, {keyDef(kKey1Length), keyDef(kKey2Length)}), 0);
  FileBlock* fb = nullptr;
  ASSERT_EQ(open(&fb, "rb"), 0);
  std::map<std::string, Bytes> expected;
  for (int i = 1; i <= 6; ++i) {
    Bytes r = sampleRecord(i, i == 2 || i == 4 || i == 5 ? "DUP!" : nullptr);
    r[20] = '\n';  // text mode writes a line feed as CR LF
    int32_t ref = 0;
    ASSERT_EQ(KWADDREC(pd_, fb, &ref, r.data()), 0);
    if (i != 4 && i != 5) expected[std::string(reinterpret_cast<char*>(&r[4]), 8)] = r;
  }
  ASSERT_EQ(KWCLOSEFILEBLOCK(pd_, &fb), 0);
  ASSERT_EQ(rebuild("rb", false), 0);
  expectComplete(expected, "rb", 2);
  Bytes report;
  for (int i : {4, 5}) {
    Bytes r = sampleRecord(i, "DUP!");
    r[20] = '\n';
    for (const char* line : {"Key DUP!\r\n", "with Number 2\r\n", "Dump follows\r\n"}) {
      report.insert(report.end(), line, line + std::strlen(line));
    }
    for (uint8_t b : r) {
      if (b == '\n') report.push_back('\r');
      report.push_back(b);
    }
    report.push_back('\r');
    report.push_back('\n');
  }
  EXPECT_EQ(readFile("rb.MSG"), report);
}

TEST_F(FixedReorgTest, EmptyKeyValuesGetNoEntryWithReorgOptionZero) {
  EXPECT_EQ(create("rb", kRecord, {keyDef(kKey1Length), keyDef(kKey2Length)}), 0);
  FileBlock* fb = nullptr;
  ASSERT_EQ(open(&fb, "rb"), 0);
  for (int i = 1; i <= 5; ++i) {
    Bytes r = sampleRecord(i);
    if (i % 2) std::memset(r.data() + kKey2At, 0, kKey2Length);  // empty key 2
    int32_t ref = 0;
    ASSERT_EQ(KWADDREC(pd_, fb, &ref, r.data()), 0);
  }
  ASSERT_EQ(KWCLOSEFILEBLOCK(pd_, &fb), 0);
  pd_->reorgOption = 0;
  ASSERT_EQ(rebuild("rb", false), 0);
  EXPECT_FALSE(fileExists("rb.MSG"));
  ASSERT_EQ(open(&fb, "rb"), 0);
  int32_t count = 0;
  EXPECT_EQ(KWUSEDKEYS(pd_, fb, 1, &count), 0);
  EXPECT_EQ(count, 5);
  EXPECT_EQ(KWUSEDKEYS(pd_, fb, 2, &count), 0);
  EXPECT_EQ(count, 2);
  ASSERT_EQ(KWCLOSEFILEBLOCK(pd_, &fb), 0);
  // With the option set, the empty values are keys like any other: the
  // second and third are duplicates of the first.
  pd_->reorgOption = 1;
  ASSERT_EQ(rebuild("rb", false), 0);
  ASSERT_EQ(open(&fb, "rb"), 0);
  EXPECT_EQ(KWUSEDRECS(pd_, fb, &count), 0);
  EXPECT_EQ(count, 3);
  ASSERT_EQ(KWCLOSEFILEBLOCK(pd_, &fb), 0);
  EXPECT_TRUE(fileExists("rb.MSG"));
}

int g_calls = 0;
ProcessData* g_pd = nullptr;
void progressStopsAtTheTenth(int16_t, int32_t, int32_t, void*, int16_t, int32_t) {
  if (++g_calls == 10) g_pd->errorCode = 4711;
}
void buildKeyStops(void* record, int16_t key, char* buffer, int32_t user) {
  buildSampleKey(record, key, buffer, user);
  if (++g_calls == 25) g_pd->errorCode = 4712;
}

TEST_F(FixedReorgTest, TheCodesOfTheOperation) {
  const auto expected = makeSample(40, 4);
  const Snapshot original = Snapshot::take({"rb.DAT", "rb.IX", "rb.SAV"});
  std::vector<KeyDefinition> keys = {keyDef(kKey1Length), keyDef(kKey2Length, true)};
  auto unchanged = [&](const char* what) {
    EXPECT_EQ(readFile("rb.DAT"), original.contents[0]) << what;
    EXPECT_EQ(readFile("rb.IX"), original.contents[1]) << what;
    EXPECT_FALSE(fileExists("rb.SAV")) << what;
  };
  EXPECT_EQ(KWREBUILDFILEBLOCK(pd_, "rb", kRecord, 2, keys.data(), nullptr, nullptr, nullptr),
            KW_ERR_REORG_NO_BUILD_KEY);
  unchanged("9000");
  EXPECT_EQ(KWREORGFILEBLOCK(pd_, "rb", kRecord, 2, keys.data(), kRecord, buildSampleKey, nullptr,
                             nullptr, nullptr),
            KW_ERR_REORG_NO_CHANGE_DATS);
  unchanged("9001");
  EXPECT_EQ(KWREORGFILEBLOCK(pd_, "rb", 65536, 2, keys.data(), kRecord, buildSampleKey,
                             ISAMCHANGEDATSFIXNOCHANGE, nullptr, nullptr),
            KW_ERR_RECORD_OVER_64K);
  EXPECT_EQ(KWREORGFILEBLOCK(pd_, "rb", kRecord, 2, keys.data(), 65536, buildSampleKey,
                             ISAMCHANGEDATSFIXNOCHANGE, nullptr, nullptr),
            KW_ERR_RECORD_OVER_64K);
  unchanged("10412");
  EXPECT_EQ(KWREBUILDFILEBLOCK(pd_, "rb", 20, 2, keys.data(), buildSampleKey, nullptr, nullptr),
            KW_ERR_BAD_RECORD_SIZE);
  std::vector<KeyDefinition> tooLong = {keyDef(129)};
  EXPECT_EQ(
      KWREBUILDFILEBLOCK(pd_, "rb", kRecord, 1, tooLong.data(), buildSampleKey, nullptr, nullptr),
      KW_ERR_BAD_KEY_LENGTH);
  unchanged("arguments that making the fileblock would refuse");
  EXPECT_EQ(rebuild("none"), KW_ERR_DATA_FILE_NOT_FOUND);
  writeFile("rb.SAV", Bytes(5, 1));
  EXPECT_EQ(rebuild(), KW_ERR_DATA_AND_SAVE_FILE);
  EXPECT_EQ(readFile("rb.SAV"), Bytes(5, 1));
  ::unlink("rb.SAV");
  unchanged("10465");

  // The progress callback stops the copy pass at its tenth call: the save
  // file keeps every record and the next call carries on from it.
  g_pd = pd_;
  g_calls = 0;
  EXPECT_EQ(KWREBUILDFILEBLOCK(pd_, "rb", kRecord, 2, keys.data(), buildSampleKey,
                               progressStopsAtTheTenth, nullptr),
            KW_ERR_REORG_ABORTED);
  EXPECT_EQ(readFile("rb.SAV"), original.contents[0]);
  EXPECT_FALSE(fileExists("rb.DAT"));
  EXPECT_TRUE(pd_->openList == nullptr);
  ASSERT_EQ(rebuild(), 0);
  expectComplete(expected);

  // ProcBuildKey stops a key pass: complete data, incomplete keys, which a
  // rebuild repairs.
  g_calls = 0;
  EXPECT_EQ(KWREBUILDFILEBLOCK(pd_, "rb", kRecord, 2, keys.data(), buildKeyStops, nullptr, nullptr),
            KW_ERR_BUILD_KEY_CALLBACK);
  EXPECT_FALSE(fileExists("rb.SAV"));
  ASSERT_EQ(rebuild(), 0);
  expectComplete(expected);
  EXPECT_EQ(
      KWREBUILDFILEBLOCK(nullptr, "rb", kRecord, 2, keys.data(), buildSampleKey, nullptr, nullptr),
      KW_ERR_BAD_PROCESS_DATA);
}

TEST_F(FixedReorgTest, ALeftOverSaveFileIsCarriedOn) {
  const auto expected = makeSample(30, 5);
  ASSERT_EQ(::rename("rb.DAT", "rb.SAV"), 0);  // a stop right after the rename
  ASSERT_EQ(rebuild(), 0);
  expectComplete(expected);
  // A save file of its own name (another drive: copied, not renamed).
  ASSERT_EQ(::mkdir("other", 0755), 0);
  std::vector<KeyDefinition> keys = {keyDef(kKey1Length), keyDef(kKey2Length, true)};
  ASSERT_EQ(KWREBUILDFILEBLOCK(pd_, "rb;rb;other/keep", kRecord, 2, keys.data(), buildSampleKey,
                               nullptr, nullptr),
            0);
  EXPECT_FALSE(fileExists("other/keep.SAV"));
  expectComplete(expected);
  // A save file that would be one of the new fileblock's own files.
  std::memcpy(pd_->extSave, "IX", 3);
  const Bytes before = readFile("rb.DAT");
  EXPECT_EQ(rebuild(), KW_ERR_DATA_AND_SAVE_FILE);
  EXPECT_EQ(readFile("rb.DAT"), before);
}

// 32 bytes become 40: the old record and 8 bytes of the user value.
uint8_t widenRecord(void* from, void* to, int16_t* length, int32_t user) {
  std::memcpy(to, from, static_cast<uint16_t>(*length));
  std::memset(static_cast<uint8_t*>(to) + 32, static_cast<int>(user), 8);
  const auto* b = static_cast<const uint8_t*>(from);
  return b[0] == 0 && b[1] == 0 && b[2] == 0 && b[3] == 0;
}

TEST_F(FixedReorgTest, AReorganisationChangesTheRecordLayout) {
  auto expected = makeSample(50, 6);
  std::vector<KeyDefinition> keys = {keyDef(kKey1Length), keyDef(kKey2Length, true)};
  const ReorgUserData user{0, 0, 0x5A};
  ASSERT_EQ(KWREORGFILEBLOCK(pd_, "rb", 40, 2, keys.data(), kRecord, buildSampleKey, widenRecord,
                             nullptr, &user),
            0);
  FileBlock* fb = nullptr;
  ASSERT_EQ(open(&fb, "rb"), 0);
  int32_t size = 0;
  EXPECT_EQ(KWDATRECORDSIZE(pd_, fb, &size), 0);
  EXPECT_EQ(size, 40);
  char key[16] = "";
  int32_t ref = 0;
  size_t seen = 0;
  ASSERT_EQ(KWCLEARKEY(pd_, fb, 1), 0);
  while (KWNEXTKEY(pd_, fb, 1, &ref, key) == 0) {
    Bytes r(40);
    ASSERT_EQ(KWGETREC(pd_, fb, ref, r.data(), 0), 0);
    Bytes want = expected.at(key);
    want.resize(40, 0x5A);
    EXPECT_EQ(r, want);
    ++seen;
  }
  EXPECT_EQ(seen, expected.size());
  ASSERT_EQ(KWCLOSEFILEBLOCK(pd_, &fb), 0);
  // ISAMCHANGEDATSNOCHANGE copies deleted records as well; the key passes
  // give them no entries.
  makeSample(20, 4);
  ASSERT_EQ(KWREORGFILEBLOCK(pd_, "rb", kRecord, 2, keys.data(), kRecord, buildSampleKey,
                             ISAMCHANGEDATSNOCHANGE, nullptr, nullptr),
            0);
  ASSERT_EQ(open(&fb, "rb"), 0);
  int32_t count = 0;
  // Deleted records are reused by the next addition, so the old file has
  // 16 slots, record 20 the only deleted one.
  EXPECT_EQ(KWUSEDRECS(pd_, fb, &count), 0);
  EXPECT_EQ(count, 16);
  EXPECT_EQ(KWUSEDKEYS(pd_, fb, 1, &count), 0);
  EXPECT_EQ(count, 15);
  ASSERT_EQ(KWCLOSEFILEBLOCK(pd_, &fb), 0);
}

}  // namespace
}  // namespace tormeld::test
