// The save-mode journal and its replay.
//
// Save mode. A fileblock opened in save mode keeps its dialog file open and
// never writes the writing mark. Every changing operation runs one cycle:
//
//   step                                          made by
//   1. append the before-image of every header    appendHeaderImage,
//      it will change and of every page the        saveBeforeImage,
//      first time it changes; flush the dialog     commitJournal
//      file
//   2. make the changes, write the headers        the operation
//   3. success: empty the journal                 clearJournal
//   4. failure: replay the journal                rollbackJournal, and the
//                                                  operation reports its
//                                                  save-mode code (10001..)
//
// Invariants:
//  1. Before a byte of the data or index file changes, the before-images of
//     what it overwrites are in the journal and the dialog file is flushed.
//  2. The journal is emptied only after every change of the operation is
//     written and flushed.
//  3. A journal is replayed before the headers of the fileblock are used.
//  4. The replay restores, for each descriptor, the header from its first
//     header image record (the state before the operation); every header
//     image record with a chain link writes that link back into the first
//     4 bytes of the slot its image names, so that slots taken from or
//     pushed onto a free chain get their old links back.
//  5. A record cut short by the end of the file (an append interrupted by a
//     crash) ends the journal like the end of the file: nothing after it had
//     been written yet, since the dialog file is flushed before the data
//     and index files change.
//  6. The whole journal is read and checked before the replay writes a
//     byte: every header image must hold counts the files hold (as the
//     open demands of a header) and every chain link a number of its
//     image, every page image a page of the index file, every slot image
//     a record the data file holds. A damaged journal is refused with
//     10180 and left as it is.
//  7. A page's imageSaved mark belongs to its fileblock's journal: making
//     one fileblock's journal durable clears the marks of that fileblock's
//     pages only, so that two fileblocks of one ProcessData may each have
//     a journal growing at once (two groups).
//  8. The dialog file is flushed for invariant 1 only when records were
//     appended since its last flush or cut (journalUnflushed): a journal
//     that is durable already needs no sync.
//
// An atomic group (group.h) is one cycle around many operations: step 1
// happens in every operation, step 2 leaves the pages in the cache and the
// headers in memory, and steps 3 and 4 happen once, at the commit or at
// the first failure. The replay is the same for both: docs/GROUPS.md says
// why a group's journal restores the state before the group.
#include "pager/journal.h"

#include <cstring>

#include "fileblock/allocator.h"
#include "fileblock/headers.h"
#include "fileio/dos_file.h"
#include "frame/process_data.h"
#include "pager/group.h"
#include "pager/journal_format.h"
#include "pager/page_cache.h"
#include "pager/page_format.h"
#include "util/coding.h"

namespace tormeld::pager {

using fileblock::descriptor;
using fileblock::flushDataFile;
using fileblock::flushDialogFile;
using fileblock::flushesAtOnce;
using fileblock::flushIndexFile;
using fileblock::KeyDescriptor;
using fileblock::kMaxKeys;
using fileblock::writeHeader;
using fileblock::writeSlotLink;
namespace data_header = fileblock::data_header;
namespace header_image = fileblock::header_image;
namespace key_header = fileblock::key_header;

namespace {

int keyLengthOf(const PageNode* node) {
  return descriptor(node->owner, node->keyNumber).keyLength;
}

enum class Replay { kContinue, kEndOfJournal, kEndMarker, kFailed };

// The two passes over a journal: the check reads every record and writes
// nothing; the replay restores them.
enum class Pass { kCheck, kReplay };

// The file lengths the header images are checked against.
struct FileLengths {
  int64_t data;
  int64_t index;
};

// Header image of descriptor k as the replay would restore it: counts the
// files hold, and a chain link that is a number of the image, or the first
// 4 bytes of a record in use (0, or a continuation record of a variable
// record: its marker 1 in the low byte, then three bytes of its data).
bool imageFits(const FileBlock* fb, int k, const uint8_t* image, int32_t chainLink,
               const FileLengths& lengths) {
  KeyDescriptor d = *fb->keyDescriptors[k];
  d.freeHead = util::load32(image + key_header::kFreeHead);
  d.freeCount = util::load32(image + key_header::kFreeCount);
  d.lastNumber = util::load32(image + key_header::kLastNumber);
  if (k == 0) {
    if (!fileblock::recordCountsFit(d, lengths.data)) return false;
  } else {
    d.keyCount = util::load32(image + key_header::kKeyCount);
    if (!fileblock::pageCountsFit(d, fb->rowSize, lengths.index)) return false;
  }
  return chainLink == journal::kNoChainLink || chainLink == -1 || chainLink == 0 ||
         (chainLink >= 1 && chainLink <= d.lastNumber) || (k == 0 && (chainLink & 0xFF) == 1);
}

// Reads `count` bytes of the next record. A read cut short by the end of
// the file ends the journal.
Replay readRecord(ProcessData* pd, FileBlock* fb, void* buffer, uint16_t count) {
  uint16_t got = 0;
  fileio::readReturningLength(pd, &fb->dialogFile, buffer, count, &got);
  if (frame::failed(pd)) return Replay::kFailed;
  return got == count ? Replay::kContinue : Replay::kEndOfJournal;
}

Replay undoHeaderImage(ProcessData* pd, FileBlock* fb, Pass pass, const FileLengths& lengths,
                       bool* restored) {
  namespace record = journal::header_record;
  uint8_t bytes[record::kSize];
  const Replay read =
      readRecord(pd, fb, bytes + record::kKeyNumber, record::kSize - record::kKeyNumber);
  if (read != Replay::kContinue) return read;
  const int k = util::load16(bytes + record::kKeyNumber);
  if (k < 0 || k > fb->numberOfKeys) return Replay::kFailed;
  const uint8_t* image = bytes + record::kImage;
  const int32_t chainLink = util::load32(bytes + record::kChainLink);
  KeyDescriptor& d = descriptor(fb, k);
  // No operation changes a record or page size or the number of keys: an
  // image that does would make every later slot address wrong (and a page
  // larger than its buffer), so the journal is damaged.
  if (util::load32(image + key_header::kUnitSize) != d.unitSize ||
      (k == 0 && image[data_header::kNumberOfKeys] != fb->numberOfKeys)) {
    return Replay::kFailed;
  }
  if (!imageFits(fb, k, image, chainLink, lengths)) return Replay::kFailed;
  if (chainLink != journal::kNoChainLink) {
    // The slot was on the free chain before the operation, so it lies in
    // 1 .. lastNumber of the image; anything else would write outside the
    // fileblock.
    const int32_t slot = util::load32(image + key_header::kFreeHead);
    if (slot < 1 || slot > util::load32(image + key_header::kLastNumber)) return Replay::kFailed;
    if (pass == Pass::kCheck) return Replay::kContinue;
    writeSlotLink(pd, fb, k, slot, chainLink);
    if (frame::failed(pd)) return Replay::kFailed;
  }
  if (pass == Pass::kCheck || restored[k]) return Replay::kContinue;
  restored[k] = true;
  d.freeHead = util::load32(image + key_header::kFreeHead);
  d.freeCount = util::load32(image + key_header::kFreeCount);
  d.lastNumber = util::load32(image + key_header::kLastNumber);
  d.unitSize = util::load32(image + key_header::kUnitSize);
  if (k != 0) {
    d.rootPage = util::load32(image + key_header::kRootPage);
    d.allowDuplicates = image[key_header::kAllowDuplicates];
    d.keyCount = util::load32(image + key_header::kKeyCount);
  }
  writeHeader(pd, fb, k, 0);
  if (frame::failed(pd)) return Replay::kFailed;
  d.headerDirty = 0;
  return Replay::kContinue;
}

// Restores one page image through the least recently used cache slot; the
// check reads it into `scratch` (a page area) instead.
Replay restorePageImage(ProcessData* pd, FileBlock* fb, int count, Pass pass, uint8_t* scratch) {
  namespace record = journal::page_record;
  pager::PageNode* node = nullptr;
  if (pass == Pass::kReplay) {
    node = pager::takeLeastRecentlyUsed(pd);
    if (node == nullptr) return Replay::kFailed;
  }
  uint8_t* area = node != nullptr ? node->page : scratch;
  const Replay keyRead = readRecord(pd, fb, area + record::kKeyNumber, 2);
  if (keyRead != Replay::kContinue) return keyRead;
  const int k = util::load16(area + record::kKeyNumber);
  if (k < 1 || k > fb->numberOfKeys || count > descriptor(fb, k).pageCapacity) {
    return Replay::kFailed;
  }
  const int keyLength = descriptor(fb, k).keyLength;
  pager::setPageCount(area, count);
  const int trailer = pager::pageBytes(count, keyLength);
  const Replay rest =
      readRecord(pd, fb, area + 4, static_cast<uint16_t>(trailer + record::kTrailer - 4));
  if (rest != Replay::kContinue) return rest;
  const int32_t pageNumber = util::load32(area + trailer);
  pager::setLeftChild(area, util::load32(area + trailer + 4));
  if (pageNumber < 1 || pageNumber > fb->rowsAllocated) return Replay::kFailed;
  if (pass == Pass::kCheck) return Replay::kContinue;
  pager::unpackPage(area, keyLength);
  pager::assignSlot(pd, node, fb, k, pageNumber);
  node->imageSaved = 0;
  pager::writeBackPage(pd, node, true);
  pager::emptySlot(pd, node);
  return frame::failed(pd) ? Replay::kFailed : Replay::kContinue;
}

// Restores one slot image (the check reads it and writes nothing). Its
// bytes go to the file piece by piece; one cut short by the end of the
// journal was never flushed, so the record it names still holds them.
Replay restoreSlotImage(ProcessData* pd, FileBlock* fb, Pass pass, const FileLengths& lengths) {
  namespace record = journal::slot_record;
  uint8_t head[record::kBytes];
  const Replay read = readRecord(pd, fb, head + record::kKeyNumber, record::kBytes - 2);
  if (read != Replay::kContinue) return read;
  const int k = util::load16(head + record::kKeyNumber);
  const int32_t slot = util::load32(head + record::kSlot);
  const int32_t count = util::load32(head + record::kCount);
  int32_t offset = 0;
  if (k != 0 || count != descriptor(fb, 0).unitSize || slot < 1 ||
      !fileblock::slotOffset(fb, 0, slot, &offset) || int64_t{offset} + count > lengths.data) {
    return Replay::kFailed;
  }
  uint8_t piece[4096];
  for (int32_t done = 0; done < count;) {
    const auto size = static_cast<uint16_t>(count - done < 4096 ? count - done : 4096);
    const Replay bytes = readRecord(pd, fb, piece, size);
    if (bytes != Replay::kContinue) return bytes;
    if (pass == Pass::kReplay) {
      fileio::putBlock(pd, &fb->dataFile, offset + done, size, piece);
      if (frame::failed(pd)) return Replay::kFailed;
    }
    done += size;
  }
  return Replay::kContinue;
}

// One pass over the journal from the dialog file's current position.
Replay replay(ProcessData* pd, FileBlock* fb, Pass pass, const FileLengths& lengths,
              uint8_t* scratch) {
  bool restored[kMaxKeys + 1] = {};
  for (;;) {
    uint8_t code[2];
    const Replay read = readRecord(pd, fb, code, 2);
    if (read != Replay::kContinue) return read;
    const int16_t value = util::load16(code);
    Replay step;
    if (value == journal::kHeaderImageCode) {
      step = undoHeaderImage(pd, fb, pass, lengths, restored);
    } else if (value == journal::kEndCode) {
      return Replay::kEndMarker;
    } else if (value >= 1 && value <= pager::page::kMaxCapacity) {
      step = restorePageImage(pd, fb, value, pass, scratch);
    } else if (value == journal::kSlotImageCode) {
      step = restoreSlotImage(pd, fb, pass, lengths);
    } else if (value == journal::kGroupMarkCode) {
      step = Replay::kContinue;  // restores nothing
    } else {
      return Replay::kFailed;
    }
    if (step != Replay::kContinue) return step;
  }
}

// The check pass: reads the whole journal and writes nothing.
bool journalIsSound(ProcessData* pd, FileBlock* fb, const FileLengths& lengths) {
  uint8_t scratch[kPageAreaSize];
  fileio::seek(pd, &fb->dialogFile, journal::kStart);
  if (frame::failed(pd)) return false;
  return replay(pd, fb, Pass::kCheck, lengths, scratch) != Replay::kFailed;
}

}  // namespace

namespace {

// Before a record is appended: the journal is no longer durable, and the
// first record of a group is preceded by the group's mark (G1).
bool startRecord(ProcessData* pd, FileBlock* fb) {
  fb->journalUnflushed = 1;
  fileblock::GroupState* group = fb->group;
  if (group == nullptr || group->markWritten) return true;
  uint8_t mark[2];
  util::store16(mark, journal::kGroupMarkCode);
  fileio::write(pd, &fb->dialogFile, mark, sizeof mark);
  if (frame::failed(pd)) return false;
  group->markWritten = 1;
  return true;
}

}  // namespace

void appendHeaderImage(ProcessData* pd, FileBlock* fb, int k, const uint8_t* image,
                       int32_t chainLink) {
  fileblock::GroupState* group = fb->group;
  if (group != nullptr && group->headerJournalled[k] && chainLink == journal::kNoChainLink) return;
  if (!startRecord(pd, fb)) return;
  namespace record = journal::header_record;
  uint8_t bytes[record::kSize];
  util::store16(bytes + record::kCode, journal::kHeaderImageCode);
  util::store16(bytes + record::kKeyNumber, static_cast<int16_t>(k));
  std::memcpy(bytes + record::kImage, image, header_image::kSize);
  util::store32(bytes + record::kChainLink, chainLink);
  fileio::write(pd, &fb->dialogFile, bytes, record::kSize);
  if (!frame::failed(pd) && group != nullptr) group->headerJournalled[k] = 1;
}

void saveBeforeImage(ProcessData* pd, PageNode* node) {
  if (!startRecord(pd, node->owner)) return;
  namespace record = journal::page_record;
  uint8_t* area = node->page;
  const int keyLength = keyLengthOf(node);
  const int count = pageCount(area);
  packPage(area, keyLength);
  const int32_t left = leftChild(area);
  util::storeU16(area + record::kKeyNumber, node->keyNumber);
  const int trailer = pageBytes(count, keyLength);
  util::store32(area + trailer, node->pageNumber);
  util::store32(area + trailer + 4, left);
  fileio::write(pd, &node->owner->dialogFile, area,
                static_cast<uint16_t>(trailer + record::kTrailer));
  setLeftChild(area, left);
  unpackPage(area, keyLength);
  if (!frame::failed(pd)) markImageSaved(node);
}

void saveRecordImage(ProcessData* pd, FileBlock* fb, int32_t ref) {
  namespace record = journal::slot_record;
  const int32_t size = descriptor(fb, 0).unitSize;
  int32_t offset = 0;
  if (!fileblock::slotOffset(fb, 0, ref, &offset)) {
    frame::setError(pd, KW_ERR_READ);
    return;
  }
  if (!startRecord(pd, fb)) return;
  uint8_t head[record::kBytes];
  util::store16(head + record::kCode, journal::kSlotImageCode);
  util::store16(head + record::kKeyNumber, 0);
  util::store32(head + record::kSlot, ref);
  util::store32(head + record::kCount, size);
  fileio::write(pd, &fb->dialogFile, head, sizeof head);
  uint8_t piece[4096];
  for (int32_t done = 0; done < size && !frame::failed(pd);) {
    const auto count = static_cast<uint16_t>(size - done < 4096 ? size - done : 4096);
    fileio::getBlock(pd, &fb->dataFile, offset + done, count, piece);
    if (!frame::failed(pd)) fileio::write(pd, &fb->dialogFile, piece, count);
    done += count;
  }
  if (!frame::failed(pd) && fb->group != nullptr) fb->group->recordImages = 1;
}

bool commitJournal(ProcessData* pd, FileBlock* fb, bool repositionAtEnd) {
  if (!flushesAtOnce(pd, fb)) return true;
  if (fb->journalUnflushed) {
    flushDialogFile(pd, fb, repositionAtEnd);
    if (frame::failed(pd)) return false;
    fb->journalUnflushed = 0;
  }
  clearImageSaved(pd, fb);
  return true;
}

// Save mode: a page whose before-image is journalled is overwritten on disk
// only after the dialog file has been flushed.
bool commitJournalFor(ProcessData* pd, PageNode* node) {
  FileBlock* fb = node->owner;
  if (!fb->saveMode || !node->imageSaved) return true;
  return commitJournal(pd, fb, true);
}

bool clearJournal(ProcessData* pd, FileBlock* fb) {
  fileio::putBlock(pd, &fb->dialogFile, journal::kStart, 0, nullptr);
  if (frame::failed(pd)) return false;
  fb->journalUnflushed = 0;
  if (flushesAtOnce(pd, fb)) flushDialogFile(pd, fb, true);
  return true;
}

void rollbackJournal(ProcessData* pd, FileBlock* fb) {
  if (fb->readOnly) {
    frame::setError(pd, KW_ERR_REPAIR_READ_ONLY);
    return;
  }
  frame::clearErrorState(pd);
  FileLengths lengths{fileblock::fileLength(pd, &fb->dataFile), 0};
  if (!frame::failed(pd) && fb->numberOfKeys > 0) {
    lengths.index = fileblock::fileLength(pd, &fb->indexFile);
  }
  if (frame::failed(pd) || !journalIsSound(pd, fb, lengths)) {
    frame::setError(pd, KW_ERR_REPAIR_FAILED);
    return;
  }
  pager::dropFileBlockPages(pd, fb);
  const uint8_t placeholder = 0;
  fileio::putBlock(pd, &fb->dialogFile, journal::kPlaceholder, 1, &placeholder);
  if (frame::failed(pd)) {
    frame::setError(pd, KW_ERR_REPAIR_FAILED);
    return;
  }
  const Replay outcome = replay(pd, fb, Pass::kReplay, lengths, nullptr);
  if (outcome == Replay::kFailed) {
    frame::setError(pd, KW_ERR_REPAIR_FAILED);
    return;
  }
  frame::clearErrorState(pd);
  // What the replay wrote is made durable before the journal that could
  // redo it is emptied.
  if (flushesAtOnce(pd, fb)) {
    flushDataFile(pd, fb);
    if (!frame::failed(pd) && fb->numberOfKeys > 0) flushIndexFile(pd, fb);
    if (frame::failed(pd)) {
      frame::setError(pd, KW_ERR_REPAIR_FAILED);
      return;
    }
  }
  clearJournal(pd, fb);
}

// A journal that cannot be emptied would undo the change at the next open,
// or make it stay once a later operation empties it: the change is undone
// now, so that the caller's outcome is the one the files keep.
void finishSaveCycle(ProcessData* pd, FileBlock* fb, int32_t saveModeCode) {
  if (inGroup(fb)) {
    if (!frame::failed(pd)) return;  // the group goes on; its commit ends the cycle
    noteGroupFailed(pd, fb);
  } else if (!frame::failed(pd) && clearJournal(pd, fb)) {
    clearImageSaved(pd, fb);
    return;
  }
  rollbackJournal(pd, fb);
  if (!frame::failed(pd)) {
    frame::setError(pd, saveModeCode);
    return;
  }
  // The journal could not be replayed: it stays for the next open, and no
  // later change may append to it or empty it.
  fileblock::markDamaged(fb, KW_ERR_REPAIR_FAILED);
}

}  // namespace tormeld::pager
