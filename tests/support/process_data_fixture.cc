/*
 * Checks the library's memory handling around each test. SetUp clears the counters and makes a
 * record whose memory comes from the counting hooks; the hooks log each block in one mutex-guarded
 * table and can refuse chosen allocations. TearDown shuts the library down, frees the record and
 * then expects the table to be empty.
 */
#include "support/process_data_fixture.h"

#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

namespace tormeld::test {
namespace {

struct Counters {
  std::mutex mutex;
  long allocations = 0;
  long releases = 0;
  long failAt = 0;
  long failFrom = 0;
  bool refused = false;
  // Maps each block handed out to its requested size, so that a release can be checked for both
  // address and size.
  std::map<void*, uint16_t> live;
};

Counters& counters() {
  static Counters c;
  return c;
}

}  // namespace

// Leaves `live` alone, so blocks handed out before the reset still count as outstanding and can
// still be released.
void AllocationCounter::reset() {
  auto& c = counters();
  std::lock_guard lock(c.mutex);
  c.allocations = 0;
  c.releases = 0;
  c.failAt = 0;
  c.failFrom = 0;
  c.refused = false;
}
void AllocationCounter::failAt(long n) {
  std::lock_guard lock(counters().mutex);
  counters().failAt = n;
}
void AllocationCounter::failFrom(long n) {
  std::lock_guard lock(counters().mutex);
  counters().failFrom = n;
}
long AllocationCounter::allocations() { return counters().allocations; }
long AllocationCounter::releases() { return counters().releases; }
long AllocationCounter::outstanding() {
  std::lock_guard lock(counters().mutex);
  return static_cast<long>(counters().live.size());
}
long AllocationCounter::bytesOutstanding() {
  std::lock_guard lock(counters().mutex);
  long total = 0;
  for (const auto& [block, bytes] : counters().live) total += bytes;
  return total;
}
bool AllocationCounter::refusedAny() { return counters().refused; }

// Refused calls are numbered too. With failAt = 3 only the third call fails and the fourth
// succeeds; with failFrom = 3 the third and all later ones fail.
void* countingAlloc(uint16_t bytes) {
  auto& c = counters();
  std::lock_guard lock(c.mutex);
  const long n = ++c.allocations;
  if (n == c.failAt || (c.failFrom != 0 && n >= c.failFrom)) {
    c.refused = true;
    return nullptr;
  }
  // malloc(0) may return null, which would look like a refusal, so one byte is requested instead.
  void* block = std::malloc(bytes == 0 ? 1 : bytes);
  // Fill with garbage so that code relying on zeroed memory fails.
  if (block != nullptr) std::memset(block, 0xA5, bytes);
  c.live[block] = bytes;
  return block;
}

void countingFree(void* block, uint16_t bytes) {
  auto& c = counters();
  std::lock_guard lock(c.mutex);
  ++c.releases;
  auto it = c.live.find(block);
  // An unknown block is reported but not passed to free, which would be undefined for a second
  // release.
  if (it == c.live.end()) {
    ADD_FAILURE() << "release of a block that is not allocated";
    return;
  }
  EXPECT_EQ(it->second, bytes) << "release with another size than was allocated";
  c.live.erase(it);
  std::free(block);
}

void ProcessDataTest::SetUp() {
  AllocationCounter::reset();
  pd_ = KWMAKEPROCESSDATA(nullptr, countingAlloc, countingFree);
  ASSERT_NE(pd_, nullptr);
}

// The order matters: exit needs the record, and the leak check is meaningful only after the record
// itself has been freed.
void ProcessDataTest::TearDown() {
  if (pd_ != nullptr) {
    if (pd_->initialised) {
      // A test may leave fileblocks open; exit closes them.
      EXPECT_EQ(KWEXITISAM(pd_), 0);
    }
    EXPECT_EQ(KWFREEPROCESSDATA(&pd_), 0);
  }
  EXPECT_EQ(AllocationCounter::outstanding(), 0) << "the library leaked memory";
}

void ProcessDataTest::initialise(uint16_t buffers) {
  int32_t obtained = 0;
  ASSERT_EQ(KWINITISAM(pd_, KW_NET_NONE, buffers, 0, &obtained), 0);
  ASSERT_EQ(obtained, buffers);
}

}  // namespace tormeld::test
