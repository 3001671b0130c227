/*
 * Writes a new .DBF and, when the list has memo fields, its .DBT. The order of calls is
 * writeDbfHeader, then writeDbfRecord for each record, then writeEndOfFile; records go to the
 * current file position, which the header step leaves at record 1. writeDbfHeader checks the field
 * list, turns it into descriptors and stores the resulting widths, offsets and header in the list,
 * where the later calls find them. The record count and the next free memo block advance in
 * memory, with dirty flags to mark that the headers on disk are behind.
 */
#include "dbase/dbf_writer.h"

#include <cstring>

#include "dbase/ctypes.h"
#include "dbase/dbf_files.h"
#include "dbase/dbf_format.h"
#include "dbase/exchange.h"
#include "dbase/names.h"
#include "fileio/dos_file.h"
#include "fileio/names.h"
#include "frame/memory.h"
#include "frame/process_data.h"
#include "util/coding.h"

namespace tormeld::dbase {
namespace {

using frame::failed;

// The deletion mark is not among these types; callers sort it out before asking.
bool isLetter(uint8_t type) {
  return type == kCharacter || type == kDate || type == kFloat || type == kLogical ||
         type == kMemo || type == kNumeric;
}

// The width a field of the type is written with, and its decimals.
int32_t fieldRules(uint8_t type, uint16_t version, DBaseFieldInfo* d) {
  const bool iv = version == KW_DBASE_IV;
  switch (type) {
    // Types of fixed width overwrite what the list asked for; the types further down keep the
    // caller's width and are checked against the limits.
    case kLogical:
      d->width = 1, d->decimals = 0;
      return 0;
    case kDate:
      d->width = 8, d->decimals = 0;
      return 0;
    case kMemo:
      d->width = kMemoWidth, d->decimals = 0;
      return 0;
    case kCharacter:
      d->decimals = 0;
      return d->width > kMaxCharacter ? KW_ERR_DBASE_FIELD_TOO_WIDE : 0;
    case kFloat:
      // Float exists in dBASE IV only; there it follows the rules of a numeric field.
      if (!iv) return KW_ERR_DBASE_TYPE_VERSION;
      [[fallthrough]];
    case kNumeric:
      if (d->width > (iv ? kMaxNumberIV : kMaxNumberIII)) return KW_ERR_DBASE_FIELD_TOO_WIDE;
      // Two places beside the decimals are needed, for the point and a digit before it. Width 5
      // takes 3 decimals, as in 1.234; 4 decimals would need width 6 and are refused.
      if (d->decimals != 0 &&
          (d->decimals + 2 > d->width || d->decimals > (iv ? kMaxDecimalsIV : kMaxDecimalsIII))) {
        return KW_ERR_DBASE_TOO_MANY_DECIMALS;
      }
      return 0;
    default:
      return KW_ERR_DBASE_BAD_FIELD_TYPE;
  }
}

// Replaces the extension of the caller's name and creates that file.
bool createWithExtension(ProcessData* pd, char* name, const char* extension, FileVar* file) {
  char forced[KW_PATH_BUFFER];
  if (!fileio::forceExtension(pd, name, extension, forced)) return false;
  // The caller's buffer takes the full new name, so it must have room for the replaced extension.
  std::memcpy(name, forced, std::strlen(forced) + 1);
  fileio::assign(file, name);
  fileio::rewrite(pd, file);
  return !failed(pd);
}

// The descriptors of the list's fields, checked; a dBASE code on failure.
int32_t buildDescriptors(ListHeader* list, uint8_t* descriptors, uint32_t* recordLength,
                         bool* hasMemo) {
  const uint16_t version = list->dbaseFile->dbaseVersion;
  // Starts at 1 for the deletion mark in front of the fields.
  uint32_t length = 1;
  uint8_t* d = descriptors;
  for (FieldNode* n = list->firstField; n != nullptr; n = n->next) {
    DBaseFieldInfo* f = n->dbaseField;
    // Ends at the same node where the count in writeDbfHeader stopped, so no descriptor is written
    // past the buffer sized by that count.
    if (f->present == 0) return KW_ERR_DBASE_AUTOREL;
    // The mark is part of the record but has no descriptor; `d` stays where it is.
    if (f->type == kDeletionFlag) {
      f->offset = 0;
      continue;
    }
    // A name of full length gets no zero byte; a shorter one is followed by the zeros the caller
    // filled the buffer with.
    for (int i = 0; i < field_descriptor::kMaxName && n->name[i] != '\0'; ++i) {
      d[field_descriptor::kName + i] = static_cast<uint8_t>(upperCase(n->name[i]));
    }
    // Must run before the width and decimals are copied, since it may change both in the list.
    if (const int32_t code = fieldRules(f->type, version, f); code != 0) return code;
    d[field_descriptor::kType] = f->type;
    d[field_descriptor::kWidth] = f->width;
    if (f->type == kNumeric || f->type == kFloat) d[field_descriptor::kDecimals] = f->decimals;
    f->offset = static_cast<uint16_t>(length);
    length += f->width;
    // Tested after each field, so the sum stays small enough for the 16-bit offset of the next
    // one.
    if (length > kMaxRecordLength) return KW_ERR_DBASE_RECORD_TOO_LONG;
    if (f->type == kMemo) *hasMemo = true;
    d += field_descriptor::kSize;
  }
  *recordLength = length;
  return 0;
}

// Creates the .DBT with its header block.
bool createMemoFile(ProcessData* pd, ListHeader* list, char* name, const char* extension) {
  DBaseFileInfo* file = list->dbaseFile;
  MemoInfo* memo = file->memo;
  char dbfName[KW_PATH_BUFFER];
  // `name` is about to receive the .DBT's name and later the base name, so the .DBF's name is
  // copied first as the source for upperBaseName.
  std::memcpy(dbfName, file->dbfFile.name, sizeof dbfName);
  if (!createWithExtension(pd, name, extension, &memo->dbtFile)) return false;
  std::memset(memo->memoHeader, 0, sizeof memo->memoHeader);
  // Block 0 is this header, so the first memo text goes into block 1.
  util::store32(memo->memoHeader + dbt_header::kNextFree, 1);
  memo->maxMemoLength = 0;
  // For dBASE III the base name, marker and block size stay zero; readMemo and writeMemo use the
  // fixed block size there and do not look at the stored one.
  if (file->dbaseVersion == KW_DBASE_IV) {
    // The caller's buffer serves to build the base name.
    upperBaseName(dbfName, name, dbt_header::kBaseNameSize);
    std::memcpy(memo->memoHeader + dbt_header::kBaseName, name, std::strlen(name));
    util::storeU16(memo->memoHeader + dbt_header::kMarker, dbt_header::kMarkerValue);
    util::storeU16(memo->memoHeader + dbt_header::kBlockSize, dbt_header::kBlockSizeWritten);
  }
  fileio::write(pd, &memo->dbtFile, memo->memoHeader, dbt_header::kKeptSize);
  if (failed(pd)) return false;
  // Memory holds just the first part of the header block; the rest is filled with zeros in the
  // file, so that block 1 starts at its proper place.
  fileio::zeroFill(pd, &memo->dbtFile, dbt_header::kKeptSize,
                   dbt_header::kSize - dbt_header::kKeptSize);
  return !failed(pd);
}

// Writes one memo text from the next free block on; its first block into
// `first`. 0 or the failure's result (reported).
int32_t writeMemo(DBaseProcessData* dpd, MemoInfo* memo, uint8_t masked, const uint8_t* text,
                  uint32_t length, int32_t* first) {
  ProcessData* pd = pdOf(dpd);
  if (masked != dbf_header::kMemoIII && masked != dbf_header::kMemoIV) {
    return fail(dpd, KW_ERR_DBASE_NO_MEMO);
  }
  const bool iii = masked == dbf_header::kMemoIII;
  const uint32_t blockSize =
      iii ? dbt_header::kBlockSizeIII : util::loadU16(memo->memoHeader + dbt_header::kBlockSize);
  // The next free block comes from the header in memory, which is ahead of the one on disk while
  // memoDirty is set.
  const int32_t block = util::load32(memo->memoHeader + dbt_header::kNextFree);
  const int64_t position = int64_t{block} * blockSize;
  // Block 0 would overwrite the header, and a block size of 0 would divide by zero below.
  if (blockSize == 0 || block < 1 || position > INT32_MAX) {
    frame::setError(pd, KW_ERR_WRITE);
    return failIsam(dpd);
  }
  // dBASE III: the text, 0x1A, at most 128 blocks; dBASE IV: the block
  // header, the text.
  if (iii && length + 1 > kMaxMemoBlocksIII * blockSize) {
    length = kMaxMemoBlocksIII * blockSize - 1;
  }
  const uint32_t used = iii ? length + 1 : length + memo_block_iv::kSize;
  // Rounds up to whole blocks. With 512-byte blocks, a dBASE III text of 600 bytes uses 601 with
  // its 0x1A, a dBASE IV text 608 with its header; both take (used + 511) / 512 = 2 blocks.
  const uint32_t blocks = (used + blockSize - 1) / blockSize;
  const int64_t end = position + int64_t{blocks} * blockSize;
  // The end is tested before anything is written, so a text that does not fit leaves the file as
  // it was.
  if (end > INT32_MAX) {
    frame::setError(pd, KW_ERR_WRITE);
    return failIsam(dpd);
  }
  fileio::seek(pd, &memo->dbtFile, static_cast<int32_t>(position));
  if (!iii && !failed(pd)) {
    uint8_t head[memo_block_iv::kSize];
    std::memcpy(head + memo_block_iv::kSignature, memo_block_iv::kSignatureBytes, 4);
    // The length includes the 8 header bytes, which readMemo subtracts again.
    util::storeU32(head + memo_block_iv::kLength, used);
    fileio::write(pd, &memo->dbtFile, head, sizeof head);
  }
  if (!failed(pd) && length > 0) {
    fileio::putBlock(pd, &memo->dbtFile, static_cast<int32_t>(position + (iii ? 0 : 8)),
                     static_cast<int32_t>(length), text);
  }
  if (!failed(pd)) {
    uint8_t tail[dbt_header::kSize] = {};
    // `used` already counts the 0x1A, but that byte is still to be written, hence the one added
    // for dBASE III. For the 600-byte text: 1024 - 601 + 1 = 424 bytes, the mark and 423 zeros.
    uint32_t fill = blocks * blockSize - used;
    if (iii) {
      tail[0] = kEndOfFile;
      ++fill;
    }
    // The tail is less than one block; a larger block size fills in steps.
    while (!failed(pd) && fill > 0) {
      const uint16_t piece = fill < sizeof tail ? static_cast<uint16_t>(fill) : sizeof tail;
      fileio::write(pd, &memo->dbtFile, tail, piece);
      // The mark belongs in the first piece alone; further pieces are plain zeros.
      tail[0] = 0;
      fill -= piece;
    }
  }
  if (failed(pd)) return failIsam(dpd);
  *first = block;
  // Advanced only after the blocks were written in full, so a failed text leaves its blocks free
  // for the next try.
  util::store32(memo->memoHeader + dbt_header::kNextFree, block + static_cast<int32_t>(blocks));
  memo->memoDirty = 1;
  return 0;
}

}  // namespace

// Works in two passes: the first counts and checks types to size the descriptor buffer, the
// second, buildDescriptors, fills it. No file is created until both have succeeded.
int32_t writeDbfHeader(DBaseProcessData* dpd, ListHeader* list, char* name) {
  ProcessData* pd = pdOf(dpd);
  DBaseFileInfo* file = list->dbaseFile;
  const uint16_t version = file->dbaseVersion;
  int fields = 0;
  int32_t code = 0;
  for (const FieldNode* n = list->firstField; n != nullptr && code == 0; n = n->next) {
    const DBaseFieldInfo* f = n->dbaseField;
    if (f->present == 0) break;  // reported in chain order below
    if (f->type == kDeletionFlag) continue;
    if (!isLetter(f->type)) code = KW_ERR_DBASE_BAD_FIELD_TYPE;
    ++fields;
  }
  const int maxFields = version == KW_DBASE_IV ? kMaxFieldsIV : kMaxFieldsIII;
  if (code == 0 && fields > maxFields) code = KW_ERR_DBASE_TOO_MANY_FIELDS;
  // No countable field was found: either the chain holds nothing but the deletion mark, or an
  // entry that is not present stopped the count early. The second look tells the two errors apart.
  if (code == 0 && fields == 0) {
    bool autoRel = false;
    for (const FieldNode* n = list->firstField; n != nullptr; n = n->next) {
      autoRel = autoRel || n->dbaseField->present == 0;
    }
    code = autoRel ? KW_ERR_DBASE_AUTOREL : KW_ERR_DBASE_NO_FIELDS;
  }
  if (code != 0) return fail(dpd, code);
  const uint16_t descriptorBytes = static_cast<uint16_t>(fields * field_descriptor::kSize);
  auto* descriptors = static_cast<uint8_t*>(frame::allocate(pd, descriptorBytes));
  if (descriptors == nullptr) return fail(dpd, KW_ERR_DBASE_NO_MEMORY);
  std::memset(descriptors, 0, descriptorBytes);
  uint32_t recordLength = 0;
  bool hasMemo = false;
  code = buildDescriptors(list, descriptors, &recordLength, &hasMemo);
  if (code != 0) {
    frame::release(pd, descriptors, descriptorBytes);
    return fail(dpd, code);
  }
  uint8_t header[dbf_header::kSize] = {};
  // Without memo fields the byte is the same for both versions, so createDbaseList takes such a
  // file for dBASE III even if it was written as dBASE IV.
  header[dbf_header::kVersion] = !hasMemo                 ? dbf_header::kNoMemo
                                 : version == KW_DBASE_IV ? dbf_header::kMemoIV
                                                          : dbf_header::kMemoIII;
  stampToday(header);
  // The extra byte is the mark that ends the descriptors: two 32-byte descriptors give 64 + 32 + 1
  // = 97.
  util::storeU16(header + dbf_header::kHeaderLength,
                 static_cast<uint16_t>(descriptorBytes + dbf_header::kSize + 1));
  util::storeU16(header + dbf_header::kRecordLength, static_cast<uint16_t>(recordLength));
  std::memcpy(file->header, header, dbf_header::kKeptSize);
  file->headerDirty = 0;
  file->fieldCount = static_cast<uint8_t>(fields);
  auto abandon = [&] {
    frame::release(pd, descriptors, descriptorBytes);
    closeKeepingError(pd, &file->dbfFile);
    if (file->memo != nullptr) closeKeepingError(pd, &file->memo->dbtFile);
    return failIsam(dpd);
  };
  if (name == nullptr) {
    frame::setError(pd, KW_ERR_BAD_PATH);
    return abandon();
  }
  if (!createWithExtension(pd, name, dpd->settings->extDbf, &file->dbfFile)) return abandon();
  // The header length counts just the first of these bytes. In dBASE IV the 0x1A therefore lies
  // where record 1 begins and is replaced by the first record.
  const uint8_t terminator[2] = {kHeaderEnd, kEndOfFile};
  fileio::write(pd, &file->dbfFile, header, sizeof header);
  if (!failed(pd)) fileio::write(pd, &file->dbfFile, descriptors, descriptorBytes);
  if (!failed(pd)) {
    fileio::write(pd, &file->dbfFile, terminator, version == KW_DBASE_IV ? 2 : 1);
  }
  if (failed(pd)) return abandon();
  frame::release(pd, descriptors, descriptorBytes);
  // Keeps a later abandon() from releasing the buffer a second time.
  descriptors = nullptr;
  if (hasMemo) {
    // A memo structure already on the list is used again and gets a fresh file and header.
    if (file->memo == nullptr) {
      file->memo = allocate<MemoInfo>(dpd);
      if (file->memo == nullptr) {
        closeKeepingError(pd, &file->dbfFile);
        // Does not go through abandon(), which would report an ISAM error instead of this dBASE
        // code.
        return fail(dpd, KW_ERR_DBASE_NO_MEMORY);
      }
    }
    fileio::assign(&file->memo->dbtFile, "");
    file->memo->memoDirty = 0;
    if (!createMemoFile(pd, list, name, dpd->settings->extMemo)) return abandon();
  }
  file->currentRecord = 1;
  if (!seekRecord(pd, file, 1, KW_ERR_WRITE)) return abandon();
  return kOk;
}

// REQUIRES: the other fields of `dbaseRecord` are already converted. Memo texts go first because
// their block numbers have to be in the record before it is written.
int32_t writeDbfRecord(DBaseProcessData* dpd, ListHeader* list, const uint8_t* isamRecord,
                       uint8_t* dbaseRecord) {
  ProcessData* pd = pdOf(dpd);
  DBaseFileInfo* file = list->dbaseFile;
  const uint8_t masked = dbf_header::maskedVersion(file->header);
  if (masked != dbf_header::kNoMemo && masked != dbf_header::kMemoIII &&
      masked != dbf_header::kMemoIV) {
    return fail(dpd, KW_ERR_DBASE_NO_MEMO);
  }
  if (masked != dbf_header::kNoMemo) {
    MemoInfo* memo = file->memo;
    if (memo == nullptr) return fail(dpd, KW_ERR_DBASE_NO_MEMO);
    // Kept for the whole record: if its second memo fails, the blocks of the first are given back
    // as well.
    const int32_t nextFree = util::load32(memo->memoHeader + dbt_header::kNextFree);
    for (FieldNode* n = list->firstField; n != nullptr; n = n->next) {
      const DBaseFieldInfo* d = n->dbaseField;
      const IsamFieldInfo* f = n->isamField;
      if (d->type != kMemo) continue;
      // A text without a zero byte ends at the field's size.
      const uint8_t* text = isamRecord + f->offset;
      const uint32_t length =
          static_cast<uint32_t>(strnlen(reinterpret_cast<const char*>(text), f->size));
      // An empty text takes no block; its field in `dbaseRecord` stays as the caller prepared it.
      if (length == 0) continue;
      int32_t first = 0;
      int32_t result = writeMemo(dpd, memo, masked, text, length, &first);
      if (result == 0 &&
          KWLONGINT2CARR(reinterpret_cast<char*>(dbaseRecord) + d->offset, first, d->width) != 0) {
        result = fail(dpd, KW_ERR_DBASE_CONVERSION);
      }
      if (result != 0) {
        // The blocks written for this record are used again.
        util::store32(memo->memoHeader + dbt_header::kNextFree, nextFree);
        return result;
      }
    }
  }
  fileio::write(pd, &file->dbfFile, dbaseRecord, dbf_header::recordLength(file->header));
  if (failed(pd)) return failIsam(dpd);
  // The count changes in memory only, after the record has been written; headerDirty tells that
  // the file still has the old one.
  util::store32(file->header + dbf_header::kRecordCount, dbf_header::recordCount(file->header) + 1);
  file->headerDirty = 1;
  return kOk;
}

int32_t writeEndOfFile(DBaseProcessData* dpd, ListHeader* list) {
  ProcessData* pd = pdOf(dpd);
  DBaseFileInfo* file = list->dbaseFile;
  const uint8_t mark = kEndOfFile;
  // The mark goes where the next record would start: after 3 records, at the place of record 4.
  // The sum is made in 64 bits so that adding 1 cannot overflow the count.
  if (seekRecord(pd, file, int64_t{dbf_header::recordCount(file->header)} + 1, KW_ERR_WRITE)) {
    fileio::write(pd, &file->dbfFile, &mark, 1);
  }
  return failed(pd) ? failIsam(dpd) : kOk;
}

}  // namespace tormeld::dbase
