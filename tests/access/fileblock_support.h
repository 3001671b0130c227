// Helpers of the fileblock tests: a fixture with an initialised ProcessData,
// readers of the header bytes straight from the files, and a child process
// (support/child_process.h) that runs an operation until the fault platform
// "crashes" it.
#ifndef TORMELD_TESTS_ACCESS_FILEBLOCK_SUPPORT_H
#define TORMELD_TESTS_ACCESS_FILEBLOCK_SUPPORT_H

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/fault_platform.h"
#include "support/file_bytes.h"
#include "support/file_format.h"
#include "support/process_data_fixture.h"
#include "support/scoped_platform.h"
#include "support/test_dir.h"
#include "tormeld.h"

namespace tormeld::test {

using Fault = platform::FaultPlatform::Fault;

// The data header as the file holds it (offset 0 of the data file).
struct DataHeader {
  int32_t freeHead, freeCount, lastNumber, unitSize, numberOfKeys;
  int writingMark;
  bool operator==(const DataHeader&) const = default;
};
inline DataHeader dataHeaderOf(const Bytes& file) {
  return {le32(file, 0),  le32(file, 4),  le32(file, 8),
          le32(file, 12), le32(file, 16), file.size() > 20 ? file[20] : -1};
}
inline DataHeader dataHeaderOf(const std::string& path) {
  return dataHeaderOf(readFile(path));
}

// A key header as the index file holds it at the key's row offset.
struct KeyHeader {
  int32_t freeHead, freeCount, lastNumber, unitSize, rootPage;
  int allowDuplicates, reserved;
  int32_t keyCount;
  int pageCapacity;
  bool operator==(const KeyHeader&) const = default;
};
inline KeyHeader keyHeaderOf(const Bytes& file, size_t at) {
  return {le32(file, at),
          le32(file, at + 4),
          le32(file, at + 8),
          le32(file, at + 12),
          le32(file, at + 16),
          at + 20 < file.size() ? file[at + 20] : -1,
          at + 21 < file.size() ? file[at + 21] : -1,
          le32(file, at + 22),
          le16(file, at + 26)};
}

// Page size of a key of length L as every key of this system is created:
// 62 entries of L + 9 bytes behind a 6-byte page head.
inline int32_t pageSizeFor(int keyLength) {
  return format::pageSlotSize(keyLength);
}

inline KeyDefinition keyDef(uint8_t length, bool duplicates = false) {
  return KeyDefinition{length, static_cast<uint8_t>(duplicates ? 1 : 0)};
}

// A record of R bytes whose first 4 bytes are 0 (in use) and whose other
// bytes carry `tag`, so that records can be told apart.
inline Bytes recordOf(int32_t size, uint8_t tag) {
  Bytes r(static_cast<size_t>(size), tag);
  r[0] = r[1] = r[2] = r[3] = 0;
  return r;
}

class FileBlockTest : public ProcessDataTest {
 protected:
  void SetUp() override {
    ProcessDataTest::SetUp();
    initialise(16);
  }

  int32_t create(const char* name, int32_t recordSize, std::vector<KeyDefinition> keys = {}) {
    return KWCREATEFILEBLOCK(pd_, name, recordSize, static_cast<int16_t>(keys.size()),
                             keys.empty() ? nullptr : keys.data());
  }
  int32_t open(FileBlock** fb, const char* name, bool saveMode = false, bool readOnly = false) {
    return KWOPENFILEBLOCK(pd_, fb, name, readOnly, 0, saveMode, 0);
  }
  int32_t add(FileBlock* fb, uint8_t tag, int32_t* ref = nullptr) {
    int32_t size = 0;
    KWDATRECORDSIZE(pd_, fb, &size);
    Bytes r = recordOf(size, tag);
    int32_t got = 0;
    const int32_t code = KWADDREC(pd_, fb, &got, r.data());
    if (ref != nullptr) *ref = got;
    return code;
  }
  int32_t usedRecords(FileBlock* fb) {
    int32_t n = -1;
    EXPECT_EQ(KWUSEDRECS(pd_, fb, &n), 0);
    return n;
  }
  bool nothingOpen() const { return pd_->openList == nullptr; }
};

// How a child process that ran an operation ended.
enum class ChildEnd { kCompleted, kCrashed, kFailed };

// Runs `body` in a forked child with its own ProcessData (default heap) and
// an installed fault platform, which the body arms. The body returns true
// when the operation did what it should; the child then ends with 0. A crash
// of the fault platform ends it with kCrashExitCode.
inline ChildEnd runInChild(
    const std::function<bool(ProcessData*, platform::FaultPlatform&)>& body) {
  const ChildExit end = runInChildProcess([&] {
    ProcessData* pd = KWMAKEPROCESSDATA(nullptr, nullptr, nullptr);
    int32_t obtained = 0;
    if (pd == nullptr || KWINITISAM(pd, KW_NET_NONE, 16, 0, &obtained) != 0) return 2;
    ScopedFaults faults;
    return body(pd, *faults) ? 0 : 1;
  });
  if (!end.started || !end.exited) return ChildEnd::kFailed;
  if (end.status == platform::kCrashExitCode) return ChildEnd::kCrashed;
  return end.status == 0 ? ChildEnd::kCompleted : ChildEnd::kFailed;
}

// A copy of the files of a fileblock, to put back before each round of a
// fault loop and to compare with.
struct Snapshot {
  std::vector<std::string> paths;
  std::vector<Bytes> contents;
  std::vector<bool> present;

  static Snapshot take(std::vector<std::string> paths) {
    Snapshot s;
    s.paths = std::move(paths);
    for (const auto& p : s.paths) {
      s.present.push_back(fileExists(p));
      s.contents.push_back(readFile(p));
    }
    return s;
  }
  void restore() const {
    for (size_t i = 0; i < paths.size(); ++i) {
      if (present[i]) {
        writeFile(paths[i], contents[i]);
      } else {
        ::unlink(paths[i].c_str());
      }
    }
  }
  // As restore(), but leaves the files that hold their snapshot already
  // (rewriting a file costs a flush on some file systems).
  void restoreChanged() const {
    for (size_t i = 0; i < paths.size(); ++i) {
      if (present[i] && fileExists(paths[i]) && readFile(paths[i]) == contents[i]) continue;
      if (present[i]) {
        writeFile(paths[i], contents[i]);
      } else {
        ::unlink(paths[i].c_str());
      }
    }
  }
};

// What a data file means: its header fields (without the writing mark) and
// the bytes of slots 0 .. lastNumber, with the bytes 4 .. R-1 of every slot
// on the free chain blanked (a deleted record's contents carry no meaning
// and a reuse overwrites them before the journal could restore them). Bytes
// behind slot lastNumber are not part of the fileblock either.
inline Bytes dataContent(const Bytes& file) {
  DataHeader h = dataHeaderOf(file);
  if (h.unitSize < 21 || h.lastNumber < 0) return file;
  const size_t size = static_cast<size_t>(h.unitSize);
  Bytes out(file.begin(), file.begin() + std::min(file.size(), size * (h.lastNumber + 1)));
  if (out.size() > 20) out[20] = 0;
  int32_t slot = h.freeHead;
  for (int32_t steps = 0; slot >= 1 && slot <= h.lastNumber && steps <= h.freeCount; ++steps) {
    const size_t at = size * static_cast<size_t>(slot);
    if (at + size > out.size()) break;
    const int32_t next = le32(out, at);
    std::fill(out.begin() + at + 4, out.begin() + at + size, 0);
    slot = next;
  }
  return out;
}

}  // namespace tormeld::test

#endif  // TORMELD_TESTS_ACCESS_FILEBLOCK_SUPPORT_H
