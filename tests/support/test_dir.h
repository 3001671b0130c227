// Test helpers: a fresh temporary working directory per test, and a few
// file utilities for tests that look at the bytes on disk.
#ifndef TORMELD_TESTS_SUPPORT_TEST_DIR_H
#define TORMELD_TESTS_SUPPORT_TEST_DIR_H

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace tormeld::test {

// Makes a fresh directory under the system's temporary directory and makes
// it the working directory for the lifetime of the object; removes it
// afterwards.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  std::string previous_;
};

// A fixture that gives each test a fresh working directory.
class DirTest : public ::testing::Test {
 protected:
  TempDir dir_;
};

std::vector<uint8_t> readFile(const std::string& path);
void writeFile(const std::string& path, const std::vector<uint8_t>& bytes);
bool fileExists(const std::string& path);
long fileSize(const std::string& path);  // -1 when missing

}  // namespace tormeld::test

#endif  // TORMELD_TESTS_SUPPORT_TEST_DIR_H
