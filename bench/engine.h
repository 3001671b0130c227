// The interface every engine of db_bench implements. One engine per
// process; the driver in db_bench.cc runs the workloads through it and
// aborts on the first failure (a benchmark of a wrong result is worthless).
#ifndef TORMELD_BENCH_ENGINE_H
#define TORMELD_BENCH_ENGINE_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace bench {

inline constexpr int kKeySize = 16;     // "%016d"
inline constexpr int kValueSize = 100;  // the record; its first 4 bytes are 0

struct EngineOptions {
  std::string dir;         // fresh, empty directory of the database
  size_t cacheBytes = 0;   // the cache budget
  std::string variant;     // the engine's own configuration (see below)
  bool durable = false;    // every write transaction durable on return
  bool secondKey = false;  // records carry a second key with duplicates
};

class Engine {
 public:
  virtual ~Engine() = default;
  virtual const char* name() const = 0;
  virtual void open(const EngineOptions& options) = 0;
  virtual void close() = 0;
  // A write batch (one transaction of the peers; TORMELD's group variant:
  // an atomic group).
  virtual void beginWrite() {}
  virtual void commitWrite() {}
  // A read batch (LMDB read transaction).
  virtual void beginRead() {}
  virtual void endRead() {}
  // Adds a record under key (and key2 when secondKey). Keys are 16 chars.
  virtual void insert(const char* key, const char* key2, const uint8_t* value) = 0;
  // Replaces the record of an existing key.
  virtual void overwrite(const char* key, const uint8_t* value) = 0;
  // Reads the record of key (or of the first record of key2); false when
  // there is none.
  virtual bool read(const char* key, uint8_t* value) = 0;
  virtual bool read2(const char* key2, uint8_t* value) = 0;
  // Walks every record in key order; returns the count, adds the first
  // bytes into *checksum so the loop is not optimised away.
  virtual size_t scan(uint64_t* checksum) = 0;
  virtual void remove(const char* key) = 0;
  // Makes everything written so far durable in the files.
  virtual void flush() = 0;
};

// variant: tormeld [save|group]; sqlite off|wal|delete-full|wal-full;
// lmdb nosync|writemap|sync; bdb nosync|sync.
std::unique_ptr<Engine> makeTormeld();
std::unique_ptr<Engine> makeSqlite();
std::unique_ptr<Engine> makeLmdb();
std::unique_ptr<Engine> makeBdb();

[[noreturn]] void fail(const char* engine, const char* what, long code);
// fdatasync of a file by path (the final flush of an engine whose API has
// none); a missing file is skipped.
void syncPath(const std::string& path);

}  // namespace bench

#endif  // TORMELD_BENCH_ENGINE_H
