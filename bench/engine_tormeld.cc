// TORMELD through its public C interface: a fileblock with one unique key
// (and a second key that allows duplicates), 100-byte records. An insert is
// KWADDREC then KWADDKEY; a lookup is KWFINDKEY then KWGETREC. Variants:
// save (save mode, every operation its own save-mode cycle), group (save
// mode, every write transaction of the driver an atomic group); the plain
// variant holds added records back (KWXHOLDRECORDS).
#include <cstring>
#include <string>

#include "engine.h"
#include "tormeld.h"

namespace bench {
namespace {

constexpr int32_t kNoMoreKeys = 10250;

class TormeldEngine final : public Engine {
 public:
  const char* name() const override { return "tormeld"; }

  void open(const EngineOptions& options) override {
    pd_ = KWMAKEPROCESSDATA(nullptr, nullptr, nullptr);
    if (pd_ == nullptr) fail(name(), "KWMAKEPROCESSDATA", 0);
    // The cache budget in page buffers of 8512 bytes.
    size_t buffers = options.cacheBytes / 8512;
    if (buffers < 8) buffers = 8;
    if (buffers > 32000) buffers = 32000;
    int32_t obtained = 0;
    check("KWINITISAM", KWINITISAM(pd_, 0, static_cast<uint16_t>(buffers), 0, &obtained));
    const std::string fbName = options.dir + "/bench";
    KeyDefinition keys[2] = {{kKeySize, 0}, {kKeySize, 1}};
    check("KWCREATEFILEBLOCK",
          KWCREATEFILEBLOCK(pd_, fbName.c_str(), kValueSize, options.secondKey ? 2 : 1, keys));
    groups_ = options.variant == "group";
    const bool save = options.durable || options.variant == "save" || groups_;
    check("KWOPENFILEBLOCK", KWOPENFILEBLOCK(pd_, &fb_, fbName.c_str(), 0, 0, save ? 1 : 0, 0));
    // Plain runs hold added records back (up to 64 KB, KWXHOLDRECORDS): a
    // crash of the process then loses the newest additions not yet written,
    // as SQLite with journal off loses the open transaction of up to 1,000.
    if (!save) check("KWXHOLDRECORDS", KWXHOLDRECORDS(pd_, fb_, 1));
  }

  void close() override {
    if (pd_ == nullptr) return;
    check("KWCLOSEFILEBLOCK", KWCLOSEFILEBLOCK(pd_, &fb_));
    check("KWEXITISAM", KWEXITISAM(pd_));
    KWFREEPROCESSDATA(&pd_);
  }

  // Variant group: a write transaction is an atomic group (one save-mode
  // cycle for everything in it).
  void beginWrite() override {
    if (groups_) check("KWXBEGINGROUP", KWXBEGINGROUP(pd_, fb_));
  }
  void commitWrite() override {
    if (groups_) check("KWXCOMMITGROUP", KWXCOMMITGROUP(pd_, fb_));
  }

  void insert(const char* key, const char* key2, const uint8_t* value) override {
    int32_t ref = 0;
    check("KWADDREC", KWADDREC(pd_, fb_, &ref, value));
    check("KWADDKEY", KWADDKEY(pd_, fb_, 1, ref, key));
    if (key2 != nullptr) check("KWADDKEY 2", KWADDKEY(pd_, fb_, 2, ref, key2));
  }

  void overwrite(const char* key, const uint8_t* value) override {
    int32_t ref = find(1, key);
    if (ref <= 0) fail(name(), "overwrite: key not found", 0);
    check("KWPUTREC", KWPUTREC(pd_, fb_, ref, value, 0));
  }

  bool read(const char* key, uint8_t* value) override { return readVia(1, key, value); }
  bool read2(const char* key2, uint8_t* value) override { return readVia(2, key2, value); }

  size_t scan(uint64_t* checksum) override {
    check("KWCLEARKEY", KWCLEARKEY(pd_, fb_, 1));
    size_t count = 0;
    char key[kKeySize + 2];
    uint8_t value[kValueSize];
    for (;;) {
      int32_t ref = 0;
      const int32_t code = KWNEXTKEY(pd_, fb_, 1, &ref, key);
      if (code == kNoMoreKeys) break;
      check("KWNEXTKEY", code);
      check("KWGETREC", KWGETREC(pd_, fb_, ref, value, 0));
      *checksum += value[4] + static_cast<uint8_t>(key[15]);
      ++count;
    }
    return count;
  }

  void remove(const char* key) override {
    const int32_t ref = find(1, key);
    if (ref <= 0) fail(name(), "delete: key not found", 0);
    check("KWDELETEKEY", KWDELETEKEY(pd_, fb_, 1, ref, key));
    check("KWDELETEREC", KWDELETEREC(pd_, fb_, ref));
  }

  void flush() override { check("KWFLUSHFILEBLOCK", KWFLUSHFILEBLOCK(pd_, fb_)); }

 private:
  void check(const char* what, int32_t code) {
    if (code != 0) fail(name(), what, code);
  }

  // The record number of the first entry of key, 0 when there is none.
  int32_t find(int16_t k, const char* key) {
    char buffer[kKeySize + 2];
    std::memcpy(buffer, key, kKeySize + 1);
    int32_t ref = 0;
    const int32_t code = KWFINDKEY(pd_, fb_, k, &ref, buffer);
    if (code == 10200) return 0;
    check("KWFINDKEY", code);
    return ref;
  }

  bool readVia(int16_t k, const char* key, uint8_t* value) {
    const int32_t ref = find(k, key);
    if (ref <= 0) return false;
    check("KWGETREC", KWGETREC(pd_, fb_, ref, value, 0));
    return true;
  }

  ProcessData* pd_ = nullptr;
  FileBlock* fb_ = nullptr;
  bool groups_ = false;
};

}  // namespace

std::unique_ptr<Engine> makeTormeld() {
  return std::make_unique<TormeldEngine>();
}

}  // namespace bench
