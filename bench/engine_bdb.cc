// Berkeley DB, B-tree access method, in a transactional environment:
// DB_AUTO_COMMIT, the cache budget as the environment's cache, a write
// transaction per batch with DB_TXN_WRITE_NOSYNC for the plain runs and
// synchronous commits for the durable one. The second key is a database of
// sorted duplicates from key2 to the primary key, written in the same
// transaction. Variants: nosync, sync.
#include <db.h>

#include <cstring>
#include <string>

#include "engine.h"

namespace bench {
namespace {

// Runs the workloads on one private environment holding a main B-tree and, when the second key is
// on, a second one. The write methods pass txn_, which beginWrite opens and commitWrite ends, so
// they belong between those two calls; reads pass no transaction and need no bracket. A lookup by
// second key takes two steps, first to the primary key and then to the record through read. Error
// codes handed to check end the process.
class BdbEngine final : public Engine {
 public:
  const char* name() const override { return "bdb"; }

  void open(const EngineOptions& options) override {
    check("env_create", db_env_create(&env_, 0));
    const size_t cache = options.cacheBytes;
    // The size is passed as whole gigabytes plus the remaining bytes: 4 MB gives 0 and 4194304,
    // 1.5 GB gives 1 and 536870912. The last argument asks for a single cache region.
    check("set_cachesize", env_->set_cachesize(env_, static_cast<uint32_t>(cache >> 30),
                                               static_cast<uint32_t>(cache & ((1u << 30) - 1)), 1));
    // Any variant other than "sync", the empty one included, commits by writing the log to the
    // operating system without waiting for the disk.
    if (options.variant != "sync") check("set_flags", env_->set_flags(env_, DB_TXN_WRITE_NOSYNC, 1));
    check("env_open", env_->open(env_, options.dir.c_str(),
                                 DB_CREATE | DB_INIT_MPOOL | DB_INIT_TXN | DB_INIT_LOCK |
                                     DB_INIT_LOG | DB_PRIVATE,
                                 0664));
    secondKey_ = options.secondKey;
    db_ = openDb("test.db", 0);
    if (secondKey_) db2_ = openDb("key2.db", DB_DUP | DB_DUPSORT);
  }

  void close() override {
    // The databases live in the environment, so they are closed before it.
    if (db2_ != nullptr) db2_->close(db2_, 0);
    db_->close(db_, 0);
    env_->close(env_, 0);
    db_ = db2_ = nullptr;
    env_ = nullptr;
  }

  void beginWrite() override { check("txn_begin", env_->txn_begin(env_, nullptr, &txn_, 0)); }
  void commitWrite() override {
    check("txn_commit", txn_->commit(txn_, 0));
    txn_ = nullptr;
  }

  void insert(const char* key, const char* key2, const uint8_t* value) override {
    DBT k = dbt(key, kKeySize), v = dbt(value, kValueSize);
    check("put", db_->put(db_, txn_, &k, &v, 0));
    if (secondKey_) {
      DBT k2 = dbt(key2, kKeySize);
      // The primary key becomes the data here, and sharing txn_ makes both entries commit or
      // vanish together.
      check("put 2", db2_->put(db2_, txn_, &k2, &k, 0));
    }
  }

  void overwrite(const char* key, const uint8_t* value) override {
    DBT k = dbt(key, kKeySize), v = dbt(value, kValueSize);
    check("put", db_->put(db_, txn_, &k, &v, 0));
  }

  bool read(const char* key, uint8_t* value) override {
    DBT k = dbt(key, kKeySize), v = userBuffer(value, kValueSize);
    const int rc = db_->get(db_, nullptr, &k, &v, 0);
    if (rc == DB_NOTFOUND) return false;
    check("get", rc);
    return true;
  }

  bool read2(const char* key2, uint8_t* value) override {
    char primary[kKeySize];
    DBT k2 = dbt(key2, kKeySize), p = userBuffer(primary, kKeySize);
    // A plain get returns the first of the sorted duplicates: second key 5 covers keys 20 to 23
    // and yields 20.
    const int rc = db2_->get(db2_, nullptr, &k2, &p, 0);
    if (rc == DB_NOTFOUND) return false;
    check("get 2", rc);
    return read(primary, value);
  }

  size_t scan(uint64_t* checksum) override {
    DBC* cursor = nullptr;
    check("cursor", db_->cursor(db_, nullptr, &cursor, 0));
    DBT k, v;
    // Zeroed DBTs leave the memory to the library, which may reuse it on the next cursor call, so
    // the bytes are summed before moving on.
    std::memset(&k, 0, sizeof k);
    std::memset(&v, 0, sizeof v);
    size_t count = 0;
    int rc;
    while ((rc = cursor->get(cursor, &k, &v, DB_NEXT)) == 0) {
      *checksum += static_cast<const uint8_t*>(v.data)[4] + static_cast<const uint8_t*>(k.data)[15];
      ++count;
    }
    if (rc != DB_NOTFOUND) check("cursor get", rc);
    cursor->close(cursor);
    return count;
  }

  void remove(const char* key) override {
    DBT k = dbt(key, kKeySize);
    // A key that is not there returns DB_NOTFOUND, which check treats as a failure.
    check("del", db_->del(db_, txn_, &k, 0));
  }

  void flush() override {
    check("sync", db_->sync(db_, 0));
    if (db2_ != nullptr) check("sync 2", db2_->sync(db2_, 0));
    // A null position flushes the whole log, including commits that were not synced.
    check("log_flush", env_->log_flush(env_, nullptr));
  }

 private:
  void check(const char* what, int rc) {
    if (rc != 0) fail(name(), (std::string(what) + ": " + db_strerror(rc)).c_str(), rc);
  }
  static DBT dbt(const void* data, size_t size) {
    DBT d;
    std::memset(&d, 0, sizeof d);
    d.data = const_cast<void*>(data);
    d.size = static_cast<uint32_t>(size);
    return d;
  }
  // The library copies the result into the caller's memory; ulen is the capacity, and a longer
  // item fails instead of overrunning it.
  static DBT userBuffer(void* data, size_t size) {
    DBT d = dbt(data, 0);
    d.ulen = static_cast<uint32_t>(size);
    d.flags = DB_DBT_USERMEM;
    return d;
  }
  DB* openDb(const char* file, uint32_t flags) {
    DB* db = nullptr;
    check("db_create", db_create(&db, env_, 0));
    // Duplicate flags must be set before the database is opened.
    if (flags != 0) check("set_flags", db->set_flags(db, flags));
    check("db open", db->open(db, nullptr, file, nullptr, DB_BTREE, DB_CREATE | DB_AUTO_COMMIT, 0664));
    return db;
  }

  DB_ENV* env_ = nullptr;
  DB* db_ = nullptr;
  DB* db2_ = nullptr;
  DB_TXN* txn_ = nullptr;
  bool secondKey_ = false;
};

}  // namespace

std::unique_ptr<Engine> makeBdb() { return std::make_unique<BdbEngine>(); }

}  // namespace bench
