// db_bench: the workloads of LevelDB's db_bench on one engine per process.
//
//   db_bench --engine=tormeld|sqlite|lmdb|bdb [--variant=V] --num=N
//            --cache_mb=M --dir=DIR --benchmarks=a,b,...
//
// Workloads (16-byte keys "%016d" of a fixed random permutation of 0..N-1,
// 100-byte records whose first 4 bytes are 0):
//   fillseq       insert in key order                  (fresh directory)
//   fillrandom    insert in random order               (fresh directory)
//   overwrite     replace every record, random order
//   readrandom    look up every key once, random order, read the record
//   readseq       walk the key, read every record
//   deleterandom  delete every record, random order
//   fill2         fillrandom with a second key that has duplicates
//                 (four records per value)                (fresh directory)
//   read2         look up the first record of every second-key value
//   durable       --durable_ops inserts, each durable on return (fresh)
//   durable-batch --durable_batch_ops inserts in transactions of 1,000,
//                 each transaction durable on return (fresh)
// Every write workload ends with the engine's flush, inside the timing.
// Writes go in batches of 1,000 per transaction (durable: one per insert).
//
// Each workload prints one line
//   RESULT engine=.. variant=.. cache_mb=.. bench=.. ops=.. us_per_op=..
//          bytes=.. rss_kb=.. anon_kb=.. file_kb=..
// with the bytes the directory occupies afterwards and the peak resident
// memory so far. --callgrind=1 counts only the workloads (run under
// valgrind --tool=callgrind --collect-atstart=no) and dumps after each;
// --markers=1 brackets each workload with access() calls on
// "/@bench/begin/NAME" and "/@bench/end/NAME" for a system-call trace.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <valgrind/callgrind.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "engine.h"

namespace bench {

void fail(const char* engine, const char* what, long code) {
  std::fprintf(stderr, "db_bench: %s: %s failed (%ld)\n", engine, what, code);
  std::exit(2);
}

void syncPath(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDWR);
  if (fd < 0) return;
  if (::fdatasync(fd) != 0) fail("sync", path.c_str(), errno);
  ::close(fd);
}

namespace {

namespace fs = std::filesystem;

struct Flags {
  std::string engine = "tormeld", variant, dir = "/tmp/db_bench", benchmarks;
  long num = 100000;
  long durableOps = 1000;
  long durableBatchOps = 10000;
  long cacheMb = 4;
  long seed = 301;
  bool callgrind = false, markers = false;
};

bool parseFlag(const char* arg, const char* name, std::string* out) {
  const size_t n = std::strlen(name);
  if (std::strncmp(arg, "--", 2) != 0 || std::strncmp(arg + 2, name, n) != 0 || arg[2 + n] != '=')
    return false;
  *out = arg + 3 + n;
  return true;
}

Flags parseFlags(int argc, char** argv) {
  Flags f;
  for (int i = 1; i < argc; ++i) {
    std::string v;
    if (parseFlag(argv[i], "engine", &f.engine) || parseFlag(argv[i], "variant", &f.variant) ||
        parseFlag(argv[i], "dir", &f.dir) || parseFlag(argv[i], "benchmarks", &f.benchmarks)) {
    } else if (parseFlag(argv[i], "num", &v)) {
      f.num = std::stol(v);
    } else if (parseFlag(argv[i], "durable_ops", &v)) {
      f.durableOps = std::stol(v);
    } else if (parseFlag(argv[i], "durable_batch_ops", &v)) {
      f.durableBatchOps = std::stol(v);
    } else if (parseFlag(argv[i], "cache_mb", &v)) {
      f.cacheMb = std::stol(v);
    } else if (parseFlag(argv[i], "seed", &v)) {
      f.seed = std::stol(v);
    } else if (parseFlag(argv[i], "callgrind", &v)) {
      f.callgrind = v == "1";
    } else if (parseFlag(argv[i], "markers", &v)) {
      f.markers = v == "1";
    } else {
      std::fprintf(stderr, "db_bench: unknown argument %s\n", argv[i]);
      std::exit(1);
    }
  }
  return f;
}

std::unique_ptr<Engine> makeEngine(const std::string& name) {
  if (name == "tormeld") return makeTormeld();
  if (name == "sqlite") return makeSqlite();
  if (name == "lmdb") return makeLmdb();
  if (name == "bdb") return makeBdb();
  std::fprintf(stderr, "db_bench: unknown engine %s\n", name.c_str());
  std::exit(1);
}

// Bytes the files of the directory occupy on disk.
long long diskBytes(const std::string& dir) {
  long long total = 0;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    struct stat st;
    if (::stat(entry.path().c_str(), &st) == 0 && S_ISREG(st.st_mode))
      total += static_cast<long long>(st.st_blocks) * 512;
  }
  return total;
}

long peakRssKb() {
  struct rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// The resident set split as the kernel counts it (/proc/self/status):
// private memory (RssAnon: heap, stacks, the engine's own caches) and pages
// of mapped files (RssFile + RssShmem: the page-cache pages of the
// database files a mapping has touched, shared with the kernel's cache).
// The largest of each seen at the end of a workload so far.
struct ResidentSplit {
  long anonKb = 0;
  long fileKb = 0;
};

ResidentSplit sampleResident() {
  static ResidentSplit peak;
  FILE* status = std::fopen("/proc/self/status", "r");
  if (status == nullptr) return peak;
  char line[256];
  long anon = 0, file = 0, shmem = 0;
  while (std::fgets(line, sizeof line, status) != nullptr) {
    std::sscanf(line, "RssAnon: %ld", &anon);
    std::sscanf(line, "RssFile: %ld", &file);
    std::sscanf(line, "RssShmem: %ld", &shmem);
  }
  std::fclose(status);
  peak.anonKb = std::max(peak.anonKb, anon);
  peak.fileKb = std::max(peak.fileKb, file + shmem);
  return peak;
}

// Writes per transaction of the batched workloads.
constexpr long kBatch = 1000;

class Driver {
 public:
  explicit Driver(const Flags& flags) : f_(flags), engine_(makeEngine(flags.engine)) {
    std::mt19937_64 rng(static_cast<uint64_t>(f_.seed));
    for (auto* perm : {&fillOrder_, &overwriteOrder_, &readOrder_, &deleteOrder_}) {
      perm->resize(static_cast<size_t>(f_.num));
      for (long i = 0; i < f_.num; ++i) (*perm)[static_cast<size_t>(i)] = static_cast<int>(i);
      std::shuffle(perm->begin(), perm->end(), rng);
    }
  }

  ~Driver() {
    if (open_) engine_->close();
  }

  void run(const std::string& name) {
    long ops = f_.num;
    bool write = true;
    auto start = std::chrono::steady_clock::now();
    auto begin = [&] {
      if (f_.markers) ::access(("/@bench/begin/" + name).c_str(), F_OK);
      if (f_.callgrind) CALLGRIND_TOGGLE_COLLECT;
      start = std::chrono::steady_clock::now();
    };
    if (name == "fillseq" || name == "fillrandom" || name == "fill2") {
      reopen(false, name == "fill2");
      begin();
      fill(name == "fillseq" ? nullptr : &fillOrder_, name == "fill2");
    } else if (name == "durable") {
      reopen(true, false);
      ops = std::min(f_.durableOps, f_.num);
      begin();
      for (long i = 0; i < ops; ++i) {
        const int k = fillOrder_[static_cast<size_t>(i)];
        engine_->beginWrite();
        engine_->insert(key(k), nullptr, value(k, 0));
        engine_->commitWrite();
      }
    } else if (name == "durable-batch") {
      reopen(true, false);
      ops = std::min(f_.durableBatchOps, f_.num);
      begin();
      for (long i = 0; i < ops; ++i) {
        const int k = fillOrder_[static_cast<size_t>(i)];
        if (i % kBatch == 0) engine_->beginWrite();
        engine_->insert(key(k), nullptr, value(k, 0));
        if (i % kBatch == kBatch - 1 || i + 1 == ops) engine_->commitWrite();
      }
    } else if (name == "overwrite") {
      requireOpen(name);
      generation_ = 1;
      begin();
      batched(overwriteOrder_, [&](int k) { engine_->overwrite(key(k), value(k, 1)); });
    } else if (name == "deleterandom") {
      requireOpen(name);
      begin();
      batched(deleteOrder_, [&](int k) { engine_->remove(key(k)); });
    } else if (name == "readrandom" || name == "read2") {
      requireOpen(name);
      write = false;
      const bool second = name == "read2";
      begin();
      long found = 0;
      uint8_t buffer[kValueSize];
      for (long i = 0; i < f_.num; ++i) {
        if (i % 1000 == 0) engine_->beginRead();
        const int k = readOrder_[static_cast<size_t>(i)];
        const bool hit = second ? engine_->read2(key2(k), buffer) : engine_->read(key(k), buffer);
        if (hit && (second || buffer[5] == value(k, generation_)[5])) ++found;
        if (i % 1000 == 999 || i + 1 == f_.num) engine_->endRead();
      }
      if (found != f_.num) fail(engine_->name(), "read: records missing or wrong", found);
    } else if (name == "readseq") {
      requireOpen(name);
      write = false;
      begin();
      uint64_t checksum = 0;
      engine_->beginRead();
      const size_t count = engine_->scan(&checksum);
      engine_->endRead();
      if (static_cast<long>(count) != f_.num)
        fail(engine_->name(), "readseq: count", static_cast<long>(count));
      sink_ += checksum;
    } else {
      std::fprintf(stderr, "db_bench: unknown benchmark %s\n", name.c_str());
      std::exit(1);
    }
    if (write) engine_->flush();
    const auto end = std::chrono::steady_clock::now();
    if (f_.callgrind) {
      CALLGRIND_TOGGLE_COLLECT;
      CALLGRIND_DUMP_STATS_AT(name.c_str());
    }
    if (f_.markers) ::access(("/@bench/end/" + name).c_str(), F_OK);
    const double us = std::chrono::duration<double, std::micro>(end - start).count();
    const ResidentSplit resident = sampleResident();
    std::printf(
        "RESULT engine=%s variant=%s cache_mb=%ld bench=%s ops=%ld us_per_op=%.4f bytes=%lld "
        "rss_kb=%ld anon_kb=%ld file_kb=%ld\n",
        f_.engine.c_str(), f_.variant.empty() ? "-" : f_.variant.c_str(), f_.cacheMb, name.c_str(),
        ops, us / static_cast<double>(ops), diskBytes(f_.dir), peakRssKb(), resident.anonKb,
        resident.fileKb);
    std::fflush(stdout);
  }

 private:
  const char* key(int k) {
    std::snprintf(keyBuffer_, sizeof keyBuffer_, "%016d", k);
    return keyBuffer_;
  }
  // Four records share each value of the second key.
  const char* key2(int k) {
    std::snprintf(key2Buffer_, sizeof key2Buffer_, "%016d", k / 4);
    return key2Buffer_;
  }
  const uint8_t* value(int k, int generation) {
    std::memset(valueBuffer_, 0, 4);
    for (int j = 4; j < kValueSize; ++j)
      valueBuffer_[j] = static_cast<uint8_t>(k * 31 + j + generation * 7);
    return valueBuffer_;
  }

  void reopen(bool durable, bool secondKey) {
    if (open_) engine_->close();
    open_ = false;
    fs::remove_all(f_.dir);
    fs::create_directories(f_.dir);
    EngineOptions options;
    options.dir = f_.dir;
    options.cacheBytes = static_cast<size_t>(f_.cacheMb) << 20;
    options.variant = f_.variant;
    options.durable = durable;
    options.secondKey = secondKey;
    engine_->open(options);
    open_ = true;
    generation_ = 0;
  }

  void requireOpen(const std::string& name) {
    if (!open_) {
      std::fprintf(stderr, "db_bench: %s needs a fill before it\n", name.c_str());
      std::exit(1);
    }
  }

  template <typename Op>
  void batched(const std::vector<int>& order, Op&& op) {
    for (long i = 0; i < f_.num; ++i) {
      if (i % kBatch == 0) engine_->beginWrite();
      op(order[static_cast<size_t>(i)]);
      if (i % kBatch == kBatch - 1 || i + 1 == f_.num) engine_->commitWrite();
    }
  }

  void fill(const std::vector<int>* order, bool secondKey) {
    for (long i = 0; i < f_.num; ++i) {
      if (i % 1000 == 0) engine_->beginWrite();
      const int k = order == nullptr ? static_cast<int>(i) : (*order)[static_cast<size_t>(i)];
      engine_->insert(key(k), secondKey ? key2(k) : nullptr, value(k, 0));
      if (i % 1000 == 999 || i + 1 == f_.num) engine_->commitWrite();
    }
  }

  Flags f_;
  std::unique_ptr<Engine> engine_;
  bool open_ = false;
  int generation_ = 0;
  std::vector<int> fillOrder_, overwriteOrder_, readOrder_, deleteOrder_;
  char keyBuffer_[kKeySize + 8];
  char key2Buffer_[kKeySize + 8];
  uint8_t valueBuffer_[kValueSize];
  uint64_t sink_ = 0;
};

}  // namespace
}  // namespace bench

int main(int argc, char** argv) {
  const bench::Flags flags = bench::parseFlags(argc, argv);
  bench::Driver driver(flags);
  size_t start = 0;
  const std::string& list = flags.benchmarks;
  while (start <= list.size()) {
    size_t comma = list.find(',', start);
    if (comma == std::string::npos) comma = list.size();
    const std::string name = list.substr(start, comma - start);
    if (!name.empty()) driver.run(name);
    start = comma + 1;
  }
  return 0;
}
