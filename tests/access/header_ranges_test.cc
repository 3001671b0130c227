// Header values at the ends of the 32-bit range. An open refuses (10010) a
// header whose counts its files cannot hold; the counts of a header that
// opens are computed without overflow; and a number, a count or a file
// position that would pass 2^31 - 1 is refused with 10523, nothing
// written.
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <string>

#include "access/fileblock_support.h"
#include "fileblock/allocator.h"
#include "fileblock/descriptors.h"

namespace tormeld::test {
namespace {

class HeaderRangesTest : public FileBlockTest {
 protected:
  static constexpr int32_t kSize = 32;
  static constexpr size_t kKey = 0;  // offset of key 1's header

  // "fb" with 3 records and a key of length 4 with 5 entries in one page,
  // closed.
  void makeFileBlock() {
    ASSERT_EQ(create("fb", kSize, {keyDef(4)}), 0);
    FileBlock* fb = nullptr;
    ASSERT_EQ(open(&fb, "fb"), 0);
    for (int i = 1; i <= 3; ++i) ASSERT_EQ(add(fb, static_cast<uint8_t>(i)), 0);
    for (int i = 0; i < 5; ++i) {
      const std::string key = "k" + std::to_string(i);
      ASSERT_EQ(KWADDKEY(pd_, fb, 1, 1, key.c_str()), 0);
    }
    ASSERT_EQ(KWCLOSEFILEBLOCK(pd_, &fb), 0);
  }
  void patch(const char* path, size_t at, int32_t value) {
    Bytes f = readFile(path);
    put32(f, at, value);
    writeFile(path, f);
  }
};

struct HeaderCase {
  const char* what;
  const char* file;
  size_t at;
  int32_t value;
};

TEST_F(HeaderRangesTest, HeadersTheFilesCannotHoldAreRefusedAtOpen) {
  const HeaderCase cases[] = {
      {"data lastNumber 2147483647", "fb.DAT", 8, INT32_MAX},
      {"data lastNumber -2147483648", "fb.DAT", 8, INT32_MIN},
      {"data lastNumber -1", "fb.DAT", 8, -1},
      {"data lastNumber one past the file", "fb.DAT", 8, 4},
      {"data freeCount -2147483648", "fb.DAT", 4, INT32_MIN},
      {"data freeCount -1", "fb.DAT", 4, -1},
      {"data freeCount above lastNumber", "fb.DAT", 4, 4},
      {"key lastNumber one past the file", "fb.IX", kKey + 8, 2},
      {"key lastNumber 2147483647", "fb.IX", kKey + 8, INT32_MAX},
      {"key lastNumber -1", "fb.IX", kKey + 8, -1},
      {"key freeCount -2147483648", "fb.IX", kKey + 4, INT32_MIN},
      {"key freeCount above lastNumber", "fb.IX", kKey + 4, 2},
      {"keyCount 2147483647", "fb.IX", kKey + 22, INT32_MAX},
      {"keyCount above a full page per page", "fb.IX", kKey + 22, 63},
      {"keyCount -1", "fb.IX", kKey + 22, -1},
  };
  for (const HeaderCase& c : cases) {
    SCOPED_TRACE(c.what);
    makeFileBlock();
    patch(c.file, c.at, c.value);
    FileBlock* fb = NO_FILEBLOCK;
    EXPECT_EQ(open(&fb, "fb"), KW_ERR_NEEDS_REBUILD);
    EXPECT_EQ(fb, NO_FILEBLOCK);
    EXPECT_TRUE(nothingOpen());
  }
}

TEST_F(HeaderRangesTest, CountsAtTheEdgeOpenAndAreComputedRight) {
  // Every record on the free chain (3 -> 2 -> 1), and a key with its page
  // full: the largest counts these files hold.
  makeFileBlock();
  Bytes data = readFile("fb.DAT");
  put32(data, 0, 3);
  put32(data, 4, 3);
  put32(data, 1 * kSize, -1);
  put32(data, 2 * kSize, 1);
  put32(data, 3 * kSize, 2);
  writeFile("fb.DAT", data);
  FileBlock* fb = nullptr;
  ASSERT_EQ(open(&fb, "fb"), 0);
  int32_t n = -1;
  EXPECT_EQ(KWUSEDRECS(pd_, fb, &n), 0);
  EXPECT_EQ(n, 0);
  EXPECT_EQ(KWFREERECS(pd_, fb, &n), 0);
  EXPECT_EQ(n, 3);
  EXPECT_EQ(KWFILELEN(pd_, fb, &n), 0);
  EXPECT_EQ(n, 4);
  int32_t ref = 0;
  ASSERT_EQ(add(fb, 9, &ref), 0);
  EXPECT_EQ(ref, 3);
  ASSERT_EQ(KWCLOSEFILEBLOCK(pd_, &fb), 0);
}

TEST_F(HeaderRangesTest, ARecordPastTheFilePositionsIsRefused) {
  // Records of 1.5 GB: slot 0 fills the file (a sparse one), and record 1
  // would end past 2^31 - 1.
  constexpr int32_t kHuge = 0x60000000;
  ASSERT_EQ(create("big", 21), 0);
  Bytes header = readFile("big.DAT");
  put32(header, 12, kHuge);
  writeFile("big.DAT", header);
  ASSERT_EQ(::truncate("big.DAT", kHuge), 0);
  FileBlock* fb = nullptr;
  ASSERT_EQ(open(&fb, "big"), 0);
  const uint8_t record[16] = {};  // never read past its first 4 bytes
  int32_t ref = 5;
  EXPECT_EQ(KWADDREC(pd_, fb, &ref, record), KW_ERR_NUMBER_RANGE);
  EXPECT_EQ(ref, 0);
  int32_t slots = 0;
  EXPECT_EQ(KWFILELEN(pd_, fb, &slots), 0);
  EXPECT_EQ(slots, 1);
  EXPECT_EQ(fileSize("big.DAT"), kHuge) << "nothing written";
  ASSERT_EQ(KWCLOSEFILEBLOCK(pd_, &fb), 0);
  Bytes head(21);
  std::FILE* f = std::fopen("big.DAT", "rb");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(std::fread(head.data(), 1, head.size(), f), head.size());
  std::fclose(f);
  EXPECT_EQ(dataHeaderOf(head), (DataHeader{-1, 0, 0, kHuge, 0, 0}));
}

TEST_F(HeaderRangesTest, NumbersAndCountsPastTheRangeAreRefusedByTheAllocator) {
  makeFileBlock();
  FileBlock* fb = nullptr;
  ASSERT_EQ(open(&fb, "fb"), 0);
  fileblock::KeyDescriptor& key = fileblock::descriptor(fb, 1);
  const fileblock::KeyDescriptor saved = key;
  const int32_t savedRows = fb->rowsAllocated;
  struct Case {
    const char* what;
    int32_t lastNumber, rows;
  };
  // The last number there is; a number whose row would pass the 32-bit
  // file positions.
  const Case cases[] = {{"page number 2147483647", INT32_MAX, INT32_MAX},
                        {"a row past 2^31 - 1", INT32_MAX / fb->rowSize, INT32_MAX / fb->rowSize}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    key.lastNumber = c.lastNumber;
    fb->rowsAllocated = c.rows;
    const long ixBefore = fileSize("fb.IX");
    int32_t number = -5;
    pd_->errorCode = 0;
    fileblock::allocateNumber(pd_, fb, 1, &number, true);
    EXPECT_EQ(+pd_->errorCode, KW_ERR_NUMBER_RANGE);
    EXPECT_EQ(number, -5);
    EXPECT_EQ(key.lastNumber, c.lastNumber);
    EXPECT_EQ(fileSize("fb.IX"), ixBefore);
  }
  // A free chain whose count would pass the range.
  key.lastNumber = saved.lastNumber;
  key.freeCount = INT32_MAX;
  pd_->errorCode = 0;
  fileblock::releaseNumber(pd_, fb, 1, 1);
  EXPECT_EQ(+pd_->errorCode, KW_ERR_NUMBER_RANGE);
  EXPECT_EQ(key.freeHead, saved.freeHead);
  // An entry more than a 32-bit keyCount counts.
  key.freeCount = saved.freeCount;
  key.keyCount = INT32_MAX;
  EXPECT_EQ(KWADDKEY(pd_, fb, 1, 1, "zz"), KW_ERR_NUMBER_RANGE);
  key = saved;
  fb->rowsAllocated = savedRows;
  pd_->errorCode = 0;
  EXPECT_EQ(KWADDKEY(pd_, fb, 1, 1, "zz"), 0);
  ASSERT_EQ(KWCLOSEFILEBLOCK(pd_, &fb), 0);
}

}  // namespace
}  // namespace tormeld::test
