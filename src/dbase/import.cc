// The import: a complete dBASE list and its open .DBF (and .DBT) into a new
// fileblock, one record at a time (one dBASE record buffer, one fileblock
// record buffer), the .DBF read sequentially.
#include "dbase/import.h"

#include <cstring>

#include "access/records.h"
#include "dbase/ctypes.h"
#include "dbase/dbf_files.h"
#include "dbase/dbf_format.h"
#include "dbase/dbf_reader.h"
#include "dbase/dump_file.h"
#include "dbase/exchange.h"
#include "dbase/field_lists.h"
#include "dbase/field_values.h"
#include "fileio/dos_file.h"
#include "frame/memory.h"
#include "frame/process_data.h"
#include "util/coding.h"

namespace tormeld::dbase {
namespace {

using frame::failed;

// Offsets and record lengths are stored in 16 bits, so a longer record could not be described.
constexpr uint32_t kMaxRecord = 0xFFFF;
constexpr uint16_t kMinRecordLength = KW_MIN_RECORD_SIZE;

// Needs a dbaseField: completeDbaseList tests for null before it asks, and importDbase asks only
// after isComplete.
bool isAutoRel(const FieldNode* n) {
  return n->dbaseField->present == 0;
}

// The field has no counterpart in the .DBF, so its record is reused to hold the next number in the
// four bytes from byte 1. They are not aligned, hence load32 and store32 instead of an int32_t
// pointer.
uint8_t* counterOf(DBaseFieldInfo* f) {
  return reinterpret_cast<uint8_t*>(f) + 1;
}

// Puts the list back as it was before a completion that failed.
void undoDbaseCompletion(DBaseProcessData* dpd, ListHeader* list, FieldNode* autoRel) {
  // The added node sits directly behind the first one, so unlinking it needs no search. It must go
  // before the loop, which would otherwise visit a node that the list did not have before.
  if (autoRel != nullptr) {
    list->firstField->next = autoRel->next;
    freeNode(dpd, autoRel);
  }
  for (FieldNode* n = list->firstField; n != nullptr; n = n->next) {
    release(dpd, n->isamField);
    n->isamField = nullptr;
  }
  release(dpd, list->isamFile);
  // completeDbaseList refuses a list whose isamFile is set, so the null here is what allows
  // another attempt.
  list->isamFile = nullptr;
}

// The buffers of one transfer, released on every exit.
struct Buffers {
  ProcessData* pd;
  uint8_t* isam = nullptr;
  uint16_t isamSize = 0;
  uint8_t* dbase = nullptr;
  uint16_t dbaseSize = 0;
  // The release needs the sizes, so they are set before the allocations and must not change
  // afterwards.
  ~Buffers() {
    frame::release(pd, isam, isamSize);
    frame::release(pd, dbase, dbaseSize);
  }
};

}  // namespace

// Gives every node a fileblock field and lays the fields out in list order without gaps: sizes 4,
// 11 and 8 get the offsets 0, 4 and 15 and a record of 23 bytes, raised to the minimum if that is
// larger. A list that already has its fileblock side is refused.
int32_t completeDbaseList(DBaseProcessData* dpd, ListHeader* list, bool azStrings, bool addAutoRel,
                          bool useReal) {
  frame::clearErrorState(pdOf(dpd));
  if (list == nullptr || list->kind != kDbaseList || list->dbaseFile == nullptr ||
      list->isamFile != nullptr || list->firstField == nullptr) {
    return fail(dpd, KW_ERR_DBASE_BAD_LIST);
  }
  list->isamFile = allocate<IsamFileInfo>(dpd);
  if (list->isamFile == nullptr) return fail(dpd, KW_ERR_DBASE_NO_MEMORY);
  FieldNode* autoRel = nullptr;
  int32_t code = 0;
  if (addAutoRel) {
    autoRel = newNode(dpd, kAutoRelName);
    if (autoRel != nullptr) autoRel->dbaseField = allocate<DBaseFieldInfo>(dpd);
    if (autoRel == nullptr || autoRel->dbaseField == nullptr) {
      freeNode(dpd, autoRel);
      // The node was never linked, so undoDbaseCompletion must not try to unlink it.
      autoRel = nullptr;
      code = KW_ERR_DBASE_NO_MEMORY;
    } else {
      autoRel->dbaseField->present = 0;
      util::store32(counterOf(autoRel->dbaseField), dpd->settings->firstAutoRel);
      // Second place leaves the list's first field at offset 0 and keeps firstField unchanged;
      // undoDbaseCompletion depends on this position.
      autoRel->next = list->firstField->next;
      list->firstField->next = autoRel;
    }
  }
  const MemoInfo* memo = list->dbaseFile->memo;
  const uint16_t memoLength = memo != nullptr ? memo->maxMemoLength : 0;
  uint32_t offset = 0;
  for (FieldNode* n = list->firstField; n != nullptr && code == 0; n = n->next) {
    n->isamField = allocate<IsamFieldInfo>(dpd);
    if (n->isamField == nullptr) {
      code = KW_ERR_DBASE_NO_MEMORY;
      break;
    }
    IsamFieldInfo* f = n->isamField;
    // These defaults are the layout of the _AutoRel field, which skips ctypeFor because it has no
    // dBASE type to derive from.
    CType ctype = LongIntCType;
    uint16_t size = fixedBytes(LongIntCType);
    if (n->dbaseField == nullptr) {
      code = KW_ERR_DBASE_BAD_LIST;
      break;
    }
    if (!isAutoRel(n)) {
      if (!ctypeFor(*n->dbaseField, azStrings, useReal, memoLength, &ctype, &size)) {
        code = KW_ERR_DBASE_BAD_CTYPE;
        break;
      }
      f->length = n->dbaseField->width;
      f->decimals = n->dbaseField->decimals;
    }
    f->ctype = ctype;
    f->size = size;
    f->offset = static_cast<uint16_t>(offset);
    offset += size;
    // Testing after each field keeps the 16-bit cast above exact: a field is placed only while the
    // sum is at most 65535. The sum itself is 32 bits wide and cannot wrap.
    if (offset > kMaxRecord) code = KW_ERR_DBASE_RECORD_TOO_LONG;
  }
  if (code != 0) {
    undoDbaseCompletion(dpd, list, autoRel);
    return fail(dpd, code);
  }
  list->isamFile->recordLength =
      offset < kMinRecordLength ? kMinRecordLength : static_cast<uint16_t>(offset);
  return kOk;
}

// Creates and opens the fileblock, then converts, decides and writes record by record. The loop
// starts at file->currentRecord and at the current file position, so both must already agree. A
// failure during the transfer closes the fileblock but does not delete it here; only a failed open
// does.
int32_t importDbase(DBaseProcessData* dpd, ListHeader* list, const char* fileBlockName,
                    const ImportCallbacks& callbacks) {
  ProcessData* pd = pdOf(dpd);
  frame::clearErrorState(pd);
  if (!isComplete(list, kDbaseList)) return fail(dpd, KW_ERR_DBASE_BAD_LIST);
  IsamFileInfo* isam = list->isamFile;
  DBaseFileInfo* file = list->dbaseFile;
  // A fileblock left open by an import whose close failed is closed first.
  if (isam->fileBlock != nullptr) {
    const int32_t result = closeIsamFiles(dpd, list);
    if (result != kOk) return result;
  }
  if (KWCREATEFILEBLOCK(pd, fileBlockName, isam->recordLength, 0, nullptr) != 0) {
    return failIsam(dpd);
  }
  FileBlock* fb = nullptr;
  if (KWOPENFILEBLOCK(pd, &fb, fileBlockName, 0, 0, 0, 0) != 0) {
    {
      // The inner block ends `keep` before failIsam runs, so the error reported is that of the
      // open, not of the delete.
      frame::KeepError keep(pd);
      KWDELETEFILEBLOCK(pd, fileBlockName);
    }
    return failIsam(dpd);
  }
  // closeIsamFiles gets only the list, so the fileblock must be stored there before `finish` can
  // be used.
  isam->fileBlock = fb;
  DumpFile dump;
  // Clean-up of every exit: the fileblock closed, the dump closed; the
  // buffers go with `buffers`. The error that ended the transfer stays in
  // the ProcessData.
  auto finish = [&](int32_t result) {
    frame::ErrorState saved{};
    frame::saveErrorState(pd, &saved);
    // The old error is cleared so that closing starts clean. A failed close decides the result
    // only if the transfer itself succeeded; otherwise the earlier error is put back.
    frame::clearErrorState(pd);
    const int32_t closed = closeIsamFiles(dpd, list);
    closeDump(dpd, &dump);
    if (result == kOk) return closed;
    frame::restoreErrorState(pd, saved);
    return result;
  };
  Buffers buffers{pd};
  buffers.isamSize = isam->recordLength;
  buffers.dbaseSize = dbf_header::recordLength(file->header);
  buffers.isam = static_cast<uint8_t*>(frame::allocate(pd, buffers.isamSize));
  buffers.dbase = static_cast<uint8_t*>(frame::allocate(pd, buffers.dbaseSize));
  if (buffers.isam == nullptr || buffers.dbase == nullptr) {
    return finish(fail(dpd, KW_ERR_DBASE_NO_MEMORY));
  }
  const CallbackUserValues& values = callbacks.values;
  if (callbacks.typeDef != nullptr) {
    char dataName[KW_PATH_BUFFER];
    if (KWDATAFILENAME(pd, fb, dataName) != 0) return finish(failIsam(dpd));
    // A failed type definition costs only a warning, and the import goes on.
    if (callbacks.typeDef(dpd, list, dataName, values.typeDef) != 0) {
      warn(dpd, KW_ERR_DBASE_TYPEDEF_FILE);
    }
  }
  const int32_t records = dbf_header::recordCount(file->header);
  bool stop = false;
  if (callbacks.progress != nullptr) {
    // The start call passes the record count and record length where later calls pass the
    // processed and written counts. A nonzero answer ends the loop, but the end call still follows
    // and the result is that of a success.
    stop = callbacks.progress(KW_PROGRESS_START, list, records, isam->recordLength, 0, buffers.isam,
                              values.progress) != 0;
  }
  const TextHook text{callbacks.text, values.text};
  int32_t processed = 0, written = 0, withErrors = 0;
  while (!stop && file->currentRecord <= records) {
    fileio::read(pd, &file->dbfFile, buffers.dbase, buffers.dbaseSize);
    if (failed(pd)) return finish(failIsam(dpd));
    // Fields that are not written, such as an empty memo, and the padding up to the minimum length
    // must not carry bytes of the previous record.
    std::memset(buffers.isam, 0, buffers.isamSize);
    uint16_t errors = 0;
    for (FieldNode* n = list->firstField; n != nullptr; n = n->next) {
      DBaseFieldInfo* d = n->dbaseField;
      IsamFieldInfo* f = n->isamField;
      if (uint32_t{f->offset} + f->size > buffers.isamSize ||
          (!isAutoRel(n) && uint32_t{d->offset} + d->width > buffers.dbaseSize)) {
        // Only a list changed by hand after its completion gets here.
        return finish(fail(dpd, KW_ERR_DBASE_RECORD_TOO_LONG));
      }
      uint8_t* value = buffers.isam + f->offset;
      const char* field = reinterpret_cast<const char*>(buffers.dbase) + d->offset;
      if (isAutoRel(n)) {
        const int32_t counter = util::load32(counterOf(d));
        if (f->size >= 4) util::store32(value, counter);
        // The number advances for every record read, even one that is skipped later: starting at
        // 1, with the second of three records skipped, the fileblock holds 1 and 3. The counter
        // lives in the list, not in this call.
        util::store32(counterOf(d), counter + 1);
        n->convResult = 0;
        continue;
      }
      if (d->type == kMemo) {
        n->convResult = kConverted;
        if (file->memo != nullptr) {
          int32_t block = 0;
          n->convResult = KWCARR2LONGINT(&block, field, d->width) == 0 ? kConverted : kNotConverted;
          // Block 0 means that the record has no memo; the value stays zero and counts as
          // converted.
          if (n->convResult == kConverted && block != 0) {
            // readMemo is not told the field size, so the room for the longest memo is checked
            // here.
            if (f->size < file->memo->maxMemoLength) {
              return finish(fail(dpd, KW_ERR_DBASE_RECORD_TOO_LONG));
            }
            n->convResult = readMemo(dpd, list, block, value);
          }
        }
      } else {
        n->convResult = importField(f->ctype, value, f->size, field, d->width, text);
        if (n->convResult == kUnusable) return finish(fail(dpd, KW_ERR_DBASE_BAD_CTYPE));
      }
      if (n->convResult == 0) continue;
      ++errors;
      // A positive result ends the import, while -1 is only counted and warned about, so that the
      // remaining fields are still converted.
      if (n->convResult > 0) return finish(n->convResult);
      warn(dpd, KW_ERR_DBASE_CONVERSION);
    }
    if (errors != 0) {
      // Called after the field loop, when each node's convResult belongs to this record.
      dumpRecord(dpd, &dump, list, file->currentRecord, errors);
      ++withErrors;
    }
    // Without a callback, records with conversion errors are written too.
    const int16_t answer =
        callbacks.decideWrite != nullptr
            ? callbacks.decideWrite(list, errors, buffers.isam, buffers.dbase, values.decideWrite)
            : KW_DECIDE_WRITE;
    if (answer == KW_DECIDE_WRITE) {
      // A record marked deleted in the dBASE file keeps its mark: the
      // library's own write, which KWADDREC refuses to callers.
      int32_t ref = 0;
      if (access::addOwnRecord(pd, fb, &ref, buffers.isam) != 0) return finish(failIsam(dpd));
      ++written;
    } else if (answer == KW_DECIDE_STOP) {
      // Unlike a stop by the progress callback, this one returns kFailed and skips the end call.
      return finish(kFailed);
    } else if (answer != KW_DECIDE_SKIP) {
      return finish(fail(dpd, KW_ERR_DBASE_PROGRAMMING));
    }
    ++processed;
    if (callbacks.progress != nullptr) {
      stop = callbacks.progress(KW_PROGRESS_RECORD, list, processed, written, withErrors,
                                buffers.isam, values.progress) != 0;
    }
    ++file->currentRecord;
    // The read at the top of the loop takes no position, so the file must move along with
    // currentRecord. This also runs after the last record, and a failure there fails the import.
    if (!seekRecord(pd, file, file->currentRecord, KW_ERR_READ)) return finish(failIsam(dpd));
  }
  if (callbacks.progress != nullptr) {
    callbacks.progress(KW_PROGRESS_END, list, processed, written, withErrors, buffers.isam,
                       values.progress);
  }
  return finish(kOk);
}

}  // namespace tormeld::dbase
