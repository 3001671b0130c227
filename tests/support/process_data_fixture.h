// A ProcessData that is made and initialised for a test, with allocation
// hooks that count every block and can refuse the Nth allocation.
#ifndef TORMELD_TESTS_SUPPORT_PROCESS_DATA_FIXTURE_H
#define TORMELD_TESTS_SUPPORT_PROCESS_DATA_FIXTURE_H

#include <cstdint>

#include "support/test_dir.h"
#include "tormeld.h"

namespace tormeld::test {

// Process-wide counters of the counting hooks. Tests that use them reset
// them first; `failAt` = N refuses the Nth allocation from the reset on
// (0 = never), `failFrom` refuses every allocation from the Nth on.
struct AllocationCounter {
  static void reset();
  static void failAt(long n);
  static void failFrom(long n);
  static long allocations();
  static long releases();
  static long outstanding();      // blocks not yet released
  static long bytesOutstanding();
  static bool refusedAny();
};

void* countingAlloc(uint16_t bytes);
void countingFree(void* block, uint16_t bytes);

// A fresh directory and a record made with the counting hooks.
class ProcessDataTest : public DirTest {
 protected:
  void SetUp() override;
  void TearDown() override;
  // KWINITISAM with network mode 0 and `buffers` page buffers; asserts 0.
  void initialise(uint16_t buffers = 16);

  ProcessData* pd_ = nullptr;
};

}  // namespace tormeld::test

#endif  // TORMELD_TESTS_SUPPORT_PROCESS_DATA_FIXTURE_H
