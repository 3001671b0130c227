// Rebuilding and reorganising a fileblock against SQLite's VACUUM and
// REINDEX of the same rows.
//
// N records of 100 bytes with two keys: a unique 16-byte key "%016d" of a
// fixed random permutation, and a second 16-byte key with four records per
// value; then every tenth record is deleted (with its keys), so that there
// is something to compact. Timed, each from a fresh copy of the files:
//   TORMELD rebuild      KWREBUILDFILEBLOCK (100-byte records, both keys)
//   TORMELD reorganise   KWREORGFILEBLOCK to 108-byte records (both keys)
//   SQLite VACUUM        of a WITHOUT ROWID table with an index on key2
//   SQLite REINDEX       of both indexes (the primary key and key2)
// Each ends with its files durable (TORMELD closes the fileblock, which
// syncs; SQLite runs with journal and synchronous OFF as in db_bench and its
// file is synced after the statement). Cache budgets of 4 MB and 128 MB
// (TORMELD: 492 and 15,768 page buffers). R rounds with the jobs in a
// shuffled order each; the median seconds and the per-round ratios are
// printed as a Markdown table, with the load average at the start and the
// end.
//
// usage: reorg_bench [--num N] [--rounds R] [--dir DIR]
#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "tormeld.h"

namespace {

namespace fs = std::filesystem;

constexpr int kRecord = 100;
constexpr int kKey = 16;
constexpr int kKey1At = 4, kKey2At = 20;

[[noreturn]] void fail(const char* what, long code) {
  std::fprintf(stderr, "reorg_bench: %s failed: %ld\n", what, code);
  std::exit(1);
}

void syncFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY);
  if (fd < 0) return;
  ::fdatasync(fd);
  ::close(fd);
}

void record(int i, int value, uint8_t* out) {
  std::memset(out, 0, kRecord);
  char key[kKey + 1];
  std::snprintf(key, sizeof key, "%016d", value);
  std::memcpy(out + kKey1At, key, kKey);
  std::snprintf(key, sizeof key, "%016d", value / 4);
  std::memcpy(out + kKey2At, key, kKey);
  for (int b = kKey2At + kKey; b < kRecord; ++b) out[b] = static_cast<uint8_t>(i + b);
}

void buildKey(void* rec, int16_t key, char* buffer, int32_t) {
  std::memcpy(buffer, static_cast<const char*>(rec) + (key == 1 ? kKey1At : kKey2At), kKey);
  buffer[kKey] = 0;
}

uint8_t widen(void* from, void* to, int16_t* length, int32_t) {
  const auto* b = static_cast<const uint8_t*>(from);
  if (b[0] | b[1] | b[2] | b[3]) return 0;
  std::memcpy(to, from, static_cast<uint16_t>(*length));
  std::memset(static_cast<uint8_t*>(to) + kRecord, 0x20, 8);
  return 1;
}

struct Session {
  ProcessData* pd = nullptr;
  explicit Session(uint16_t buffers) {
    pd = KWMAKEPROCESSDATA(nullptr, nullptr, nullptr);
    int32_t got = 0;
    if (pd == nullptr || KWINITISAM(pd, KW_NET_NONE, buffers, 0, &got) != 0) fail("init", 0);
  }
  ~Session() {
    KWEXITISAM(pd);
    KWFREEPROCESSDATA(&pd);
  }
};

const KeyDefinition kKeys[] = {{kKey, 0}, {kKey, 1}};

// The sample in dir/master: the fileblock and the SQLite database.
void makeMaster(const std::string& dir, int n, const std::vector<int>& order) {
  fs::create_directories(dir);
  Session s(15768);
  const std::string name = dir + "/fb";
  if (KWCREATEFILEBLOCK(s.pd, name.c_str(), kRecord, 2, kKeys) != 0) fail("create", 0);
  FileBlock* fb = nullptr;
  if (KWOPENFILEBLOCK(s.pd, &fb, name.c_str(), 0, 0, 0, 0) != 0) fail("open", 0);
  sqlite3* db = nullptr;
  if (sqlite3_open((dir + "/test.db").c_str(), &db) != SQLITE_OK) fail("sqlite open", 0);
  sqlite3_exec(db, "PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF; PRAGMA cache_size=-131072",
               nullptr, nullptr, nullptr);
  sqlite3_exec(db,
               "CREATE TABLE test (key blob, key2 blob, value blob, PRIMARY KEY(key)) WITHOUT "
               "ROWID; CREATE INDEX test_key2 ON test(key2); BEGIN",
               nullptr, nullptr, nullptr);
  sqlite3_stmt* insert = nullptr;
  sqlite3_stmt* remove = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO test (key, key2, value) VALUES (?, ?, ?)", -1, &insert,
                     nullptr);
  sqlite3_prepare_v2(db, "DELETE FROM test WHERE key = ?", -1, &remove, nullptr);
  uint8_t r[kRecord];
  std::vector<int32_t> refs(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    record(i, order[static_cast<size_t>(i)], r);
    int32_t ref = 0;
    if (KWADDREC(s.pd, fb, &ref, r) != 0) fail("add", i);
    char k[kKey + 1];
    buildKey(r, 1, k, 0);
    if (KWADDKEY(s.pd, fb, 1, ref, k) != 0) fail("add key", i);
    buildKey(r, 2, k, 0);
    if (KWADDKEY(s.pd, fb, 2, ref, k) != 0) fail("add key 2", i);
    refs[static_cast<size_t>(i)] = ref;
    sqlite3_bind_blob(insert, 1, r + kKey1At, kKey, SQLITE_STATIC);
    sqlite3_bind_blob(insert, 2, r + kKey2At, kKey, SQLITE_STATIC);
    sqlite3_bind_blob(insert, 3, r, kRecord, SQLITE_STATIC);
    if (sqlite3_step(insert) != SQLITE_DONE) fail("sqlite insert", i);
    sqlite3_reset(insert);
  }
  for (int i = 0; i < n; i += 10) {
    record(i, order[static_cast<size_t>(i)], r);
    char k[kKey + 1];
    buildKey(r, 1, k, 0);
    KWDELETEKEY(s.pd, fb, 1, refs[static_cast<size_t>(i)], k);
    buildKey(r, 2, k, 0);
    KWDELETEKEY(s.pd, fb, 2, refs[static_cast<size_t>(i)], k);
    if (KWDELETEREC(s.pd, fb, refs[static_cast<size_t>(i)]) != 0) fail("delete", i);
    sqlite3_bind_blob(remove, 1, r + kKey1At, kKey, SQLITE_STATIC);
    sqlite3_step(remove);
    sqlite3_reset(remove);
  }
  sqlite3_finalize(insert);
  sqlite3_finalize(remove);
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close(db);
  if (KWCLOSEFILEBLOCK(s.pd, &fb) != 0) fail("close", 0);
}

void copyMaster(const std::string& master, const std::string& work) {
  fs::remove_all(work);
  fs::create_directories(work);
  for (const char* f : {"fb.DAT", "fb.IX", "test.db"}) {
    fs::copy_file(master + "/" + f, work + "/" + f);
    syncFile(work + "/" + f);
  }
}

double seconds(const std::chrono::steady_clock::time_point& start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double runTormeld(const std::string& work, uint16_t buffers, bool reorganise, int expected) {
  Session s(buffers);
  const std::string name = work + "/fb";
  const auto start = std::chrono::steady_clock::now();
  const int32_t code = reorganise ? KWREORGFILEBLOCK(s.pd, name.c_str(), kRecord + 8, 2, kKeys,
                                                     kRecord, buildKey, widen, nullptr, nullptr)
                                  : KWREBUILDFILEBLOCK(s.pd, name.c_str(), kRecord, 2, kKeys,
                                                       buildKey, nullptr, nullptr);
  const double t = seconds(start);
  if (code != 0) fail(reorganise ? "reorganise" : "rebuild", code);
  FileBlock* fb = nullptr;
  int32_t used = 0, keys = 0;
  if (KWOPENFILEBLOCK(s.pd, &fb, name.c_str(), 1, 0, 0, 0) != 0) fail("reopen", 0);
  KWUSEDRECS(s.pd, fb, &used);
  KWUSEDKEYS(s.pd, fb, 2, &keys);
  KWCLOSEFILEBLOCK(s.pd, &fb);
  if (used != expected || keys != expected) fail("the result's count", used);
  return t;
}

double runSqlite(const std::string& work, size_t cacheBytes, const char* statement) {
  sqlite3* db = nullptr;
  const std::string path = work + "/test.db";
  if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) fail("sqlite open", 0);
  const std::string pragmas =
      "PRAGMA locking_mode=EXCLUSIVE; PRAGMA journal_mode=OFF; "
      "PRAGMA synchronous=OFF; PRAGMA cache_size=-" +
      std::to_string(cacheBytes / 1024);
  sqlite3_exec(db, pragmas.c_str(), nullptr, nullptr, nullptr);
  const auto start = std::chrono::steady_clock::now();
  char* error = nullptr;
  if (sqlite3_exec(db, statement, nullptr, nullptr, &error) != SQLITE_OK) fail(error, 0);
  syncFile(path);
  const double t = seconds(start);
  sqlite3_close(db);
  return t;
}

// The load average of the last minute, as /proc/loadavg has it (the
// machine is shared, so the figures come with the load they were taken at).
std::string loadAverage() {
  std::FILE* f = std::fopen("/proc/loadavg", "r");
  if (f == nullptr) return "unknown";
  char text[32] = "";
  const int got = std::fscanf(f, "%31s", text);
  std::fclose(f);
  return got == 1 ? text : "unknown";
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  int n = 1000000, rounds = 5;
  std::string dir = "reorg-bench";
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--num") == 0) n = std::atoi(argv[i + 1]);
    if (std::strcmp(argv[i], "--rounds") == 0) rounds = std::atoi(argv[i + 1]);
    if (std::strcmp(argv[i], "--dir") == 0) dir = argv[i + 1];
  }
  std::vector<int> order(static_cast<size_t>(n));
  std::iota(order.begin(), order.end(), 0);
  std::mt19937 rng(301);
  std::shuffle(order.begin(), order.end(), rng);
  const std::string master = dir + "/master";
  fs::remove_all(dir);
  makeMaster(master, n, order);
  const int expected = n - (n + 9) / 10;

  struct Job {
    std::string name;
    int budget;  // 0: 4 MB, 1: 128 MB
  };
  const char* names[] = {"tormeld rebuild", "tormeld reorganise", "sqlite vacuum",
                         "sqlite reindex"};
  std::map<std::pair<std::string, int>, std::vector<double>> times;
  std::vector<Job> jobs;
  for (int b = 0; b < 2; ++b) {
    for (const char* j : names) jobs.push_back({j, b});
  }
  const std::string work = dir + "/work";
  const std::string loadAtStart = loadAverage();
  for (int round = 0; round < rounds; ++round) {
    std::shuffle(jobs.begin(), jobs.end(), rng);
    for (const Job& job : jobs) {
      copyMaster(master, work);
      const uint16_t buffers = job.budget == 0 ? 492 : 15768;
      const size_t cache = job.budget == 0 ? (4u << 20) : (128u << 20);
      double t = 0;
      if (job.name == "tormeld rebuild") t = runTormeld(work, buffers, false, expected);
      if (job.name == "tormeld reorganise") t = runTormeld(work, buffers, true, expected);
      if (job.name == "sqlite vacuum") t = runSqlite(work, cache, "VACUUM");
      if (job.name == "sqlite reindex") t = runSqlite(work, cache, "REINDEX");
      times[{job.name, job.budget}].push_back(t);
      std::fprintf(stderr, "round %d %-20s %s %.3f s\n", round + 1, job.name.c_str(),
                   job.budget ? "128 MB" : "4 MB", t);
    }
  }
  fs::remove_all(work);
  std::printf(
      "| cache | TORMELD rebuild | TORMELD reorganise | SQLite VACUUM | SQLite REINDEX |"
      " VACUUM / rebuild | REINDEX / rebuild | VACUUM / reorganise |\n");
  std::printf("|---|---|---|---|---|---|---|---|\n");
  for (int b = 0; b < 2; ++b) {
    auto& rebuild = times[{"tormeld rebuild", b}];
    auto& reorg = times[{"tormeld reorganise", b}];
    auto& vacuum = times[{"sqlite vacuum", b}];
    auto& reindex = times[{"sqlite reindex", b}];
    auto ratio = [&](const std::vector<double>& peer, const std::vector<double>& ours) {
      std::vector<double> r;
      for (size_t i = 0; i < peer.size(); ++i) r.push_back(peer[i] / ours[i]);
      char text[64];
      std::snprintf(text, sizeof text, "%.2f [%.2f-%.2f]", median(r),
                    *std::min_element(r.begin(), r.end()), *std::max_element(r.begin(), r.end()));
      return std::string(text);
    };
    std::printf("| %s | %.2f | %.2f | %.2f | %.2f | %s | %s | %s |\n", b ? "128 MB" : "4 MB",
                median(rebuild), median(reorg), median(vacuum), median(reindex),
                ratio(vacuum, rebuild).c_str(), ratio(reindex, rebuild).c_str(),
                ratio(vacuum, reorg).c_str());
  }
  std::printf("\n%d rounds; load average %s at the start, %s at the end\n", rounds,
              loadAtStart.c_str(), loadAverage().c_str());
  fs::remove_all(dir);
  return 0;
}
