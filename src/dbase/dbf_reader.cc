/*
 * Opens an existing .DBF, with its .DBT when memos are wanted, and turns the header and field
 * descriptors into a list in memory; single memo texts are then fetched by block number.
 * createDbaseList drives the opening: it checks the fixed header, opens the memo file, then has
 * readFields walk the descriptors and build the field chain. Files and nodes are hung on the list
 * early, so that one clean-up path can close and free a half-built list. readMemo depends on what
 * was stored then: the version byte, the block size in the memo header and the memo limit.
 */
#include "dbase/dbf_reader.h"

#include <cstring>

#include "dbase/ctypes.h"
#include "dbase/dbf_files.h"
#include "dbase/dbf_format.h"
#include "dbase/exchange.h"
#include "dbase/field_lists.h"
#include "fileio/dos_file.h"
#include "fileio/names.h"
#include "frame/process_data.h"
#include "util/coding.h"

namespace tormeld::dbase {
namespace {

using frame::failed;

// The field count is kept in a uint8_t, so a larger number of descriptors would wrap around.
constexpr int kMaxDescriptors = 255;

// The dBASE version of a header, 0 for a version byte the layer refuses.
uint16_t versionOf(uint8_t versionByte) {
  switch (versionByte & dbf_header::kVersionMask) {
    case dbf_header::kNoMemo:
    case dbf_header::kMemoIII:
      return KW_DBASE_III;
    case dbf_header::kMemoIV:
      // The whole byte decides here, not the masked one: 0x8B is dBASE IV, while 0xCB, which also
      // gives 0x8B under the mask, is reported as dBASE III.
      return versionByte == dbf_header::kMemoIV ? KW_DBASE_IV : KW_DBASE_III;
    default:
      return 0;
  }
}

// Expects a byte that versionOf has accepted; a refused version byte would count as having a memo
// file too.
bool hasMemoFile(uint8_t versionByte) {
  return (versionByte & dbf_header::kVersionMask) != dbf_header::kNoMemo;
}

// Replaces the extension of the caller's name and opens that file
// read-only and exclusively.
bool openWithExtension(ProcessData* pd, char* name, const char* extension, FileVar* file) {
  char forced[KW_PATH_BUFFER];
  if (!fileio::forceExtension(pd, name, extension, forced)) return false;
  // The new name goes back into the caller's buffer, which must have room for the replaced
  // extension.
  std::memcpy(name, forced, std::strlen(forced) + 1);
  fileio::assign(file, name);
  fileio::reset(pd, file, false, true);
  return !failed(pd);
}

// The chain of a .DBF's descriptors: "_DelMark", the other fields in file
// order, then the memo fields in file order. A dBASE code on failure.
int32_t readFields(DBaseProcessData* dpd, ListHeader* list) {
  ProcessData* pd = pdOf(dpd);
  DBaseFileInfo* file = list->dbaseFile;
  const uint16_t recordLength = dbf_header::recordLength(file->header);
  // The caller read just the kept part of the header, so the file position is not yet at the first
  // descriptor.
  fileio::seek(pd, &file->dbfFile, dbf_header::kSize);
  // A file error also returns 0; the caller has to test failed(pd) besides the code.
  if (failed(pd)) return 0;
  FieldNode* node = newNode(dpd, kDelMarkName);
  if (node != nullptr) node->dbaseField = allocate<DBaseFieldInfo>(dpd);
  if (node == nullptr || node->dbaseField == nullptr) {
    freeNode(dpd, node);
    return KW_ERR_DBASE_NO_MEMORY;
  }
  node->dbaseField->present = 1;
  node->dbaseField->type = kDeletionFlag;
  node->dbaseField->width = 1;
  // From here on the chain hangs on the list, and the caller's clean-up frees the nodes built so
  // far.
  list->firstField = node;
  FieldNode* lastPlain = node;  // the last node that is not a memo field
  FieldNode* last = node;
  // Byte 0 of a record is the deletion mark, so the first real field starts at 1.
  uint32_t offset = 1;
  for (int i = 0; i < file->fieldCount; ++i) {
    uint8_t d[field_descriptor::kSize];
    fileio::read(pd, &file->dbfFile, d, sizeof d);
    if (failed(pd)) return 0;
    // The extra zero byte ends a name that fills the whole descriptor field.
    char name[field_descriptor::kMaxName + 1] = {};
    std::memcpy(name, d + field_descriptor::kName, field_descriptor::kMaxName);
    const uint8_t width = d[field_descriptor::kWidth];
    // A field that runs past the record cannot be read.
    if (offset + width > recordLength) return KW_ERR_DBASE_VERSION;
    node = newNode(dpd, name);
    if (node != nullptr) node->dbaseField = allocate<DBaseFieldInfo>(dpd);
    if (node == nullptr || node->dbaseField == nullptr) {
      freeNode(dpd, node);
      return KW_ERR_DBASE_NO_MEMORY;
    }
    DBaseFieldInfo* f = node->dbaseField;
    f->present = 1;
    f->type = d[field_descriptor::kType];
    f->width = width;
    f->decimals = d[field_descriptor::kDecimals];
    // Offsets follow the file order, whatever place the node gets in the chain. The cast loses
    // nothing, as the check above keeps the sum within the 16-bit record length.
    f->offset = static_cast<uint16_t>(offset);
    offset += width;
    // Memo fields go to the tail, others behind the last plain node. For A, M, B in the file: A
    // follows the mark, M is appended, then B is put between A and M, giving mark, A, B, M. `last`
    // moves with a plain field only while no memo field has been met.
    if (f->type == kMemo) {
      last->next = node;
      last = node;
    } else {
      node->next = lastPlain->next;
      lastPlain->next = node;
      if (last == lastPlain) last = node;
      lastPlain = node;
    }
  }
  return 0;
}

}  // namespace

int32_t createDbaseList(DBaseProcessData* dpd, ListHeader** out, char* name,
                        uint16_t maxMemoLength) {
  ProcessData* pd = pdOf(dpd);
  frame::clearErrorState(pd);
  // Reported before `out` is touched; from the next line on, a failing call leaves the caller a
  // null list.
  if (out == nullptr) return fail(dpd, KW_ERR_DBASE_BAD_LIST);
  *out = nullptr;
  auto* list = allocate<ListHeader>(dpd);
  auto* file = list != nullptr ? allocate<DBaseFileInfo>(dpd) : nullptr;
  if (file == nullptr) {
    release(dpd, list);
    return fail(dpd, KW_ERR_DBASE_NO_MEMORY);
  }
  list->kind = kDbaseList;
  list->dbaseFile = file;
  fileio::assign(&file->dbfFile, "");
  // Every failure below closes what was opened and releases the list.
  auto abandon = [&](int32_t dbaseCode) {
    // The result is taken before closing and freeing, while the error state still describes the
    // failure. A code of 0 means that the error is already in the ISAM state.
    const int32_t result = dbaseCode != 0 ? fail(dpd, dbaseCode) : failIsam(dpd);
    closeKeepingError(pd, &file->dbfFile);
    if (file->memo != nullptr) closeKeepingError(pd, &file->memo->dbtFile);
    freeList(dpd, &list);
    return result;
  };
  if (name == nullptr) {
    frame::setError(pd, KW_ERR_BAD_PATH);
    return abandon(0);
  }
  if (!openWithExtension(pd, name, dpd->settings->extDbf, &file->dbfFile)) return abandon(0);
  fileio::read(pd, &file->dbfFile, file->header, dbf_header::kKeptSize);
  if (failed(pd)) return abandon(0);
  const uint8_t versionByte = file->header[dbf_header::kVersion];
  file->dbaseVersion = versionOf(versionByte);
  const uint16_t headerLength = dbf_header::headerLength(file->header);
  // The 1 stands for the byte that ends the descriptor area. With 32-byte header and descriptors,
  // a header length of 97 gives (97 - 32 - 1) / 32 = 2 fields. The length test comes first, so the
  // subtraction cannot go below zero.
  if (file->dbaseVersion == 0 || headerLength < dbf_header::kSize + 1 ||
      (headerLength - dbf_header::kSize - 1) / field_descriptor::kSize > kMaxDescriptors ||
      dbf_header::recordLength(file->header) == 0) {
    return abandon(KW_ERR_DBASE_VERSION);
  }
  // With a maxMemoLength of 0 the .DBT is not opened, and its memo texts cannot be read through
  // this list.
  if (hasMemoFile(versionByte) && maxMemoLength != 0) {
    MemoInfo* memo = allocate<MemoInfo>(dpd);
    if (memo == nullptr) return abandon(KW_ERR_DBASE_NO_MEMORY);
    // Stored before the file is opened, so that abandon() also closes the .DBT.
    file->memo = memo;
    fileio::assign(&memo->dbtFile, "");
    if (!openWithExtension(pd, name, dpd->settings->extMemo, &memo->dbtFile)) return abandon(0);
    fileio::read(pd, &memo->dbtFile, memo->memoHeader, dbt_header::kKeptSize);
    if (failed(pd)) return abandon(0);
    // dBASE III has a fixed block size; it replaces whatever the file holds at that place in the
    // header.
    if ((versionByte & dbf_header::kVersionMask) == dbf_header::kMemoIII) {
      util::storeU16(memo->memoHeader + dbt_header::kBlockSize, dbt_header::kBlockSizeIII);
    }
    memo->maxMemoLength = maxMemoLength;
    memo->memoDirty = 0;
  }
  file->fieldCount =
      static_cast<uint8_t>((headerLength - dbf_header::kSize - 1) / field_descriptor::kSize);
  file->currentRecord = 1;
  file->headerDirty = 0;
  // Needs fieldCount, set just above, as its loop limit.
  const int32_t code = readFields(dpd, list);
  if (code != 0 || failed(pd)) return abandon(code);
  // An empty file has no record 1 to go to, so the seek is left out.
  if (dbf_header::recordCount(file->header) >= 1 && !seekRecord(pd, file, 1, KW_ERR_READ)) {
    return abandon(0);
  }
  *out = list;
  return kOk;
}

// REQUIRES: a list opened with a maxMemoLength other than 0, so that file->memo is set and `text`
// has at least one byte.
int32_t readMemo(DBaseProcessData* dpd, ListHeader* list, int32_t block, uint8_t* text) {
  ProcessData* pd = pdOf(dpd);
  DBaseFileInfo* file = list->dbaseFile;
  MemoInfo* memo = file->memo;
  const uint16_t max = memo->maxMemoLength;
  const uint8_t masked = file->header[dbf_header::kVersion] & dbf_header::kVersionMask;
  if (masked != dbf_header::kMemoIII && masked != dbf_header::kMemoIV) {
    return fail(dpd, KW_ERR_DBASE_NO_MEMO);
  }
  const uint16_t blockSize = masked == dbf_header::kMemoIII
                                 ? dbt_header::kBlockSizeIII
                                 : util::loadU16(memo->memoHeader + dbt_header::kBlockSize);
  // Computed in 64 bits because the product can pass the 32-bit file position: block 5000000 of
  // 512 bytes would start at 2560000000.
  const int64_t position = int64_t{block} * blockSize;
  if (block < 0 || blockSize == 0 || position > INT32_MAX) return fail(dpd, KW_ERR_DBASE_MEMO_FILE);
  fileio::seek(pd, &memo->dbtFile, static_cast<int32_t>(position));
  if (failed(pd)) return failIsam(dpd);
  std::memset(text, 0, max);
  if (masked == dbf_header::kMemoIII) {
    uint16_t done = 0;
    fileio::readReturningLength(pd, &memo->dbtFile, text, max, &done);
    if (failed(pd)) return failIsam(dpd);
    // Searches just the bytes really read. With max = 100 and the 0x1A at index 40, the bytes 40
    // to 99 are cleared, so the text always keeps a zero byte behind it.
    const void* end = std::memchr(text, kEndOfFile, done);
    if (end != nullptr) {
      // The text ends at its 0x1A; what the read took beyond it is not
      // part of this memo.
      const size_t length = static_cast<const uint8_t*>(end) - text;
      std::memset(text + length, 0, max - length);
      return kOk;
    }
    // A short read without the mark means that the file ended inside the text. A full buffer
    // without it means that the text is longer than the buffer can hold with its zero byte.
    if (done < max) return fail(dpd, KW_ERR_DBASE_MEMO_FILE);
    text[max - 1] = 0;
    return kMemoCut;
  }
  uint8_t head[memo_block_iv::kSize];
  uint16_t done = 0;
  fileio::readReturningLength(pd, &memo->dbtFile, head, sizeof head, &done);
  if (failed(pd)) return failIsam(dpd);
  if (done < sizeof head ||
      std::memcmp(head + memo_block_iv::kSignature, memo_block_iv::kSignatureBytes, 4) != 0) {
    return fail(dpd, KW_ERR_DBASE_MEMO_FILE);
  }
  const uint32_t length = util::loadU32(head + memo_block_iv::kLength);
  if (length < memo_block_iv::kSize) return fail(dpd, KW_ERR_DBASE_MEMO_FILE);
  // The stored length counts the 8 bytes of the block header. A length of 108 is a text of 100:
  // with max = 101 it fits with its zero byte, with max = 100 it is read whole and its last
  // character gives way to the zero.
  const uint32_t textLength = length - memo_block_iv::kSize;
  const uint16_t wanted = textLength < max ? static_cast<uint16_t>(textLength) : max;
  fileio::readReturningLength(pd, &memo->dbtFile, text, wanted, &done);
  if (failed(pd)) return failIsam(dpd);
  if (done < wanted) return fail(dpd, KW_ERR_DBASE_MEMO_FILE);
  if (textLength < max) return kOk;  // the zero byte after the text is there
  text[max - 1] = 0;
  return kMemoCut;
}

}  // namespace tormeld::dbase
