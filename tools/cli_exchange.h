// What the exchange commands (import, export, decl) share: a dBASE layer
// record whose error callback collects every report, messages in UTF-8,
// the progress bar behind the layer's progress callback, the ISAM list of
// a layout, and the file extensions of the names a user gives.
#ifndef TORMELD_TOOLS_CLI_EXCHANGE_H
#define TORMELD_TOOLS_CLI_EXCHANGE_H

#include <cstdint>
#include <string>
#include <vector>

#include "cli.h"
#include "cli_layout.h"
#include "tormeld.h"

namespace tormeld::cli {

struct DbaseReport {
  bool warning;
  int32_t isamCode;
  int32_t dbaseCode;
};

// A DBaseProcessData over a Session's ProcessData. Only one is live at a
// time: the error callback takes no user value.
class DbaseSession {
 public:
  explicit DbaseSession(Session& session);
  ~DbaseSession();
  DbaseSession(const DbaseSession&) = delete;
  DbaseSession& operator=(const DbaseSession&) = delete;
  bool ok() const { return dpd_ != nullptr; }
  DBaseProcessData* dpd() const { return dpd_; }
  DBaseSettings* settings() const { return KWEGETDBASEPROCESSDATAADDR(dpd_); }
  const std::vector<DbaseReport>& reports() const;
  // Warnings of one dBASE code.
  int warnings(int32_t dbaseCode) const;
  // The message of the first error report (or of `result` when there is
  // none), for "tormeld COMMAND: WHAT: MESSAGE (error CODE)".
  int fail(const char* command, const std::string& what, int32_t result) const;
  // Prints the warnings other than conversion failures.
  void printWarnings(const char* command) const;

 private:
  Session& session_;
  DBaseProcessData* dpd_ = nullptr;
};

// A code page 437 message of the layer in UTF-8.
std::string fromOem(const char* text);

// The counters of the last transfer, as the progress callback saw them.
struct TransferCounts {
  long long total = 0, processed = 0, written = 0, withErrors = 0;
};
const TransferCounts& lastTransfer();

// The progress callback of the layer, drawing `label` on a terminal.
int32_t progressBar(int16_t phase, ListHeader* list, int32_t count1, int32_t count2, int32_t count3,
                    void* record, int32_t userValue);
void setProgressLabel(const char* label);

// The extension of a file name ("DBF" of "x/a.DBF"), empty without one, and
// the name without it.
std::string extensionOf(const std::string& name);
std::string withoutExtension(const std::string& name);
// An extension in the case of `like` ("dbt" for "dbf", "DBT" for "DBF").
std::string inCaseOf(const std::string& extension, const std::string& like);
// Puts an extension of at most 3 characters into a settings field.
bool setExtension(char* field, const std::string& extension);

// The ISAM list over the open fileblock `name` with the fields of `layout`
// (sorted by offset), completed for `version`. Null with the message
// printed when any step fails.
ListHeader* isamListOf(DbaseSession& dbase, const char* command, const std::string& name,
                       const Layout& layout, uint16_t version);
void closeList(DbaseSession& dbase, ListHeader** list);

// The name of a file the layer derives from `source`: the extension
// replaced, the last component in upper case (the dump file: "DMP").
std::string derivedNameOf(const std::string& source, const std::string& extension);
inline std::string dumpNameOf(const std::string& source) {
  return derivedNameOf(source, "DMP");
}

// True when the file exists.
bool exists(const std::string& path);

}  // namespace tormeld::cli

#endif  // TORMELD_TOOLS_CLI_EXCHANGE_H
