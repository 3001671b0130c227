// The tool's English translations: every code the library has a message for
// is listed by `tormeld errors` with that message and a translation, and the
// error lines of the commands put the translation after the library's
// message.
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>

#include "support/process_data_fixture.h"
#include "tools/tool_run.h"
#include "tormeld.h"

namespace tormeld::test {
namespace {

// Compares what the tool prints about error codes with what the library itself reports. One test
// runs the whole table through listing(), which turns it into a map by code, then asks the library
// about codes 1 to 0xFFFF and looks each message up there. The other creates a fileblock with one
// key, runs single commands and searches their output for the message and its translation.
class ErrorsTest : public ProcessDataTest {};

struct Listed {
  int errorClass;
  std::string message;
  std::string english;
};

// Splits each line at its tabs into code, class, message and translation. A missing translation
// stays empty, which the caller's checks catch; a code or class that is not a number makes
// std::stoi throw, which fails the test. If a code is listed twice, its last line wins.
std::map<int32_t, Listed> listing(const std::string& out) {
  std::map<int32_t, Listed> codes;
  std::istringstream lines(out);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string code, errorClass, message, english;
    std::getline(fields, code, '\t');
    std::getline(fields, errorClass, '\t');
    std::getline(fields, message, '\t');
    std::getline(fields, english, '\t');
    codes[std::stoi(code)] = {std::stoi(errorClass), message, english};
  }
  return codes;
}

TEST_F(ErrorsTest, EveryCodeWithAMessageIsListedWithItAndATranslation) {
  const ToolRun run = runTool("errors --tsv");
  ASSERT_EQ(run.status, 0) << run.err;
  const std::map<int32_t, Listed> listed = listing(run.out);
  int messages = 0;
  for (int32_t code = 1; code <= 0xFFFF; ++code) {
    const std::string message = KWISAMERRORMESSAGE(pd_, code);
    if (message.empty()) continue;
    ++messages;
    const auto it = listed.find(code);
    // Has to be an ASSERT, since the checks below dereference the iterator.
    ASSERT_NE(it, listed.end()) << code << " is not listed";
    EXPECT_EQ(it->second.message, message) << code;
    EXPECT_EQ(it->second.errorClass, KWISAMERRORCLASS(code)) << code;
    EXPECT_FALSE(it->second.english.empty()) << code << " has no translation";
  }
  // Keeps the loop from passing without having compared anything, as it would if every message
  // came back empty.
  EXPECT_GT(messages, 100);
  for (const auto& [code, entry] : listed) {
    EXPECT_FALSE(entry.english.empty()) << code << " has no translation";
  }
  // The exchange layer's codes and the codes without a message are there.
  for (const int32_t code : {KW_ERR_DBASE_END_OF_FILE, KW_ERR_DBASE_NO_FIELDS, KW_ERR_REPORT_FILE,
                             KW_ERR_REPORT_STREAM, KW_ERR_BUILD_KEY_CALLBACK}) {
    EXPECT_TRUE(listed.count(code)) << code;
  }
  EXPECT_EQ(listed.at(KW_ERR_DBASE_NO_MEMORY).message, "Nicht gen\xC3\xBCgend Speicher frei");
}

struct Translated {
  const char* args;
  const char* line;
};

TEST_F(ErrorsTest, ErrorLinesCarryTheTranslationAfterTheMessage) {
  initialise();
  const KeyDefinition key = {8, 0};
  ASSERT_EQ(KWCREATEFILEBLOCK(pd_, "ONEKEY", 32, 1, &key), 0);
  // ONEKEY has a single key, so key 3 is out of range. Code 10250 takes two rows because a row
  // looks for one piece of text.
  const Translated cases[] = {
      {"check MISSING", "Datei nicht gefunden (error 9903): file not found"},
      {"keys ONEKEY 3", "Falsche Key-Nummer (error 10164): wrong key number"},
      {"errors 10250", "Kein nachfolgender Key gefunden"},
      {"errors 10250", "no following key found"},
  };
  for (const Translated& c : cases) {
    SCOPED_TRACE(c.args);
    const ToolRun run = runTool(c.args);
    EXPECT_TRUE(contains(run.err + run.out, c.line)) << run.err << run.out;
  }
  const ToolRun bad = runTool("errors ten");
  EXPECT_EQ(bad.status, 2);
  EXPECT_TRUE(contains(bad.err, "CODE must be a number")) << bad.err;
}

}  // namespace
}  // namespace tormeld::test
