// Atomic groups against a model: random units (groups of random length,
// committed, rolled back on request or abandoned by a close, and single
// operations between them) on a fileblock with two keys, checked against
// the model after every unit through the exports, and after every tenth
// unit on disk, with the integrity check. The model also numbers the
// records: every addition must get the number it predicts (a slot freed in
// a group is reused only after the commit).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "pager/fileblock_state.h"
#include "pager/group_script.h"
#include "support/process_data_fixture.h"
#include "support/small_pages.h"
#include "tormeld.h"

namespace tormeld::test {
namespace {

constexpr char kName[] = "fb";

struct ModelConfig {
  const char* name;
  uint16_t buffers;
  int capacity;
  uint32_t seed;
  int units;
};

class GroupModelTest : public ProcessDataTest, public ::testing::WithParamInterface<ModelConfig> {};

// The contents the open fileblock answers through the exports.
Content contentsThroughExports(ProcessData* pd, FileBlock* fb) {
  Content c;
  for (int16_t k = 1; k <= 2; ++k) {
    EXPECT_EQ(KWCLEARKEY(pd, fb, k), 0);
    char text[KW_MAX_KEY_LENGTH + 2] = {};
    int32_t ref = 0;
    int32_t code = 0;
    while ((code = KWNEXTKEY(pd, fb, k, &ref, text)) == 0) c.keys[k - 1].emplace(text, ref);
    EXPECT_EQ(code, KW_ERR_NO_NEXT_KEY);
  }
  int32_t last = 0;
  EXPECT_EQ(KWFILELEN(pd, fb, &last), 0);
  for (int32_t r = 1; r < last; ++r) {
    Bytes record(kGroupRecordSize);
    EXPECT_EQ(KWGETREC(pd, fb, r, record.data(), 0), 0);
    if (le32(record, 0) == 0) c.records[r] = record;
  }
  return c;
}

TEST_P(GroupModelTest, RandomGroupsMatchTheModel) {
  const ModelConfig& config = GetParam();
  std::printf("group model: %s, seed %u\n", config.name, config.seed);
  initialise(config.buffers);
  const StateLayout layout{kGroupRecordSize, {{6, config.capacity}, {2, config.capacity}}};
  createSmallPageFileBlock(pd_, kName, kGroupRecordSize,
                           {{6, config.capacity}, {2, config.capacity, true}});
  if (HasFatalFailure()) return;
  FileBlock* fb = nullptr;
  ASSERT_EQ(KWOPENFILEBLOCK(pd_, &fb, kName, 0, 0, 1, 0), 0);
  ScriptBuilder b(config.seed);
  std::mt19937& random = b.random();
  int groups = 0, rollbacks = 0, abandoned = 0, singles = 0;
  size_t operations = 0;
  for (int u = 0; u < config.units && !HasFatalFailure(); ++u) {
    const uint32_t pick = random() % 10;
    bool abandon = false;
    if (pick < 6) {
      // A group of 1 to 60 operations.
      b.beginGroup();
      const size_t length = 1 + random() % 60;
      b.mixedOps(length);
      if (random() % 12 == 0) b.rebuildKey2();
      const uint32_t end = random() % 10;
      if (end < 7) {
        b.commit();
      } else {
        b.rollback();
        abandon = end == 9;
      }
      ++groups;
    } else {
      b.beginUnit();
      if (pick == 9 && random() % 4 == 0) {
        b.rebuildKey2();
      } else {
        b.mixed();
      }
      ++singles;
    }
    const std::vector<Op>& unit = b.units.back();
    for (size_t i = 0; i < unit.size(); ++i) {
      const Op& op = unit[i];
      if (abandon && op.kind == Kind::kRollback) {
        // Abandoned: the close rolls the group back.
        ASSERT_EQ(KWCLOSEFILEBLOCK(pd_, &fb), 0) << "unit " << u;
        ASSERT_EQ(KWOPENFILEBLOCK(pd_, &fb, kName, 0, 0, 1, 0), 0);
        ++abandoned;
        continue;
      }
      if (op.kind == Kind::kRollback) ++rollbacks;
      ASSERT_TRUE(runOp(pd_, fb, op)) << "unit " << u << ", operation " << i << ": " << describe(op)
                                      << ": error " << pd_->errorCode;
      ++operations;
    }
    ASSERT_EQ(contentsThroughExports(pd_, fb), b.model.content) << "after unit " << u;
    if (u % 10 == 9) {
      ASSERT_EQ(KWCLOSEFILEBLOCK(pd_, &fb), 0);
      const FileBlockState s = readState(pd_, kName, layout, "after unit " + std::to_string(u));
      ASSERT_FALSE(HasFailure());
      EXPECT_EQ(s.records, b.model.content.records);
      EXPECT_EQ(s.keys[0].entries, b.model.content.keys[0]);
      EXPECT_EQ(s.keys[1].entries, b.model.content.keys[1]);
      EXPECT_EQ(s.lastNumber, b.model.lastNumber);
      EXPECT_EQ(s.chain.size(), b.model.freed.size());
      ASSERT_EQ(KWOPENFILEBLOCK(pd_, &fb, kName, 0, 0, 1, 0), 0);
    }
  }
  ASSERT_EQ(KWCLOSEFILEBLOCK(pd_, &fb), 0);
  std::printf(
      "group model: %zu operations, %d groups (%d rolled back, %d of them by a close), "
      "%d single units, %zu items at the end\n",
      operations, groups, rollbacks + abandoned, abandoned, singles, b.items());
  EXPECT_GT(rollbacks, 0);
  EXPECT_GT(abandoned, 0);
}

INSTANTIATE_TEST_SUITE_P(Configs, GroupModelTest,
                         ::testing::Values(ModelConfig{"EightBuffersSmallPages", 8, 4, 1101u, 160},
                                           ModelConfig{"ManyBuffersSmallPages", 400, 4, 2202u, 160},
                                           ModelConfig{"EightBuffersFullPages", 8, 62, 3303u, 120}),
                         [](const ::testing::TestParamInfo<ModelConfig>& info) {
                           return info.param.name;
                         });

}  // namespace
}  // namespace tormeld::test
