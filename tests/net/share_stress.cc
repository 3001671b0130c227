// share_stress: several processes work on one shared fileblock at once.
//
//   share_stress --dir D [--dir D2] [--workers N] [--rounds R] [--seconds S]
//                [--save] [--kill]
//
// Each worker (its own process and ProcessData, network mode 2, through
// the directories in turn) loops: lock the fileblock, increment the counter
// record, add a record with its own key "wNN-RRRRRR", unlock; it reports
// every round whose unlock succeeded. A checker process read-locks the
// fileblock again and again and checks that the counter, the records and
// the keys agree. With --kill the first worker is killed (SIGKILL) at a
// moment while it holds the fileblock lock, half way through its rounds;
// the others go on, and the next synchronisation rolls back what it left.
// At the end: no confirmed increment is lost, every confirmed key is there,
// and the integrity check passes. Bounded by --rounds per worker and by
// --seconds (whichever ends first). Exit status 0 when everything held.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tormeld.h"

namespace {

constexpr int32_t kRecordSize = 48;
constexpr int kKeyLength = 16;
constexpr int32_t kCounter = 1;  // the counter is the first record

struct Options {
  std::vector<std::string> dirs;
  int workers = 4;
  int rounds = 200;
  double seconds = 60;
  bool saveMode = false;
  bool kill = false;
};

double now() {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec + t.tv_nsec / 1e9;
}

std::string nameIn(const std::string& dir) {
  return dir + "/STRESS";
}

int32_t valueOf(const char* record) {
  int32_t v;
  std::memcpy(&v, record + 4, 4);
  return v;
}

void setValue(char* record, int32_t v) {
  std::memset(record, 0, kRecordSize);
  std::memcpy(record + 4, &v, 4);
}

ProcessData* startLibrary(int16_t mode) {
  ProcessData* pd = KWMAKEPROCESSDATA(nullptr, nullptr, nullptr);
  if (pd == nullptr || KWINITISAM(pd, mode, 64, 0, nullptr) != 0) return nullptr;
  return pd;
}

void stopLibrary(ProcessData* pd) {
  KWEXITISAM(pd);
  KWFREEPROCESSDATA(&pd);
}

bool createFileBlock(const std::string& name) {
  ProcessData* pd = startLibrary(KW_NET_NONE);
  if (pd == nullptr) return false;
  const KeyDefinition key = {kKeyLength, 0};
  bool ok = KWCREATEFILEBLOCK(pd, name.c_str(), kRecordSize, 1, &key) == 0;
  FileBlock* fb = nullptr;
  ok = ok && KWOPENFILEBLOCK(pd, &fb, name.c_str(), 0, 0, 0, 0) == 0;
  char record[kRecordSize];
  setValue(record, 0);
  int32_t ref = 0;
  char key1[kKeyLength + 1] = "counter";
  ok = ok && KWADDREC(pd, fb, &ref, record) == 0 && ref == kCounter;
  ok = ok && KWADDKEY(pd, fb, 1, ref, key1) == 0;
  ok = ok && KWCLOSEFILEBLOCK(pd, &fb) == 0;
  stopLibrary(pd);
  return ok;
}

// Retries a lock call that reports that another workstation is in the way.
template <typename Call>
int32_t retrying(Call&& call, int32_t busy) {
  int32_t code = call();
  for (int attempts = 0; code == busy && attempts < 1000; ++attempts) code = call();
  return code;
}

// Opens the fileblock for sharing. An open that meets the slot area of a
// writer that died (10360) waits until a workstation's next call has rolled
// it back.
int32_t openShared(ProcessData* pd, FileBlock** fb, const std::string& name, bool saveMode) {
  int32_t code = 0;
  for (int attempts = 0; attempts < 1000; ++attempts) {
    code = KWOPENFILEBLOCK(pd, fb, name.c_str(), 0, 0, saveMode, 1);
    if (code != KW_ERR_LOCKED_AT_OPEN && code != KW_ERR_REPAIR_NOT_EXCLUSIVE) break;
    ::usleep(2000);
  }
  return code;
}

// One worker: reports each confirmed round as one int32 on `report`; the
// victim announces on `report` with -1 that it holds the lock.
int worker(const Options& o, int id, int report) {
  ProcessData* pd = startLibrary(KW_NET_SHARE);
  if (pd == nullptr) return 10;
  const std::string name = nameIn(o.dirs[static_cast<size_t>(id) % o.dirs.size()]);
  FileBlock* fb = nullptr;
  int32_t code = openShared(pd, &fb, name, o.saveMode);
  if (code != 0) {
    std::fprintf(stderr, "worker %d: open: %d\n", id, code);
    return 11;
  }
  const double end = now() + o.seconds;
  int failures = 0;
  for (int round = 0; round < o.rounds && now() < end; ++round) {
    code = retrying([&] { return KWLOCKFILEBLOCK(pd, fb); }, KW_ERR_FILEBLOCK_LOCK);
    if (code != 0) {
      std::fprintf(stderr, "worker %d: lock: %d\n", id, code);
      ++failures;
      break;
    }
    if (o.kill && id == 0 && round == o.rounds / 2) {
      const int32_t holding = -1;
      if (::write(report, &holding, sizeof holding) != sizeof holding) return 12;
    }
    char record[kRecordSize];
    code = KWGETREC(pd, fb, kCounter, record, 0);
    if (code == 0) {
      setValue(record, valueOf(record) + 1);
      code = KWPUTREC(pd, fb, kCounter, record, 0);
    }
    int32_t ref = 0;
    if (code == 0) {
      setValue(record, id * 1000000 + round);
      code = KWADDREC(pd, fb, &ref, record);
    }
    if (code == 0) {
      char key[32];
      std::snprintf(key, sizeof key, "w%02d-%06d", id % 100, round % 1000000);
      code = KWADDKEY(pd, fb, 1, ref, key);
    }
    // The victim is killed somewhere in its round or in this pause, with
    // the fileblock lock held.
    if (o.kill && id == 0 && round == o.rounds / 2) ::sleep(5);
    const int32_t unlocked = KWUNLOCKFILEBLOCK(pd, fb);
    if (code != 0 || unlocked != 0) {
      std::fprintf(stderr, "worker %d round %d: %d, unlock %d\n", id, round, code, unlocked);
      ++failures;
      break;
    }
    if (::write(report, &round, sizeof round) != sizeof round) return 13;
  }
  KWCLOSEFILEBLOCK(pd, &fb);
  stopLibrary(pd);
  return failures == 0 ? 0 : 14;
}

// The checker: counter, records and keys agree under every read lock (up to
// one round of each killed worker). Writes its number of checks and of
// violations to `report` at the end.
int checker(const Options& o, int report, int stop) {
  ProcessData* pd = startLibrary(KW_NET_SHARE);
  if (pd == nullptr) return 20;
  const std::string name = nameIn(o.dirs.back());
  FileBlock* fb = nullptr;
  // Read-write, so that it can roll back what a killed writer left.
  if (openShared(pd, &fb, name, false) != 0) return 21;
  int32_t checks = 0, violations = 0;
  const int32_t slack = o.kill ? 1 : 0;
  for (;;) {
    char stopped = 0;
    const bool last = ::read(stop, &stopped, 1) != -1 || errno != EAGAIN;
    if (retrying([&] { return KWREADLOCKFILEBLOCK(pd, fb); }, KW_ERR_FILEBLOCK_READ_LOCK) == 0) {
      char record[kRecordSize];
      int32_t records = 0, keys = 0;
      const bool read = KWGETREC(pd, fb, kCounter, record, 0) == 0 &&
                        KWUSEDRECS(pd, fb, &records) == 0 && KWUSEDKEYS(pd, fb, 1, &keys) == 0;
      const int32_t counter = valueOf(record);
      // Each round adds one increment, one record and one key.
      const int32_t drift = counter - (records - 1);
      if (!read || drift > slack || -drift > slack || keys > records || records > keys + slack) {
        ++violations;
        std::fprintf(stderr, "checker: counter %d records %d keys %d\n", counter, records, keys);
      }
      ++checks;
      KWUNLOCKFILEBLOCK(pd, fb);
    }
    if (last) break;
  }
  KWCLOSEFILEBLOCK(pd, &fb);
  stopLibrary(pd);
  const int32_t result[2] = {checks, violations};
  return ::write(report, result, sizeof result) == sizeof result ? 0 : 22;
}

bool parse(int argc, char** argv, Options* o) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto next = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
    const char* v = nullptr;
    if (a == "--dir" && (v = next())) {
      o->dirs.emplace_back(v);
    } else if (a == "--workers" && (v = next())) {
      o->workers = std::atoi(v);
    } else if (a == "--rounds" && (v = next())) {
      o->rounds = std::atoi(v);
    } else if (a == "--seconds" && (v = next())) {
      o->seconds = std::atof(v);
    } else if (a == "--save") {
      o->saveMode = true;
    } else if (a == "--kill") {
      o->kill = true;
    } else {
      return false;
    }
  }
  return !o->dirs.empty() && o->workers >= 1 && o->workers <= 64 && o->rounds >= 1;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (!parse(argc, argv, &o)) {
    std::fprintf(stderr,
                 "usage: share_stress --dir D [--dir D2] [--workers N] [--rounds R] "
                 "[--seconds S] [--save] [--kill]\n");
    return 2;
  }
  if (!createFileBlock(nameIn(o.dirs[0]))) {
    std::fprintf(stderr, "share_stress: cannot create the fileblock in %s\n", o.dirs[0].c_str());
    return 1;
  }
  const double start = now();
  std::fflush(nullptr);
  std::vector<pid_t> pids;
  std::vector<int> reports;
  for (int id = 0; id < o.workers; ++id) {
    int pipeEnds[2];
    if (::pipe(pipeEnds) != 0) return 1;
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::close(pipeEnds[0]);
      ::_exit(worker(o, id, pipeEnds[1]));
    }
    ::close(pipeEnds[1]);
    pids.push_back(pid);
    reports.push_back(pipeEnds[0]);
  }
  int checkerReport[2], checkerStop[2];
  if (::pipe(checkerReport) != 0 || ::pipe2(checkerStop, O_NONBLOCK) != 0) return 1;
  const pid_t checkerPid = ::fork();
  if (checkerPid == 0) {
    ::close(checkerReport[0]);
    ::close(checkerStop[1]);
    ::_exit(checker(o, checkerReport[1], checkerStop[0]));
  }
  ::close(checkerReport[1]);
  ::close(checkerStop[0]);

  // Collect every worker's confirmed rounds; kill the victim when it says it
  // holds the lock.
  std::vector<std::vector<int32_t>> confirmed(static_cast<size_t>(o.workers));
  int killed = 0;
  for (int id = 0; id < o.workers; ++id) {
    int32_t round;
    while (::read(reports[static_cast<size_t>(id)], &round, sizeof round) == sizeof round) {
      if (round == -1) {
        ::usleep(static_cast<useconds_t>(std::rand() % 2000));
        ::kill(pids[static_cast<size_t>(id)], SIGKILL);
        ++killed;
        continue;
      }
      confirmed[static_cast<size_t>(id)].push_back(round);
    }
  }
  int failedWorkers = 0;
  for (size_t id = 0; id < pids.size(); ++id) {
    int status = 0;
    ::waitpid(pids[id], &status, 0);
    const bool victim = o.kill && id == 0;
    if (!victim && (!WIFEXITED(status) || WEXITSTATUS(status) != 0)) ++failedWorkers;
  }
  ::close(checkerStop[1]);  // the checker's last check, then its report
  int32_t checkResult[2] = {0, 0};
  const bool checkerReported =
      ::read(checkerReport[0], checkResult, sizeof checkResult) == sizeof checkResult;
  int status = 0;
  ::waitpid(checkerPid, &status, 0);
  const double elapsed = now() - start;

  // The end state, read alone.
  ProcessData* pd = startLibrary(KW_NET_SHARE);
  FileBlock* fb = nullptr;
  const std::string name = nameIn(o.dirs[0]);
  int32_t counter = -1, records = 0, keys = 0, missing = 0, total = 0;
  const int32_t opened = pd != nullptr ? openShared(pd, &fb, name, false) : -1;
  if (opened != 0) std::fprintf(stderr, "share_stress: final open: %d\n", opened);
  if (opened == 0) {
    char record[kRecordSize];
    if (KWGETREC(pd, fb, kCounter, record, 0) == 0) counter = valueOf(record);
    KWUSEDRECS(pd, fb, &records);
    KWUSEDKEYS(pd, fb, 1, &keys);
    for (int id = 0; id < o.workers; ++id) {
      for (int32_t round : confirmed[static_cast<size_t>(id)]) {
        ++total;
        char key[32];
        std::snprintf(key, sizeof key, "w%02d-%06d", id % 100, round % 1000000);
        int32_t ref = 0;
        if (KWFINDKEY(pd, fb, 1, &ref, key) != 0) ++missing;
      }
    }
    KWCLOSEFILEBLOCK(pd, &fb);
  }
  char report[1024] = "";
  const int32_t check =
      pd != nullptr ? KWXCHECKFILEBLOCK(pd, name.c_str(), report, sizeof report) : -1;
  if (pd != nullptr) stopLibrary(pd);

  const bool lost = counter < total || counter > total + killed;
  std::printf(
      "workers %d, dirs %zu, save mode %s, %.2f s: %d rounds confirmed (%.0f per second), "
      "counter %d, records %d, keys %d, missing keys %d, killed %d, checks %d with %d "
      "violations, integrity %s\n",
      o.workers, o.dirs.size(), o.saveMode ? "on" : "off", elapsed, total, total / elapsed, counter,
      records, keys, missing, killed, checkResult[0], checkResult[1], check == 0 ? "ok" : "FAILED");
  if (check != 0) std::printf("%s\n", report);
  const bool ok = !lost && missing == 0 && check == 0 && checkerReported && checkResult[1] == 0 &&
                  failedWorkers == 0 && (!o.kill || killed == 1);
  return ok ? 0 : 1;
}
