// share_bench: several processes change one shared fileblock (or one SQLite
// database) at once.
//
//   share_bench --engine E --procs P --ops N --dir D [--dir D2] [--markers]
//
// Engines: tormeld (network mode 2, the fileblock lock around each
// operation), tormeld-save (the same in save mode), sqlite-wal (WAL,
// synchronous=NORMAL, BEGIN IMMEDIATE), sqlite-delete (rollback journal,
// synchronous=NORMAL, BEGIN IMMEDIATE). One operation: a locked
// read-modify-write of the process's own counter record plus the insertion
// of a 100-byte record with a 16-byte key. Process p uses the directories
// in turn (two mounts of one network volume: two workstations). Prints
//   RESULT engine=E procs=P ops=TOTAL seconds=S ops_per_s=R
//
//   share_bench --syscalls --dir D [--idle W] [--ops N]
//
// counts nothing itself: it brackets N repetitions of each shared operation
// with access() calls on "/@bench/begin/NAME" and "/@bench/end/NAME" for a
// system-call trace (strace -f), with W other workstations holding the
// fileblock open meanwhile.
#include <fcntl.h>
#include <poll.h>
#include <sqlite3.h>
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

// Measures how fast several processes can change the same data under locks, or brackets single
// operations for a system-call trace. The parent creates the data and closes it before it forks,
// so that no open handle crosses into a child. In the timed run each child builds a worker,
// reports ready on one pipe and waits on another for the start; the parent times from the release
// until the last child has ended. The traced run uses TORMELD alone, with one reader and one
// writer in the parent and idle children that merely hold the fileblock open.
constexpr int32_t kRecordSize = 100;
constexpr int kKeyLength = 16;
// The setup creates this many counters, one for each possible process number, so parse() must keep
// process numbers below it.
constexpr int kMaxProcs = 64;

struct Options {
  std::string engine = "tormeld";
  int procs = 1;
  int ops = 2000;
  std::vector<std::string> dirs;
  bool syscalls = false;
  int idle = 0;
};

double now() {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  // The monotonic clock has no meaningful zero, so only differences between two calls are of use;
  // setting the system time does not disturb them.
  return t.tv_sec + t.tv_nsec / 1e9;
}

[[noreturn]] void die(const char* what, long code) {
  std::fprintf(stderr, "share_bench: %s: %ld\n", what, code);
  std::exit(1);
}

void must(int32_t code, const char* what) {
  if (code != 0) die(what, code);
}

// ---- TORMELD ----

std::string tormeldName(const Options& o, int p) {
  // With two directories, processes 0 and 2 use the first and 1 and 3 the second. The setup
  // creates the files through the first only, so every directory must lead to the same files.
  return o.dirs[static_cast<size_t>(p) % o.dirs.size()] + "/BENCH";
}

ProcessData* startLibrary(int16_t mode) {
  ProcessData* pd = KWMAKEPROCESSDATA(nullptr, nullptr, nullptr);
  if (pd == nullptr) die("no process data", 0);
  must(KWINITISAM(pd, mode, 256, 0, nullptr), "KWINITISAM");
  return pd;
}

void tormeldSetup(const Options& o) {
  ProcessData* pd = startLibrary(KW_NET_NONE);
  const KeyDefinition key = {kKeyLength, 0};
  const std::string name = tormeldName(o, 0);
  must(KWCREATEFILEBLOCK(pd, name.c_str(), kRecordSize, 1, &key), "create");
  FileBlock* fb = nullptr;
  must(KWOPENFILEBLOCK(pd, &fb, name.c_str(), 0, 0, 0, 0), "open");
  char record[kRecordSize] = {};
  // The counters are the first records of a new fileblock, and operation() finds them by number
  // alone: process p uses record p + 1. They get no key, and the zeroed record starts each counter
  // at 0.
  for (int p = 0; p < kMaxProcs; ++p) {
    int32_t ref = 0;
    must(KWADDREC(pd, fb, &ref, record), "counter");
  }
  must(KWCLOSEFILEBLOCK(pd, &fb), "close");
  KWEXITISAM(pd);
  KWFREEPROCESSDATA(&pd);
}

struct TormeldWorker {
  ProcessData* pd;
  FileBlock* fb = nullptr;
  int p;
  int next = 0;
  TormeldWorker(const Options& o, int p, bool saveMode) : pd(startLibrary(KW_NET_SHARE)), p(p) {
    pd->lockTimeout = 30000;  // waits are part of what is measured
    pd->fbLockFactor = 1;
    const std::string name = tormeldName(o, p);
    int32_t code;
    // Many processes open at the same moment, so finding the fileblock locked is expected and
    // tried again without limit; any other code ends the process.
    do {
      code = KWOPENFILEBLOCK(pd, &fb, name.c_str(), 0, 0, saveMode, 1);
    } while (code == KW_ERR_LOCKED_AT_OPEN);
    must(code, "open shared");
  }
  ~TormeldWorker() {
    KWCLOSEFILEBLOCK(pd, &fb);
    KWEXITISAM(pd);
    KWFREEPROCESSDATA(&pd);
  }
  void operation() {
    int32_t code;
    // A lock not granted within the timeout is asked for again, so a long wait lengthens the
    // measured time and does not fail the run.
    do {
      code = KWLOCKFILEBLOCK(pd, fb);
    } while (code == KW_ERR_FILEBLOCK_LOCK);
    must(code, "lock");
    char record[kRecordSize];
    const int32_t counter = p + 1;
    must(KWGETREC(pd, fb, counter, record, 0), "get counter");
    int32_t value;
    // The counter is in bytes 4 to 7 of the record. memcpy avoids reading an int32_t through a
    // char buffer, which has no guaranteed alignment.
    std::memcpy(&value, record + 4, 4);
    ++value;
    std::memcpy(record + 4, &value, 4);
    must(KWPUTREC(pd, fb, counter, record, 0), "put counter");
    std::memset(record, 0, sizeof record);
    std::snprintf(record + 4, sizeof record - 4, "item %d of process %d", next, p);
    int32_t ref = 0;
    must(KWADDREC(pd, fb, &ref, record), "add record");
    char key[32];
    // Gives exactly kKeyLength characters: process 3 with next = 7 makes "p03-000000000007". The
    // process number in front keeps the keys of different processes apart. The increment is here,
    // after the text above has used the same number.
    std::snprintf(key, sizeof key, "p%02d-%012d", p % 100, next++ % 100000000);
    must(KWADDKEY(pd, fb, 1, ref, key), "add key");
    must(KWUNLOCKFILEBLOCK(pd, fb), "unlock");
  }
};

// ---- SQLite ----

std::string sqlitePath(const Options& o, int p) {
  return o.dirs[static_cast<size_t>(p) % o.dirs.size()] + "/bench.db";
}

void exec(sqlite3* db, const char* sql) {
  char* error = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &error) != SQLITE_OK) {
    std::fprintf(stderr, "share_bench: %s: %s\n", sql, error != nullptr ? error : "?");
    std::exit(1);
  }
}

sqlite3* sqliteOpen(const Options& o, int p) {
  sqlite3* db = nullptr;
  if (sqlite3_open(sqlitePath(o, p).c_str(), &db) != SQLITE_OK) die("sqlite open", 0);
  sqlite3_busy_timeout(db, 30000);
  exec(db, o.engine == "sqlite-wal" ? "PRAGMA journal_mode = WAL" : "PRAGMA journal_mode = DELETE");
  // Unlike WAL mode, which is stored in the database file, this setting belongs to the connection,
  // so each worker must make it again.
  exec(db, "PRAGMA synchronous = NORMAL");
  return db;
}

void sqliteSetup(const Options& o) {
  sqlite3* db = sqliteOpen(o, 0);
  exec(db, "CREATE TABLE counters (id INTEGER PRIMARY KEY, value INTEGER)");
  exec(db, "CREATE TABLE items (key BLOB PRIMARY KEY, value BLOB) WITHOUT ROWID");
  exec(db, "BEGIN");
  for (int p = 0; p < kMaxProcs; ++p) {
    // The ids are the process numbers themselves, 0 to 63, without the offset of one that the
    // TORMELD counters have.
    const std::string sql = "INSERT INTO counters VALUES (" + std::to_string(p) + ", 0)";
    exec(db, sql.c_str());
  }
  exec(db, "COMMIT");
  sqlite3_close(db);
}

struct SqliteWorker {
  sqlite3* db;
  sqlite3_stmt *begin, *select, *update, *insert, *commit;
  int p;
  int next = 0;
  SqliteWorker(const Options& o, int p) : db(sqliteOpen(o, p)), p(p) {
    // IMMEDIATE takes the write lock before the counter is read. A plain BEGIN would read first
    // and ask for the lock at the UPDATE, where SQLite can refuse it with SQLITE_BUSY in a way
    // that repeating the statement does not cure.
    begin = prepare("BEGIN IMMEDIATE");
    select = prepare("SELECT value FROM counters WHERE id = ?");
    update = prepare("UPDATE counters SET value = ? WHERE id = ?");
    insert = prepare("INSERT INTO items (key, value) VALUES (?, ?)");
    commit = prepare("COMMIT");
  }
  ~SqliteWorker() {
    for (sqlite3_stmt* s : {begin, select, update, insert, commit}) sqlite3_finalize(s);
    sqlite3_close(db);
  }
  sqlite3_stmt* prepare(const char* sql) {
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &s, nullptr) != SQLITE_OK) die(sql, 0);
    return s;
  }
  // Runs a statement to its end. SQLITE_BUSY, which comes back once the busy timeout has run out,
  // leads to another try; any other unexpected code ends the process.
  void step(sqlite3_stmt* s, int done = SQLITE_DONE) {
    int rc;
    while ((rc = sqlite3_step(s)) == SQLITE_BUSY) sqlite3_reset(s);
    if (rc != done) die(sqlite3_errmsg(db), rc);
    sqlite3_reset(s);
  }
  void operation() {
    step(begin);
    sqlite3_bind_int(select, 1, p);
    // Stepped directly and not through step(), which would reset the statement before the column
    // could be read.
    int rc = sqlite3_step(select);
    if (rc != SQLITE_ROW) die("select", rc);
    const int value = sqlite3_column_int(select, 0);
    sqlite3_reset(select);
    sqlite3_bind_int(update, 1, value + 1);
    sqlite3_bind_int(update, 2, p);
    step(update);
    char key[32], record[kRecordSize] = {};
    std::snprintf(key, sizeof key, "p%02d-%012d", p % 100, next % 100000000);
    std::snprintf(record + 4, sizeof record - 4, "item %d of process %d", next++, p);
    // The blob is the 16 characters without the closing zero. key and record are locals bound
    // without a copy, which holds because step(insert) finishes before they go out of scope.
    sqlite3_bind_blob(insert, 1, key, kKeyLength, SQLITE_STATIC);
    sqlite3_bind_blob(insert, 2, record, kRecordSize, SQLITE_STATIC);
    step(insert);
    step(commit);
  }
};

// ---- the timed run ----

template <typename Worker, typename Make>
int runProcess(const Options& o, int p, int ready, int go, Make&& make) {
  // The worker opens its files before it reports ready, so opening is not timed. Deleting it is
  // timed, because the parent stops the clock only after the process has ended; closing the files
  // thus counts.
  Worker* w = make(p);
  char token = 'r';
  if (::write(ready, &token, 1) != 1 || ::read(go, &token, 1) != 1) return 3;
  for (int i = 0; i < o.ops; ++i) w->operation();
  delete w;
  return 0;
}

void timedRun(const Options& o) {
  // Any engine name that begins with "sqlite" takes the SQLite path, all others the TORMELD path.
  const bool sqlite = o.engine.rfind("sqlite", 0) == 0;
  if (sqlite) {
    sqliteSetup(o);
  } else {
    tormeldSetup(o);
  }
  int ready[2], go[2];
  if (::pipe(ready) != 0 || ::pipe(go) != 0) die("pipe", errno);
  // Empties the stdio buffers before the fork; a child that leaves through die() would otherwise
  // write out its copy of the parent's pending text.
  std::fflush(nullptr);
  std::vector<pid_t> pids;
  for (int p = 0; p < o.procs; ++p) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::close(ready[0]);
      ::close(go[1]);
      int status;
      if (sqlite) {
        status = runProcess<SqliteWorker>(o, p, ready[1], go[0],
                                          [&](int q) { return new SqliteWorker(o, q); });
      } else {
        const bool save = o.engine == "tormeld-save";
        status = runProcess<TormeldWorker>(o, p, ready[1], go[0],
                                           [&](int q) { return new TormeldWorker(o, q, save); });
      }
      ::_exit(status);
    }
    pids.push_back(pid);
  }
  ::close(ready[1]);
  ::close(go[0]);
  // Every process says it is ready; one that ends before it did fails the
  // run (its write end of `ready` is closed only when all are).
  for (int p = 0; p < o.procs; ++p) {
    for (;;) {
      struct pollfd wait = {ready[0], POLLIN, 0};
      if (::poll(&wait, 1, 100) == 1) break;
      // No child can finish properly at this point, as the start has not been given, so any that
      // has ended is an error.
      for (pid_t pid : pids) {
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) == pid) die("a process ended before it started", p);
      }
    }
    char token;
    if (::read(ready[0], &token, 1) != 1) die("a process did not start", p);
  }
  // Taken before the release, so that no operation can begin ahead of the clock.
  const double start = now();
  // One byte for each process: every child reads a single byte, so a shorter string would leave
  // some of them waiting.
  const std::string tokens(static_cast<size_t>(o.procs), 'g');
  if (::write(go[1], tokens.data(), tokens.size()) != static_cast<ssize_t>(tokens.size())) {
    die("go", errno);
  }
  int failed = 0;
  for (pid_t pid : pids) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    // Counts a child killed by a signal as well as one that left through die() or with status 3
    // from runProcess().
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) ++failed;
  }
  const double seconds = now() - start;
  if (failed != 0) die("processes failed", failed);
  // With 4 processes and 2,000 operations each the total is 8,000; in 2 seconds that makes 4,000.0
  // operations per second.
  const long total = static_cast<long>(o.procs) * o.ops;
  std::printf("RESULT engine=%s procs=%d ops=%ld seconds=%.4f ops_per_s=%.1f\n", o.engine.c_str(),
              o.procs, total, seconds, total / seconds);
}

// ---- system calls per operation ----

void marker(const char* edge, const char* name) {
  ::access((std::string("/@bench/") + edge + "/" + name).c_str(), F_OK);
}

void syscallRun(const Options& o) {
  tormeldSetup(o);
  // Idle workstations: open, then wait for the end.
  int hold[2];
  if (::pipe(hold) != 0) die("pipe", errno);
  std::vector<pid_t> idle;
  // The idle processes are forked before the reader and the writer exist, so they inherit neither
  // of them.
  for (int i = 0; i < o.idle; ++i) {
    int opened[2];
    if (::pipe(opened) != 0) die("pipe", errno);
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::close(hold[1]);
      // Numbers 0 and 1 belong to the reader and the writer, so idle processes start at 2; parse()
      // therefore limits idle + 2 to kMaxProcs.
      TormeldWorker w(o, i + 2, false);
      char token = 'o';
      if (::write(opened[1], &token, 1) != 1) ::_exit(3);
      // Blocks until every write end of hold is closed and read() returns 0. This is why each
      // child closes its own copy first.
      while (::read(hold[0], &token, 1) > 0) {
      }
      ::_exit(0);
    }
    char token;
    if (::read(opened[0], &token, 1) != 1) die("an idle workstation did not open", i);
    ::close(opened[0]);
    ::close(opened[1]);
    idle.push_back(pid);
  }
  TormeldWorker reader(o, 0, false);
  TormeldWorker writer(o, 1, false);
  // Creates the keys "p01-000000000000" to "p01-000000000019", which search() relies on.
  for (int i = 0; i < 20; ++i) writer.operation();
  // Warm the reader's cache.
  char key[32], record[kRecordSize];
  auto search = [&](int i) {
    // Must match the key format of TormeldWorker::operation() for process 1. The remainder keeps
    // to the 20 keys made above: i = 47 looks for "p01-000000000007".
    std::snprintf(key, sizeof key, "p%02d-%012d", 1, i % 20);
    int32_t ref = 0;
    must(KWFINDKEY(reader.pd, reader.fb, 1, &ref, key), "find");
    must(KWGETREC(reader.pd, reader.fb, ref, record, 0), "get");
  };
  for (int i = 0; i < 20; ++i) search(i);

  marker("begin", "search_unchanged");
  for (int i = 0; i < o.ops; ++i) search(i);
  marker("end", "search_unchanged");

  // The same inside a read lock (one synchronisation for both calls), and
  // with the record read that takes no slot (KWGETRECREADONLY).
  marker("begin", "search_in_read_lock");
  for (int i = 0; i < o.ops; ++i) {
    must(KWREADLOCKFILEBLOCK(reader.pd, reader.fb), "read lock");
    search(i);
    must(KWUNLOCKFILEBLOCK(reader.pd, reader.fb), "unlock");
  }
  marker("end", "search_in_read_lock");
  marker("begin", "search_read_only_record");
  for (int i = 0; i < o.ops; ++i) {
    std::snprintf(key, sizeof key, "p%02d-%012d", 1, i % 20);
    int32_t ref = 0;
    must(KWFINDKEY(reader.pd, reader.fb, 1, &ref, key), "find");
    must(KWGETRECREADONLY(reader.pd, reader.fb, ref, record), "get read-only");
  }
  marker("end", "search_read_only_record");

  marker("begin", "locked_insert");
  for (int i = 0; i < o.ops; ++i) {
    // The steps are written out instead of calling operation(), so that the trace holds an
    // insertion without the counter's read and write.
    must(KWLOCKFILEBLOCK(writer.pd, writer.fb), "lock");
    std::memset(record, 0, sizeof record);
    int32_t ref = 0;
    must(KWADDREC(writer.pd, writer.fb, &ref, record), "add record");
    // The letter q keeps these keys apart from the writer's own, which go on from
    // "p01-000000000020" in the loop below.
    std::snprintf(key, sizeof key, "q%02d-%012d", 0, i);
    must(KWADDKEY(writer.pd, writer.fb, 1, ref, key), "add key");
    must(KWUNLOCKFILEBLOCK(writer.pd, writer.fb), "unlock");
  }
  marker("end", "locked_insert");

  // The reader after each change of another workstation: it reloads the
  // changed headers and the key's pages.
  for (int i = 0; i < o.ops; ++i) {
    // The change stays outside the markers, so only the search is bracketed. This name therefore
    // appears in one begin and end pair per repetition, not in one pair around the loop.
    writer.operation();
    marker("begin", "search_after_change");
    search(i);
    marker("end", "search_after_change");
  }
  ::close(hold[1]);
  // The idle processes end by themselves once hold is closed; they are waited for so that none
  // outlives the run.
  for (pid_t pid : idle) ::waitpid(pid, nullptr, 0);
}

bool parse(int argc, char** argv, Options* o) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // Moves i on to the option's value. At the end of the arguments it returns null, the condition
    // that called it fails, and the chain falls through to the final else, which rejects the
    // command line.
    auto next = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
    const char* v = nullptr;
    if (a == "--engine" && (v = next())) {
      o->engine = v;
    } else if (a == "--procs" && (v = next())) {
      o->procs = std::atoi(v);
    } else if (a == "--ops" && (v = next())) {
      o->ops = std::atoi(v);
    } else if (a == "--dir" && (v = next())) {
      o->dirs.emplace_back(v);
    } else if (a == "--syscalls") {
      o->syscalls = true;
    } else if (a == "--idle" && (v = next())) {
      o->idle = std::atoi(v);
    } else {
      return false;
    }
  }
  // atoi() gives 0 for text that is not a number, which the lower bounds reject for --procs and
  // --ops, while --idle accepts 0.
  return !o->dirs.empty() && o->procs >= 1 && o->procs <= kMaxProcs && o->ops >= 1 &&
         o->idle >= 0 && o->idle + 2 <= kMaxProcs;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (!parse(argc, argv, &o)) {
    std::fprintf(stderr,
                 "usage: share_bench --engine tormeld|tormeld-save|sqlite-wal|sqlite-delete "
                 "--procs P --ops N --dir D [--dir D2]\n"
                 "       share_bench --syscalls --dir D [--idle W] [--ops N]\n");
    // Status 2 marks a wrong command line, as against 1 from die() for a run that failed.
    return 2;
  }
  if (o.syscalls) {
    syscallRun(o);
  } else {
    timedRun(o);
  }
  return 0;
}
