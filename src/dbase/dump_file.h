// The dump file of a transfer: for every record with fields that failed to
// convert, "Record number: %ld\tNumber of errors: %d" and a "Field name: %s"
// line per failed field. It is created at the first such record, named
// like the source (the .DBF for an import, the fileblock's data file for an
// export) with the dump extension, and never stops the transfer: its
// problems are the warnings 9027, 9028 and 9029.
#ifndef TORMELD_DBASE_DUMP_FILE_H
#define TORMELD_DBASE_DUMP_FILE_H

#include <cstdint>

#include "fileio/text_file.h"
#include "tormeld.h"

namespace tormeld::dbase {

struct DumpFile {
  fileio::TextFile text;
  // After a failed write the dump is given up for the transfer: creating it
  // again would replace the entries already written.
  bool givenUp = false;
};

// Writes the entry of record `record` with `failed` fields (the nodes whose
// convResult is not 0), creating the file first when needed.
void dumpRecord(DBaseProcessData* dpd, DumpFile* dump, const ListHeader* list, int32_t record,
                int failed);
// Closes the dump when it is open (warning 9029 when the close fails).
void closeDump(DBaseProcessData* dpd, DumpFile* dump);

}  // namespace tormeld::dbase

#endif  // TORMELD_DBASE_DUMP_FILE_H
