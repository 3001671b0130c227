// The integrity check: opening the files, the data file and its free chain,
// the dialog file, the key headers and the index file's length; the trees
// are key_check.cc's. Exported as KWXCHECKFILEBLOCK.
#include "maint/integrity_check.h"

#include <cstring>
#include <initializer_list>

#include "fileblock/call_frame.h"
#include "fileblock/file_names.h"
#include "fileblock/header_format.h"
#include "fileio/dos_file.h"
#include "frame/process_data.h"
#include "maint/check_context.h"
#include "maint/check_report.h"
#include "pager/journal_format.h"
#include "pager/page_format.h"
#include "util/coding.h"

namespace tormeld::maint {
namespace {

namespace dh = fileblock::data_header;
namespace kh = fileblock::key_header;

// The files of the check, closed again by the destructor in every case.
// A close error does not replace an earlier error.
struct OpenFiles {
  ProcessData* pd;
  FileVar data{};
  FileVar index{};
  FileVar dialog{};
  explicit OpenFiles(ProcessData* p) : pd(p) { data.handle = index.handle = dialog.handle = -1; }
  OpenFiles(const OpenFiles&) = delete;
  OpenFiles& operator=(const OpenFiles&) = delete;
  ~OpenFiles() {
    frame::KeepError keep(pd);
    for (FileVar* f : {&data, &index, &dialog}) {
      if (f->handle != -1) fileio::close(pd, f);
    }
  }
};

// Opens one file read-only beside any other deny-none user; false when it
// cannot be opened (the error stays in pd->errorCode and is noted).
bool openFile(CheckReport& report, ProcessData* pd, FileVar* file, const char* name,
              const char* what, int64_t* length) {
  fileio::assign(file, name);
  fileio::reset(pd, file, true, true);
  if (frame::failed(pd)) {
    report.note("%s %s cannot be opened: error %d", what, name, pd->errorCode);
    return false;
  }
  int32_t end = 0;
  fileio::seekEnd(pd, file, &end);
  if (frame::failed(pd)) {
    report.note("%s %s: its length cannot be read: error %d", what, name, pd->errorCode);
    return false;
  }
  *length = static_cast<uint32_t>(end);
  return true;
}

// The data header and the record free chain. False when the check cannot go
// on (a read error in pd->errorCode, or a header too damaged to use).
bool checkDataFile(CheckContext& ctx, uint8_t* numberOfKeys) {
  ProcessData* pd = ctx.pd;
  CheckReport& report = *ctx.report;
  if (ctx.dataLength < dh::kSize) {
    report.violation("data file: %lld bytes, shorter than its %d-byte header",
                     static_cast<long long>(ctx.dataLength), dh::kSize);
    return false;
  }
  uint8_t header[dh::kSize];
  fileio::getBlock(pd, ctx.dataFile, 0, dh::kSize, header);
  if (frame::failed(pd)) {
    report.note("data file: the header cannot be read: error %d", pd->errorCode);
    return false;
  }
  const int32_t freeHead = util::load32(header + dh::kFreeHead);
  const int32_t freeCount = util::load32(header + dh::kFreeCount);
  const int32_t lastNumber = util::load32(header + dh::kLastNumber);
  const int32_t recordSize = util::load32(header + dh::kUnitSize);
  *numberOfKeys = header[dh::kNumberOfKeys];
  CheckSummary& s = *ctx.summary;
  s.recordSize = recordSize;
  s.lastNumber = lastNumber;
  s.freeCount = freeCount;
  s.numberOfKeys = *numberOfKeys;
  ctx.recordLastNumber = lastNumber;
  ctx.recordSize = recordSize >= fileblock::kMinRecordSize ? recordSize : 0;

  if (header[dh::kWritingMark] != 0) {
    report.violation(
        "data file: the writing mark is set, changes were not completed by a "
        "flush or close");
  }
  if (*numberOfKeys > fileblock::kMaxKeys) {
    report.violation("data file: %d keys, more than %d", *numberOfKeys, fileblock::kMaxKeys);
    *numberOfKeys = 0;
  }
  if (recordSize < fileblock::kMinRecordSize) {
    report.violation("data file: record size %d below %d", recordSize, fileblock::kMinRecordSize);
    return true;  // the keys can still be checked; the records cannot
  }
  if (lastNumber < 0) {
    report.violation("data file: lastNumber %d is negative", lastNumber);
    ctx.recordLastNumber = 0;
    return true;
  }
  const int64_t needed = (int64_t{lastNumber} + 1) * recordSize;
  if (ctx.dataLength < needed) {
    report.violation("data file: %lld bytes, lastNumber %d needs %lld",
                     static_cast<long long>(ctx.dataLength), lastNumber,
                     static_cast<long long>(needed));
  }
  if (freeCount < 0) report.violation("data file: freeCount %d is negative", freeCount);

  // Records that can be read: within lastNumber and within the file.
  const int64_t inFile = ctx.dataLength / recordSize - 1;
  const int64_t readable = inFile < lastNumber ? inFile : lastNumber;
  int64_t length = 0;
  int32_t loopNode = 0;
  const ChainEnd end = walkChain(
      pd, freeHead, readable,
      [&](int32_t r, int32_t* link) {
        if (r < 1 || r > lastNumber) {
          report.violation("data file: free chain: record %d outside 1..%d (lastNumber)", r,
                           lastNumber);
          return false;
        }
        if (r > readable) {
          report.violation("data file: free chain: record %d lies beyond the end of the file", r);
          return false;
        }
        uint8_t mark[4];
        fileio::getBlock(pd, ctx.dataFile, static_cast<int32_t>(int64_t{r} * recordSize), 4, mark);
        if (frame::failed(pd)) {
          report.note("data file: record %d cannot be read: error %d", r, pd->errorCode);
          return false;
        }
        *link = util::load32(mark);
        if (*link == 0) {
          report.violation("data file: record %d is on the free chain with deletion mark 0", r);
          return false;
        }
        return true;
      },
      &length, &loopNode);
  if (end == ChainEnd::kError) return false;
  if (end == ChainEnd::kLoop) {
    report.violation("data file: the free chain loops (record %d is reached again)", loopNode);
  } else if (end == ChainEnd::kEnd && length != freeCount) {
    report.violation("data file: the free chain holds %lld records, freeCount is %d",
                     static_cast<long long>(length), freeCount);
  }
  return true;
}

int32_t freeHeadOf(CheckContext& ctx) {
  uint8_t bytes[4];
  fileio::getBlock(ctx.pd, ctx.dataFile, dh::kFreeHead, 4, bytes);
  return util::load32(bytes);
}

// A dialog file longer than its placeholder byte holds either the network
// slot area (marker 2000 at offset 1) or a journal that the next open
// replays; in the second case the data and index files are not in their
// committed state.
enum class Dialog { kSettled, kJournal, kUnreadable };

// The dialog file of a fileblock that was last changed to the end holds an
// empty journal (or the slot area of a shared one).
Dialog checkDialogFile(CheckContext& ctx, OpenFiles& files, const char* name) {
  ProcessData* pd = ctx.pd;
  fileio::assign(&files.dialog, name);
  fileio::reset(pd, &files.dialog, true, true);
  if (pd->errorCode == KW_ERR_FILE_NOT_FOUND) {
    frame::clearErrorState(pd);
    return Dialog::kSettled;
  }
  int64_t length = 0;
  if (frame::failed(pd)) {
    ctx.report->note("dialog file %s cannot be opened: error %d", name, pd->errorCode);
    return Dialog::kUnreadable;
  }
  int32_t end = 0;
  fileio::seekEnd(pd, &files.dialog, &end);
  if (frame::failed(pd)) return Dialog::kUnreadable;
  length = static_cast<uint32_t>(end);
  if (length <= pager::journal::kStart) return Dialog::kSettled;
  uint8_t code[2] = {0, 0};
  if (length >= pager::journal::kStart + 2) {
    fileio::getBlock(pd, &files.dialog, pager::journal::kStart, 2, code);
    if (frame::failed(pd)) return Dialog::kUnreadable;
  }
  if (util::load16(code) == pager::journal::kEndCode) return Dialog::kSettled;
  ctx.report->note(
      "dialog file: a journal of %lld bytes waits to be replayed: a save-mode change was "
      "interrupted, and the next writable open replays it; the data and index files are not "
      "checked before that",
      static_cast<long long>(length - pager::journal::kStart));
  return Dialog::kJournal;
}

// Reads and checks every key header; the trees are walked only when every
// header is usable, since the row layout depends on all of them.
void checkKeys(CheckContext& ctx, int numberOfKeys) {
  ProcessData* pd = ctx.pd;
  CheckReport& report = *ctx.report;
  KeyHeaderCheck headers[KW_MAX_KEYS + 1] = {};
  int64_t rowSize = 0;
  bool usable = true;
  int32_t maxLastNumber = 0;
  for (int k = 1; k <= numberOfKeys; ++k) {
    KeyHeaderCheck& h = headers[k];
    h.rowOffset = rowSize;
    if (rowSize + kh::kSize > ctx.indexLength) {
      report.violation("key %d: its header at offset %lld lies beyond the end of the index file", k,
                       static_cast<long long>(rowSize));
      usable = false;
      break;
    }
    uint8_t bytes[kh::kSize];
    fileio::getBlock(pd, ctx.indexFile, static_cast<int32_t>(rowSize), kh::kSize, bytes);
    if (frame::failed(pd)) {
      report.note("key %d: the header cannot be read: error %d", k, pd->errorCode);
      return;
    }
    h.freeHead = util::load32(bytes + kh::kFreeHead);
    h.freeCount = util::load32(bytes + kh::kFreeCount);
    h.lastNumber = util::load32(bytes + kh::kLastNumber);
    h.unitSize = util::load32(bytes + kh::kUnitSize);
    h.rootPage = util::load32(bytes + kh::kRootPage);
    h.allowDuplicates = bytes[kh::kAllowDuplicates] != 0;
    h.keyCount = util::load32(bytes + kh::kKeyCount);
    const uint16_t stored = util::loadU16(bytes + kh::kPageCapacity);
    h.capacity = stored == 0 ? fileblock::kDefaultPageCapacity : stored;

    KeySummary& s = ctx.summary->keys[k];
    s.pageCapacity = static_cast<int16_t>(h.capacity);
    s.allowDuplicates = h.allowDuplicates;
    s.keyCount = h.keyCount;
    s.lastNumber = h.lastNumber;

    // The key length as the open derives it: unitSize = 6 + C * (L + 9).
    if (h.capacity > pager::page::kMaxCapacity) {
      report.violation("key %d: page capacity %d above %d", k, h.capacity,
                       pager::page::kMaxCapacity);
      usable = false;
    } else {
      const int64_t x = (int64_t{10000} * h.unitSize - 60000) / h.capacity - 90000;
      if (x % 10000 != 0 || x < 10000 || x > 1280000) {
        report.violation("key %d: page size %d fits no key length of 1..%d with capacity %d", k,
                         h.unitSize, pager::page::kMaxKeyLength, h.capacity);
        usable = false;
      } else {
        h.keyLength = static_cast<int32_t>(x / 10000);
        s.keyLength = static_cast<int16_t>(h.keyLength);
      }
    }
    if (h.lastNumber < 0) {
      report.violation("key %d: lastNumber %d is negative", k, h.lastNumber);
      h.lastNumber = 0;
    }
    if (h.freeCount < 0) report.violation("key %d: freeCount %d is negative", k, h.freeCount);
    if (h.keyCount < 0) report.violation("key %d: keyCount %d is negative", k, h.keyCount);
    if ((h.rootPage == 0) != (h.keyCount == 0)) {
      report.violation(
          "key %d: rootPage %d with keyCount %d (the root is 0 exactly when the "
          "key is empty)",
          k, h.rootPage, h.keyCount);
    }
    if (h.lastNumber > maxLastNumber) maxLastNumber = h.lastNumber;
    if (h.unitSize <= 0) {
      usable = false;
      break;  // the later headers cannot be found
    }
    rowSize += h.unitSize;
  }
  if (!usable) {
    report.note("the key trees are not checked: a key header is unusable");
    return;
  }
  ctx.summary->indexFileLength = ctx.indexLength;
  const int64_t rows = ctx.indexLength / rowSize;
  // A part row behind the rows in use is what an extension cut short by a
  // crash leaves behind; the next extension writes that row anew.
  if (ctx.indexLength % rowSize != 0 && rows < int64_t{maxLastNumber} + 1) {
    report.violation("index file: %lld bytes, not a whole number of %lld-byte rows",
                     static_cast<long long>(ctx.indexLength), static_cast<long long>(rowSize));
  }
  if (rows < int64_t{maxLastNumber} + 1) {
    report.violation("index file: %lld rows, the highest lastNumber %d needs %lld",
                     static_cast<long long>(rows), maxLastNumber,
                     static_cast<long long>(maxLastNumber) + 1);
  }
  for (int k = 1; k <= numberOfKeys; ++k) {
    checkKeyTree(ctx, k, headers[k], rowSize, rows);
    if (frame::failed(pd)) return;
  }
}

}  // namespace

void checkFileBlock(ProcessData* pd, const char* name, CheckReport* report, CheckSummary* summary,
                    bool variable) {
  CheckReport silent(nullptr, 0);
  if (report == nullptr) report = &silent;
  CheckSummary scratch;
  if (summary == nullptr) summary = &scratch;
  std::memset(summary, 0, sizeof *summary);

  fileblock::FileNames names;
  if (!fileblock::splitFileBlockName(pd, name, &names)) {
    report->note("the fileblock name cannot be used: error %d", pd->errorCode);
    return;
  }
  OpenFiles files(pd);
  CheckContext ctx{pd, report, summary, &files.data, &files.index,
                   0,  0,      0,       0,           pd->zeroTermIndexKeys != 0};
  // A journal left behind comes first: until it is replayed the other files
  // are between two states, and what they hold says nothing of damage.
  const Dialog dialog = checkDialogFile(ctx, files, names.dialog);
  if (dialog == Dialog::kUnreadable) return;
  if (dialog == Dialog::kJournal) {
    report->finish();
    frame::setError(pd, KW_ERR_JOURNAL_PENDING);
    return;
  }
  if (!openFile(*report, pd, &files.data, names.data, "data file", &ctx.dataLength)) return;
  summary->dataFileLength = ctx.dataLength;
  uint8_t numberOfKeys = 0;
  if (!checkDataFile(ctx, &numberOfKeys)) {
    if (!frame::failed(pd)) frame::setError(pd, KW_ERR_CONSISTENCY);
    report->finish();
    return;
  }
  if (ctx.recordSize > 0) {
    checkRecords(ctx, freeHeadOf(ctx), variable);
    if (frame::failed(pd)) return;
  }
  if (numberOfKeys > 0) {
    if (!openFile(*report, pd, &files.index, names.index, "index file", &ctx.indexLength)) return;
    checkKeys(ctx, numberOfKeys);
    if (frame::failed(pd)) return;
  }
  report->finish();
  if (report->violations() > 0) frame::setError(pd, KW_ERR_CONSISTENCY);
}

}  // namespace tormeld::maint
