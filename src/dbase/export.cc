// The export: one fileblock record buffer and one dBASE record buffer; every
// record read with KWGETREC (free slots too, whose deletion mark is not 0),
// converted, filtered, and written with its memo texts.
#include "dbase/export.h"

#include <cstring>

#include "dbase/ctypes.h"
#include "dbase/dbf_files.h"
#include "dbase/dbf_format.h"
#include "dbase/dbf_writer.h"
#include "dbase/dump_file.h"
#include "dbase/exchange.h"
#include "dbase/field_lists.h"
#include "dbase/field_values.h"
#include "frame/memory.h"
#include "frame/process_data.h"

namespace tormeld::dbase {
namespace {

// Receives a key in either string form (at most 128 characters and the
// terminator or length byte).
constexpr size_t kKeyBuffer = KW_MAX_KEY_LENGTH + 2;

}  // namespace

int32_t exportDbase(DBaseProcessData* dpd, ListHeader* list, char* name, int16_t key,
                    const ExportCallbacks& callbacks) {
  ProcessData* pd = pdOf(dpd);
  frame::clearErrorState(pd);
  if (!isComplete(list, kIsamList)) return fail(dpd, KW_ERR_DBASE_BAD_LIST);
  // Files an earlier export could not close are closed before new ones are
  // made in their place.
  if (dbaseFilesOpen(list)) {
    const int32_t result = closeDbaseFiles(dpd, list);
    if (result != kOk) return result;
  }
  if (const int32_t result = writeDbfHeader(dpd, list, name); result != kOk) return result;
  DBaseFileInfo* file = list->dbaseFile;
  IsamFileInfo* isam = list->isamFile;
  FileBlock* fb = isam->fileBlock;
  const uint16_t isamSize = isam->recordLength;
  const uint16_t dbaseSize = dbf_header::recordLength(file->header);
  auto* isamRecord = static_cast<uint8_t*>(frame::allocate(pd, isamSize));
  auto* dbaseRecord = static_cast<uint8_t*>(frame::allocate(pd, dbaseSize));
  DumpFile dump;
  // Clean-up of every exit: the .DBF and .DBT closed with the header
  // brought up to date, the buffers and the dump closed. The error that
  // ended the export stays in the ProcessData.
  auto finish = [&](int32_t result) {
    frame::ErrorState saved{};
    frame::saveErrorState(pd, &saved);
    frame::clearErrorState(pd);
    const int32_t closed = closeDbaseFiles(dpd, list);
    frame::release(pd, isamRecord, isamSize);
    frame::release(pd, dbaseRecord, dbaseSize);
    closeDump(dpd, &dump);
    if (result == kOk) return closed;
    frame::restoreErrorState(pd, saved);
    return result;
  };
  if (isamRecord == nullptr || dbaseRecord == nullptr) {
    return finish(fail(dpd, KW_ERR_DBASE_NO_MEMORY));
  }
  int32_t slots = 0;
  if (KWFILELEN(pd, fb, &slots) != 0) return finish(failIsam(dpd));
  const int32_t n = slots - 1;
  const CallbackUserValues& values = callbacks.values;
  bool stop = false;
  if (callbacks.progress != nullptr) {
    stop = callbacks.progress(KW_PROGRESS_START, list, n, isamSize, 0, dbaseRecord,
                              values.progress) != 0;
  }
  char keyBuffer[kKeyBuffer] = {};
  int32_t ref = 1;
  if (key != 0 && !stop && KWSEARCHKEY(pd, fb, key, &ref, keyBuffer) != 0) {
    return finish(failIsam(dpd));
  }
  const TextHook text{callbacks.text, values.text};
  int32_t processed = 0, written = 0, withErrors = 0;
  while (!stop && processed < n) {
    if (KWGETREC(pd, fb, ref, isamRecord, 0) != 0) return finish(failIsam(dpd));
    std::memset(dbaseRecord, ' ', dbaseSize);
    uint16_t errors = 0;
    for (FieldNode* node = list->firstField; node != nullptr; node = node->next) {
      const DBaseFieldInfo* d = node->dbaseField;
      const IsamFieldInfo* f = node->isamField;
      if (uint32_t{f->offset} + f->size > isamSize || uint32_t{d->offset} + d->width > dbaseSize) {
        node->convResult = kUnusable;
      } else {
        node->convResult = exportField(f->ctype, isamRecord + f->offset, f->size, d->type,
                                       reinterpret_cast<char*>(dbaseRecord) + d->offset, d->width,
                                       d->decimals, text);
      }
      if (node->convResult != 0) {
        warn(dpd, KW_ERR_DBASE_CONVERSION);
        ++errors;
      }
    }
    if (errors != 0) {
      dumpRecord(dpd, &dump, list, file->currentRecord, errors);
      ++withErrors;
    }
    const int16_t answer =
        callbacks.decideWrite != nullptr
            ? callbacks.decideWrite(list, errors, isamRecord, dbaseRecord, values.decideWrite)
            : KW_DECIDE_WRITE;
    if (answer == KW_DECIDE_WRITE) {
      if (const int32_t result = writeDbfRecord(dpd, list, isamRecord, dbaseRecord);
          result != kOk) {
        return finish(result);
      }
      ++written;
      ++file->currentRecord;
      if (!seekRecord(pd, file, file->currentRecord, KW_ERR_WRITE)) return finish(failIsam(dpd));
    } else if (answer == KW_DECIDE_STOP) {
      return finish(kFailed);
    } else if (answer != KW_DECIDE_SKIP) {
      // Reported as a warning; the export stops all the same.
      warn(dpd, KW_ERR_DBASE_PROGRAMMING);
      return finish(kFailed);
    }
    ++processed;
    if (callbacks.progress != nullptr) {
      stop = callbacks.progress(KW_PROGRESS_RECORD, list, processed, written, withErrors,
                                dbaseRecord, values.progress) != 0;
    }
    if (key == 0) {
      ref = processed + 1;
    } else if (!stop && processed < n) {
      const int32_t next = KWNEXTKEY(pd, fb, key, &ref, keyBuffer);
      if (next == KW_ERR_NO_NEXT_KEY) {
        frame::clearErrorState(pd);
        break;
      }
      if (next != 0) return finish(failIsam(dpd));
    }
  }
  if (const int32_t result = writeEndOfFile(dpd, list); result != kOk) return finish(result);
  if (callbacks.progress != nullptr) {
    callbacks.progress(KW_PROGRESS_END, list, processed, written, withErrors, dbaseRecord,
                       values.progress);
  }
  return finish(kOk);
}

}  // namespace tormeld::dbase
