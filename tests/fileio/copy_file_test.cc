// File copy: contents, the delete flag, errors, and the copy buffer sizes
// tried when the heap refuses the larger ones.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "support/process_data_fixture.h"
#include "tormeld.h"

namespace tormeld::test {
namespace {

// Allocation hooks that refuse every block above a limit and log the sizes
// asked for.
struct LimitedHeap {
  // Static because the hooks are plain functions with no context argument, which also means SetUp
  // has to reset the state for each test. A request equal to the limit is granted, and 0xFFFF
  // refuses none, as sizes are 16 bits wide.
  static inline uint32_t limit = 0xFFFF;
  static inline std::vector<uint16_t> asked;
  static inline long live = 0;
  static void* alloc(uint16_t bytes) {
    // Logged before the limit is applied, so refused sizes appear in the list too.
    asked.push_back(bytes);
    if (bytes > limit) return nullptr;
    ++live;
    return countingAlloc(bytes);
  }
  static void release(void* block, uint16_t bytes) {
    // Counts only granted blocks, so `live` is back at 0 once each of them has been released.
    --live;
    countingFree(block, bytes);
  }
};

class CopyFileTest : public DirTest {
 protected:
  void SetUp() override {
    LimitedHeap::limit = 0xFFFF;
    LimitedHeap::asked.clear();
    LimitedHeap::live = 0;
    pd_ = KWMAKEPROCESSDATA(&record_, LimitedHeap::alloc, LimitedHeap::release);
    ASSERT_NE(pd_, nullptr);
  }
  void TearDown() override {
    // Checked before the record is freed, so a buffer that was kept until then would still be
    // counted.
    EXPECT_EQ(LimitedHeap::live, 0) << "the copy buffer is released";
    KWFREEPROCESSDATA(&pd_);
  }
  static std::vector<uint8_t> randomBytes(size_t n, uint32_t seed) {
    // A fixed seed gives the same bytes in each run, so a mismatch can be reproduced.
    std::mt19937 rng(seed);
    std::vector<uint8_t> v(n);
    for (auto& b : v) b = static_cast<uint8_t>(rng());
    return v;
  }
  // The file is closed again: it can be opened exclusively.
  void expectNotOpen(const char* name) {
    FileVar f;
    KWISAMASSIGN(&f, name);
    // A failed copy leaves its error in the record, and the check below has to see only the result
    // of this open.
    KWISAMCLEAROK(pd_);
    // Opens the file with the same arguments as the holder in Failures, whose open file makes a
    // copy fail with KW_ERR_ACCESS_DENIED.
    KWISAMRESET(pd_, &f, 0, 0);
    EXPECT_EQ(+pd_->errorCode, 0) << name << " is still open";
    KWISAMCLOSE(pd_, &f);
  }
  ProcessData record_;
  ProcessData* pd_ = nullptr;
};

TEST_F(CopyFileTest, CopiesContents) {
  // The sizes sit around the first buffer size, 31744: nothing, one byte, exactly one buffer, one
  // byte more, and 100000, which is three full buffers and a rest of 4768.
  for (size_t size : {size_t{0}, size_t{1}, size_t{31744}, size_t{31745}, size_t{100000}}) {
    SCOPED_TRACE(size);
    const auto data = randomBytes(size, static_cast<uint32_t>(size));
    writeFile("src.dat", data);
    // Longer than any of the sources, so old bytes left beyond the new end would show in the
    // comparison.
    writeFile("dst.dat", randomBytes(200000, 9));  // an existing destination is replaced
    KWISAMCLEAROK(pd_);
    KWISAMCOPYFILE(pd_, "src.dat", "dst.dat", 0);
    EXPECT_EQ(+pd_->errorCode, 0);
    EXPECT_EQ(readFile("dst.dat"), data);
    EXPECT_EQ(readFile("src.dat"), data);
    expectNotOpen("src.dat");
    expectNotOpen("dst.dat");
  }
}

TEST_F(CopyFileTest, DeleteFlagRemovesTheSource) {
  writeFile("src.dat", {1, 2, 3});
  KWISAMCOPYFILE(pd_, "src.dat", "dst.dat", 1);
  EXPECT_EQ(+pd_->errorCode, 0);
  EXPECT_FALSE(fileExists("src.dat"));
  EXPECT_EQ(readFile("dst.dat"), (std::vector<uint8_t>{1, 2, 3}));
  // With no bytes to copy, the destination must still be created and the source still be deleted.
  writeFile("empty.dat", {});
  KWISAMCOPYFILE(pd_, "empty.dat", "empty2.dat", 1);
  EXPECT_EQ(+pd_->errorCode, 0);
  EXPECT_FALSE(fileExists("empty.dat"));
  EXPECT_EQ(fileSize("empty2.dat"), 0);
}

TEST_F(CopyFileTest, Failures) {
  writeFile("src.dat", {1, 2, 3});
  struct Case {
    const char* what;
    const char* source;
    const char* destination;
    int32_t code;
  };
  const Case cases[] = {
      {"missing source", "none.dat", "dst.dat", KW_ERR_FILE_NOT_FOUND},
      {"source in a missing directory", "nodir/x.dat", "dst.dat", KW_ERR_BAD_PATH},
      {"destination in a missing directory", "src.dat", "nodir/x.dat", KW_ERR_BAD_PATH},
      {"null source", nullptr, "dst.dat", KW_ERR_BAD_PATH},
      {"null destination", "src.dat", nullptr, KW_ERR_BAD_PATH},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    KWISAMCLEAROK(pd_);
    KWISAMCOPYFILE(pd_, c.source, c.destination, 1);
    EXPECT_EQ(+pd_->errorCode, c.code);
    // No case creates dst.dat beforehand, so a copy that cannot open its source must not leave an
    // empty destination behind.
    EXPECT_FALSE(fileExists("dst.dat"));
    EXPECT_TRUE(fileExists("src.dat")) << "a failed copy never deletes the source";
    expectNotOpen("src.dat");
  }
  // A source in exclusive use elsewhere.
  FileVar holder;
  KWISAMASSIGN(&holder, "src.dat");
  KWISAMCLEAROK(pd_);
  KWISAMRESET(pd_, &holder, 0, 0);
  KWISAMCOPYFILE(pd_, "src.dat", "dst.dat", 1);
  EXPECT_EQ(+pd_->errorCode, KW_ERR_ACCESS_DENIED);
  EXPECT_FALSE(fileExists("dst.dat"));
  // Removes the refusal from the record before the holder is closed.
  KWISAMCLEAROK(pd_);
  KWISAMCLOSE(pd_, &holder);
}

TEST_F(CopyFileTest, BufferSizesTriedWhenTheHeapRefuses) {
  struct Case {
    uint32_t limit;
    std::vector<uint16_t> asked;
    int32_t code;
  };
  // Each refusal leads to a request 6144 bytes smaller, down to 1024. A limit of 20000 refuses
  // 31744 and 25600 and grants 19456; 1023 refuses all six, and the copy fails.
  const Case cases[] = {
      {0xFFFF, {31744}, 0},
      {31743, {31744, 25600}, 0},
      {20000, {31744, 25600, 19456}, 0},
      {7168, {31744, 25600, 19456, 13312, 7168}, 0},
      {1024, {31744, 25600, 19456, 13312, 7168, 1024}, 0},
      {1023, {31744, 25600, 19456, 13312, 7168, 1024}, KW_ERR_BAD_POSITION},
  };
  // More than two of the largest buffers, and 69 rounds with the 1024-byte one, so each buffer
  // size has to loop.
  const auto data = randomBytes(70000, 5);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.limit);
    writeFile("src.dat", data);
    LimitedHeap::limit = c.limit;
    // Cleared for each case, so the list holds the requests of this copy only.
    LimitedHeap::asked.clear();
    KWISAMCLEAROK(pd_);
    KWISAMCOPYFILE(pd_, "src.dat", "dst.dat", 1);
    EXPECT_EQ(+pd_->errorCode, c.code);
    EXPECT_EQ(LimitedHeap::asked, c.asked);
    EXPECT_EQ(LimitedHeap::live, 0);
    if (c.code == 0) {
      EXPECT_EQ(readFile("dst.dat"), data);
      EXPECT_FALSE(fileExists("src.dat"));
    } else {
      // The delete flag was 1 here too, but without a buffer the source has to stay, and both
      // files have to be closed again.
      EXPECT_TRUE(fileExists("src.dat"));
      expectNotOpen("src.dat");
      expectNotOpen("dst.dat");
    }
  }
}

}  // namespace
}  // namespace tormeld::test
