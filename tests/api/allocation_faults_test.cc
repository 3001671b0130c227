// Initialisation under allocation faults: fail allocation N = 1, 2, 3, ...
// of KWINITISAM until a run injects no fault. The page buffers are taken
// as a node and then a page area each, so the buffers obtained before
// allocation N failed are known: (N - 1) / 2 complete pairs. A ring of at
// least 8 buffers then takes one more block for its lookup index; without
// it there is no cache, and initialisation fails like a ring that is too
// small.
#include <gtest/gtest.h>

#include <algorithm>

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
          EXPECT_EQ(code, KW_ERR_TOO_FEW_PAGE_BUFFERS);
          EXPECT_EQ(obtained, kAsked) << "the count obtained is reported also on failure";
          EXPECT_EQ(releases, allocations - 1);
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
    // The lookup index comes last, so only a run that refuses nothing works.
    EXPECT_EQ(code, n == 2 * kAsked + 2 ? 0 : KW_ERR_TOO_FEW_PAGE_BUFFERS);
    AllocationCounter::failFrom(0);
    if (code == 0) {
      ASSERT_EQ(KWEXITISAM(pd_), 0);
    }
    EXPECT_EQ(AllocationCounter::outstanding(), 1) << "only the record itself";
  }
  AllocationCounter::reset();
}

}  // namespace
}  // namespace tormeld::test
