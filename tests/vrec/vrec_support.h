// Helpers of the variable-record tests: a fixture with an open fileblock of
// record length L, and readers of chains straight from the data file.
#ifndef TORMELD_TESTS_VREC_VREC_SUPPORT_H
#define TORMELD_TESTS_VREC_VREC_SUPPORT_H

#include <cstdint>
#include <string>
#include <vector>

#include "access/fileblock_support.h"

namespace tormeld::test {

// One record of a chain as the data file holds it.
struct StoredPiece {
  int32_t ref;
  int marker;  // first byte
  int piece;
  int32_t link;
  Bytes data;  // the piece's bytes
};

// The chain of head `ref` read from the file bytes (at most 10,000 records).
inline std::vector<StoredPiece> chainOnDisk(const Bytes& file, int32_t L, int32_t ref) {
  std::vector<StoredPiece> out;
  bool head = true;
  while (ref != 0 && out.size() < 10000) {
    const size_t at = static_cast<size_t>(ref) * L;
    if (at + L > file.size()) break;
    StoredPiece p{ref, file[at], le16(file, at + L - 6), le32(file, at + L - 4), {}};
    const size_t from = at + (head ? 0 : 1);
    const size_t room = static_cast<size_t>(head ? L - 6 : L - 7);
    p.data.assign(file.begin() + from,
                  file.begin() + from + std::min(room, static_cast<size_t>(std::max(p.piece, 0))));
    out.push_back(p);
    ref = p.link;
    head = false;
  }
  return out;
}

// Bytes of a variable record: the first 4 are 0 (the head's deletion mark),
// the others follow from `seed`.
inline Bytes variableRecord(size_t length, uint32_t seed) {
  Bytes b(length);
  for (size_t i = 0; i < length; ++i) {
    b[i] = i < 4 ? 0 : static_cast<uint8_t>((seed * 2654435761u + i * 40503u) >> 13);
  }
  return b;
}

class VariableRecordTest : public FileBlockTest {
 protected:
  void openWith(int32_t L, std::vector<KeyDefinition> keys = {}) {
    L_ = L;
    ASSERT_EQ(create("vb", L, keys), 0);
    ASSERT_EQ(open(&fb_, "vb"), 0);
  }
  void TearDown() override {
    if (fb_ != nullptr) {
      EXPECT_EQ(KWCLOSEFILEBLOCK(pd_, &fb_), 0);
    }
    FileBlockTest::TearDown();
  }
  int32_t addVar(const Bytes& data, int32_t* ref) {
    return KWADDVARIABLEREC(pd_, fb_, ref, data.data(), static_cast<uint16_t>(data.size()));
  }
  Bytes getVar(int32_t ref, int32_t* code = nullptr) {
    Bytes b(65520, 0xEE);
    uint16_t length = 0;
    const int32_t c = KWGETVARIABLEREC(pd_, fb_, ref, b.data(), &length);
    if (code != nullptr) *code = c;
    b.resize(length);
    return b;
  }
  Bytes dataFile() {
    EXPECT_EQ(KWFLUSHFILEBLOCK(pd_, fb_), 0);
    return readFile("vb.DAT");
  }
  // Closes, lets `change` edit the data file, and opens again.
  void editOnDisk(const std::function<void(Bytes&)>& change) {
    ASSERT_EQ(KWCLOSEFILEBLOCK(pd_, &fb_), 0);
    Bytes f = readFile("vb.DAT");
    change(f);
    writeFile("vb.DAT", f);
    ASSERT_EQ(open(&fb_, "vb"), 0);
  }
  // The variable-record integrity check of the closed fileblock.
  std::string check(int32_t* code) {
    EXPECT_EQ(KWCLOSEFILEBLOCK(pd_, &fb_), 0);
    std::vector<char> report(8192);
    *code = KWXCHECKVFILEBLOCK(pd_, "vb", report.data(), static_cast<int32_t>(report.size()));
    EXPECT_EQ(open(&fb_, "vb"), 0);
    return report.data();
  }

  int32_t L_ = 0;
  FileBlock* fb_ = nullptr;
  bool injected_ = false;
};

}  // namespace tormeld::test

#endif  // TORMELD_TESTS_VREC_VREC_SUPPORT_H
