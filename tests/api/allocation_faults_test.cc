// Initialisation under allocation faults: fail allocation N = 1, 2, 3, ...
// of KWINITISAM until a run injects no fault. The page buffers are taken
// as a node and then a page area each, so the buffers obtained before
// allocation N failed are known: (N - 1) / 2 complete pairs. The first
// node's block carries the smallest lookup index; a ring of at least 8
// buffers then takes one more block for an index sized for it, which is
// tried smaller when refused and, when none can be had, left to the carried
// one: the index never makes initialisation fail.
#include <gtest/gtest.h>

#include <algorithm>

#include "pager/page_ring.h"
#include "support/fault_loop.h"
#include "support/process_data_fixture.h"
#include "tormeld.h"

namespace tormeld::test {
namespace {

class InitAllocationFaults : public ProcessDataTest {};

TEST_F(InitAllocationFaults, FailEachAllocationInTurn) {
  constexpr uint16_t kAsked = 12;
  constexpr long kIndexAllocation = 2 * kAsked + 1;
  int32_t obtained = -1;
  int32_t code = 0;
  forEachFault(
      [](int n) {
        AllocationCounter::reset();  // counts restart; the record stays allocated
        AllocationCounter::failAt(n);
      },
      [&] {
        obtained = -1;
        code = KWINITISAM(pd_, KW_NET_NONE, kAsked, 0, &obtained);
        return AllocationCounter::refusedAny();
      },
      [&](int n, bool injected) {
        const long allocations = AllocationCounter::allocations();
        const long releases = AllocationCounter::releases();
        if (!injected) {
          EXPECT_EQ(code, 0);
          EXPECT_EQ(obtained, kAsked);
          EXPECT_EQ(allocations, kIndexAllocation);
          EXPECT_EQ(n, kIndexAllocation + 1) << "every allocation of the set-up was failed once";
        } else if (n == kIndexAllocation) {
          EXPECT_EQ(code, 0) << "a refused index is tried with half as many buckets";
          EXPECT_EQ(obtained, kAsked);
          EXPECT_EQ(allocations, kIndexAllocation + 1);
          EXPECT_EQ(releases, 0);
          EXPECT_EQ(AllocationCounter::outstanding(), 1 + 2 * kAsked + 1);
        } else {
          const int32_t complete = static_cast<int32_t>((n - 1) / 2);
          EXPECT_EQ(obtained, complete);
          // A refused page area gives its node back at once.
          const long nodeGivenBack = n % 2 == 0 ? 1 : 0;
          if (complete >= KW_MAX_HEIGHT) {
            EXPECT_EQ(code, 0) << "at least 8 buffers: success with fewer than asked";
            EXPECT_EQ(+pd_->pageCount, complete);
            EXPECT_EQ(+pd_->initialised, 1);
            EXPECT_EQ(allocations, n + 1) << "the set-up stops at the refusal, then the index";
            EXPECT_EQ(releases, nodeGivenBack);
            EXPECT_EQ(AllocationCounter::outstanding(), 1 + 2 * complete + 1);
          } else {
            EXPECT_EQ(code, KW_ERR_TOO_FEW_PAGE_BUFFERS);
            EXPECT_EQ(allocations, n) << "the set-up stops at the first refusal";
            EXPECT_EQ(releases, allocations - 1) << "everything obtained is given back";
          }
        }
        if (code != 0) {
          EXPECT_EQ(+pd_->errorCode, KW_ERR_TOO_FEW_PAGE_BUFFERS);
          EXPECT_EQ(+pd_->initialised, 0);
          EXPECT_EQ(+pd_->pageRing, nullptr);
          EXPECT_EQ(AllocationCounter::outstanding(), 1) << "only the record itself";
        } else {
          AllocationCounter::failAt(0);
          const long before = AllocationCounter::releases();
          ASSERT_EQ(KWEXITISAM(pd_), 0);
          EXPECT_EQ(AllocationCounter::releases() - before, 2 * obtained + 1);
          EXPECT_EQ(AllocationCounter::outstanding(), 1) << "only the record itself";
        }
        ASSERT_LT(n, 1000) << "the loop must end";
      });
  AllocationCounter::reset();
}

TEST_F(InitAllocationFaults, EveryAllocationRefusedFromNOn) {
  constexpr uint16_t kAsked = 10;
  for (long n = 1; n <= 2 * kAsked + 2; ++n) {
    SCOPED_TRACE(n);
    AllocationCounter::reset();
    AllocationCounter::failFrom(n);
    int32_t obtained = -1;
    const int32_t code = KWINITISAM(pd_, KW_NET_NONE, kAsked, 0, &obtained);
    const long complete = std::min<long>((n - 1) / 2, kAsked);
    EXPECT_EQ(obtained, complete);
    // 8 buffers or more are enough: the index the first node carries serves
    // when no block of its own can be had.
    EXPECT_EQ(code, complete >= KW_MAX_HEIGHT ? 0 : KW_ERR_TOO_FEW_PAGE_BUFFERS);
    AllocationCounter::failFrom(0);
    if (code == 0) {
      ASSERT_EQ(KWEXITISAM(pd_), 0);
    }
    EXPECT_EQ(AllocationCounter::outstanding(), 1) << "only the record itself";
  }
  AllocationCounter::reset();
}

// When memory is what limits the ring, the lookup index still fits: it is
// sized for what can be had, so a ring of 8 or more buffers never fails
// for want of it.
TEST_F(InitAllocationFaults, RefusingFromTheSeventeenthAllocationStillGivesEightBuffers) {
  AllocationCounter::reset();
  AllocationCounter::failFrom(17);
  int32_t obtained = -1;
  EXPECT_EQ(KWINITISAM(pd_, KW_NET_NONE, 20, 0, &obtained), 0);
  AllocationCounter::failFrom(0);
  EXPECT_EQ(obtained, 8);
  EXPECT_EQ(+pd_->pageCount, 8);
  EXPECT_EQ(+pd_->initialised, 1);
  ASSERT_EQ(KWEXITISAM(pd_), 0);
  EXPECT_EQ(AllocationCounter::outstanding(), 1) << "only the record itself";
  AllocationCounter::reset();
}

// Hooks that hand out blocks until a byte budget is spent.
struct Budget {
  static inline long remaining = 0;
  static inline long outstanding = 0;
  static void* allocate(uint16_t bytes) {
    if (bytes > remaining) return nullptr;
    remaining -= bytes;
    ++outstanding;
    return countingAlloc(bytes);
  }
  static void release(void* block, uint16_t bytes) {
    remaining += bytes;
    --outstanding;
    countingFree(block, bytes);
  }
};

TEST_F(InitAllocationFaults, AByteBudgetGivesAsManyBuffersAsItHolds) {
  // Room for about 1,994 buffers, 32,767 asked; then budgets around the
  // smallest ring, where the index competes with the eighth buffer.
  const long perBuffer = static_cast<long>(sizeof(pager::PageNode)) + KW_PAGE_BUFFER_SIZE;
  std::vector<long> budgets = {1994 * perBuffer + 100};
  for (long extra = -64; extra <= 64; extra += 8) budgets.push_back(8 * perBuffer + extra);
  for (const long budget : budgets) {
    for (const uint16_t asked : {uint16_t{32767}, uint16_t{20}, uint16_t{8}}) {
      SCOPED_TRACE(std::to_string(budget) + " bytes, " + std::to_string(asked) + " asked");
      Budget::remaining = budget;
      ProcessData record;
      ProcessData* pd = KWMAKEPROCESSDATA(&record, Budget::allocate, Budget::release);
      ASSERT_NE(pd, nullptr);
      int32_t obtained = -1;
      const int32_t code = KWINITISAM(pd, KW_NET_NONE, asked, 0, &obtained);
      const long buffersInBudget = budget / perBuffer;
      if (code == 0) {
        EXPECT_GE(obtained, 8);
        EXPECT_EQ(+pd->pageCount, obtained);
        // Every buffer the budget could hold beside a small index is there.
        EXPECT_GE(obtained, std::min<long>(asked, buffersInBudget) - 1);
        EXPECT_LE(obtained, std::min<long>(asked, buffersInBudget));
        ASSERT_EQ(KWEXITISAM(pd), 0);
      } else {
        EXPECT_EQ(code, KW_ERR_TOO_FEW_PAGE_BUFFERS);
        // Only a budget that cannot hold 8 buffers and an index fails.
        EXPECT_LT(budget, 8 * perBuffer + 64) << obtained;
      }
      EXPECT_EQ(Budget::outstanding, 0) << "everything went back";
      EXPECT_EQ(KWFREEPROCESSDATA(&pd), 0);
    }
  }
}

}  // namespace
}  // namespace tormeld::test
