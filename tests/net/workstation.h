// Workstations of a shared fileblock for the tests: each has a ProcessData
// of its own in network mode 2 (DOS SHARE region locks) with small
// timeouts, and runs the requests a test sends it one at a time. A
// workstation lives either in the test's process (a second ProcessData
// beside the first) or in a forked child that answers over a pipe, so the
// same test runs between records of one process and between processes.
// Nothing waits for time to pass: the parent sends a request and reads the
// reply; a request that has to wait for a lock waits inside the library
// for the workstation's lockTimeout.
#ifndef TORMELD_TESTS_NET_WORKSTATION_H
#define TORMELD_TESTS_NET_WORKSTATION_H

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "platform/platform.h"
#include "support/child_process.h"
#include "support/fault_platform.h"
#include "tormeld.h"

namespace tormeld::test {

// The test fileblock: records of kRecordSize bytes (the first 4 reserved,
// a 32-bit value at kValueAt, text behind it), key 1 unique over 16
// characters, key 2 with duplicates over 8.
inline constexpr int32_t kRecordSize = 64;
inline constexpr int kValueAt = 4;
inline constexpr int kTextAt = 8;
inline constexpr int kKeyLength1 = 16;
inline constexpr int kKeyLength2 = 8;

enum class Op : int32_t {
  kOpen,  // text = name; a = open flags (kReadOnly ...)
  kClose,
  kLock,
  kReadLock,
  kUnlock,
  kAbort,
  kFlush,
  kAddRecord,     // a = value, text = text; reply value = RecRef
  kGetRecord,     // a = RecRef, b = record-locked; reply value, text
  kGetReadOnly,   // a = RecRef; reply value, text
  kPutRecord,     // a = RecRef, b = value, text; reply
  kPutLocked,     // the same with the record-locked argument
  kDeleteRecord,  // a = RecRef
  kAddKey,        // a = key, b = RecRef, text = key
  kFindKey,       // a = key, text = key; reply value = RecRef
  kNextKey,       // a = key; reply value = RecRef, text = key
  kLockRecord,    // a = RecRef
  kUnlockRecord,  // a = RecRef
  kUnlockAllRecords,
  kRecordIsLocked,  // a = RecRef; reply value = Boolean
  kChangedKey,      // a = key; reply value = Boolean
  kUsedRecords,     // reply value
  kWorkstationId,   // reply value
  kSetLockOnRead,   // a = value
  kSetTimeouts,     // a = lockTimeout, b = fbLockFactor
  kArmCrash,        // the a-th write from now on ends the process right after it
                    // (children only)
  kBeginGroup,
  kCommitGroup,
  kRollbackGroup,
  kUnlockAll,  // KWUNLOCKALLOPENFILEBLOCKS
};

// Open flags of kOpen.
inline constexpr int32_t kReadOnly = 1, kWithoutDialog = 2, kSaveMode = 4, kLocal = 8;

struct Request {
  Op op;
  int32_t a = 0;
  int32_t b = 0;
  char text[200] = {};
};

struct Reply {
  int32_t code = -1;
  int32_t value = 0;
  char text[200] = {};
};

// Copies a zero-terminated text, cut to fit `size` bytes with its zero.
inline void copyText(char* to, size_t size, const char* from) {
  const size_t n = strnlen(from, size - 1);
  std::memcpy(to, from, n);
  to[n] = '\0';
}

inline Request request(Op op, int32_t a = 0, int32_t b = 0, const char* text = nullptr) {
  Request r;
  r.op = op;
  r.a = a;
  r.b = b;
  if (text != nullptr) copyText(r.text, sizeof r.text, text);
  return r;
}

// Small timeouts: a refused lock is reported after a few attempts.
inline constexpr int16_t kTestLockTimeout = 40;
inline constexpr int16_t kTestRetryStep = 10;

// The library side of a workstation: its record and the fileblock it opened.
class Station {
 public:
  Station() {
    pd_ = KWMAKEPROCESSDATA(nullptr, nullptr, nullptr);
    if (pd_ == nullptr) return;
    pd_->lockTimeout = kTestLockTimeout;
    pd_->lockRetryStep = kTestRetryStep;
    pd_->fbLockFactor = 2;
    pd_->maxWorkstations = maxWorkstations;
    ready_ = KWINITISAM(pd_, netMode, 16, 0, nullptr) == 0;
  }
  ~Station() {
    if (pd_ == nullptr) return;
    if (ready_) KWEXITISAM(pd_);
    KWFREEPROCESSDATA(&pd_);
  }
  Station(const Station&) = delete;
  Station& operator=(const Station&) = delete;

  // The slots a dialog file laid out by this station gets (set before it
  // is made).
  static inline int16_t maxWorkstations = 50;
  // The network mode of the stations made from now on.
  static inline int16_t netMode = KW_NET_SHARE;

  ProcessData* pd() { return pd_; }
  FileBlock* fileBlock() { return fb_; }

  Reply run(const Request& r) {
    Reply reply;
    if (!ready_) return reply;
    char record[kRecordSize] = {};
    char key[130] = {};
    int32_t ref = 0;
    uint8_t flag = 0;
    auto fill = [&](int32_t value, const char* text) {
      std::memset(record, 0, sizeof record);
      std::memcpy(record + kValueAt, &value, 4);
      copyText(record + kTextAt, kRecordSize - kTextAt, text);
    };
    auto answer = [&](int32_t code) {
      reply.code = code;
      std::memcpy(&reply.value, record + kValueAt, 4);
      copyText(reply.text, sizeof reply.text, record + kTextAt);
    };
    switch (r.op) {
      case Op::kOpen:
        reply.code =
            KWOPENFILEBLOCK(pd_, &fb_, r.text, (r.a & kReadOnly) != 0, (r.a & kWithoutDialog) != 0,
                            (r.a & kSaveMode) != 0, (r.a & kLocal) == 0);
        break;
      case Op::kClose:
        reply.code = KWCLOSEFILEBLOCK(pd_, &fb_);
        break;
      case Op::kLock:
        reply.code = KWLOCKFILEBLOCK(pd_, fb_);
        break;
      case Op::kReadLock:
        reply.code = KWREADLOCKFILEBLOCK(pd_, fb_);
        break;
      case Op::kUnlock:
        reply.code = KWUNLOCKFILEBLOCK(pd_, fb_);
        break;
      case Op::kAbort:
        reply.code = KWINFORMTTSABORTSUCCESSFUL(pd_, fb_);
        break;
      case Op::kFlush:
        reply.code = KWFLUSHFILEBLOCK(pd_, fb_);
        break;
      case Op::kAddRecord:
        fill(r.a, r.text);
        reply.code = KWADDREC(pd_, fb_, &ref, record);
        reply.value = ref;
        break;
      case Op::kGetRecord:
        answer(KWGETREC(pd_, fb_, r.a, record, r.b != 0));
        break;
      case Op::kGetReadOnly:
        answer(KWGETRECREADONLY(pd_, fb_, r.a, record));
        break;
      case Op::kPutRecord:
      case Op::kPutLocked:
        fill(r.b, r.text);
        reply.code = KWPUTREC(pd_, fb_, r.a, record, r.op == Op::kPutLocked);
        break;
      case Op::kDeleteRecord:
        reply.code = KWDELETEREC(pd_, fb_, r.a);
        break;
      case Op::kAddKey:
        copyText(key, sizeof key, r.text);
        reply.code = KWADDKEY(pd_, fb_, static_cast<int16_t>(r.a), r.b, key);
        break;
      case Op::kFindKey:
        copyText(key, sizeof key, r.text);
        reply.code = KWFINDKEY(pd_, fb_, static_cast<int16_t>(r.a), &ref, key);
        reply.value = ref;
        break;
      case Op::kNextKey:
        reply.code = KWNEXTKEY(pd_, fb_, static_cast<int16_t>(r.a), &ref, key);
        reply.value = ref;
        copyText(reply.text, sizeof reply.text, key);
        break;
      case Op::kLockRecord:
        reply.code = KWLOCKREC(pd_, fb_, r.a);
        break;
      case Op::kUnlockRecord:
        reply.code = KWUNLOCKREC(pd_, fb_, r.a);
        break;
      case Op::kUnlockAllRecords:
        reply.code = KWUNLOCKALLRECS(pd_, fb_);
        break;
      case Op::kRecordIsLocked:
        reply.code = KWRECISLOCKED(pd_, fb_, r.a, &flag);
        reply.value = flag;
        break;
      case Op::kChangedKey:
        reply.code = KWOTHERWSCHANGEDKEY(pd_, fb_, static_cast<int16_t>(r.a), &flag);
        reply.value = flag;
        break;
      case Op::kUsedRecords:
        reply.code = KWUSEDRECS(pd_, fb_, &ref);
        reply.value = ref;
        break;
      case Op::kWorkstationId: {
        int16_t id = 0;
        reply.code = KWGETINTERNALDIALOGID(pd_, fb_, &id);
        reply.value = id;
        break;
      }
      case Op::kSetLockOnRead:
        pd_->lockOnRead = r.a != 0;
        reply.code = 0;
        break;
      case Op::kSetTimeouts:
        pd_->lockTimeout = static_cast<int16_t>(r.a);
        pd_->fbLockFactor = static_cast<int16_t>(r.b);
        reply.code = 0;
        break;
      case Op::kBeginGroup:
        reply.code = KWXBEGINGROUP(pd_, fb_);
        break;
      case Op::kCommitGroup:
        reply.code = KWXCOMMITGROUP(pd_, fb_);
        break;
      case Op::kRollbackGroup:
        reply.code = KWXROLLBACKGROUP(pd_, fb_);
        break;
      case Op::kUnlockAll:
        reply.code = KWUNLOCKALLOPENFILEBLOCKS(pd_);
        break;
      case Op::kArmCrash:
        crash_ = std::make_unique<platform::FaultPlatform>(platform::current());
        crash_->arm(platform::FaultPlatform::Fault::kCrashAfter, r.a);
        platform::install(crash_.get());
        reply.code = 0;
        break;
    }
    return reply;
  }

 private:
  ProcessData* pd_ = nullptr;
  FileBlock* fb_ = nullptr;
  bool ready_ = false;
  std::unique_ptr<platform::FaultPlatform> crash_;
};

// A workstation as the test sees it.
class Workstation {
 public:
  virtual ~Workstation() = default;
  virtual Reply run(const Request& r) = 0;
  // Ends the workstation as a crash would: its locks go with it.
  virtual void kill() = 0;
  int32_t code(Op op, int32_t a = 0, int32_t b = 0, const char* text = nullptr) {
    return run(request(op, a, b, text)).code;
  }
  // A request in two halves, so that several workstations work at once:
  // start it on each, then collect each reply.
  virtual void start(const Request& r) { pending_ = run(r); }
  virtual Reply finish() { return pending_; }

 private:
  Reply pending_;
};

class LocalWorkstation final : public Workstation {
 public:
  Reply run(const Request& r) override { return station_ ? station_->run(r) : Reply{}; }
  void kill() override { station_.reset(); }
  Station& station() { return *station_; }

 private:
  std::unique_ptr<Station> station_ = std::make_unique<Station>();
};

// A workstation in a child process (the runner of tests/support). The
// child closes every descriptor it inherited but its two pipe ends (the
// parent's open descriptions, and their locks, stay the parent's) and then
// serves requests until the pipe closes. Make children before the test
// opens anything, so that no stale handle of the parent's platform table
// names one of the child's own descriptors.
class ChildWorkstation final : public Workstation {
 public:
  ChildWorkstation() {
    const int16_t slots = Station::maxWorkstations;
    child_ = std::make_unique<ChildProcess>([slots](ChildProcess& self) {
      self.closeInheritedDescriptors();
      Station::maxWorkstations = slots;
      Station station;
      Request r;
      while (self.receiveBytes(&r, sizeof r)) {
        const Reply reply = station.run(r);
        if (!self.sendBytes(&reply, sizeof reply)) break;
      }
      return 0;
    });
  }
  Reply run(const Request& r) override {
    Reply reply;
    if (!child_ || !child_->sendBytes(&r, sizeof r) ||
        !child_->receiveBytes(&reply, sizeof reply)) {
      return Reply{};
    }
    return reply;
  }
  void kill() override {
    if (child_) child_->kill(SIGKILL);
    child_.reset();
  }
  void start(const Request& r) override { started_ = child_ && child_->sendBytes(&r, sizeof r); }
  Reply finish() override {
    Reply reply;
    if (!started_ || !child_->receiveBytes(&reply, sizeof reply)) return Reply{};
    return reply;
  }

 private:
  std::unique_ptr<ChildProcess> child_;
  bool started_ = false;
};

enum class Kind { kProcesses, kRecords };

inline std::unique_ptr<Workstation> makeWorkstation(Kind kind) {
  if (kind == Kind::kProcesses) return std::make_unique<ChildWorkstation>();
  return std::make_unique<LocalWorkstation>();
}

// Where the workstations find the fileblock: both in the test's directory,
// or one through each mount of the GlusterFS volume that scripts/netfs.sh
// brings up (TORMELD_NETFS_M1, TORMELD_NETFS_M2).
struct Place {
  std::string first;   // directory prefix of workstation A ("" = here)
  std::string second;  // of workstation B
  bool network = false;
};

inline const char* netfsMount(int which) {
  return std::getenv(which == 1 ? "TORMELD_NETFS_M1" : "TORMELD_NETFS_M2");
}

}  // namespace tormeld::test

#endif  // TORMELD_TESTS_NET_WORKSTATION_H
