// Writing dBASE files: the header of a new .DBF (and the header block of
// its .DBT), a record with its memo texts, and the end-of-file mark.
#ifndef TORMELD_DBASE_DBF_WRITER_H
#define TORMELD_DBASE_DBF_WRITER_H

#include <cstdint>

#include "tormeld.h"

namespace tormeld::dbase {

// Checks the list's fields against the rules of its dBASE version, writes
// the new .DBF's header (the extension of `name` replaced, written back)
// and, with memo fields, creates the .DBT (the caller's buffer then holds
// the .DBT's name for dBASE III, the upper-case base name for dBASE IV).
// The widths and offsets written are stored back into the list. 0 or the
// result of the failure (reported); the files opened so far are closed.
int32_t writeDbfHeader(DBaseProcessData* dpd, ListHeader* list, char* name);

// Writes the memo texts of the record (their block numbers into the 'M'
// fields of `dbaseRecord`) and the record at the current position; adds it
// to the header's count. 0 or the result of the failure (reported).
int32_t writeDbfRecord(DBaseProcessData* dpd, ListHeader* list, const uint8_t* isamRecord,
                       uint8_t* dbaseRecord);

// The end-of-file mark after the last record. 0 or the failure's result.
int32_t writeEndOfFile(DBaseProcessData* dpd, ListHeader* list);

}  // namespace tormeld::dbase

#endif  // TORMELD_DBASE_DBF_WRITER_H
