// The open .DBF and .DBT files of a list: positioning at a record, the date
// of the header, and closing with the header brought up to date.
#ifndef TORMELD_DBASE_DBF_FILES_H
#define TORMELD_DBASE_DBF_FILES_H

#include <cstdint>

#include "tormeld.h"

namespace tormeld::dbase {

// Today's date in the header's three date bytes.
void stampToday(uint8_t* header);

// Seeks the .DBF to the start of record `record` (from 1), or to the byte
// after the last record for record count + 1. A position beyond 2^31 - 1
// stores `errorCode` (10070 or 10075) instead. False on failure.
bool seekRecord(ProcessData* pd, DBaseFileInfo* file, int64_t record, int32_t errorCode);

// KWECLOSEDBASEFILES. REQUIRES: the validity test passed.
int32_t closeDbaseFiles(DBaseProcessData* dpd, ListHeader* list);

// Closes an open file without disturbing the error that ends the call.
void closeKeepingError(ProcessData* pd, FileVar* file);

// True while the list holds an open .DBF or .DBT.
bool dbaseFilesOpen(const ListHeader* list);

}  // namespace tormeld::dbase

#endif  // TORMELD_DBASE_DBF_FILES_H
