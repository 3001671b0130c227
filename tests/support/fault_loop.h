// The fault loop of the tests: fail call N = 1, 2, 3, ... of an operation
// until a run injects no fault, and check each run.
//
//   forEachFault(
//       [&](int n) { faults->arm(Fault::kFailWrite, n); },       // arm call n
//       [&] { code = KWADDREC(...); return faults->injected(); }, // run; was it hit?
//       [&](int n, bool injected) { ... });                      // check the run
//
// `arm` arms the fault at call n (through the fault platform or the
// allocation counters); `run` runs the operation once and says whether the
// armed fault was injected; `check` checks the outcome of the run (codes,
// leaks, files). The loop ends after the check of the first run that
// injected nothing, which is the operation without a fault, and at the
// first fatal failure (an ASSERT_* in any of the three), as a loop written
// out in the test would. Each run is traced with its n. A loop that still
// injects after kFaultLoopGuard runs fails the test instead of running for
// ever.
#ifndef TORMELD_TESTS_SUPPORT_FAULT_LOOP_H
#define TORMELD_TESTS_SUPPORT_FAULT_LOOP_H

#include <gtest/gtest.h>

#include <string>

namespace tormeld::test {

inline constexpr int kFaultLoopGuard = 100000;

// Returns the number of runs, the last one without a fault; 0 when the
// guard was reached.
template <typename Arm, typename Run, typename Check>
int forEachFault(Arm&& arm, Run&& run, Check&& check) {
  for (int n = 1; n <= kFaultLoopGuard; ++n) {
    SCOPED_TRACE("fault at call " + std::to_string(n));
    arm(n);
    if (::testing::Test::HasFatalFailure()) return n;
    const bool injected = run();
    if (::testing::Test::HasFatalFailure()) return n;
    check(n, injected);
    if (::testing::Test::HasFatalFailure() || !injected) return n;
  }
  ADD_FAILURE() << "the operation still met the armed fault after " << kFaultLoopGuard << " runs";
  return 0;
}

}  // namespace tormeld::test

#endif  // TORMELD_TESTS_SUPPORT_FAULT_LOOP_H
