// Creating and deleting fileblocks. Neither leaves anything open.
//
// Creation writes a data file of one slot (the data header, zeros behind
// it) and, with keys, an index file of one row holding the key headers. A
// failed creation leaves no file of the fileblock behind; any earlier
// fileblock of the same name is gone either way.
#include "access/create.h"

#include <cstring>

#include "fileblock/call_frame.h"
#include "fileblock/file_names.h"
#include "fileblock/headers.h"
#include "fileblock/key_table.h"
#include "fileio/dos_file.h"
#include "frame/memory.h"
#include "pager/page_format.h"

namespace tormeld::access {

using fileblock::allocateKeyTable;
using fileblock::descriptor;
using fileblock::FileNames;
using fileblock::kDefaultPageCapacity;
using fileblock::KeyDescriptor;
using fileblock::kMaxKeys;
using fileblock::kMinRecordSize;
using fileblock::releaseKeyTable;
using fileblock::splitFileBlockName;
using fileblock::writeHeader;

namespace {

void deleteFile(ProcessData* pd, const char* name) {
  FileVar file;
  fileio::assign(&file, name);
  fileio::remove(pd, &file);
}

// Closes (when open) and deletes a file of a failed creation.
void discardFile(ProcessData* pd, FileVar* file) {
  if (file->handle != -1) fileio::close(pd, file);
  fileio::remove(pd, file);
}

// The cleanup stages of a creation: 3 the index file, 2 the data file,
// 1 the descriptors. The creation ends with `error`, whatever the stages
// met.
void cleanUp(ProcessData* pd, FileBlock* fb, int stage, int32_t error) {
  if (stage >= 3) discardFile(pd, &fb->indexFile);
  if (stage >= 2) discardFile(pd, &fb->dataFile);
  if (stage >= 1) {
    releaseKeyTable(pd, fb);
    frame::releaseRecord(pd, fb);
  }
  frame::setError(pd, error);
}

}  // namespace

// Deletes the index and dialog files (ignoring whether they existed), then
// the data file, whose error stays.
void deleteFileBlockFiles(ProcessData* pd, const char* name) {
  FileNames names;
  if (!splitFileBlockName(pd, name, &names)) return;
  deleteFile(pd, names.index);
  frame::clearErrorState(pd);
  deleteFile(pd, names.dialog);
  frame::clearErrorState(pd);
  deleteFile(pd, names.data);
}

void createFileBlock(ProcessData* pd, const char* name, int32_t recordSize, int16_t keys,
                     const KeyDefinition* definitions) {
  if (recordSize < kMinRecordSize) frame::setError(pd, KW_ERR_BAD_RECORD_SIZE);
  if (keys < 0 || keys > kMaxKeys) frame::setError(pd, KW_ERR_BAD_NUMBER_OF_KEYS);
  if (keys > 0 && definitions == nullptr) frame::setError(pd, KW_ERR_BAD_KEY_LENGTH);
  FileNames names;
  if (!frame::failed(pd)) splitFileBlockName(pd, name, &names);
  if (frame::failed(pd)) return;

  deleteFileBlockFiles(pd, name);
  frame::clearErrorState(pd);

  auto* fb = frame::allocateRecord<FileBlock>(pd);
  if (fb == nullptr) {
    frame::setError(pd, KW_ERR_NO_MEMORY_CREATE);
    return;
  }
  fb->numberOfKeys = static_cast<uint8_t>(keys);
  allocateKeyTable(pd, fb);
  if (frame::failed(pd)) {
    frame::releaseRecord(pd, fb);
    return;
  }
  fileio::assign(&fb->dataFile, names.data);
  fileio::assign(&fb->indexFile, names.index);
  fileio::assign(&fb->dialogFile, names.dialog);

  fileio::rewrite(pd, &fb->dataFile);
  if (frame::failed(pd)) return cleanUp(pd, fb, 1, pd->errorCode);
  KeyDescriptor& data = descriptor(fb, 0);
  data.freeHead = -1;
  data.freeCount = 0;
  data.lastNumber = 0;
  data.unitSize = recordSize;
  data.headerDirty = 1;
  fileio::zeroFill(pd, &fb->dataFile, 0, recordSize);
  if (!frame::failed(pd)) writeHeader(pd, fb, 0, 0);
  if (!frame::failed(pd)) fileio::close(pd, &fb->dataFile);
  if (frame::failed(pd)) return cleanUp(pd, fb, 2, pd->errorCode);
  if (keys == 0) return cleanUp(pd, fb, 1, 0);

  fileio::rewrite(pd, &fb->indexFile);
  if (frame::failed(pd)) return cleanUp(pd, fb, 2, pd->errorCode);
  fb->rowsAllocated = 0;
  fb->rowSize = 0;
  for (int k = 1; k <= keys; ++k) {
    const KeyDefinition& definition = definitions[k - 1];
    if (definition.keyLength == 0 || definition.keyLength > KW_MAX_KEY_LENGTH) {
      return cleanUp(pd, fb, 3, KW_ERR_BAD_KEY_LENGTH);
    }
    KeyDescriptor& d = descriptor(fb, k);
    d.keyLength = definition.keyLength;
    d.unitSize = pager::pageSlotSize(kDefaultPageCapacity, definition.keyLength);
    d.rowOffset = fb->rowSize;
    fb->rowSize += d.unitSize;
    d.keyCount = 0;
    d.pageCapacity = kDefaultPageCapacity;
    d.freeHead = -1;
    d.freeCount = 0;
    d.lastNumber = 0;
    d.rootPage = 0;
    d.allowDuplicates = definition.allowDuplicates ? 1 : 0;
    d.headerDirty = 1;
  }
  fileio::zeroFill(pd, &fb->indexFile, 0, fb->rowSize);
  for (int k = 1; k <= keys && !frame::failed(pd); ++k) {
    descriptor(fb, k).headerDirty = 0;
    writeHeader(pd, fb, k, 0);
  }
  if (!frame::failed(pd)) fileio::close(pd, &fb->indexFile);
  if (frame::failed(pd)) return cleanUp(pd, fb, 3, pd->errorCode);
  cleanUp(pd, fb, 1, 0);
}

}  // namespace tormeld::access
