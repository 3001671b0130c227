// The page ring asks the platform for large pages over the stretch of the
// heap its buffers lie in, and only for memory of the platform's heap.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "pager/page_ring.h"
#include "support/platform_wrapper.h"
#include "support/process_data_fixture.h"
#include "support/scoped_platform.h"
#include "tormeld.h"

namespace tormeld::test {
namespace {

struct Advice {
  uintptr_t begin;
  size_t bytes;
};

class AdviceRecorder : public platform::PlatformWrapper {
 public:
  AdviceRecorder() : PlatformWrapper(platform::posix()) {}
  void adviseLargePages(void* begin, size_t bytes) override {
    advice.push_back({reinterpret_cast<uintptr_t>(begin), bytes});
    PlatformWrapper::adviseLargePages(begin, bytes);
  }
  std::vector<Advice> advice;
};

// Whether every page area of the ring lies inside the advised range.
bool coversEveryBuffer(ProcessData* pd, const Advice& a) {
  auto* anchor = static_cast<pager::PageNode*>(pd->pageRing);
  pager::PageNode* node = anchor;
  do {
    const auto at = reinterpret_cast<uintptr_t>(node->page);
    if (at < a.begin || at + pager::kPageAreaSize > a.begin + a.bytes) return false;
    node = node->next;
  } while (node != anchor);
  return true;
}

class RingPagesTest : public DirTest {};

TEST_F(RingPagesTest, TheHeapsRingIsAdvisedWhole) {
  AdviceRecorder recorder;
  ScopedPlatform installed(&recorder);
  for (const uint16_t buffers : {uint16_t{8}, uint16_t{400}}) {
    auto memory = std::make_unique<uint8_t[]>(sizeof(ProcessData));
    ProcessData* pd = KWMAKEPROCESSDATA(memory.get(), nullptr, nullptr);
    ASSERT_NE(pd, nullptr);
    recorder.advice.clear();
    int32_t obtained = 0;
    ASSERT_EQ(KWINITISAM(pd, KW_NET_NONE, buffers, 0, &obtained), 0);
    ASSERT_EQ(obtained, buffers);
    ASSERT_EQ(recorder.advice.size(), 1u) << buffers << " buffers";
    EXPECT_TRUE(coversEveryBuffer(pd, recorder.advice[0])) << buffers << " buffers";
    // A stretch much larger than the ring would take other memory along.
    EXPECT_LE(recorder.advice[0].bytes, size_t{2} * buffers * pager::kPageAreaSize);
    EXPECT_EQ(KWEXITISAM(pd), 0);
    EXPECT_EQ(KWFREEPROCESSDATA(&pd), 0);
  }
}

TEST_F(RingPagesTest, MemoryOfTheCallersHooksIsNotAdvised) {
  AdviceRecorder recorder;
  ScopedPlatform installed(&recorder);
  auto memory = std::make_unique<uint8_t[]>(sizeof(ProcessData));
  ProcessData* pd = KWMAKEPROCESSDATA(memory.get(), countingAlloc, countingFree);
  ASSERT_NE(pd, nullptr);
  int32_t obtained = 0;
  ASSERT_EQ(KWINITISAM(pd, KW_NET_NONE, 400, 0, &obtained), 0);
  EXPECT_TRUE(recorder.advice.empty());
  EXPECT_EQ(KWEXITISAM(pd), 0);
  EXPECT_EQ(KWFREEPROCESSDATA(&pd), 0);
}

}  // namespace
}  // namespace tormeld::test
