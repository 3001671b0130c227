// Import and export of dBASE files against the floor of copying the same
// bytes and against GDAL's ogr2ogr converting the same .DBF to SQLite.
//
// A fileblock of N records with 10 fields (the deletion mark, a 32-bit id, a
// 20-character name, a 15-character city, a 16-bit quantity, a double with
// 2 decimals, a single with 3, a date, a logical, a one-character code) is
// made once, and exported once to the reference .DBF (dBASE III, no memo).
// Timed, in R rounds with the jobs in a shuffled order each:
//   export           KWEDBASEEXPORT of the fileblock to a new .DBF
//   import           KWEDBASEIMPORT of the reference .DBF into a new fileblock
//                    (which syncs its files at the close)
//   cp               /bin/cp of the reference .DBF (the floor: the same bytes
//                    read and written, nothing converted)
//   ogr2ogr          ogr2ogr -f SQLite of the reference .DBF into a new
//                    database (its own process)
//   tormeld sqlite   `tormeld export --format sqlite` of the fileblock (a
//                    process, as ogr2ogr is), when --tool names the binary
// The rate of every job is the size of the reference .DBF over its time.
// Every input is read once before the rounds, so all of them read from the
// page cache. The median seconds and MB/s with the minimum and maximum
// rate over the rounds are printed as a Markdown table.
//
// usage: dbase_bench [--num N] [--rounds R] [--dir DIR] [--tool PATH] [--filter TEXT]
// (--filter: only the jobs whose name contains TEXT)
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "tormeld.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

[[noreturn]] void die(const char* what, long code) {
  std::fprintf(stderr, "dbase_bench: %s failed: %ld\n", what, code);
  std::exit(1);
}

void check(int32_t code, const char* what) {
  if (code != 0) die(what, code);
}

constexpr int32_t kRecordSize = 4 + 4 + 21 + 16 + 2 + 8 + 4 + 4 + 1 + 1;

struct Field {
  const char* name;
  CType ctype;
  uint16_t size, offset;
  int16_t length, decimals;
};
const Field kFields[] = {
    {"_DelMark", ReservedCType, 4, 0, -1, -1}, {"ID", LongIntCType, 4, 4, 10, 0},
    {"NAME", AZStringCType, 21, 8, -1, -1},    {"CITY", AZStringCType, 16, 29, -1, -1},
    {"QTY", IntegerCType, 2, 45, 6, 0},        {"PRICE", DoubleCType, 8, 47, 12, 2},
    {"RATE", SingleCType, 4, 55, 8, 3},        {"DAY", DateCType, 4, 59, -1, -1},
    {"OK", BooleanCType, 1, 63, -1, -1},       {"CODE", CharCType, 1, 64, -1, -1},
};

void makeFileBlock(ProcessData* pd, const std::string& name, long n) {
  check(KWCREATEFILEBLOCK(pd, name.c_str(), kRecordSize, 0, nullptr), "create");
  FileBlock* fb = nullptr;
  check(KWOPENFILEBLOCK(pd, &fb, name.c_str(), 0, 0, 0, 0), "open");
  const char* cities[] = {"Bergen", "Oslo", "Trondheim", "Stavanger", "Tromso"};
  std::mt19937 random(17);
  uint8_t r[kRecordSize];
  for (long i = 0; i < n; ++i) {
    std::memset(r, 0, sizeof r);
    const int32_t id = static_cast<int32_t>(i + 1);
    std::memcpy(r + 4, &id, 4);
    std::snprintf(reinterpret_cast<char*>(r + 8), 21, "Customer %07ld", i % 10000000);
    std::snprintf(reinterpret_cast<char*>(r + 29), 16, "%s", cities[i % 5]);
    const int16_t qty = static_cast<int16_t>(random() % 10000);
    std::memcpy(r + 45, &qty, 2);
    const double price = static_cast<double>(random() % 10000000) / 100;
    std::memcpy(r + 47, &price, 8);
    const float rate = static_cast<float>(random() % 100000) / 1000;
    std::memcpy(r + 55, &rate, 4);
    const int32_t day = 146097 + static_cast<int32_t>(random() % 10000);
    std::memcpy(r + 59, &day, 4);
    r[63] = static_cast<uint8_t>(i & 1);
    r[64] = static_cast<uint8_t>('A' + i % 26);
    int32_t ref = 0;
    check(KWADDREC(pd, fb, &ref, r), "add");
  }
  check(KWCLOSEFILEBLOCK(pd, &fb), "close");
}

// The ISAM list of the fileblock with the ten fields.
ListHeader* listOf(DBaseProcessData* dpd, const std::string& name) {
  ListHeader* list = KWECREATELISTHEADEROPENFILEBLOCK(dpd, name.c_str());
  if (list == nullptr) die("list", 0);
  for (const Field& f : kFields) {
    if (!KWEADDFIELDNODE(dpd, &list, f.name, f.ctype, f.size, f.offset, f.length, f.decimals)) {
      die("field", 0);
    }
  }
  check(KWECOMPLETEISAMLIST(dpd, list, KW_DBASE_III, 0), "complete");
  return list;
}

void closeList(DBaseProcessData* dpd, ListHeader** list) {
  KWECLOSEDBASEFILES(dpd, *list);
  if ((*list)->isamFile->fileBlock != nullptr) KWECLOSEISAMFILES(dpd, *list);
  KWEFREELISTHEADER(dpd, list);
}

void exportTo(DBaseProcessData* dpd, const std::string& fileBlock, const std::string& out) {
  ListHeader* list = listOf(dpd, fileBlock);
  char name[KW_PATH_BUFFER] = {};
  std::snprintf(name, sizeof name, "%s", out.c_str());
  check(KWEDBASEEXPORT(dpd, list, name, 0, nullptr, nullptr, KWESTDDECIDEWRITE, nullptr), "export");
  closeList(dpd, &list);
}

void importFrom(DBaseProcessData* dpd, const std::string& dbf, const std::string& fileBlock) {
  char name[KW_PATH_BUFFER] = {};
  std::snprintf(name, sizeof name, "%s", dbf.c_str());
  ListHeader* list = nullptr;
  check(KWECREATELISTHEADERUSEDBASEFILES(dpd, &list, name, 0), "open .DBF");
  check(KWECOMPLETEDBASELIST(dpd, list, 1, 0, 0), "complete .DBF");
  check(KWEDBASEIMPORT(dpd, list, fileBlock.c_str(), nullptr, nullptr, nullptr, KWESTDDECIDEWRITE,
                       nullptr),
        "import");
  closeList(dpd, &list);
}

// Runs a program and waits for it; its output goes to /dev/null.
void spawn(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
    die(argv[0], errno);
  }
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) die(args[0].c_str(), status);
}

void readAll(const std::string& path) {
  std::vector<char> buffer(1 << 20);
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) die(path.c_str(), errno);
  while (std::fread(buffer.data(), 1, buffer.size(), f) > 0) {
  }
  std::fclose(f);
}

void removeFileBlock(const std::string& name) {
  for (const char* ext : {".DAT", ".IX", ".DIA"}) fs::remove(name + ext);
}

}  // namespace

int main(int argc, char** argv) {
  long n = 1000000;
  int rounds = 5;
  std::string dir = "dbase_bench_files", tool, filter;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--num" && i + 1 < argc) {
      n = std::atol(argv[++i]);
    } else if (a == "--rounds" && i + 1 < argc) {
      rounds = std::atoi(argv[++i]);
    } else if (a == "--dir" && i + 1 < argc) {
      dir = argv[++i];
    } else if (a == "--filter" && i + 1 < argc) {
      filter = argv[++i];
    } else if (a == "--tool" && i + 1 < argc) {
      tool = fs::absolute(argv[++i]).string();
    } else {
      std::fprintf(stderr,
                   "usage: dbase_bench [--num N] [--rounds R] [--dir DIR] [--tool PATH] "
                   "[--filter TEXT]\n");
      return 2;
    }
  }
  fs::create_directories(dir);
  fs::current_path(dir);
  ProcessData* pd = KWMAKEPROCESSDATA(nullptr, nullptr, nullptr);
  check(KWINITISAM(pd, KW_NET_NONE, 64, 0, nullptr), "init");
  DBaseProcessData* dpd = KWEMAKEDBASEPROCESSDATA(nullptr, pd, nullptr);
  std::fprintf(stderr, "making %ld records\n", n);
  removeFileBlock("SOURCE");
  makeFileBlock(pd, "SOURCE", n);
  exportTo(dpd, "SOURCE", "REF");
  const double megabytes = static_cast<double>(fs::file_size("REF.DBF")) / 1e6;
  if (!tool.empty()) {
    std::FILE* layout = std::fopen("SOURCE.layout", "w");
    std::fprintf(layout, "record %d\n", kRecordSize);
    for (const Field& f : kFields) {
      const std::string decimals = f.decimals < 0 ? "-" : std::to_string(f.decimals);
      const std::string width = f.length < 0 ? "-" : std::to_string(f.length);
      std::fprintf(layout, "%s %d %u %u %s %s\n", f.name, f.ctype, f.offset, f.size,
                   decimals.c_str(), width.c_str());
    }
    std::fclose(layout);
  }
  readAll("REF.DBF");
  readAll("SOURCE.DAT");

  struct Job {
    const char* name;
    void (*run)(DBaseProcessData*, const std::string&);
  };
  static std::string toolPath;
  toolPath = tool;
  std::vector<Job> jobs = {
      {"TORMELD export (fileblock to .DBF)",
       [](DBaseProcessData* d, const std::string&) { exportTo(d, "SOURCE", "OUT"); }},
      {"TORMELD import (.DBF to fileblock)",
       [](DBaseProcessData* d, const std::string&) { importFrom(d, "REF", "IMPORTED"); }},
      {"cp of the .DBF",
       [](DBaseProcessData*, const std::string&) {
         spawn({"cp", "REF.DBF", "COPY.DBF"});
       }},
      {"ogr2ogr .DBF to SQLite",
       [](DBaseProcessData*, const std::string&) {
         spawn({"ogr2ogr", "-f", "SQLite", "ogr.sqlite", "REF.DBF"});
       }},
  };
  if (!tool.empty()) {
    jobs.push_back({"tormeld export --format sqlite", [](DBaseProcessData*, const std::string&) {
                      spawn({toolPath, "export", "SOURCE", "tormeld.sqlite", "--layout",
                             "SOURCE.layout", "--format", "sqlite"});
                    }});
  }
  std::erase_if(
      jobs, [&](const Job& j) { return std::string(j.name).find(filter) == std::string::npos; });
  std::map<std::string, std::vector<double>> seconds;
  std::mt19937 shuffle(301);
  for (int round = 1; round <= rounds; ++round) {
    std::vector<Job> order = jobs;
    std::shuffle(order.begin(), order.end(), shuffle);
    for (const Job& job : order) {
      // Outputs of the last round go first, outside the timing.
      for (const char* f : {"OUT.DBF", "COPY.DBF", "ogr.sqlite", "tormeld.sqlite"}) fs::remove(f);
      removeFileBlock("IMPORTED");
      const auto start = std::chrono::steady_clock::now();
      job.run(dpd, dir);
      const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
      seconds[job.name].push_back(took.count());
      std::fprintf(stderr, "round %d %-36s %.3f s\n", round, job.name, took.count());
    }
  }
  std::printf("N = %ld records of 10 fields, .DBF of %.1f MB, %d rounds\n\n", n, megabytes, rounds);
  std::printf("| job | median s | MB/s (median) | MB/s [min-max] |\n|---|---|---|---|\n");
  for (const Job& job : jobs) {
    std::vector<double> s = seconds[job.name];
    std::sort(s.begin(), s.end());
    const double median = s[s.size() / 2];
    std::printf("| %s | %.3f | %.1f | [%.1f-%.1f] |\n", job.name, median, megabytes / median,
                megabytes / s.back(), megabytes / s.front());
  }
  KWEFREEDBASEPROCESSDATA(&dpd);
  KWEXITISAM(pd);
  KWFREEPROCESSDATA(&pd);
  return 0;
}
