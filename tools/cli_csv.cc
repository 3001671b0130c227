// CSV output: RFC 4180, a field in quotes when it holds a quote, a comma, a
// line end or leading or trailing blanks; quotes doubled.
#include <cstdio>
#include <vector>

#include "cli_tables.h"
#include "cli_values.h"
#include "messages_en.h"

namespace tormeld::cli {
namespace {

// Writes the records of a list to a CSV file. writeCsv() puts the column names in the first line,
// then has forEachRecord() call back with the records, while putField() decides the quoting of one
// field. The result carries the counts and any error text.
void putField(std::FILE* out, const std::string& text) {
  const bool quote = text.find_first_of("\",\r\n") != std::string::npos ||
                     (!text.empty() && (text.front() == ' ' || text.back() == ' '));
  if (!quote) {
    std::fwrite(text.data(), 1, text.size(), out);
    return;
  }
  std::fputc('"', out);
  for (char c : text) {
    if (c == '"') std::fputc('"', out);
    std::fputc(c, out);
  }
  std::fputc('"', out);
}

}  // namespace

TableResult writeCsv(ProcessData* pd, const ListHeader* list, int16_t key,
                     const std::string& path) {
  TableResult result;
  std::FILE* out = std::fopen(path.c_str(), "wb");
  if (out == nullptr) {
    result.error = path + ": cannot be written";
    return result;
  }
  const std::vector<Column> columns = columnsOf(list);
  for (size_t i = 0; i < columns.size(); ++i) {
    if (i > 0) std::fputc(',', out);
    putField(out, columns[i].name);
  }
  std::fputs("\r\n", out);
  const int32_t code = forEachRecord(pd, list, key, [&](const uint8_t* record, int32_t) {
    for (size_t i = 0; i < columns.size(); ++i) {
      if (i > 0) std::fputc(',', out);
      Value v;
      if (!valueOf(columns[i], record, &v)) {
        // The comma is already written, so a null leaves an empty field and later columns keep
        // their place.
        ++result.nullValues;
        continue;
      }
      putField(out, v.text);
    }
    std::fputs("\r\n", out);
    ++result.records;
    return true;
  });
  // Read while the stream is still open. Buffered output can also fail in fclose(), so both are
  // tested; an error of the walk, set last, replaces the message.
  const bool written = std::ferror(out) == 0;
  if (std::fclose(out) != 0 || !written) result.error = path + ": cannot be written";
  if (code != 0) {
    result.error = describeError(pd, code);
  }
  return result;
}

}  // namespace tormeld::cli
