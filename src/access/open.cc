// Opening a fileblock: the dialog file, the header checks, the replay of a
// journal left by an interrupted save-mode operation, and joining the
// workstations that share it (net/join_leave.h).
//
// Cleanup stages of an open that fails (each includes the ones below it):
//   0  a dialog file that this open created is deleted
//   1  the dialog file is closed
//   2  the open mutex is released (shared opens with the dialog protocol)
//   3  index and data files closed, descriptors released, removed from the
//      open list, signature wiped
//   4  the workstation number is given back, the network state released
#include <cstring>

#include "access/open_close.h"
#include "fileblock/call_frame.h"
#include "fileblock/file_names.h"
#include "fileblock/headers.h"
#include "fileblock/key_table.h"
#include "fileblock/open_list.h"
#include "fileio/delay.h"
#include "fileio/dos_file.h"
#include "frame/memory.h"
#include "frame/process_data.h"
#include "net/join_leave.h"
#include "net/workstations.h"
#include "pager/journal.h"
#include "pager/journal_format.h"
#include "pager/page_format.h"
#include "util/coding.h"

namespace tormeld::access {

using fileblock::allocateKeyTable;
using fileblock::appendToOpenList;
using fileblock::descriptor;
using fileblock::FileNames;
using fileblock::KeyDescriptor;
using fileblock::kMaxKeys;
using fileblock::kMinRecordSize;
using fileblock::kSignatureHigh;
using fileblock::kSignatureLow;
using fileblock::readHeader;
using fileblock::releaseKeyTable;
using fileblock::splitFileBlockName;
namespace key_header = fileblock::key_header;

namespace {

enum class DialogState { kNone, kValid, kEmpty, kNeedsRollback };

// State of one open while it runs, for the cleanup stages.
struct Opening {
  ProcessData* pd;
  FileVar dialog;           // until the descriptor holds it
  FileVar* live = &dialog;  // where the open dialog file's handle is kept
  bool createdDialog = false;
  bool mutexHeld = false;
  FileBlock* fb = nullptr;

  // Runs the stages up to `stage`; the error that caused it is kept.
  void fail(int stage) {
    frame::KeepError keep(pd);
    if (stage >= 4 && fb != nullptr && fb->netState != nullptr) {
      net::releaseNumber(pd, fb);
      net::releaseNetState(pd, fb);
    }
    if (stage >= 2 && mutexHeld) net::releaseOpenMutex(pd, *live);
    if (stage >= 1 && live->handle != -1) fileio::close(pd, live);
    if (stage >= 3 && fb != nullptr) {
      live = &dialog;
      releaseFileBlock(pd, fb, nullptr);
      fb = nullptr;
    }
    if (createdDialog) fileio::remove(pd, &dialog);
  }
};

// Opens the data and index files, reads and checks the headers, and enters
// the descriptor in the open list. Undoes its own work on failure.
FileBlock* openFiles(ProcessData* pd, const FileNames& names, bool shared, bool readOnly) {
  auto* fb = frame::allocateRecord<FileBlock>(pd);
  if (fb == nullptr) {
    frame::setError(pd, KW_ERR_NO_MEMORY_OPEN);
    return nullptr;
  }
  fileio::assign(&fb->dataFile, names.data);
  fileio::assign(&fb->indexFile, names.index);
  fileio::assign(&fb->dialogFile, names.dialog);
  auto undo = [&](int stage) -> FileBlock* {
    frame::KeepError keep(pd);
    if (stage >= 4) fileio::close(pd, &fb->indexFile);
    if (stage >= 3) releaseKeyTable(pd, fb);
    if (stage >= 2) fileio::close(pd, &fb->dataFile);
    frame::releaseRecord(pd, fb);
    return nullptr;
  };

  fileio::reset(pd, &fb->dataFile, shared, readOnly);
  if (frame::failed(pd)) return undo(1);
  // The data header is read into a temporary descriptor: the table does not
  // exist before the number of keys is known.
  KeyDescriptor dataHeader{};
  KeyDescriptor* temporary = &dataHeader;
  fb->keyDescriptors = &temporary;
  uint8_t writingMark = 0;
  readHeader(pd, fb, 0, &writingMark);
  fb->keyDescriptors = nullptr;
  if (frame::failed(pd)) return undo(2);
  if (fb->numberOfKeys > kMaxKeys) {
    frame::setError(pd, KW_ERR_TOO_MANY_KEYS_OR_READ);
    return undo(2);
  }
  if (dataHeader.unitSize < kMinRecordSize) {
    frame::setError(pd, KW_ERR_NEEDS_REBUILD);  // a record size no fileblock can have
    return undo(2);
  }
  const int64_t dataLength = fileblock::fileLength(pd, &fb->dataFile);
  if (frame::failed(pd)) return undo(2);
  if (!fileblock::recordCountsFit(dataHeader, dataLength)) {
    frame::setError(pd, KW_ERR_NEEDS_REBUILD);
    return undo(2);
  }
  allocateKeyTable(pd, fb);
  if (frame::failed(pd)) return undo(2);
  if (fb->numberOfKeys > 0) {
    fileio::reset(pd, &fb->indexFile, shared, readOnly);
    if (frame::failed(pd)) {
      if (pd->errorCode != KW_ERR_TOO_MANY_OPEN_FILES && pd->errorCode != KW_ERR_DRIVE_NOT_READY) {
        frame::setError(pd, KW_ERR_NEEDS_REBUILD);
      }
      return undo(3);
    }
  }
  fb->rowsAllocated = 0;
  fb->rowSize = 0;
  KeyDescriptor& data = descriptor(fb, 0);
  data = dataHeader;
  data.headerDirty = 0;
  data.fromFreeChain = 0;
  data.pathDepth = -1;
  for (int k = 1; k <= fb->numberOfKeys; ++k) {
    KeyDescriptor& d = descriptor(fb, k);
    d.rowOffset = fb->rowSize;
    readHeader(pd, fb, k, nullptr);
    if (frame::failed(pd)) return undo(4);
    if (d.pageCapacity > pager::page::kMaxCapacity) {
      frame::setError(pd, KW_ERR_MAX_PAGE_SIZE);
      return undo(4);
    }
    // The key length follows from the page size: unitSize = 6 + C * (L + 9).
    // Computed wide, so that a damaged page size cannot overflow into a
    // plausible one.
    const int64_t x = (int64_t{10000} * d.unitSize - 60000) / d.pageCapacity - 90000;
    if (x % 10000 != 0) {
      frame::setError(pd, KW_ERR_MAX_KEY_LEN);
      return undo(4);
    }
    if (x < 10000 || x > 1280000) {
      frame::setError(pd, KW_ERR_PAGE_SIZE);
      return undo(4);
    }
    // A page holds at least two entries (a split gives each half one), and
    // a page slot at least the key header that row 0 keeps in it.
    if (d.pageCapacity < 2) {
      frame::setError(pd, KW_ERR_MAX_PAGE_SIZE);
      return undo(4);
    }
    if (d.unitSize < key_header::kSize) {
      frame::setError(pd, KW_ERR_PAGE_SIZE);
      return undo(4);
    }
    d.keyLength = static_cast<uint8_t>(x / 10000);
    fb->rowSize += d.unitSize;
    if (d.lastNumber > fb->rowsAllocated) fb->rowsAllocated = d.lastNumber;
    d.pathDepth = -1;
    d.headerDirty = 0;
    d.fromFreeChain = 0;
    d.positionCurrent = 0;
    d.searchForSequential = pd->defaultSeqSearch ? 1 : 0;
  }
  if (fb->numberOfKeys > 0) {
    const int64_t indexLength = fileblock::fileLength(pd, &fb->indexFile);
    if (frame::failed(pd)) return undo(4);
    for (int k = 1; k <= fb->numberOfKeys; ++k) {
      if (!fileblock::pageCountsFit(descriptor(fb, k), fb->rowSize, indexLength)) {
        frame::setError(pd, KW_ERR_NEEDS_REBUILD);
        return undo(4);
      }
    }
  }
  if (writingMark) {
    frame::setError(pd, KW_ERR_NEEDS_REBUILD);
    return undo(4);
  }
  fb->writingMarkSet = 0;
  if (!appendToOpenList(pd, fb)) {
    frame::setError(pd, KW_ERR_NO_MEMORY_OPEN);
    return undo(4);
  }
  return fb;
}

// What the dialog file holds, by the validity rule of the slot area
// (net/dialog_format.h); *length receives its length.
DialogState classifyDialog(ProcessData* pd, FileVar* dialog, const FileBlock* fb, bool shared,
                           int32_t* length) {
  *length = 0;
  fileio::seekEnd(pd, dialog, length);
  if (frame::failed(pd)) return DialogState::kNeedsRollback;
  uint8_t marker[2] = {};
  if (*length >= 3) {
    fileio::getBlock(pd, dialog, pager::journal::kStart, 2, marker);
    if (frame::failed(pd)) return DialogState::kNeedsRollback;
  }
  switch (net::classifyDialog(*length, marker, fb->numberOfKeys, shared)) {
    case net::DialogContent::kEmpty:
      return DialogState::kEmpty;
    case net::DialogContent::kValid:
      return DialogState::kValid;
    case net::DialogContent::kNeedsRollback:
      break;
  }
  return DialogState::kNeedsRollback;
}

}  // namespace

void openFileBlock(ProcessData* pd, FileBlock** handle, const char* name, OpenOptions options) {
  if (handle == nullptr) {
    frame::setError(pd, KW_ERR_NO_FILEBLOCK);
    return;
  }
  if (options.withoutDialog) options.readOnly = true;
  if (options.readOnly) options.saveMode = false;
  const bool shared = options.network && pd->netMode != 0;
  const bool useDialog = options.network ? !options.withoutDialog : options.saveMode;
  const bool protocol = shared && !options.withoutDialog;
  FileNames names;
  if (!splitFileBlockName(pd, name, &names)) return;

  Opening opening{pd, {}};
  fileio::assign(&opening.dialog, names.dialog);
  // 1. The dialog file, created 1 byte long when save mode needs it.
  constexpr int kCreateAttempts = 16;
  int createAttempts = 0;
  for (;;) {
    fileio::reset(pd, &opening.dialog, shared, options.readOnly);
    if (!frame::failed(pd)) break;
    // A shared open meets the dialog file in exclusive use while another
    // workstation makes it: it tries again after a retry step.
    if (shared && pd->errorCode == KW_ERR_ACCESS_DENIED && ++createAttempts < kCreateAttempts) {
      frame::clearErrorState(pd);
      fileio::delay(pd, pd->lockRetryStep);
      continue;
    }
    if (pd->errorCode != KW_ERR_FILE_NOT_FOUND) return opening.fail(0);
    if (!useDialog) {
      frame::clearErrorState(pd);
      break;
    }
    if (options.readOnly) {
      frame::setError(pd, KW_ERR_DIALOG_READ_ONLY);
      return opening.fail(0);
    }
    frame::clearErrorState(pd);
    fileio::rewrite(pd, &opening.dialog);
    // Another workstation that opens at the same moment may have made it
    // (and holds it while it writes the placeholder): it is opened again.
    if (pd->errorCode == KW_ERR_ACCESS_DENIED && ++createAttempts < kCreateAttempts &&
        fileio::exists(pd, opening.dialog.name)) {
      frame::clearErrorState(pd);
      continue;
    }
    if (frame::failed(pd)) return opening.fail(0);
    opening.createdDialog = true;
    const uint8_t placeholder = 0;
    fileio::write(pd, &opening.dialog, &placeholder, 1);
    if (!frame::failed(pd)) fileio::close(pd, &opening.dialog);
    if (frame::failed(pd)) return opening.fail(1);
  }
  const bool existedBefore = opening.dialog.handle != -1 && !opening.createdDialog;

  // 2. Only one workstation at a time joins, and none while a writer holds
  // the fileblock lock (the slot area covers the open mutex).
  if (protocol) {
    net::takeOpenMutex(pd, opening.dialog);
    if (frame::failed(pd)) return opening.fail(1);
    opening.mutexHeld = true;
  }

  // 3. The data and index files with their headers.
  opening.fb = openFiles(pd, names, shared, options.readOnly);
  if (opening.fb == nullptr) return opening.fail(2);
  FileBlock* fb = opening.fb;

  // 4. What the dialog file holds.
  DialogState state = DialogState::kNone;
  int32_t dialogLength = 0;
  if (opening.dialog.handle != -1) {
    // A file this open made is empty, unless the protocol is in force: then
    // another workstation may have laid it out (or used it) between the
    // making and the open mutex, and only its bytes tell.
    state = existedBefore || protocol
                ? classifyDialog(pd, &opening.dialog, fb, shared, &dialogLength)
                : DialogState::kEmpty;
    if (frame::failed(pd)) return opening.fail(3);
    if (options.readOnly && state != DialogState::kValid &&
        (useDialog || state != DialogState::kEmpty)) {
      frame::setError(pd, KW_ERR_DIALOG_READ_ONLY);
      return opening.fail(3);
    }
  }

  // 5. Laying a dialog file out, or replaying it, needs every other
  // workstation away.
  if (protocol && (state == DialogState::kEmpty || state == DialogState::kNeedsRollback) &&
      !net::aloneOnFileBlock(pd, opening.dialog)) {
    frame::setError(pd, KW_ERR_REPAIR_NOT_EXCLUSIVE);
    return opening.fail(3);
  }

  // 6. The descriptor.
  fb->dialogFile = opening.dialog;
  opening.live = &fb->dialogFile;
  fb->readOnly = options.readOnly ? 1 : 0;
  fb->saveMode = options.saveMode ? 1 : 0;
  fb->netState = nullptr;

  // 7. The network state and a workstation number.
  if (options.network) {
    net::joinFileBlock(pd, fb, shared, options.withoutDialog,
                       state == DialogState::kValid ? dialogLength : 0);
    if (frame::failed(pd)) return opening.fail(4);
  }

  // 8. A journal left behind is replayed before anything else happens.
  if (state == DialogState::kNeedsRollback) {
    pager::rollbackJournal(pd, fb);
    if (frame::failed(pd)) return opening.fail(4);
    state = DialogState::kEmpty;
  }

  // 9. A new slot area: the marker, and every slot told to reload all. An
  // open without the dialog protocol lays nothing out (it may not write).
  if (options.network && !options.withoutDialog && state == DialogState::kEmpty) {
    net::layOutSlotArea(pd, fb);
    if (!frame::failed(pd) && fb->saveMode && pd->writeThrough) {
      fileblock::flushDialogFile(pd, fb, false);
    }
    if (frame::failed(pd)) return opening.fail(4);
  }

  // 9b. The replay reads a journal from offset 1 and stops at the first end
  // code, which is also the slot area's marker: records appended behind a
  // slot area (left by an open with the network option) would never be
  // replayed. A save-mode fileblock that keeps its journal without the
  // network protocol cuts such a file to its placeholder byte first.
  if (fb->saveMode && fb->netState == nullptr && state == DialogState::kValid) {
    pager::clearJournal(pd, fb);
    if (frame::failed(pd)) return opening.fail(4);
  }

  // 10. Joined.
  if (protocol) {
    if (!net::releaseOpenMutex(pd, fb->dialogFile)) {
      frame::setError(pd, KW_ERR_FILEBLOCK_UNLOCK_OPEN);
      return opening.fail(4);
    }
    opening.mutexHeld = false;
  }

  // 11. Without use of the dialog file it is closed, and deleted when this
  // open found it (its journal has been replayed by now). In use, journal
  // records are appended at its end.
  if (!useDialog && fb->dialogFile.handle != -1) {
    fileio::close(pd, &fb->dialogFile);
    if (!frame::failed(pd) && !options.readOnly && existedBefore) {
      fileio::remove(pd, &fb->dialogFile);
    }
    if (frame::failed(pd)) return opening.fail(4);
  } else if (useDialog) {
    int32_t end = 0;
    fileio::seekEnd(pd, &fb->dialogFile, &end);
    if (frame::failed(pd)) return opening.fail(4);
  }

  // 12. The fileblock is open.
  fb->signatureLow = kSignatureLow;
  fb->signatureHigh = kSignatureHigh;
  *handle = fb;
}

}  // namespace tormeld::access
