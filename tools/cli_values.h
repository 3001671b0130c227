// Records as typed values for the CSV and SQLite outputs: every field of a
// list converted with the library's value-to-text conversions (the dBASE
// decimals of the list, widths large enough for any value), then typed:
// integers, reals, text, ISO 8601 dates and times. A value that does not
// convert is null and counted.
#ifndef TORMELD_TOOLS_CLI_VALUES_H
#define TORMELD_TOOLS_CLI_VALUES_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tormeld.h"

namespace tormeld::cli {

enum class ValueKind { kNull, kInteger, kReal, kText };

struct Value {
  ValueKind kind = ValueKind::kNull;
  int64_t integer = 0;
  double real = 0;
  std::string text;  // the value as text (also for numbers)
};

// The column type of a field for SQLite: "INTEGER", "REAL" or "TEXT".
const char* sqlType(CType ctype);

// A column of the output: a field of the list (the deletion mark is none).
struct Column {
  std::string name;
  CType ctype;
  uint16_t offset, size;
  uint8_t decimals;
  bool memo;
};
std::vector<Column> columnsOf(const ListHeader* list);

// The value of a column in a record (the record holds the list's record
// length). False when it did not convert (the value is then null).
bool valueOf(const Column& column, const uint8_t* record, Value* value);

// Walks the records in use of the list's fileblock, in physical order or
// in the order of key `key`, handing each to `each`; stops when it returns
// false. Returns 0 or the library's error code.
int32_t forEachRecord(ProcessData* pd, const ListHeader* list, int16_t key,
                      const std::function<bool(const uint8_t* record, int32_t ref)>& each);

}  // namespace tormeld::cli

#endif  // TORMELD_TOOLS_CLI_VALUES_H
