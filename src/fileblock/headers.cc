/*
 * Moves descriptors between memory and their fixed-layout headers, checks header counts against
 * file lengths, and brings headers, the writing mark and file contents to disk. Outside save mode
 * the mark byte becomes 1 before a change and returns to 0 when flushDataHeader rewrites the data
 * header; in save mode the journal takes over that protection. Results travel through the error
 * state in pd, so a step's outcome has to be tested before the next step clears it.
 */
#include "fileblock/headers.h"

#include <cstring>

#include "fileio/dos_file.h"
#include "frame/process_data.h"
#include "util/coding.h"

namespace tormeld::fileblock {
namespace {

using util::load16;
using util::load32;
using util::store32;

bool networkFile(const ProcessData* pd, const FileBlock* fb) {
  return fb->netState != nullptr && pd->netMode != 0;
}

void flushFile(ProcessData* pd, FileBlock* fb, FileVar* file, bool* committed) {
  fileio::flush(pd, file, committed, networkFile(pd, fb));
}

}  // namespace

bool recordCountsFit(const KeyDescriptor& d, int64_t dataLength) {
  if (d.lastNumber < 0 || d.freeCount < 0 || d.freeCount > d.lastNumber) return false;
  // Slot 0 holds the header, hence the + 1: lastNumber 9 with unitSize 100 needs 1000 bytes. The
  // 64-bit product cannot wrap.
  return (int64_t{d.lastNumber} + 1) * d.unitSize <= dataLength;
}

bool pageCountsFit(const KeyDescriptor& d, int64_t rowSize, int64_t indexLength) {
  if (d.lastNumber < 0 || d.freeCount < 0 || d.freeCount > d.lastNumber || d.keyCount < 0) {
    return false;
  }
  // Three pages of 62 entries hold at most 186 keys; with lastNumber 0, any keyCount above 0 is
  // refused.
  if (int64_t{d.keyCount} > int64_t{d.lastNumber} * d.pageCapacity) return false;
  // Rows are appended whole; row 0 (the key headers) may be shorter than a
  // row while no page exists.
  return d.lastNumber == 0 || (int64_t{d.lastNumber} + 1) * rowSize <= indexLength;
}

int64_t fileLength(ProcessData* pd, FileVar* file) {
  int32_t end = 0;
  fileio::seekEnd(pd, file, &end);
  // A position past 2^31 - 1 arrives as a negative int32_t; going through uint32_t turns
  // -2147483648 into 2147483648, which keeps -1 free as the failure value.
  return frame::failed(pd) ? -1 : int64_t{static_cast<uint32_t>(end)};
}

void readHeader(ProcessData* pd, FileBlock* fb, int k, uint8_t* writingMark) {
  frame::clearErrorState(pd);
  uint8_t bytes[key_header::kSize];
  KeyDescriptor& d = descriptor(fb, k);
  if (k == 0) {
    fileio::getBlock(pd, &fb->dataFile, 0, data_header::kSize, bytes);
  } else {
    // For a key, rowOffset must already be set, since the header itself does not store it.
    fileio::getBlock(pd, &fb->indexFile, d.rowOffset, key_header::kSize, bytes);
  }
  if (frame::failed(pd)) return;
  // Both header layouts place these four fields at the same offsets, so the key_header constants
  // serve the data header too.
  d.freeHead = load32(bytes + key_header::kFreeHead);
  d.freeCount = load32(bytes + key_header::kFreeCount);
  d.lastNumber = load32(bytes + key_header::kLastNumber);
  d.unitSize = load32(bytes + key_header::kUnitSize);
  if (k == 0) {
    fb->numberOfKeys = bytes[data_header::kNumberOfKeys];
    if (writingMark != nullptr) *writingMark = bytes[data_header::kWritingMark];
    return;
  }
  d.rootPage = load32(bytes + key_header::kRootPage);
  d.allowDuplicates = bytes[key_header::kAllowDuplicates];
  d.keyCount = load32(bytes + key_header::kKeyCount);
  d.pageCapacity = util::loadU16(bytes + key_header::kPageCapacity);
  if (d.pageCapacity == 0) d.pageCapacity = kDefaultPageCapacity;
}

void buildHeaderImage(FileBlock* fb, int k, uint8_t* image) {
  const KeyDescriptor& d = descriptor(fb, k);
  // The zero fill supplies the reserved byte of a key header, and for k = 0 a writing mark of 0
  // and the unused bytes 21 to 27.
  std::memset(image, 0, header_image::kSize);
  store32(image + key_header::kFreeHead, d.freeHead);
  store32(image + key_header::kFreeCount, d.freeCount);
  store32(image + key_header::kLastNumber, d.lastNumber);
  store32(image + key_header::kUnitSize, d.unitSize);
  if (k == 0) {
    store32(image + data_header::kNumberOfKeys, fb->numberOfKeys);
    return;
  }
  store32(image + key_header::kRootPage, d.rootPage);
  image[key_header::kAllowDuplicates] = d.allowDuplicates ? 1 : 0;
  store32(image + key_header::kKeyCount, d.keyCount);
  util::storeU16(image + key_header::kPageCapacity, d.pageCapacity);
}

void writeHeader(ProcessData* pd, FileBlock* fb, int k, uint8_t mark) {
  // An error stored earlier is lost here, so callers must test for it before calling.
  frame::clearErrorState(pd);
  uint8_t image[header_image::kSize];
  buildHeaderImage(fb, k, image);
  if (k == 0) {
    image[data_header::kWritingMark] = mark;
    fileio::putBlock(pd, &fb->dataFile, 0, data_header::kSize, image);
  } else {
    fileio::putBlock(pd, &fb->indexFile, descriptor(fb, k).rowOffset, key_header::kSize, image);
  }
}

void flushDataHeader(ProcessData* pd, FileBlock* fb) {
  KeyDescriptor& d = descriptor(fb, 0);
  // Outside save mode even an unchanged header is written, because that is what resets the mark on
  // disk to 0. The writingMarkSet flag is left as it is.
  if (d.headerDirty || !fb->saveMode) {
    d.headerDirty = 0;
    d.headerWritten = 1;
    writeHeader(pd, fb, 0, 0);
    if (frame::failed(pd)) {
      d.headerDirty = 1;  // still to be written by the next flush or close
      return;
    }
  }
  flushDataFile(pd, fb);
}

void writeWritingMark(ProcessData* pd, FileBlock* fb) {
  if (fb->writingMarkSet) return;
  if (fb->saveMode) {  // the journal protects the fileblock instead
    fb->writingMarkSet = 1;
    return;
  }
  // Noted only once the mark is on the disk: after a failed write the next
  // change tries again, instead of changing the files under a clean mark.
  const uint8_t one = 1;
  // Only the byte at offset 20 is written, so the counts on disk stay those of the last header
  // write.
  fileio::putBlock(pd, &fb->dataFile, data_header::kWritingMark, 1, &one);
  if (frame::failed(pd)) return;
  fb->writingMarkSet = 1;
  if (pd->forceWritingMark && flushesAtOnce(pd, fb)) flushDataFile(pd, fb);
}

void flushDataFile(ProcessData* pd, FileBlock* fb) {
  bool committed = false;
  flushFile(pd, fb, &fb->dataFile, &committed);
}

void flushIndexFile(ProcessData* pd, FileBlock* fb) {
  bool committed = false;
  flushFile(pd, fb, &fb->indexFile, &committed);
}

void flushDialogFile(ProcessData* pd, FileBlock* fb, bool repositionAtEnd) {
  bool committed = false;
  flushFile(pd, fb, &fb->dialogFile, &committed);
  if (frame::failed(pd) || committed || !repositionAtEnd) return;
  int32_t end = 0;
  fileio::seekEnd(pd, &fb->dialogFile, &end);
}

}  // namespace tormeld::fileblock
