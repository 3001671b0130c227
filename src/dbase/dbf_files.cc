/*
 * Positions and closes the .DBF and .DBT files of a list. Changes to the headers are kept in
 * memory and marked by dirty flags; closeDbaseFiles writes them back before it closes each file.
 * Errors go through the ProcessData, and each step is followed by a test of it.
 */
#include "dbase/dbf_files.h"

#include "dbase/dbf_format.h"
#include "dbase/exchange.h"
#include "fileio/dos_file.h"
#include "frame/process_data.h"
#include "platform/platform.h"

namespace tormeld::dbase {

void stampToday(uint8_t* header) {
  uint16_t year = 0;
  uint8_t month = 0, day = 0;
  platform::current().today(&year, &month, &day);
  // The year is stored as an offset in one byte: 2024 becomes 124.
  header[dbf_header::kYear] = static_cast<uint8_t>(year - 1900);
  header[dbf_header::kMonth] = month;
  header[dbf_header::kDay] = day;
}

bool seekRecord(ProcessData* pd, DBaseFileInfo* file, int64_t record, int32_t errorCode) {
  // Computed in 64 bits so that the range test sees the true value. With a header of 97 bytes and
  // records of 50, record 3 starts at 97 + 2 * 50 = 197.
  const int64_t position = dbf_header::headerLength(file->header) +
                           (record - 1) * int64_t{dbf_header::recordLength(file->header)};
  if (position < 0 || position > INT32_MAX) {
    frame::setError(pd, errorCode);
    return false;
  }
  fileio::seek(pd, &file->dbfFile, static_cast<int32_t>(position));
  return !frame::failed(pd);
}

void closeKeepingError(ProcessData* pd, FileVar* file) {
  if (file->handle == -1) return;
  // The guard must exist before the close, so that an error from closing does not replace the one
  // already stored.
  frame::KeepError keep(pd);
  fileio::close(pd, file);
}

bool dbaseFilesOpen(const ListHeader* list) {
  if (list == nullptr || list->dbaseFile == nullptr) return false;
  const DBaseFileInfo* file = list->dbaseFile;
  return file->dbfFile.handle != -1 || (file->memo != nullptr && file->memo->dbtFile.handle != -1);
}

int32_t closeDbaseFiles(DBaseProcessData* dpd, ListHeader* list) {
  if (list == nullptr || list->dbaseFile == nullptr) return kFailed;
  ProcessData* pd = pdOf(dpd);
  DBaseFileInfo* file = list->dbaseFile;
  if (file->headerDirty) {
    stampToday(file->header);
    fileio::seek(pd, &file->dbfFile, 0);
    if (!frame::failed(pd)) fileio::write(pd, &file->dbfFile, file->header, dbf_header::kKeptSize);
    if (frame::failed(pd)) return failIsam(dpd);
    // Cleared only after the write succeeded, so a failed close can be called again and will write
    // the header again.
    file->headerDirty = 0;
  }
  // The handle test lets a repeated call pass over a file that is already closed.
  if (file->dbfFile.handle != -1) {
    fileio::close(pd, &file->dbfFile);
    if (frame::failed(pd)) return failIsam(dpd);
  }
  MemoInfo* memo = file->memo;
  if (memo == nullptr) return kOk;
  if (memo->memoDirty) {
    fileio::seek(pd, &memo->dbtFile, 0);
    // Only the first 4 bytes, the next free block, are written back; the rest of block 0 stays as
    // it is in the file.
    if (!frame::failed(pd)) fileio::write(pd, &memo->dbtFile, memo->memoHeader, 4);
    if (frame::failed(pd)) return failIsam(dpd);
    memo->memoDirty = 0;
  }
  if (memo->dbtFile.handle != -1) {
    fileio::close(pd, &memo->dbtFile);
    if (frame::failed(pd)) return failIsam(dpd);
  }
  return kOk;
}

}  // namespace tormeld::dbase
