// LMDB as its db_bench port sets it up: one write transaction per batch,
// MDB_NOSYNC (with or without MDB_WRITEMAP) for the plain runs, default
// sync for the durable one. The second key is a duplicate-sorted
// sub-database from key2 to the primary key. LMDB has no cache of its own:
// its pages are the operating system's, so the cache budget does not apply.
// Variants: nosync, writemap, sync.
#include <lmdb.h>

#include <cstring>
#include <string>

#include "engine.h"

namespace bench {
namespace {

// Runs the workloads on one memory-mapped environment with a named database for the records and,
// when the second key is on, another that leads to primary keys. Reads as well as writes go
// through txn_, so each must sit between its begin and end calls, and a read batch and a write
// batch cannot overlap. Lookups get pointers into the map and copy the bytes out before returning.
class LmdbEngine final : public Engine {
 public:
  const char* name() const override { return "lmdb"; }

  void open(const EngineOptions& options) override {
    dir_ = options.dir;
    check("env_create", mdb_env_create(&env_));
    // The map size, 16 GB here, is the upper limit of the database; a put beyond it fails and ends
    // the run. The size_t operand keeps the shift from overflowing an int.
    check("set_mapsize", mdb_env_set_mapsize(env_, size_t{16} << 30));
    // Named databases need this limit raised before the environment is opened.
    check("set_maxdbs", mdb_env_set_maxdbs(env_, 4));
    unsigned flags = 0;
    // Any variant not named here, "sync" and the empty one included, leaves the flags at 0, so
    // each commit syncs.
    if (options.variant == "nosync") flags |= MDB_NOSYNC;
    if (options.variant == "writemap") flags |= MDB_NOSYNC | MDB_WRITEMAP;
    check("env_open", mdb_env_open(env_, dir_.c_str(), flags, 0664));
    secondKey_ = options.secondKey;
    MDB_txn* txn = nullptr;
    check("txn_begin", mdb_txn_begin(env_, nullptr, 0, &txn));
    check("dbi_open", mdb_dbi_open(txn, "test", MDB_CREATE, &dbi_));
    if (secondKey_) check("dbi_open 2", mdb_dbi_open(txn, "key2", MDB_CREATE | MDB_DUPSORT, &dbi2_));
    // The database handles become usable by later transactions only once the one that opened them
    // commits.
    check("txn_commit", mdb_txn_commit(txn));
  }

  void close() override {
    mdb_env_close(env_);
    env_ = nullptr;
  }

  void beginWrite() override { check("txn_begin", mdb_txn_begin(env_, nullptr, 0, &txn_)); }
  void commitWrite() override {
    check("txn_commit", mdb_txn_commit(txn_));
    txn_ = nullptr;
  }
  void beginRead() override {
    check("txn_begin ro", mdb_txn_begin(env_, nullptr, MDB_RDONLY, &txn_));
  }
  void endRead() override {
    // A read-only transaction has nothing to save, so aborting simply releases its snapshot.
    mdb_txn_abort(txn_);
    txn_ = nullptr;
  }

  void insert(const char* key, const char* key2, const uint8_t* value) override {
    MDB_val k{kKeySize, const_cast<char*>(key)};
    MDB_val v{kValueSize, const_cast<uint8_t*>(value)};
    check("put", mdb_put(txn_, dbi_, &k, &v, 0));
    if (secondKey_) {
      MDB_val k2{kKeySize, const_cast<char*>(key2)};
      check("put 2", mdb_put(txn_, dbi2_, &k2, &k, 0));
    }
  }

  void overwrite(const char* key, const uint8_t* value) override {
    MDB_val k{kKeySize, const_cast<char*>(key)};
    MDB_val v{kValueSize, const_cast<uint8_t*>(value)};
    check("put", mdb_put(txn_, dbi_, &k, &v, 0));
  }

  bool read(const char* key, uint8_t* value) override {
    MDB_val k{kKeySize, const_cast<char*>(key)}, v;
    const int rc = mdb_get(txn_, dbi_, &k, &v);
    if (rc == MDB_NOTFOUND) return false;
    check("get", rc);
    // The data pointer is good only until the transaction ends or writes again, hence the copy.
    std::memcpy(value, v.mv_data, kValueSize);
    return true;
  }

  bool read2(const char* key2, uint8_t* value) override {
    MDB_val k2{kKeySize, const_cast<char*>(key2)}, primary;
    // With duplicates, mdb_get returns the first in sort order: second key 3 covers keys 12 to 15
    // and yields 12.
    const int rc = mdb_get(txn_, dbi2_, &k2, &primary);
    if (rc == MDB_NOTFOUND) return false;
    check("get 2", rc);
    char key[kKeySize];
    std::memcpy(key, primary.mv_data, kKeySize);
    return read(key, value);
  }

  size_t scan(uint64_t* checksum) override {
    MDB_cursor* cursor = nullptr;
    check("cursor_open", mdb_cursor_open(txn_, dbi_, &cursor));
    MDB_val k, v;
    size_t count = 0;
    int rc;
    // On a new cursor MDB_NEXT starts at the first record, and MDB_NOTFOUND marks the normal end.
    while ((rc = mdb_cursor_get(cursor, &k, &v, MDB_NEXT)) == 0) {
      *checksum += static_cast<const uint8_t*>(v.mv_data)[4] +
                   static_cast<const uint8_t*>(k.mv_data)[15];
      ++count;
    }
    if (rc != MDB_NOTFOUND) check("cursor_get", rc);
    mdb_cursor_close(cursor);
    return count;
  }

  void remove(const char* key) override {
    MDB_val k{kKeySize, const_cast<char*>(key)};
    // A missing key comes back as MDB_NOTFOUND and is fatal here, unlike in the lookups.
    check("del", mdb_del(txn_, dbi_, &k, nullptr));
  }

  // The 1 forces a synchronous flush even when the environment was opened with MDB_NOSYNC.
  void flush() override { check("env_sync", mdb_env_sync(env_, 1)); }

 private:
  void check(const char* what, int rc) {
    if (rc != 0) fail(name(), (std::string(what) + ": " + mdb_strerror(rc)).c_str(), rc);
  }

  std::string dir_;
  MDB_env* env_ = nullptr;
  MDB_txn* txn_ = nullptr;
  MDB_dbi dbi_ = 0, dbi2_ = 0;
  bool secondKey_ = false;
};

}  // namespace

std::unique_ptr<Engine> makeLmdb() { return std::make_unique<LmdbEngine>(); }

}  // namespace bench
