// Helpers of the dBASE exchange tests: a fixture with an initialised
// ProcessData (counting allocation hooks) and a DBaseProcessData whose error
// callback records every report, builders of .DBF and .DBT bytes for the
// cases the tests construct, and readers of fileblock records.
#ifndef TORMELD_TESTS_DBASE_DBASE_SUPPORT_H
#define TORMELD_TESTS_DBASE_DBASE_SUPPORT_H

#include <dirent.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "access/records.h"
#include "support/fault_loop.h"
#include "support/file_bytes.h"
#include "support/process_data_fixture.h"
#include "support/test_dir.h"
#include "tormeld.h"

namespace tormeld::test {

// A field of a packed record of the interface, copied: the checks bind
// their arguments to references, which a field at an odd offset cannot take.
template <typename T>
T got(T value) {
  return value;
}

// One call of the error callback.
struct Report {
  int16_t warning;
  int32_t isamCode;
  int32_t dbaseCode;
  bool operator==(const Report&) const = default;
};
inline std::ostream& operator<<(std::ostream& out, const Report& r) {
  return out << "(" << r.warning << ", " << r.isamCode << ", " << r.dbaseCode << ")";
}

inline std::vector<Report>& reports() {
  static std::vector<Report> all;
  return all;
}
inline void recordReport(int16_t warning, int32_t isamCode, int32_t dbaseCode) {
  reports().push_back({warning, isamCode, dbaseCode});
}
inline Report layerError(int32_t code) {
  return {0, 0, code};
}
inline Report layerWarning(int32_t code) {
  return {1, 0, code};
}
inline Report isamError(int32_t code) {
  return {0, code, 0};
}

// Open file descriptors of the process (to find handles a test leaks).
inline int openDescriptors() {
  int count = 0;
  if (DIR* dir = opendir("/proc/self/fd"); dir != nullptr) {
    while (readdir(dir) != nullptr) ++count;
    closedir(dir);
  }
  return count;
}

// A field of a .DBF made by the tests.
struct DbfField {
  std::string name;
  char type;
  uint8_t width;
  uint8_t decimals = 0;
};

// A .DBF: the header, the descriptors, 0x0D, the records (each the whole
// record text, deletion flag included, padded with blanks to the record
// length) and 0x1A.
inline Bytes dbfBytes(uint8_t version, const std::vector<DbfField>& fields,
                      const std::vector<std::string>& records) {
  int recordLength = 1;
  for (const DbfField& f : fields) recordLength += f.width;
  Bytes b(32, 0);
  b[0] = version;
  b[1] = 126, b[2] = 1, b[3] = 2;
  const int headerLength = 32 + 32 * static_cast<int>(fields.size()) + 1;
  for (int i = 0; i < 4; ++i) b[4 + i] = static_cast<uint8_t>(records.size() >> (8 * i));
  b[8] = static_cast<uint8_t>(headerLength), b[9] = static_cast<uint8_t>(headerLength >> 8);
  b[10] = static_cast<uint8_t>(recordLength), b[11] = static_cast<uint8_t>(recordLength >> 8);
  for (const DbfField& f : fields) {
    uint8_t d[32] = {};
    std::memcpy(d, f.name.data(), std::min<size_t>(f.name.size(), 11));
    d[11] = static_cast<uint8_t>(f.type);
    d[16] = f.width;
    d[17] = f.decimals;
    b.insert(b.end(), d, d + 32);
  }
  b.push_back(0x0D);
  for (std::string r : records) {
    r.resize(static_cast<size_t>(recordLength), ' ');
    b.insert(b.end(), r.begin(), r.end());
  }
  b.push_back(0x1A);
  return b;
}

// A dBASE III .DBT whose memo i (from 0) starts at block firstBlocks[i]:
// the text, 0x1A, zeros to the end of the block.
inline Bytes dbt3Bytes(const std::vector<std::string>& texts, std::vector<int>* firstBlocks) {
  Bytes b(512, 0);
  for (const std::string& t : texts) {
    firstBlocks->push_back(static_cast<int>(b.size() / 512));
    b.insert(b.end(), t.begin(), t.end());
    b.push_back(0x1A);
    b.resize((b.size() + 511) / 512 * 512, 0);
  }
  put32(b, 0, static_cast<int32_t>(b.size() / 512));
  return b;
}

// A dBASE IV .DBT with 512-byte blocks.
inline Bytes dbt4Bytes(const std::vector<std::string>& texts, std::vector<int>* firstBlocks) {
  Bytes b(512, 0);
  b[18] = 2, b[19] = 1, b[20] = 0, b[21] = 2;
  for (const std::string& t : texts) {
    firstBlocks->push_back(static_cast<int>(b.size() / 512));
    const size_t at = b.size();
    b.resize(at + 8, 0);
    b[at] = 0xFF, b[at + 1] = 0xFF, b[at + 2] = 0x08, b[at + 3] = 0x00;
    put32(b, at + 4, static_cast<int32_t>(t.size() + 8));
    b.insert(b.end(), t.begin(), t.end());
    b.resize((b.size() + 511) / 512 * 512, 0);
  }
  put32(b, 0, static_cast<int32_t>(b.size() / 512));
  return b;
}

// The text of a number right-aligned in `width` characters.
inline std::string rightAligned(const std::string& text, size_t width) {
  return text.size() >= width ? text : std::string(width - text.size(), ' ') + text;
}
inline std::string leftAligned(const std::string& text, size_t width) {
  std::string t = text;
  t.resize(width, ' ');
  return t;
}

// Arms the Nth allocation to be refused; the run then reports whether one
// was.
struct RefusedAllocation {
  long blocks = 0;
  void arm(int n) {
    reports().clear();
    blocks = AllocationCounter::outstanding();
    AllocationCounter::reset();
    AllocationCounter::failAt(n);
  }
  bool refused() {
    AllocationCounter::failAt(0);
    return AllocationCounter::refusedAny();
  }
};

// A field of an ISAM list.
struct FieldDef {
  std::string name;
  CType ctype;
  uint16_t size;
  uint16_t offset;
  int16_t length = -1;
  int16_t decimals = -1;
};

class DbaseTest : public ProcessDataTest {
 protected:
  void SetUp() override {
    descriptorsAtStart_ = openDescriptors();
    ProcessDataTest::SetUp();
    initialise();
    dpd_ = KWEMAKEDBASEPROCESSDATA(nullptr, pd_, nullptr);
    ASSERT_NE(dpd_, nullptr);
    settings()->errorCallback = recordReport;
    reports().clear();
  }
  void TearDown() override {
    if (dpd_ != nullptr) {
      EXPECT_EQ(KWEFREEDBASEPROCESSDATA(&dpd_), 0);
    }
    ProcessDataTest::TearDown();
    EXPECT_EQ(openDescriptors(), descriptorsAtStart_) << "a file was left open";
  }

  DBaseSettings* settings() { return KWEGETDBASEPROCESSDATAADDR(dpd_); }

  // A fileblock without keys (or with the given keys) and its records.
  void createFileBlock(const std::string& name, int32_t size,
                       const std::vector<KeyDefinition>& keys = {}) {
    ASSERT_EQ(KWCREATEFILEBLOCK(pd_, name.c_str(), size, static_cast<int16_t>(keys.size()),
                                keys.empty() ? nullptr : keys.data()),
              0);
  }
  FileBlock* openFileBlock(const std::string& name) {
    FileBlock* fb = nullptr;
    EXPECT_EQ(KWOPENFILEBLOCK(pd_, &fb, name.c_str(), 0, 0, 0, 0), 0);
    return fb;
  }
  // Adds a record as stored, also one marked deleted (first 4 bytes not
  // 0), which an import writes and KWADDREC refuses: through the library's
  // own path.
  int32_t addRecord(FileBlock* fb, const Bytes& record) {
    int32_t ref = 0;
    EXPECT_EQ(access::addOwnRecord(pd_, fb, &ref, record.data()), 0);
    return ref;
  }
  // Every record slot of a closed fileblock (1 .. last), as stored.
  std::vector<Bytes> recordsOf(const std::string& name) {
    FileBlock* fb = nullptr;
    std::vector<Bytes> out;
    if (KWOPENFILEBLOCK(pd_, &fb, name.c_str(), 1, 1, 0, 0) != 0) {
      ADD_FAILURE() << "cannot open " << name;
      return out;
    }
    int32_t size = 0, slots = 0;
    EXPECT_EQ(KWDATRECORDSIZE(pd_, fb, &size), 0);
    EXPECT_EQ(KWFILELEN(pd_, fb, &slots), 0);
    for (int32_t r = 1; r < slots; ++r) {
      Bytes record(static_cast<size_t>(size));
      EXPECT_EQ(KWGETREC(pd_, fb, r, record.data(), 0), 0);
      out.push_back(record);
    }
    EXPECT_EQ(KWCLOSEFILEBLOCK(pd_, &fb), 0);
    return out;
  }
  // The integrity check of a closed fileblock.
  void expectConsistent(const std::string& name) {
    char report[512] = {};
    EXPECT_EQ(KWXCHECKFILEBLOCK(pd_, name.c_str(), report, sizeof report), 0) << report;
  }

  // An ISAM list over the open fileblock `name` with the fields, completed.
  ListHeader* isamList(const std::string& name, const std::vector<FieldDef>& fields,
                       uint16_t version = KW_DBASE_III, bool pascalTypes = true) {
    ListHeader* list = KWECREATELISTHEADEROPENFILEBLOCK(dpd_, name.c_str());
    EXPECT_NE(list, nullptr);
    for (const FieldDef& f : fields) {
      if (list == nullptr) break;
      EXPECT_EQ(KWEADDFIELDNODE(dpd_, &list, f.name.c_str(), f.ctype, f.size, f.offset, f.length,
                                f.decimals),
                1)
          << f.name;
    }
    if (list != nullptr) {
      EXPECT_EQ(KWECOMPLETEISAMLIST(dpd_, list, version, pascalTypes ? 1 : 0), 0);
    }
    return list;
  }
  // Closes what the list holds and releases it.
  void dropList(ListHeader** list) {
    if (*list == nullptr) return;
    if ((*list)->dbaseFile != nullptr) KWECLOSEDBASEFILES(dpd_, *list);
    if ((*list)->isamFile != nullptr && (*list)->isamFile->fileBlock != nullptr) {
      KWECLOSEISAMFILES(dpd_, *list);
    }
    KWEFREELISTHEADER(dpd_, list);
    EXPECT_EQ(*list, nullptr);
  }

  // A dBASE list of the .DBF `name`, completed.
  ListHeader* dbaseList(const std::string& name, uint16_t maxMemo = 0, bool az = false,
                        bool autoRel = false, bool useReal = false) {
    char buffer[KW_PATH_BUFFER] = {};
    std::strncpy(buffer, name.c_str(), sizeof buffer - 1);
    ListHeader* list = nullptr;
    EXPECT_EQ(KWECREATELISTHEADERUSEDBASEFILES(dpd_, &list, buffer, maxMemo), 0) << name;
    if (list != nullptr) {
      EXPECT_EQ(KWECOMPLETEDBASELIST(dpd_, list, az, autoRel, useReal), 0);
    }
    return list;
  }

  // The node of a list by name (null when missing).
  static FieldNode* node(ListHeader* list, const std::string& name) {
    for (FieldNode* n = list->firstField; n != nullptr; n = n->next) {
      if (name == n->name) return n;
    }
    return nullptr;
  }
  static std::vector<std::string> names(const ListHeader* list) {
    std::vector<std::string> out;
    for (const FieldNode* n = list->firstField; n != nullptr; n = n->next) out.push_back(n->name);
    return out;
  }

  DBaseProcessData* dpd_ = nullptr;
  int descriptorsAtStart_ = 0;
};

// A fileblock record built field by field.
class RecordBuilder {
 public:
  explicit RecordBuilder(size_t size) : bytes_(size, 0) {}
  RecordBuilder& raw(size_t at, const void* value, size_t n) {
    std::memcpy(bytes_.data() + at, value, n);
    return *this;
  }
  template <typename T>
  RecordBuilder& put(size_t at, T value) {
    return raw(at, &value, sizeof value);
  }
  RecordBuilder& text(size_t at, const std::string& s) { return raw(at, s.data(), s.size()); }
  RecordBuilder& lbstr(size_t at, const std::string& s) {
    bytes_[at] = static_cast<uint8_t>(s.size());
    return raw(at + 1, s.data(), s.size());
  }
  const Bytes& bytes() const { return bytes_; }

 private:
  Bytes bytes_;
};

template <typename T>
T valueAt(const Bytes& record, size_t at) {
  T v;
  std::memcpy(&v, record.data() + at, sizeof v);
  return v;
}
inline std::string textAt(const Bytes& b, size_t at, size_t n) {
  return std::string(reinterpret_cast<const char*>(b.data()) + at, n);
}
inline std::string azAt(const Bytes& b, size_t at) {
  return std::string(reinterpret_cast<const char*>(b.data()) + at);
}
inline std::string trimmedAz(const Bytes& b, size_t at) {
  std::string s = azAt(b, at);
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}
inline std::string contentsOf(const std::string& path) {
  const Bytes b = readFile(path);
  return std::string(b.begin(), b.end());
}

}  // namespace tormeld::test

#endif  // TORMELD_TESTS_DBASE_DBASE_SUPPORT_H
