// The sorted key passes against the passes that add the entries one by one
// in record order, on random data with duplicates, empty key values and
// deleted records, for fixed and variable fileblocks, in both key forms, in
// memory and through the run file: the same data file bytes (the same
// records kept and removed), the same entries in every key, the same report
// file bytes, the same progress calls and the same key values built. Also:
// the same outcome when a callback or a key stops the operation, the run
// file removed on every path, and every failed, short or killed write of
// the run file followed by a run that completes with every record.
#include <algorithm>
#include <cstdio>
#include <random>
#include <set>
#include <sstream>
#include <tuple>

#include "frame/process_data.h"
#include "reorg/reorg_support.h"
#include "reorg/reorganise.h"
#include "support/fault_loop.h"
#include "util/coding.h"
#include "vrec/vrec_support.h"

namespace tormeld::test {
namespace {

// What the callbacks were called with, as text, in order of the calls.
std::vector<std::string> g_builds;
std::vector<std::string> g_progress;
ProcessData* g_pd = nullptr;
bool g_zeroTermKeys = true;
// The call for (key, record tag) that leaves an error, or builds a key too
// long; key 0: none.
struct StopAt {
  int key;
  std::string tag;
};
StopAt g_stopBuild, g_stopProgress, g_longKey;

std::string tagOf(const void* record) {
  // Bytes 24 .. 27 of a fixed record (or 12 .. 15 of a variable one) carry
  // the record's number in the old file, whatever its keys.
  char text[16];
  std::snprintf(text, sizeof text, "%u", util::loadU32(static_cast<const uint8_t*>(record) + 24));
  return text;
}

// The key's bytes of the record, cut at a zero byte, in the caller's form.
void writeKey(const uint8_t* bytes, int length, char* buffer) {
  const int n = static_cast<int>(strnlen(reinterpret_cast<const char*>(bytes), length));
  if (g_zeroTermKeys) {
    std::memcpy(buffer, bytes, n);
    buffer[n] = 0;
  } else {
    buffer[0] = static_cast<char>(n);
    std::memcpy(buffer + 1, bytes, n);
  }
}

void buildFixedKey(void* record, int16_t key, char* buffer, int32_t) {
  const auto* r = static_cast<const uint8_t*>(record);
  writeKey(r + (key == 1 ? kKey1At : kKey2At), key == 1 ? kKey1Length : kKey2Length, buffer);
  g_builds.push_back(std::to_string(key) + " " + tagOf(record));
  if (key == g_stopBuild.key && tagOf(record) == g_stopBuild.tag) g_pd->errorCode = 4712;
  if (key == g_longKey.key && tagOf(record) == g_longKey.tag) std::memcpy(buffer, "LONGER", 7);
}

void logProgress(int16_t key, int32_t a, int32_t b, void* record, int16_t length, int32_t) {
  std::ostringstream line;
  line << key << " " << a << " " << b << " " << length << " "
       << (key == 0 ? std::string() : tagOf(record));
  g_progress.push_back(line.str());
  if (key == g_stopProgress.key && tagOf(record) == g_stopProgress.tag) g_pd->errorCode = 4711;
}

// A fixed fileblock's old data file: records with key values from small
// pools (so a key without duplicates meets many), some empty, some holding a
// line feed, every thirteenth deleted.
void makeOldFixed(const char* name, int n, unsigned seed) {
  std::mt19937 rng(seed);
  ProcessData* pd = KWMAKEPROCESSDATA(nullptr, nullptr, nullptr);
  int32_t got = 0;
  ASSERT_EQ(KWINITISAM(pd, KW_NET_NONE, 16, 0, &got), 0);
  ASSERT_EQ(KWCREATEFILEBLOCK(pd, name, kRecord, 0, nullptr), 0);
  FileBlock* fb = nullptr;
  ASSERT_EQ(KWOPENFILEBLOCK(pd, &fb, name, 0, 0, 0, 0), 0);
  for (int i = 1; i <= n; ++i) {
    Bytes r(kRecord, 0);
    char text[16];
    std::snprintf(text, sizeof text, "K%07u", static_cast<unsigned>(rng() % (n * 2 / 3)));
    std::memcpy(&r[kKey1At], text, kKey1Length);
    std::snprintf(text, sizeof text, "%04u", static_cast<unsigned>(rng() % 500));
    std::memcpy(&r[kKey2At], text, kKey2Length);
    if (rng() % 40 == 0) std::memset(&r[kKey1At], 0, kKey1Length);
    if (rng() % 20 == 0) std::memset(&r[kKey2At], 0, kKey2Length);
    if (rng() % 30 == 0) r[kKey1At + 5] = '\n';
    if (rng() % 25 == 0) r[kKey2At + 2] = 0;  // a shorter key
    util::storeU32(&r[24], static_cast<uint32_t>(i));
    r[20] = static_cast<uint8_t>(rng());
    int32_t ref = 0;
    ASSERT_EQ(KWADDREC(pd, fb, &ref, r.data()), 0);
    if (i % 13 == 0) {
      ASSERT_EQ(KWDELETEREC(pd, fb, ref), 0);
    }
  }
  ASSERT_EQ(KWCLOSEFILEBLOCK(pd, &fb), 0);
  KWEXITISAM(pd);
  KWFREEPROCESSDATA(&pd);
}

struct Outcome {
  int32_t code = 0;
  Bytes data;
  Bytes report;
  bool reported = false;
  std::vector<std::string> builds;
  std::vector<std::string> progress;
};

struct Config {
  bool key1Duplicates;
  bool key2Duplicates;
  uint8_t reorgOption;
  bool progress;
  uint16_t buffers;  // 8: the runs go through the run file
  bool callerZero;
  bool indexZero;
};

std::string nameOf(const Config& c) {
  std::ostringstream s;
  s << (c.key1Duplicates ? "Dup" : "Unique") << (c.key2Duplicates ? "Dup" : "Unique") << "Option"
    << int{c.reorgOption} << (c.progress ? "Progress" : "") << "Buffers" << c.buffers
    << (c.callerZero ? "CallerZero" : "CallerPrefixed")
    << (c.indexZero ? "IndexZero" : "IndexPrefixed");
  return s.str();
}

class SortedPassesTest : public ReorgTest {
 protected:
  void SetUp() override {
    ReorgTest::SetUp();
    g_pd = pd_;
    g_stopBuild = g_stopProgress = g_longKey = StopAt{0, ""};
  }

  void useBuffers(uint16_t buffers) {
    ASSERT_EQ(KWEXITISAM(pd_), 0);
    initialise(buffers);
  }

  void useForms(bool callerZero, bool indexZero) {
    pd_->zeroTermKeys = callerZero ? 1 : 0;
    pd_->zeroTermIndexKeys = indexZero ? 1 : 0;
    g_zeroTermKeys = callerZero;
  }

  // Runs `operation` on fileblock `name` and gathers what it left.
  Outcome run(const char* name, const std::function<int32_t()>& operation) {
    g_builds.clear();
    g_progress.clear();
    Outcome o;
    o.code = operation();
    o.data = readFile(std::string(name) + ".DAT");
    o.reported = fileExists(std::string(name) + ".MSG");
    o.report = readFile(std::string(name) + ".MSG");
    o.builds = g_builds;
    o.progress = g_progress;
    EXPECT_FALSE(fileExists(std::string(name) + ".SRT")) << "the run file is left";
    EXPECT_TRUE(pd_->openList == nullptr);
    return o;
  }

  // The two methods on copies of one old data file ("s" sorted, "o" one by
  // one); both outcomes compared, the sorted one returned.
  // After a stop asked by the progress callback the sorted passes have
  // built the key values of the pass's later records as well.
  Outcome compare(const std::function<int32_t(const char* name, reorg::KeyPasses)>& rebuild,
                  bool sameBuilds = true) {
    writeFile("o.DAT", readFile("s.DAT"));
    const Outcome sorted = run("s", [&] { return rebuild("s", reorg::KeyPasses::kSorted); });
    const Outcome single = run("o", [&] { return rebuild("o", reorg::KeyPasses::kOneByOne); });
    EXPECT_EQ(sorted.code, single.code);
    EXPECT_TRUE(sorted.data == single.data) << "the data files differ";
    EXPECT_EQ(sorted.reported, single.reported);
    EXPECT_TRUE(sorted.report == single.report) << "the report files differ";
    EXPECT_EQ(sorted.progress, single.progress);
    std::vector<std::string> a = sorted.builds, b = single.builds;
    std::sort(a.begin(), a.end());
    std::sort(b.begin(), b.end());
    if (sameBuilds) {
      EXPECT_EQ(a, b) << "other key values were built";
    } else {
      EXPECT_TRUE(std::includes(a.begin(), a.end(), b.begin(), b.end()));
    }
    return sorted;
  }

  // Every key of the two fileblocks holds the same entries, and both pass
  // the integrity check.
  void expectSameKeys(int keys, bool variable) {
    std::vector<std::vector<std::pair<std::string, int32_t>>> walks[2];
    const char* names[] = {"s", "o"};
    for (int f = 0; f < 2; ++f) {
      std::vector<char> report(8192);
      if (variable) {
        EXPECT_EQ(KWXCHECKVFILEBLOCK(pd_, names[f], report.data(), 8192), 0) << report.data();
      } else {
        EXPECT_EQ(KWXCHECKFILEBLOCK(pd_, names[f], report.data(), 8192), 0) << report.data();
      }
      FileBlock* fb = nullptr;
      ASSERT_EQ(open(&fb, names[f]), 0);
      for (int k = 1; k <= keys; ++k) {
        std::vector<std::pair<std::string, int32_t>> walk;
        char key[260] = {};
        int32_t ref = 0;
        ASSERT_EQ(KWCLEARKEY(pd_, fb, static_cast<int16_t>(k)), 0);
        while (KWNEXTKEY(pd_, fb, static_cast<int16_t>(k), &ref, key) == 0) {
          walk.emplace_back(pd_->zeroTermKeys ? std::string(key)
                                              : std::string(key, 1 + static_cast<uint8_t>(key[0])),
                            ref);
        }
        walks[f].push_back(walk);
      }
      ASSERT_EQ(KWCLOSEFILEBLOCK(pd_, &fb), 0);
    }
    for (int k = 0; k < keys; ++k) {
      EXPECT_FALSE(walks[0][k].empty());
      EXPECT_TRUE(walks[0][k] == walks[1][k]) << "key " << k + 1 << " differs";
    }
  }

  static std::vector<KeyDefinition> fixedKeys(const Config& c) {
    return {keyDef(kKey1Length, c.key1Duplicates), keyDef(kKey2Length, c.key2Duplicates)};
  }
};

class SortedPassesFixed : public SortedPassesTest, public testing::WithParamInterface<Config> {};

TEST_P(SortedPassesFixed, SameRecordsKeysReportsAndCallbacksAsOneByOne) {
  const Config c = GetParam();
  useBuffers(c.buffers);
  useForms(c.callerZero, c.indexZero);
  pd_->reorgOption = c.reorgOption;
  makeOldFixed("s", 6000, 17 + c.buffers + c.reorgOption);
  const auto keys = fixedKeys(c);
  const Outcome sorted = compare([&](const char* name, reorg::KeyPasses passes) {
    frame::clearErrorState(pd_);
    reorg::reorganiseFixed(
        pd_, {name, kRecord, 2, keys.data()}, kRecord,
        {buildFixedKey, ISAMCHANGEDATSFIXNOCHANGE, c.progress ? logProgress : nullptr, nullptr},
        passes);
    return pd_->errorCode;
  });
  EXPECT_EQ(sorted.code, 0);
  // Keys without duplicates met some.
  EXPECT_EQ(sorted.reported, !c.key1Duplicates || !c.key2Duplicates);
  expectSameKeys(2, false);
}

INSTANTIATE_TEST_SUITE_P(Configs, SortedPassesFixed,
                         testing::Values(Config{false, false, 1, true, 16, true, true},
                                         Config{false, false, 0, true, 8, true, true},
                                         Config{false, true, 0, false, 8, true, true},
                                         Config{true, false, 1, false, 16, true, true},
                                         Config{false, false, 0, false, 64, false, true},
                                         Config{false, false, 1, true, 8, false, false},
                                         Config{true, true, 0, true, 8, true, false},
                                         Config{false, false, 0, true, 16, false, true}),
                         [](const testing::TestParamInfo<Config>& info) {
                           return nameOf(info.param);
                         });

// Key 1 of a variable record: its bytes 4 .. 11, cut at a zero byte.
void buildVariableKey(void* record, int16_t key, char* buffer, int32_t) {
  writeKey(static_cast<const uint8_t*>(record) + 4, 8, buffer);
  g_builds.push_back(std::to_string(key) + " " +
                     std::to_string(util::loadU32(static_cast<const uint8_t*>(record) + 12)));
}

void logVariableProgress(int16_t key, int32_t a, int32_t b, void* record, int16_t length, int32_t) {
  std::ostringstream line;
  line << key << " " << a << " " << b << " " << length;
  if (key != 0) line << " " << util::loadU32(static_cast<const uint8_t*>(record) + 12);
  g_progress.push_back(line.str());
}

TEST_F(SortedPassesTest, SameRecordsKeysReportsAndCallbacksAsOneByOneForVariableRecords) {
  constexpr int32_t L = 64;
  for (const bool progress : {false, true}) {
    for (const uint16_t buffers : {uint16_t{8}, uint16_t{64}}) {
      SCOPED_TRACE(testing::Message() << "progress " << progress << ", buffers " << buffers);
      useBuffers(buffers);
      std::mt19937 rng(buffers);
      const std::vector<KeyDefinition> keys = {keyDef(8)};
      ASSERT_EQ(create("s", L, keys), 0);
      FileBlock* fb = nullptr;
      ASSERT_EQ(open(&fb, "s"), 0);
      std::vector<int32_t> doomed;
      for (int i = 1; i <= 5000; ++i) {
        // Lengths 16 .. 400; key values from a pool, some cut short.
        Bytes r = variableRecord(16 + rng() % 385, static_cast<uint32_t>(i));
        char text[16];
        std::snprintf(text, sizeof text, "V%07u", static_cast<unsigned>(rng() % 3500));
        std::memcpy(&r[4], text, 8);
        if (rng() % 30 == 0) r[4 + rng() % 8] = 0;
        util::storeU32(&r[12], static_cast<uint32_t>(i));
        int32_t ref = 0;
        ASSERT_EQ(KWADDVARIABLEREC(pd_, fb, &ref, r.data(), static_cast<uint16_t>(r.size())), 0);
        if (i % 11 == 0) doomed.push_back(ref);
      }
      for (int32_t ref : doomed) ASSERT_EQ(KWDELETEVARIABLEREC(pd_, fb, ref), 0);
      ASSERT_EQ(KWCLOSEFILEBLOCK(pd_, &fb), 0);
      const Outcome sorted = compare([&](const char* name, reorg::KeyPasses passes) {
        frame::clearErrorState(pd_);
        reorg::reorganiseVariable(pd_, {name, L, 1, keys.data()}, L, 0,
                                  {buildVariableKey, ISAMCHANGEDATSVARNOCHANGE,
                                   progress ? logVariableProgress : nullptr, nullptr},
                                  passes);
        return pd_->errorCode;
      });
      EXPECT_EQ(sorted.code, 0);
      EXPECT_TRUE(sorted.reported);
      expectSameKeys(1, true);
      ASSERT_EQ(KWDELETEFILEBLOCK(pd_, "s"), 0);
      ASSERT_EQ(KWDELETEFILEBLOCK(pd_, "o"), 0);
      ::unlink("s.MSG");
      ::unlink("o.MSG");
    }
  }
}

// The tag of a record in the middle of the old file that the first pass
// keeps (the first of its key 1 value), so that the second pass meets it.
std::string keptInTheMiddle(const Bytes& old) {
  std::set<std::string> seen;
  const size_t slots = old.size() / kRecord;
  for (size_t r = 1; r < slots; ++r) {
    const uint8_t* record = old.data() + r * kRecord;
    if (util::load32(record) != 0) continue;
    const std::string value(reinterpret_cast<const char*>(record + kKey1At),
                            strnlen(reinterpret_cast<const char*>(record + kKey1At), kKey1Length));
    if (!seen.insert(value).second || r < slots / 2) continue;
    return tagOf(record);
  }
  return "";
}

TEST_F(SortedPassesTest, AStopEndsBothAtTheSamePointWithTheSameReportAndData) {
  struct Stop {
    const char* what;
    StopAt* at;
    int key;
    int32_t code;
    bool sameBuilds;
  };
  const Stop stops[] = {
      {"ProcBuildKey in the first pass", &g_stopBuild, 1, KW_ERR_BUILD_KEY_CALLBACK, true},
      {"ProcBuildKey in the second pass", &g_stopBuild, 2, KW_ERR_BUILD_KEY_CALLBACK, true},
      {"progress in the first pass", &g_stopProgress, 1, KW_ERR_REORG_ABORTED, false},
      {"progress in the second pass", &g_stopProgress, 2, KW_ERR_REORG_ABORTED, false},
      {"a key too long in the second pass", &g_longKey, 2, KW_ERR_KEY_TOO_LONG, true},
  };
  useBuffers(8);
  const Config c{false, false, 1, true, 8, true, true};
  const auto keys = fixedKeys(c);
  for (const Stop& stop : stops) {
    SCOPED_TRACE(stop.what);
    makeOldFixed("s", 6000, 5);
    *stop.at = StopAt{stop.key, keptInTheMiddle(readFile("s.DAT"))};
    ASSERT_NE(stop.at->tag, "");
    const Outcome sorted = compare(
        [&](const char* name, reorg::KeyPasses passes) {
          frame::clearErrorState(pd_);
          reorg::reorganiseFixed(pd_, {name, kRecord, 2, keys.data()}, kRecord,
                                 {buildFixedKey, ISAMCHANGEDATSFIXNOCHANGE, logProgress, nullptr},
                                 passes);
          return pd_->errorCode;
        },
        stop.sameBuilds);
    EXPECT_EQ(sorted.code, stop.code);
    EXPECT_TRUE(sorted.reported);
    // A rebuild afterwards completes: every record with both keys.
    *stop.at = StopAt{0, ""};
    ASSERT_EQ(
        KWREBUILDFILEBLOCK(pd_, "s", kRecord, 2, keys.data(), buildFixedKey, nullptr, nullptr), 0);
    FileBlock* fb = nullptr;
    ASSERT_EQ(open(&fb, "s"), 0);
    int32_t records = 0, keys1 = 0, keys2 = 0;
    EXPECT_EQ(KWUSEDRECS(pd_, fb, &records), 0);
    EXPECT_EQ(KWUSEDKEYS(pd_, fb, 1, &keys1), 0);
    EXPECT_EQ(KWUSEDKEYS(pd_, fb, 2, &keys2), 0);
    EXPECT_GT(records, 0);
    EXPECT_EQ(keys1, records);
    EXPECT_EQ(keys2, records);
    ASSERT_EQ(KWCLOSEFILEBLOCK(pd_, &fb), 0);
    EXPECT_FALSE(fileExists("s.SRT"));
    for (const char* f : {"s.DAT", "s.IX", "s.DIA", "s.MSG", "o.DAT", "o.IX", "o.DIA", "o.MSG"}) {
      ::unlink(f);
    }
  }
}

class RunFileTest : public ReorgTest {
 protected:
  void SetUp() override {
    ReorgTest::SetUp();
    ASSERT_EQ(KWEXITISAM(pd_), 0);
    initialise(8);  // every key's items go through the run file
  }
  const std::vector<std::string> files_ = {"rb.DAT", "rb.IX",  "rb.DIA",
                                           "rb.SAV", "rb.MSG", "rb.SRT"};
};

TEST_F(RunFileTest, ALeftOverRunFileIsRemovedAndItsNameNeverTakesAFileOfTheFileBlock) {
  const auto expected = makeSample(9000, 7);
  writeFile("rb.SRT", Bytes(1000, 7));  // left by a killed run
  ASSERT_EQ(rebuild(), 0);
  EXPECT_FALSE(fileExists("rb.SRT"));
  expectComplete(expected);
  // With SRT as the index extension, the runs go elsewhere.
  std::memcpy(pd_->extIndex, "SRT", 4);
  ASSERT_EQ(rebuild(), 0);
  EXPECT_TRUE(fileExists("rb.SRT"));
  EXPECT_FALSE(fileExists("rb.SR1"));
  expectComplete(expected);
}

TEST_F(RunFileTest, EveryFailedOrShortRunFileWriteEndsWithACodeAndTheNextRunCompletes) {
  const auto expected = makeSample(9000, 7);
  const Snapshot sample = Snapshot::take(files_);
  for (const Fault kind : {Fault::kFailWrite, Fault::kShortWrite}) {
    SCOPED_TRACE(static_cast<int>(kind));
    ScopedFaults faults;
    faults->setPathFilter(".SRT");
    int32_t code = 0;
    const int runs = forEachFault(
        [&](int n) {
          sample.restore();
          // A short write of 0 bytes is short whatever the count.
          faults->arm(kind, n, platform::kDosGeneralFailure, 0);
        },
        [&] {
          code = rebuild();
          faults->disarm();
          return faults->injected();
        },
        [&](int, bool injected) {
          EXPECT_FALSE(fileExists("rb.SRT"));
          EXPECT_TRUE(pd_->openList == nullptr);
          if (injected) {
            EXPECT_NE(code, 0);
            ASSERT_EQ(runAgain([&] { return rebuild(); }), 0);
          } else {
            EXPECT_EQ(code, 0);
          }
          EXPECT_FALSE(fileExists("rb.SRT"));
          expectComplete(expected);
        });
    EXPECT_GT(runs, 3);  // both keys' items went through the run file
  }
}

TEST_F(RunFileTest, AKillAtEveryRunFileWriteIsCarriedOnByTheNextRun) {
  // The child process has 16 page buffers: enough records that its runs
  // go through the run file as well.
  const auto expected = makeSample(12000, 7);
  const Snapshot sample = Snapshot::take(files_);
  int writes = 0;
  {
    ScopedFaults faults;
    faults->setPathFilter(".SRT");
    faults->resetCounts();
    ASSERT_EQ(KWEXITISAM(pd_), 0);
    initialise(16);
    ASSERT_EQ(rebuild(), 0);
    writes = faults->writes();
  }
  ASSERT_GT(writes, 2);
  for (const Fault kind : {Fault::kCrashDrop, Fault::kCrashAfter, Fault::kCrashPartial}) {
    for (int n = 1; n <= writes; ++n) {
      SCOPED_TRACE(testing::Message() << "crash " << static_cast<int>(kind) << " at write " << n);
      sample.restore();
      const ChildEnd end = runInChild([&](ProcessData* pd, platform::FaultPlatform& faults) {
        faults.setPathFilter(".SRT");
        faults.arm(kind, n, platform::kDosGeneralFailure, 7);
        std::vector<KeyDefinition> keys = {keyDef(kKey1Length), keyDef(kKey2Length, true)};
        KWREBUILDFILEBLOCK(pd, "rb", kRecord, 2, keys.data(), buildSampleKey, nullptr, nullptr);
        return true;
      });
      ASSERT_EQ(end, ChildEnd::kCrashed);
      ASSERT_EQ(runAgain([&] { return rebuild(); }), 0);
      EXPECT_FALSE(fileExists("rb.SRT"));
      expectComplete(expected);
      if (HasFailure()) return;
    }
  }
}

}  // namespace
}  // namespace tormeld::test
