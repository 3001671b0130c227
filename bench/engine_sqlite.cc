// SQLite as its db_bench port sets it up: a WITHOUT ROWID table with the key
// as primary key, prepared statements, locking_mode=EXCLUSIVE, the cache
// budget as cache_size, batches of writes in one transaction.
// Variants: off (journal_mode=OFF, synchronous=OFF), wal (WAL, OFF),
// delete-full (rollback journal, FULL), wal-full (WAL, FULL).
#include <sqlite3.h>

#include <string>

#include "engine.h"

namespace bench {
namespace {

class SqliteEngine final : public Engine {
 public:
  const char* name() const override { return "sqlite"; }

  void open(const EngineOptions& options) override {
    path_ = options.dir + "/test.db";
    check("open", sqlite3_open(path_.c_str(), &db_));
    std::string journal = "OFF", sync = "OFF";
    if (options.variant == "wal") journal = "WAL";
    if (options.variant == "delete-full") journal = "DELETE", sync = "FULL";
    if (options.variant == "wal-full") journal = "WAL", sync = "FULL";
    // Comes before journal_mode: a connection that is already exclusive when it enters WAL mode
    // keeps the WAL index in its own memory and needs no shared-memory file.
    exec("PRAGMA locking_mode = EXCLUSIVE");
    // A negative cache_size counts KiB instead of pages: a budget of 4,194,304 bytes gives -4096.
    exec("PRAGMA cache_size = -" + std::to_string(options.cacheBytes / 1024));
    exec("PRAGMA journal_mode = " + journal);
    exec("PRAGMA synchronous = " + sync);
    secondKey_ = options.secondKey;
    if (secondKey_) {
      // There is no IF NOT EXISTS, so a test.db left in the directory with this table makes open()
      // fail instead of mixing two runs. The statements below can be prepared only once the table
      // exists.
      exec("CREATE TABLE test (key blob, key2 blob, value blob, PRIMARY KEY(key)) WITHOUT ROWID");
      exec("CREATE INDEX test_key2 ON test(key2)");
      insert_ = prepare("INSERT INTO test (key, key2, value) VALUES (?, ?, ?)");
      read2_ = prepare("SELECT value FROM test WHERE key2 = ? LIMIT 1");
    } else {
      exec("CREATE TABLE test (key blob, value blob, PRIMARY KEY(key)) WITHOUT ROWID");
      insert_ = prepare("INSERT INTO test (key, value) VALUES (?, ?)");
    }
    overwrite_ = prepare("UPDATE test SET value = ? WHERE key = ?");
    read_ = prepare("SELECT value FROM test WHERE key = ?");
    scan_ = prepare("SELECT key, value FROM test ORDER BY key");
    remove_ = prepare("DELETE FROM test WHERE key = ?");
    begin_ = prepare("BEGIN");
    commit_ = prepare("COMMIT");
  }

  void close() override {
    // sqlite3_close() refuses with SQLITE_BUSY while statements are left, so they go first. read2_
    // is null without a second key, and finalizing null does nothing.
    for (sqlite3_stmt* s : {insert_, read2_, overwrite_, read_, scan_, remove_, begin_, commit_})
      sqlite3_finalize(s);
    check("close", sqlite3_close(db_));
    db_ = nullptr;
  }

  void beginWrite() override { step(begin_); }
  void commitWrite() override { step(commit_); }

  void insert(const char* key, const char* key2, const uint8_t* value) override {
    // SQLITE_STATIC makes SQLite keep the pointer and copy nothing. The caller's buffers need to
    // last only until step() returns, since each call binds all parameters anew.
    sqlite3_bind_blob(insert_, 1, key, kKeySize, SQLITE_STATIC);
    if (secondKey_) {
      sqlite3_bind_blob(insert_, 2, key2, kKeySize, SQLITE_STATIC);
      sqlite3_bind_blob(insert_, 3, value, kValueSize, SQLITE_STATIC);
    } else {
      sqlite3_bind_blob(insert_, 2, value, kValueSize, SQLITE_STATIC);
    }
    step(insert_);
  }

  void overwrite(const char* key, const uint8_t* value) override {
    sqlite3_bind_blob(overwrite_, 1, value, kValueSize, SQLITE_STATIC);
    sqlite3_bind_blob(overwrite_, 2, key, kKeySize, SQLITE_STATIC);
    step(overwrite_);
    // An UPDATE that matches no row still ends with SQLITE_DONE; only the count of changed rows
    // shows that the key was missing.
    if (sqlite3_changes(db_) != 1) fail(name(), "overwrite: key not found", 0);
  }

  bool read(const char* key, uint8_t* value) override { return readWith(read_, key, value); }
  bool read2(const char* key2, uint8_t* value) override { return readWith(read2_, key2, value); }

  size_t scan(uint64_t* checksum) override {
    size_t count = 0;
    int rc;
    while ((rc = sqlite3_step(scan_)) == SQLITE_ROW) {
      // Both pointers hold only until the next sqlite3_step() on this statement, so the bytes are
      // used at once. The sum is added to what the caller already has in *checksum.
      const auto* key = static_cast<const uint8_t*>(sqlite3_column_blob(scan_, 0));
      const auto* value = static_cast<const uint8_t*>(sqlite3_column_blob(scan_, 1));
      *checksum += value[4] + key[15];
      ++count;
    }
    if (rc != SQLITE_DONE) check("scan", rc);
    sqlite3_reset(scan_);
    return count;
  }

  void remove(const char* key) override {
    sqlite3_bind_blob(remove_, 1, key, kKeySize, SQLITE_STATIC);
    step(remove_);
    if (sqlite3_changes(db_) != 1) fail(name(), "delete: key not found", 0);
  }

  // Every transaction is committed; the data reaches the disk by a sync of
  // the files, which SQLite's interface does not offer with synchronous=OFF.
  void flush() override {
    // In WAL mode the latest commits may still be in the -wal file alone, so both files are
    // synced.
    syncPath(path_);
    syncPath(path_ + "-wal");
  }

 private:
  void check(const char* what, int rc) {
    if (rc != SQLITE_OK) fail(name(), (std::string(what) + ": " + sqlite3_errmsg(db_)).c_str(), rc);
  }
  void exec(const std::string& sql) {
    char* message = nullptr;
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK)
      fail(name(), (sql + ": " + (message ? message : "")).c_str(), 0);
  }
  sqlite3_stmt* prepare(const char* sql) {
    sqlite3_stmt* s = nullptr;
    check(sql, sqlite3_prepare_v2(db_, sql, -1, &s, nullptr));
    return s;
  }
  void step(sqlite3_stmt* s) {
    const int rc = sqlite3_step(s);
    // check() takes everything but SQLITE_OK for an error, and SQLITE_DONE is a different code, so
    // success must be sorted out first.
    if (rc != SQLITE_DONE) check("step", rc);
    sqlite3_reset(s);
  }
  bool readWith(sqlite3_stmt* s, const char* key, uint8_t* value) {
    sqlite3_bind_blob(s, 1, key, kKeySize, SQLITE_STATIC);
    const int rc = sqlite3_step(s);
    bool found = false;
    if (rc == SQLITE_ROW) {
      const void* blob = sqlite3_column_blob(s, 0);
      // A row whose value has another length is reported as not found, and the caller's buffer
      // stays untouched.
      if (sqlite3_column_bytes(s, 0) == kValueSize) {
        __builtin_memcpy(value, blob, kValueSize);
        found = true;
      }
    } else if (rc != SQLITE_DONE) {
      check("read", rc);
    }
    // The blob belongs to the statement, so the reset follows the copy. Without the reset the read
    // would stay open and the next bind would be refused.
    sqlite3_reset(s);
    return found;
  }

  sqlite3* db_ = nullptr;
  std::string path_;
  bool secondKey_ = false;
  sqlite3_stmt *insert_ = nullptr, *read2_ = nullptr, *overwrite_ = nullptr, *read_ = nullptr,
               *scan_ = nullptr, *remove_ = nullptr, *begin_ = nullptr, *commit_ = nullptr;
};

}  // namespace

std::unique_ptr<Engine> makeSqlite() { return std::make_unique<SqliteEngine>(); }

}  // namespace bench
