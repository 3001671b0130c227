// The records of a list as a table outside the library: an RFC 4180 CSV
// file (a header line of the field names, CR LF line ends) or a table of a
// new SQLite database with typed columns and one index per key whose fields
// the layout names.
#ifndef TORMELD_TOOLS_CLI_TABLES_H
#define TORMELD_TOOLS_CLI_TABLES_H

#include <cstdint>
#include <string>

#include "cli_layout.h"
#include "tormeld.h"

namespace tormeld::cli {

struct TableResult {
  long long records = 0;
  long long nullValues = 0;  // values that did not convert
  std::string error;         // empty on success
};

TableResult writeCsv(ProcessData* pd, const ListHeader* list, int16_t key, const std::string& path);
// `table` names the table; existing files are refused unless `replace`.
TableResult writeSqlite(ProcessData* pd, const ListHeader* list, int16_t key,
                        const std::string& path, const std::string& table, const Layout& layout,
                        bool replace);

// An SQL identifier in double quotes, its quotes doubled.
std::string quoteIdentifier(const std::string& name);

}  // namespace tormeld::cli

#endif  // TORMELD_TOOLS_CLI_TABLES_H
