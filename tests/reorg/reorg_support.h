// Helpers of the reorganisation tests: a sample fileblock of fixed records
// with two keys built from byte ranges of the record, the callbacks, and a
// check that a fileblock holds exactly the expected records with complete
// keys.
#ifndef TORMELD_TESTS_REORG_REORG_SUPPORT_H
#define TORMELD_TESTS_REORG_REORG_SUPPORT_H

#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "access/fileblock_support.h"

namespace tormeld::test {

// Records of 32 bytes: the deletion mark, key 1 (8 characters, unique) at
// 4, key 2 (4 characters, duplicates allowed unless a test says otherwise)
// at 12, then filler that follows from the record's number.
inline constexpr int32_t kRecord = 32;
inline constexpr int kKey1At = 4, kKey1Length = 8, kKey2At = 12, kKey2Length = 4;

inline Bytes sampleRecord(int i, const char* group = nullptr) {
  Bytes r(kRecord, 0);
  char text[16];
  std::snprintf(text, sizeof text, "K%07d", i);
  std::memcpy(r.data() + kKey1At, text, kKey1Length);
  std::snprintf(text, sizeof text, "G%03d", i % 7);
  std::memcpy(r.data() + kKey2At, group != nullptr ? group : text, kKey2Length);
  for (int b = 16; b < kRecord; ++b) r[b] = static_cast<uint8_t>(i * 7 + b);
  return r;
}

// ProcBuildKey for both keys: the key's bytes of the record, zero-terminated
// (a zero byte inside ends the key early).
inline void buildSampleKey(void* record, int16_t key, char* buffer, int32_t) {
  const auto* r = static_cast<const char*>(record);
  const int at = key == 1 ? kKey1At : kKey2At;
  const int length = key == 1 ? kKey1Length : kKey2Length;
  std::memcpy(buffer, r + at, length);
  buffer[length] = 0;
}

class ReorgTest : public FileBlockTest {
 protected:
  // The sample fileblock "rb" with records 1 .. n; every record whose
  // number is a multiple of `deleteEvery` is deleted with its keys.
  // Returns the expected records by key 1.
  std::map<std::string, Bytes> makeSample(int n, int deleteEvery = 0, bool key2Duplicates = true) {
    std::map<std::string, Bytes> expected;
    std::vector<KeyDefinition> keys = {keyDef(kKey1Length), keyDef(kKey2Length, key2Duplicates)};
    EXPECT_EQ(create("rb", kRecord, keys), 0);
    FileBlock* fb = nullptr;
    EXPECT_EQ(open(&fb, "rb"), 0);
    for (int i = 1; i <= n; ++i) {
      const Bytes r = sampleRecord(i);
      int32_t ref = 0;
      EXPECT_EQ(KWADDREC(pd_, fb, &ref, r.data()), 0);
      char k1[16], k2[16];
      buildSampleKey(const_cast<uint8_t*>(r.data()), 1, k1, 0);
      buildSampleKey(const_cast<uint8_t*>(r.data()), 2, k2, 0);
      EXPECT_EQ(KWADDKEY(pd_, fb, 1, ref, k1), 0);
      EXPECT_EQ(KWADDKEY(pd_, fb, 2, ref, k2), 0);
      if (deleteEvery > 0 && i % deleteEvery == 0) {
        EXPECT_EQ(KWDELETEKEY(pd_, fb, 1, ref, k1), 0);
        EXPECT_EQ(KWDELETEKEY(pd_, fb, 2, ref, k2), 0);
        EXPECT_EQ(KWDELETEREC(pd_, fb, ref), 0);
      } else {
        expected[k1] = r;
      }
    }
    EXPECT_EQ(KWCLOSEFILEBLOCK(pd_, &fb), 0);
    return expected;
  }

  int32_t rebuild(const char* name = "rb", bool key2Duplicates = true) {
    std::vector<KeyDefinition> keys = {keyDef(kKey1Length), keyDef(kKey2Length, key2Duplicates)};
    return KWREBUILDFILEBLOCK(pd_, name, kRecord, 2, keys.data(), buildSampleKey, nullptr, nullptr);
  }

  // The fileblock holds exactly `expected` (compacted: records 1 .. n), both
  // keys name every record once, and the integrity check passes.
  // `freeSlots` records are on the free chain (duplicates removed).
  void expectComplete(const std::map<std::string, Bytes>& expected, const char* name = "rb",
                      int32_t freeSlots = 0) {
    std::vector<char> report(8192);
    EXPECT_EQ(KWXCHECKFILEBLOCK(pd_, name, report.data(), 8192), 0) << report.data();
    FileBlock* fb = nullptr;
    ASSERT_EQ(open(&fb, name), 0);
    int32_t used = -1, free = -1;
    EXPECT_EQ(KWUSEDRECS(pd_, fb, &used), 0);
    EXPECT_EQ(KWFREERECS(pd_, fb, &free), 0);
    EXPECT_EQ(used, static_cast<int32_t>(expected.size()));
    EXPECT_EQ(free, freeSlots);
    std::map<std::string, Bytes> found;
    char key[16] = "";
    int32_t ref = 0;
    ASSERT_EQ(KWCLEARKEY(pd_, fb, 1), 0);
    while (KWNEXTKEY(pd_, fb, 1, &ref, key) == 0) {
      Bytes r(kRecord);
      EXPECT_EQ(KWGETREC(pd_, fb, ref, r.data(), 0), 0);
      found[key] = r;
    }
    EXPECT_EQ(found, expected);
    int32_t keys2 = -1;
    EXPECT_EQ(KWUSEDKEYS(pd_, fb, 2, &keys2), 0);
    EXPECT_EQ(keys2, static_cast<int32_t>(expected.size()));
    EXPECT_EQ(KWCLOSEFILEBLOCK(pd_, &fb), 0);
  }

  // Runs an operation again after it stopped: when both a save file and a
  // data file exist (10465) the save file holds the data, so the new data
  // and index files are deleted first, as the README says.
  int32_t runAgain(const std::function<int32_t()>& operation, const char* name = "rb") {
    int32_t code = operation();
    if (code == KW_ERR_DATA_AND_SAVE_FILE) {
      EXPECT_TRUE(fileExists(std::string(name) + ".SAV"));
      ::unlink((std::string(name) + ".DAT").c_str());
      ::unlink((std::string(name) + ".IX").c_str());
      code = operation();
    }
    return code;
  }
};

}  // namespace tormeld::test

#endif  // TORMELD_TESTS_REORG_REORG_SUPPORT_H
