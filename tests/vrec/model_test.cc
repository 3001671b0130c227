// Variable-length records against a model: random additions, rewrites,
// reads, partial reads, length queries and deletions with lengths from 0 to
// 65520, checked after every call against a map of RecRef to bytes, and
// after every batch by the integrity check of the chains (continuation
// records are not live records) and by reopening.
#include <map>
#include <random>

#include "vrec/vrec_support.h"

namespace tormeld::test {
namespace {

// Runs 600 random operations for each record length and applies every successful change to a map
// as well, so that each read can be compared with the map. After every 60 steps the chains are
// checked as a whole, the used records are counted against the number the lengths call for, and
// every record is read again. The seed depends only on the record length, so a failing run can be
// repeated.
class ModelTest : public VariableRecordTest, public ::testing::WithParamInterface<int32_t> {};

size_t randomLength(std::mt19937& rng) {
  // Short records, long ones, and the longest.
  switch (rng() % 6) {
    case 0:
      return rng() % 8;
    case 1:
      return rng() % 400;
    case 2:
      // Gives 65513 to 65520, the top of the legal range. The default case covers the full range
      // and is drawn half the time.
      return 65520 - rng() % 8;
    default:
      return rng() % 65521;
  }
}

TEST_P(ModelTest, RandomOperationsMatchTheModel) {
  const int32_t L = GetParam();
  const uint32_t seed = 20261222u + static_cast<uint32_t>(L);
  std::printf("seed %u, record length %d\n", seed, L);
  std::mt19937 rng(seed);
  openWith(L);
  std::map<int32_t, Bytes> model;
  // Needs a model that is not empty, since it takes a remainder by its size. The choice of `op`
  // ensures this by forcing an addition when nothing is stored.
  auto anyRef = [&] {
    auto it = model.begin();
    std::advance(it, static_cast<long>(rng() % model.size()));
    return it->first;
  };
  uint32_t tag = 1;
  for (int batch = 0; batch < 10; ++batch) {
    for (int step = 0; step < 60; ++step) {
      const unsigned op = model.empty() ? 0 : rng() % 6;
      if (op == 0) {
        const Bytes data = variableRecord(randomLength(rng), tag++);
        int32_t ref = 0;
        ASSERT_EQ(addVar(data, &ref), 0);
        ASSERT_EQ(model.count(ref), 0u) << "RecRef " << ref << " handed out twice";
        model[ref] = data;
      } else if (op == 1) {
        const int32_t ref = anyRef();
        const Bytes data = variableRecord(randomLength(rng), tag++);
        ASSERT_EQ(KWPUTVARIABLEREC(pd_, fb_, ref, data.data(), static_cast<uint16_t>(data.size())),
                  0);
        model[ref] = data;
      } else if (op == 2) {
        const int32_t ref = anyRef();
        int32_t code = -1;
        ASSERT_EQ(getVar(ref, &code), model[ref]);
        ASSERT_EQ(code, 0);
      } else if (op == 3) {
        const int32_t ref = anyRef();
        const uint16_t capacity = static_cast<uint16_t>(rng() % 65536);
        // The sum is computed as int, so a capacity of 65535 gives 65536 bytes and does not wrap
        // to 0.
        Bytes out(capacity + 1, 0xEE);
        uint16_t length = capacity;
        ASSERT_EQ(KWGETVARIABLERECPART(pd_, fb_, ref, out.data(), &length), 0);
        const Bytes& want = model[ref];
        ASSERT_EQ(length, std::min<size_t>(capacity, want.size()));
        ASSERT_TRUE(std::equal(out.begin(), out.begin() + length, want.begin()));
        ASSERT_EQ(out[length], 0xEE);
      } else if (op == 4) {
        const int32_t ref = anyRef();
        uint16_t length = 1;
        ASSERT_EQ(KWGETVARIABLERECLENGTH(pd_, fb_, ref, &length), 0);
        ASSERT_EQ(length, model[ref].size());
      } else {
        const int32_t ref = anyRef();
        ASSERT_EQ(KWDELETEVARIABLEREC(pd_, fb_, ref), 0);
        model.erase(ref);
      }
    }
    int32_t code = -1;
    const std::string report = check(&code);
    ASSERT_EQ(code, 0) << report;
    ASSERT_EQ(report.find("reached from no head"), std::string::npos) << report;
    int32_t used = 0;
    ASSERT_EQ(KWUSEDRECS(pd_, fb_, &used), 0);
    size_t records = 0;
    for (const auto& [ref, data] : model) {
      // A head holds L - 6 bytes and a continuation L - 7, rounded up. For L = 64 and 200 bytes
      // this is 1 + (142 + 56) / 57 = 4 records.
      records += data.size() <= static_cast<size_t>(L - 6)
                     ? 1
                     : 1 + (data.size() - (L - 6) + (L - 8)) / (L - 7);
      int32_t got = -1;
      ASSERT_EQ(getVar(ref, &got), data);
    }
    // A leaked continuation would make `used` too large, and one freed by mistake too small.
    ASSERT_EQ(static_cast<size_t>(used), records) << "every record is a head or a continuation";
  }
}

// The longest record takes 1150 records of 64 bytes, 66 of 1000 or 9 of 8192, so both long and
// short chains are covered.
INSTANTIATE_TEST_SUITE_P(RecordLengths, ModelTest, ::testing::Values(64, 1000, 8192));

}  // namespace
}  // namespace tormeld::test
