// Reading and writing the fileblock headers, the writing mark and the file
// flushes. Every operation takes the ProcessData and reports through its
// error state; a step fails when errorCode is non-zero after it. k is an
// entry of keyDescriptors: 0 = data file, 1 .. n = key k.
#ifndef TORMELD_FILEBLOCK_HEADERS_H
#define TORMELD_FILEBLOCK_HEADERS_H

#include <cstdint>

#include "fileblock/descriptors.h"
#include "fileblock/header_format.h"

namespace tormeld::fileblock {

// Clears the error state, reads header k into descriptor k. For k = 0 it
// also sets numberOfKeys (the low byte of the field) and *writingMark.
void readHeader(ProcessData* pd, FileBlock* fb, int k, uint8_t* writingMark);
// The 28-byte image of header k as a header image record carries it.
void buildHeaderImage(FileBlock* fb, int k, uint8_t* image);
// Clears the error state and writes header k (for k = 0 with `mark` as the
// writing mark).
void writeHeader(ProcessData* pd, FileBlock* fb, int k, uint8_t mark);
// Writes the data header with mark 0 when it is dirty or the fileblock is
// not in save mode, then flushes the data file. A header whose write fails
// stays dirty.
void flushDataHeader(ProcessData* pd, FileBlock* fb);
// Called before the first change of an operation: sets writingMarkSet and,
// outside save mode, writes the mark 1 at the first change since a flush.
void writeWritingMark(ProcessData* pd, FileBlock* fb);

// Flush of one file; the network argument of the flush is true exactly when
// the fileblock has network state and the library runs in a network mode.
void flushDataFile(ProcessData* pd, FileBlock* fb);
void flushIndexFile(ProcessData* pd, FileBlock* fb);
// When the flush had to close and reopen the file, repositionAtEnd seeks to
// its end again, so that the next journal record is appended.
void flushDialogFile(ProcessData* pd, FileBlock* fb, bool repositionAtEnd);

// True when flushes of this fileblock are made at once: it is local, or the
// caller asked for write-through on the network.
inline bool flushesAtOnce(const ProcessData* pd, const FileBlock* fb) {
  return fb->netState == nullptr || pd->writeThrough;
}

// Header counts that the files hold: lastNumber slots (records, or rows of
// pages) lie in the file, and freeCount (and a key's keyCount) lie between
// 0 and what lastNumber slots can hold. A header outside is damaged (the
// open refuses it, and so does the journal replay for a header image), and
// the arithmetic on it (the counts, the slot offsets, the allocator) would
// run out of the 32-bit range.
bool recordCountsFit(const KeyDescriptor& d, int64_t dataLength);
bool pageCountsFit(const KeyDescriptor& d, int64_t rowSize, int64_t indexLength);
// The length of an open file (a platform position, at most 2^32 - 1);
// -1 with the error stored when it cannot be had.
int64_t fileLength(ProcessData* pd, FileVar* file);

// File offset of slot `number` of entry k (record or page); false when it
// lies outside the 32-bit file positions or the number is negative. Inline:
// every record read and every read-ahead hint asks.
inline bool slotOffset(const FileBlock* fb, int k, int32_t number, int32_t* offset) {
  if (number < 0) return false;
  const int64_t where = k == 0 ? int64_t{number} * fb->keyDescriptors[0]->unitSize
                               : int64_t{number} * fb->rowSize + fb->keyDescriptors[k]->rowOffset;
  if (where > INT32_MAX) return false;
  *offset = static_cast<int32_t>(where);
  return true;
}
// The file that holds entry k's slots.
inline FileVar* slotFile(FileBlock* fb, int k) {
  return k == 0 ? &fb->dataFile : &fb->indexFile;
}

}  // namespace tormeld::fileblock

#endif  // TORMELD_FILEBLOCK_HEADERS_H
