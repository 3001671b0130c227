// Durability of save mode and of atomic groups when the machine loses power.
//
// The crash tests kill a process: what it wrote stays in the system's
// cache, so they cannot show a flush that is missing or comes too early.
// Here a write reaches the disk only once its file is flushed: of the
// writes made since a file's last flush, the disk may hold those up to any
// point, the last of them perhaps only in part, and lose the rest (a file's
// writes are not reordered; the files' writes are, with respect to each
// other). A script of
// single operations (each durable on return) and of groups runs once under
// an observer that records every write and every flush, and the files are
// rebuilt from the records for every point between two of them: each file
// as its last flush left it, plus all, none, or the first few of the
// writes made to it since (every combination of all and none over the
// three files; the last write to the data or index file cut short after
// every byte when it is a header's; random lengths for each
// file, the last write kept whole or cut short anywhere). The rebuilt
// fileblock
// is opened (which replays the journal) and must pass the integrity check
// and hold exactly the state after the last operation or group that had
// returned, or the state after the one under way: nothing that returned is
// lost, and nothing is half done. Each flush of the save-mode cycle and of a
// group's commit is needed for that: without any one of them some point
// shows a lost or half-done step.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <random>
#include <sstream>
#include <string>
#include <unordered_map>
#include <vector>

#include "pager/fileblock_state.h"
#include "pager/group_script.h"
#include "support/fault_platform.h"
#include "support/process_data_fixture.h"
#include "support/small_pages.h"
#include "support/test_dir.h"
#include "tormeld.h"

namespace tormeld::test {
namespace {

const StateLayout kLayout{kGroupRecordSize, {{6, 4}, {2, 4}}};
constexpr char kName[] = "fb";
const char* const kExtensions[3] = {".DAT", ".IX", ".DIA"};
constexpr size_t kCutEverywhere = 28;  // writes up to this size are cut after every byte

// One write (a write of nothing sets the file's length) or one flush.
struct Event {
  int file;
  bool flush;
  uint32_t offset;
  Bytes bytes;
};

int fileOf(const std::string& path) {
  for (int f = 0; f < 3; ++f) {
    const std::string tail = kExtensions[f];
    if (path.size() >= tail.size() &&
        path.compare(path.size() - tail.size(), tail.size(), tail) == 0)
      return f;
  }
  return -1;
}

void applyEvent(Bytes& file, const Event& e) {
  if (e.bytes.empty()) {
    file.resize(e.offset);
    return;
  }
  if (file.size() < e.offset + e.bytes.size()) file.resize(e.offset + e.bytes.size(), 0);
  std::copy(e.bytes.begin(), e.bytes.end(), file.begin() + e.offset);
}

Content contentOf(const FileBlockState& s) {
  Content c;
  c.records = s.records;
  c.keys[0] = s.keys[0].entries;
  c.keys[1] = s.keys[1].entries;
  return c;
}

// The script: groups of new records only; a base of items added in one
// group; the way an application
// without groups works (a record, then its two keys, each call durable on
// return; deletions key by key); one group per item; groups of many mixed
// operations, one of them rolled back. A rewrite alone (KWPUTREC) is left
// out: outside a group it is written in place without a journal, so a
// rewrite cut short leaves the record half rewritten; inside a group its
// image is journalled.
std::vector<std::vector<Op>> buildUnits(uint32_t seed) {
  ScriptBuilder b(seed);
  // Groups that change the data file only, with records past the last
  // one: nothing but the commit's own flush of the journal covers the data
  // header it writes, whose record count goes from 255 to 256 in the
  // second (two bytes change, so a header write cut short holds neither).
  b.beginGroup();
  for (int i = 0; i < 255; ++i) b.addLoose();
  b.commit();
  b.beginGroup();
  b.addLoose();
  b.commit();
  b.beginGroup();
  for (int i = 0; i < 40; ++i) b.addItem();
  b.commit();
  for (int i = 0; i < 8; ++i) {
    b.beginUnit();
    b.addItem();
    if (i % 3 == 2) b.deleteItem();
    if (i % 4 == 1) b.looseRecord();
  }
  for (int i = 0; i < 6; ++i) {
    b.beginGroup();
    if (i % 2 == 0) {
      b.addItem();
    } else {
      b.deleteItem();
    }
    b.commit();
  }
  // A group that changes the data file only, on records from the free
  // chain.
  b.beginGroup();
  b.addLoose();
  b.rewriteItem();
  b.commit();
  b.beginGroup();
  b.mixedOps(30);
  b.rollback();
  b.beginGroup();
  b.mixedOps(40);
  b.commit();
  b.beginUnit();
  b.addItem();
  b.deleteItem();
  return b.units;
}

// A step is what must be whole after a crash: one operation alone, or a
// group from its beginning to its end.
struct Recording {
  std::vector<Event> events;
  std::vector<size_t> stepEnds{0};  // events done when each step returned
  std::vector<Content> expected;    // the model after each step (and before)
};

class PowerLossTest : public ProcessDataTest {
 protected:
  void SetUp() override {
    ProcessDataTest::SetUp();
    initialise(16);
  }
  Recording record(const std::vector<std::vector<Op>>& units, uint16_t buffers);
  void loseEverywhere(uint32_t seed, uint16_t buffers);
};

Recording PowerLossTest::record(const std::vector<std::vector<Op>>& units, uint16_t buffers) {
  Recording run;
  ProcessData* pd = KWMAKEPROCESSDATA(nullptr, nullptr, nullptr);
  int32_t obtained = 0;
  EXPECT_EQ(KWINITISAM(pd, KW_NET_NONE, buffers, 0, &obtained), 0);
  pd->useDosCommit = 1;  // a flush is one commit of the handle, which the observer sees
  CrashPlatform platform;
  platform::FaultPlatform& faults = platform.faults();
  FileBlock* fb = nullptr;
  EXPECT_EQ(KWOPENFILEBLOCK(pd, &fb, kName, 0, 0, 1, 0), 0);
  faults.onWrite = [&](const platform::WriteEvent& e) {
    const int f = fileOf(e.path);
    const auto* bytes = static_cast<const uint8_t*>(e.buffer);
    if (f >= 0) run.events.push_back({f, false, e.offset, Bytes(bytes, bytes + e.count)});
  };
  faults.onCommit = [&](const std::string& path) {
    const int f = fileOf(path);
    if (f >= 0) run.events.push_back({f, true, 0, {}});
  };
  GroupModel model;
  run.expected.push_back(model.content);
  for (const std::vector<Op>& unit : units) {
    const bool group = unit.front().kind == Kind::kBegin;
    for (const Op& op : unit) {
      EXPECT_TRUE(runOp(pd, fb, op)) << describe(op) << ": error " << pd->errorCode;
      model.apply(op);
      if (!group || op.kind == Kind::kCommit || op.kind == Kind::kRollback) {
        run.stepEnds.push_back(run.events.size());
        run.expected.push_back(model.content);
      }
    }
  }
  faults.onWrite = nullptr;
  faults.onCommit = nullptr;
  const size_t before = run.events.size();
  EXPECT_EQ(KWCLOSEFILEBLOCK(pd, &fb), 0);
  EXPECT_EQ(run.events.size(), before) << "the close of a save-mode fileblock writes";
  KWEXITISAM(pd);
  KWFREEPROCESSDATA(&pd);
  return run;
}

void PowerLossTest::loseEverywhere(uint32_t seed, uint16_t buffers) {
  std::printf("power loss: seed %u, %u page buffers\n", seed, unsigned{buffers});
  const std::vector<std::vector<Op>> units = buildUnits(seed);
  createSmallPageFileBlock(pd_, kName, kGroupRecordSize, {{6, 4}, {2, 4, true}});
  if (HasFatalFailure()) return;
  {
    FileBlock* fb = nullptr;  // a save-mode open makes the empty dialog file
    ASSERT_EQ(KWOPENFILEBLOCK(pd_, &fb, kName, 0, 0, 1, 0), 0);
    ASSERT_EQ(KWCLOSEFILEBLOCK(pd_, &fb), 0);
  }
  Bytes initial[3];
  for (int f = 0; f < 3; ++f) initial[f] = readFile(std::string(kName) + kExtensions[f]);
  const Recording run = record(units, buffers);
  ASSERT_FALSE(HasFailure()) << "the recorded run fails";

  CrashPlatform noSync;  // the reopens commit without syncing
  pd_->useDosCommit = 1;
  auto stateOf = [&](const Bytes(&files)[3], const std::string& context) {
    for (int f = 0; f < 3; ++f) {
      // A new file each time: rewriting one in place would make the file
      // system write it out at every close, which only costs time here.
      const std::string path = std::string("s") + kExtensions[f];
      std::remove(path.c_str());
      writeFile(path, files[f]);
    }
    return readState(pd_, "s", kLayout, context);
  };

  // The state after every step, rebuilt with every write done.
  std::vector<FileBlockState> states;
  {
    Bytes files[3] = {initial[0], initial[1], initial[2]};
    size_t at = 0;
    for (size_t s = 0; s < run.stepEnds.size(); ++s) {
      for (; at < run.stepEnds[s]; ++at) {
        if (!run.events[at].flush) applyEvent(files[run.events[at].file], run.events[at]);
      }
      states.push_back(stateOf(files, "after step " + std::to_string(s)));
      ASSERT_FALSE(HasFailure());
      ASSERT_EQ(contentOf(states.back()), run.expected[s])
          << "step " << s << " differs from the model";
    }
  }

  // Every point between two events, every choice of the writes that reach
  // the disk.
  std::mt19937 random(seed);
  Bytes flushed[3] = {initial[0], initial[1], initial[2]};
  std::vector<size_t> pending[3];             // events since each file's last flush
  std::unordered_map<std::string, int> seen;  // rebuilt files -> the step they hold
  size_t step = 0;
  int rebuilt = 0, before = 0, after = 0, lostFlushed = 0;
  for (size_t point = 0; point <= run.events.size(); ++point) {
    if (point > 0) {
      const Event& e = run.events[point - 1];
      if (e.flush) {
        for (size_t i : pending[e.file]) applyEvent(flushed[e.file], run.events[i]);
        pending[e.file].clear();
      } else {
        pending[e.file].push_back(point - 1);
      }
    }
    while (step + 1 < run.stepEnds.size() && run.stepEnds[step + 1] <= point) ++step;
    // A choice: how many of each file's pending writes reach the disk, and
    // whether the last of them reaches it only in part.
    struct Choice {
      std::array<size_t, 3> kept{};
      std::array<size_t, 3> torn{};  // bytes of the last write kept, 0 = all
    };
    std::vector<Choice> choices;
    for (int mask = 0; mask < 8; ++mask) {
      Choice choice;
      for (int f = 0; f < 3; ++f) choice.kept[f] = (mask >> f & 1) != 0 ? pending[f].size() : 0;
      choices.push_back(choice);
    }
    // The last write to the data or index file cut short after every byte
    // (for writes of headers; longer ones only at random below), nothing of
    // the other files' pending writes on the disk. (A journal record cut
    // short is what the crash tests make at every write.)
    for (int f = 0; f < 2; ++f) {
      if (pending[f].empty()) continue;
      const size_t size = run.events[pending[f].back()].bytes.size();
      if (size > kCutEverywhere) continue;
      for (size_t cut = 1; cut < size; ++cut) {
        Choice choice;
        choice.kept[f] = pending[f].size();
        choice.torn[f] = cut;
        choices.push_back(choice);
      }
    }
    for (int r = 0; r < 4; ++r) {
      Choice choice;
      for (int f = 0; f < 3; ++f) {
        choice.kept[f] = random() % (pending[f].size() + 1);
        if (choice.kept[f] > 0 && random() % 2 == 0) {
          const size_t size = run.events[pending[f][choice.kept[f] - 1]].bytes.size();
          if (size > 1) choice.torn[f] = 1 + random() % (size - 1);
        }
      }
      choices.push_back(choice);
    }
    for (size_t c = 0; c < choices.size(); ++c) {
      Bytes files[3] = {flushed[0], flushed[1], flushed[2]};
      for (int f = 0; f < 3; ++f) {
        for (size_t n = 0; n < choices[c].kept[f]; ++n) {
          Event e = run.events[pending[f][n]];
          if (choices[c].torn[f] != 0 && n + 1 == choices[c].kept[f]) {
            e.bytes.resize(choices[c].torn[f]);
          }
          applyEvent(files[f], e);
        }
      }
      std::string key;
      for (const Bytes& b : files) {
        key += std::to_string(b.size()) + ":";
        key.append(b.begin(), b.end());
      }
      if (seen.count(key) != 0) continue;
      std::ostringstream where;
      where << "after event " << point << " of " << run.events.size() << ", step " << step
            << " returned; of the pending writes on the disk:";
      for (int f = 0; f < 3; ++f) {
        where << " " << kExtensions[f] + 1 << " " << choices[c].kept[f] << " of "
              << pending[f].size();
        if (choices[c].torn[f] != 0) where << " (" << choices[c].torn[f] << " bytes of the last)";
      }
      const FileBlockState got = stateOf(files, where.str());
      ASSERT_FALSE(HasFailure()) << where.str();
      ++rebuilt;
      int holds = -1;
      if (got == states[step]) {
        holds = static_cast<int>(step);
        ++before;
      } else if (step + 1 < states.size() && got == states[step + 1]) {
        holds = static_cast<int>(step + 1);
        ++after;
      } else {
        for (size_t s = 0; s < step; ++s) lostFlushed += got == states[s] ? 1 : 0;
        FAIL() << where.str() << ": neither the state after the step that returned nor after "
               << "the next\n  found:    " << summary(got)
               << "\n  returned: " << summary(states[step])
               << (step + 1 < states.size() ? "\n  next:     " + summary(states[step + 1]) : "")
               << (lostFlushed > 0 ? "\n  (an earlier state: a returned step is lost)" : "");
      }
      seen.emplace(std::move(key), holds);
    }
  }
  std::printf(
      "power loss: %zu events, %zu steps, %d fileblocks rebuilt: %d as the step that "
      "returned, %d as the next\n",
      run.events.size(), run.stepEnds.size() - 1, rebuilt, before, after);
  EXPECT_GT(before, 0);
  EXPECT_GT(after, 0);
}

TEST_F(PowerLossTest, EveryPointOfSingleOperationsAndGroupsWithEightBuffers) {
  loseEverywhere(20261226u, 8);
}

TEST_F(PowerLossTest, EveryPointOfSingleOperationsAndGroupsWithManyBuffers) {
  loseEverywhere(20261226u, 400);
}

}  // namespace
}  // namespace tormeld::test
