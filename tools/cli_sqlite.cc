// SQLite output: one table with a typed column per field, the values bound
// to a prepared statement, one transaction, and an index per key whose
// fields the layout names. Names reach SQL only as quoted identifiers.
#include <sqlite3.h>
#include <sys/stat.h>

#include <vector>

#include "cli_tables.h"
#include "cli_values.h"
#include "messages_en.h"

namespace tormeld::cli {
namespace {

// One statement run to its end.
bool run(sqlite3* db, const std::string& sql, std::string* error) {
  char* message = nullptr;
  // On failure SQLite allocates the message, which is copied before it is freed.
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message) == SQLITE_OK) return true;
  *error = message != nullptr ? message : sqlite3_errmsg(db);
  sqlite3_free(message);
  return false;
}

}  // namespace

// The name a"b becomes "a""b", so a quote inside a name cannot end the identifier.
std::string quoteIdentifier(const std::string& name) {
  std::string out = "\"";
  for (char c : name) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

TableResult writeSqlite(ProcessData* pd, const ListHeader* list, int16_t key,
                        const std::string& path, const std::string& table, const Layout& layout,
                        bool replace) {
  TableResult result;
  struct stat st;
  // Tested before the open, which would accept an existing database and add the table to it.
  if (::stat(path.c_str(), &st) == 0) {
    if (!replace) {
      result.error = path + ": exists (--replace replaces it)";
      return result;
    }
    if (std::remove(path.c_str()) != 0) {
      result.error = path + ": cannot be replaced";
      return result;
    }
  }
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
      SQLITE_OK) {
    // A failed open can still return a handle; it carries the error text and has to be closed too.
    result.error = path + ": " + (db != nullptr ? sqlite3_errmsg(db) : "cannot be opened");
    sqlite3_close(db);
    return result;
  }
  // One column list drives the table, the placeholders and the binding, so all three share one
  // order. Two columns give VALUES (?1, ?2).
  const std::vector<Column> columns = columnsOf(list);
  std::string create = "CREATE TABLE " + quoteIdentifier(table) + " (";
  std::string insert = "INSERT INTO " + quoteIdentifier(table) + " VALUES (";
  for (size_t i = 0; i < columns.size(); ++i) {
    create +=
        (i > 0 ? ", " : "") + quoteIdentifier(columns[i].name) + " " + sqlType(columns[i].ctype);
    insert += (i > 0 ? ", ?" : "?") + std::to_string(i + 1);
  }
  create += ")";
  insert += ")";
  sqlite3_stmt* statement = nullptr;
  // Rows and indexes go into one transaction, which spares a commit for each row.
  bool ok = run(db, create, &result.error) && run(db, "BEGIN", &result.error);
  if (ok && sqlite3_prepare_v2(db, insert.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
    result.error = sqlite3_errmsg(db);
    ok = false;
  }
  int32_t code = 0;
  if (ok) {
    code = forEachRecord(pd, list, key, [&](const uint8_t* record, int32_t) {
      for (size_t i = 0; i < columns.size(); ++i) {
        const int at = static_cast<int>(i + 1);
        Value v;
        if (!valueOf(columns[i], record, &v)) {
          ++result.nullValues;
          // The null must be bound explicitly: a reset keeps the old bindings, and the previous
          // row's value would be stored again.
          sqlite3_bind_null(statement, at);
        } else if (v.kind == ValueKind::kInteger) {
          sqlite3_bind_int64(statement, at, v.integer);
        } else if (v.kind == ValueKind::kReal) {
          sqlite3_bind_double(statement, at, v.real);
        } else {
          // SQLite has to take its own copy, because v is gone before the statement is stepped.
          sqlite3_bind_text(statement, at, v.text.data(), static_cast<int>(v.text.size()),
                            SQLITE_TRANSIENT);
        }
      }
      // An INSERT yields no rows, so anything but SQLITE_DONE is a failure. Stopping the walk
      // makes forEachRecord return 0, so the failure travels in ok and result.error.
      if (sqlite3_step(statement) != SQLITE_DONE) {
        result.error = sqlite3_errmsg(db);
        ok = false;
        return false;
      }
      // A stepped statement takes no new bindings until it is reset.
      sqlite3_reset(statement);
      ++result.records;
      return true;
    });
  }
  // Must come before the close, which fails while a statement is open. A null statement is
  // harmless.
  sqlite3_finalize(statement);
  if (code != 0) {
    result.error = describeError(pd, code);
    ok = false;
  }
  // One index per key of the fileblock whose fields the layout names.
  for (const LayoutKey& k : layout.keys) {
    if (!ok) break;
    // Starting from 1, the index becomes UNIQUE only when the library reports that duplicates are
    // not allowed.
    uint8_t duplicates = 1;
    KWGETALLOWDUPKEYS(pd, list->isamFile->fileBlock, static_cast<int16_t>(k.number), &duplicates);
    std::string sql = std::string("CREATE ") + (duplicates ? "" : "UNIQUE ") + "INDEX " +
                      quoteIdentifier(table + "_key" + std::to_string(k.number)) + " ON " +
                      quoteIdentifier(table) + " (";
    for (size_t i = 0; i < k.fields.size(); ++i) {
      const LayoutField* f = findField(layout, k.fields[i]);
      // A field the layout lacks keeps the spelling used in the key line.
      std::string name = f != nullptr ? f->name : k.fields[i];
      // Upper-cases ASCII letters, "qty" to "QTY". SQLite ignores ASCII case in column names, so
      // the column is still found.
      for (char& c : name) c = c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c;
      sql += (i > 0 ? ", " : "") + quoteIdentifier(name);
    }
    ok = run(db, sql + ")", &result.error);
  }
  // Without the commit, closing the database rolls back the rows and indexes.
  if (ok) ok = run(db, "COMMIT", &result.error);
  if (sqlite3_close(db) != SQLITE_OK && result.error.empty())
    result.error = path + ": close failed";
  // Callers take an empty error as success, so a failure must never leave without a text.
  if (!ok && result.error.empty()) result.error = "failed";
  return result;
}

}  // namespace tormeld::cli
