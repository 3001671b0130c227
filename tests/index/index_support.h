// Helpers of the index tests: a fixture with an initialised ProcessData and
// one open fileblock, keys in the caller's form, and the tree on disk.
#ifndef TORMELD_TESTS_INDEX_INDEX_SUPPORT_H
#define TORMELD_TESTS_INDEX_INDEX_SUPPORT_H

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "support/process_data_fixture.h"
#include "support/tree_reader.h"
#include "tormeld.h"

namespace tormeld::test {

// A key buffer in the caller's form: room for any key and its terminator or
// length byte.
struct KeyBuf {
  char bytes[260] = {};
  char* data() { return bytes; }
};

// The caller-form buffer of a key's characters.
inline KeyBuf callerKey(const std::string& text, bool zeroTerm) {
  KeyBuf b;
  if (zeroTerm) {
    text.copy(b.bytes, text.size());
    b.bytes[text.size()] = 0;
  } else {
    b.bytes[0] = static_cast<char>(static_cast<uint8_t>(text.size()));
    text.copy(b.bytes + 1, text.size());
  }
  return b;
}

// The characters of a caller-form buffer.
inline std::string keyText(const char* buffer, bool zeroTerm) {
  if (zeroTerm) return std::string(buffer);
  return std::string(buffer + 1, static_cast<uint8_t>(buffer[0]));
}

// A fixed-width decimal key ("000042"), so that the numeric order is the
// key order.
inline std::string numKey(long n, int width = 6) {
  char b[32];
  std::snprintf(b, sizeof b, "%0*ld", width, n);
  return b;
}

class IndexTest : public ProcessDataTest {
 protected:
  static constexpr const char* kName = "tree";
  static constexpr const char* kData = "tree.DAT";
  static constexpr const char* kIndex = "tree.IX";

  // Initialises the record, creates the fileblock and opens it.
  void setUpFileBlock(std::vector<KeyDefinition> keys, uint16_t buffers = 16,
                      bool saveMode = false) {
    initialise(buffers);
    ASSERT_EQ(KWCREATEFILEBLOCK(pd_, kName, 32, static_cast<int16_t>(keys.size()), keys.data()), 0);
    saveMode_ = saveMode;
    ASSERT_EQ(KWOPENFILEBLOCK(pd_, &fb_, kName, 0, 0, saveMode ? 1 : 0, 0), 0);
  }
  void reopen() {
    ASSERT_EQ(KWCLOSEFILEBLOCK(pd_, &fb_), 0);
    ASSERT_EQ(KWOPENFILEBLOCK(pd_, &fb_, kName, 0, 0, saveMode_ ? 1 : 0, 0), 0);
  }
  // Closes and deletes the fileblock and ends the record's initialisation,
  // so that setUpFileBlock can start again.
  void restart() {
    ASSERT_EQ(KWCLOSEFILEBLOCK(pd_, &fb_), 0);
    ASSERT_EQ(KWDELETEFILEBLOCK(pd_, kName), 0);
    ASSERT_EQ(KWEXITISAM(pd_), 0);
  }
  bool zeroTerm() const { return pd_->zeroTermKeys != 0; }

  int32_t add(int k, const std::string& text, int32_t ref) {
    KeyBuf b = callerKey(text, zeroTerm());
    return KWADDKEY(pd_, fb_, static_cast<int16_t>(k), ref, b.data());
  }
  int32_t remove(int k, const std::string& text, int32_t ref) {
    KeyBuf b = callerKey(text, zeroTerm());
    return KWDELETEKEY(pd_, fb_, static_cast<int16_t>(k), ref, b.data());
  }
  // The tree as the files hold it after a flush.
  IndexImage onDisk() {
    EXPECT_EQ(KWFLUSHFILEBLOCK(pd_, fb_), 0);
    return readIndex(kData, kIndex, pd_->zeroTermIndexKeys != 0);
  }
  int32_t usedKeys(int k) {
    int32_t n = -1;
    EXPECT_EQ(KWUSEDKEYS(pd_, fb_, static_cast<int16_t>(k), &n), 0);
    return n;
  }

  FileBlock* fb_ = nullptr;
  bool saveMode_ = false;
};

inline std::string joined(const std::vector<std::string>& lines) {
  std::string s;
  for (const std::string& l : lines) s += l + "\n";
  return s;
}

}  // namespace tormeld::test

#endif  // TORMELD_TESTS_INDEX_INDEX_SUPPORT_H
