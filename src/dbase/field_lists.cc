/*
 * Builds, completes and frees the field lists that pair each fileblock field with its dBASE
 * column. An export list opens its fileblock first, then gains nodes at the end of its chain, and
 * only then receives its dBASE side, computed from the fields in chain order. A null dbaseFile
 * marks a list as still growing; once it is set, further fields are refused. Freeing a list
 * releases memory alone, so an open fileblock has to be closed before its handle is lost with the
 * list.
 */
#include "dbase/field_lists.h"

#include <cstddef>
#include <cstring>

#include "dbase/ctypes.h"
#include "dbase/dbf_format.h"
#include "dbase/exchange.h"
#include "dbase/names.h"
#include "fileio/dos_file.h"
#include "frame/process_data.h"
#include "util/coding.h"

namespace tormeld::dbase {
namespace {

// The records' layouts with 4-byte pointers are those of the interface; a
// FileVar here holds KW_MAX_PATH characters, so the records that embed one
// are longer than the interface's 91 and 94 bytes.
#define KW_OFFSET(type, field, narrow, wide) \
  static_assert(offsetof(type, field) == (sizeof(void*) == 4 ? (narrow) : (wide)))
// Each pointer ahead of a field shifts it by 4 bytes on LP64: dbaseFile follows one byte and one
// pointer, so it sits at 5 or 9.
KW_OFFSET(ListHeader, firstField, 1, 1);
KW_OFFSET(ListHeader, dbaseFile, 5, 9);
KW_OFFSET(ListHeader, isamFile, 9, 17);
static_assert(sizeof(ListHeader) == (sizeof(void*) == 4 ? 13 : 25));
KW_OFFSET(IsamFileInfo, fileBlock, 2, 2);
static_assert(sizeof(IsamFileInfo) == (sizeof(void*) == 4 ? 6 : 10));
KW_OFFSET(FieldNode, convResult, 11, 11);
KW_OFFSET(FieldNode, dbaseField, 15, 15);
KW_OFFSET(FieldNode, isamField, 19, 23);
KW_OFFSET(FieldNode, next, 23, 31);
static_assert(sizeof(FieldNode) == (sizeof(void*) == 4 ? 27 : 39));
// No pointer precedes the fields checked from here on, so one offset serves both pointer widths.
static_assert(sizeof(DBaseFieldInfo) == 6 && offsetof(DBaseFieldInfo, offset) == 4);
static_assert(sizeof(IsamFieldInfo) == 10 && offsetof(IsamFieldInfo, decimals) == 8);
static_assert(sizeof(CallbackUserValues) == 16);
static_assert(offsetof(DBaseFileInfo, dbaseVersion) == 12);
static_assert(offsetof(DBaseFileInfo, currentRecord) == 14);
static_assert(offsetof(DBaseFileInfo, fieldCount) == 18);
static_assert(offsetof(DBaseFileInfo, dbfFile) == 19);
static_assert(offsetof(DBaseFileInfo, headerDirty) == 19 + sizeof(FileVar));
static_assert(offsetof(DBaseFileInfo, memo) == 20 + sizeof(FileVar));
static_assert(offsetof(MemoInfo, memoDirty) == sizeof(FileVar));
static_assert(offsetof(MemoInfo, memoHeader) == sizeof(FileVar) + 1);
static_assert(offsetof(MemoInfo, maxMemoLength) == sizeof(FileVar) + 25);
#undef KW_OFFSET

// The largest record a list describes: its length is 16-bit.
constexpr int32_t kMaxListRecord = 0xFFFF;

// Releases the .DBF side that a failed completion of an ISAM list built.
void undoIsamCompletion(DBaseProcessData* dpd, ListHeader* list) {
  // The field pointers are cleared as well as released, and dbaseFile becomes null, so the list is
  // open again: completion can be retried and a later freeList releases nothing twice.
  for (FieldNode* n = list->firstField; n != nullptr; n = n->next) {
    release(dpd, n->dbaseField);
    n->dbaseField = nullptr;
  }
  freeDbaseFile(dpd, list);
}

FieldNode* lastNode(ListHeader* list) {
  FieldNode* n = list->firstField;
  while (n != nullptr && n->next != nullptr) n = n->next;
  return n;
}

// An ISAM list that is still being built: fields may be added to it.
bool isOpenIsamList(const ListHeader* list) {
  // The null dbaseFile test also keeps a completed list from being completed again, which would
  // leak its first dBASE side.
  return list != nullptr && list->kind == kIsamList && list->isamFile != nullptr &&
         list->dbaseFile == nullptr;
}

}  // namespace

// A list without fields is never complete. The export relies on this test before it follows both
// field pointers of every node without checking them.
bool isComplete(const ListHeader* list, uint8_t kind) {
  if (list == nullptr || list->kind != kind || list->firstField == nullptr ||
      list->dbaseFile == nullptr || list->isamFile == nullptr) {
    return false;
  }
  for (const FieldNode* n = list->firstField; n != nullptr; n = n->next) {
    if (n->dbaseField == nullptr || n->isamField == nullptr) return false;
  }
  return true;
}

bool hasIsamSide(const ListHeader* list) {
  if (list == nullptr || list->isamFile == nullptr || list->firstField == nullptr) return false;
  for (const FieldNode* n = list->firstField; n != nullptr; n = n->next) {
    if (n->isamField == nullptr) return false;
  }
  return true;
}

// Cuts the name at kMaxName characters; null gives an empty name. The block is zeroed, so both
// field pointers start null and freeNode can take a half-built node.
FieldNode* newNode(DBaseProcessData* dpd, const char* name) {
  auto* node = allocate<FieldNode>(dpd);
  if (node == nullptr) return nullptr;
  const size_t length = name == nullptr ? 0 : strnlen(name, field_descriptor::kMaxName);
  std::memcpy(node->name, name, length);
  node->name[length] = '\0';
  return node;
}

void freeNode(DBaseProcessData* dpd, FieldNode* node) {
  if (node == nullptr) return;
  release(dpd, node->dbaseField);
  release(dpd, node->isamField);
  release(dpd, node);
}

// Frees the records without closing the files they describe. The memo goes first because its
// pointer is stored in the record released next.
void freeDbaseFile(DBaseProcessData* dpd, ListHeader* list) {
  if (list->dbaseFile == nullptr) return;
  release(dpd, list->dbaseFile->memo);
  release(dpd, list->dbaseFile);
  list->dbaseFile = nullptr;
}

void freeList(DBaseProcessData* dpd, ListHeader** ref) {
  if (ref == nullptr || *ref == nullptr) return;
  ListHeader* list = *ref;
  freeDbaseFile(dpd, list);
  release(dpd, list->isamFile);
  FieldNode* node = list->firstField;
  while (node != nullptr) {
    // The link is read before the node that holds it is released.
    FieldNode* next = node->next;
    freeNode(dpd, node);
    node = next;
  }
  release(dpd, list);
  *ref = nullptr;
}

ListHeader* createIsamList(DBaseProcessData* dpd, const char* name) {
  ProcessData* pd = pdOf(dpd);
  frame::clearErrorState(pd);
  auto* list = allocate<ListHeader>(dpd);
  // Tried only when the header was obtained, so one null test covers both allocations.
  auto* isam = list != nullptr ? allocate<IsamFileInfo>(dpd) : nullptr;
  if (isam == nullptr) {
    release(dpd, list);
    fail(dpd, KW_ERR_DBASE_NO_MEMORY);
    return nullptr;
  }
  list->kind = kIsamList;
  list->isamFile = isam;
  FileBlock* fb = nullptr;
  int32_t size = 0;
  if (KWOPENFILEBLOCK(pd, &fb, name, 0, 0, 0, 0) == 0) {
    isam->fileBlock = fb;
    KWDATRECORDSIZE(pd, fb, &size);
  }
  int32_t result = 0;
  // One test covers both the open and the record size call, since either leaves its error in the
  // ProcessData.
  if (frame::failed(pd)) {
    result = failIsam(dpd);
  } else if (size > kMaxListRecord) {
    // A record length the list cannot hold in 16 bits.
    result = fail(dpd, KW_ERR_DBASE_RECORD_TOO_LONG);
  }
  if (result != 0) {
    // A failed open may leave no handle to close. The guard keeps the first error from being
    // replaced by one from the close.
    if (fb != nullptr) {
      frame::KeepError keep(pd);
      KWCLOSEFILEBLOCK(pd, &fb);
    }
    freeList(dpd, &list);
    return nullptr;
  }
  isam->recordLength = static_cast<uint16_t>(size);
  return list;
}

// Once the list has passed the open test, any failure closes the fileblock, frees the whole list
// and sets the caller's pointer to null. A list that is not open is reported and left as it was.
bool addFieldNode(DBaseProcessData* dpd, ListHeader** ref, const char* name, CType ctype,
                  uint16_t size, uint16_t offset, int16_t length, int16_t decimals) {
  frame::clearErrorState(pdOf(dpd));
  ListHeader* list = ref != nullptr ? *ref : nullptr;
  if (!isOpenIsamList(list)) {
    fail(dpd, KW_ERR_DBASE_BAD_LIST);
    return false;
  }
  char upper[field_descriptor::kNameSize] = {};
  // Names are cut and put in upper case before the comparison, so two names that differ only in
  // case or beyond kMaxName count as duplicates.
  const size_t nameLength = name == nullptr ? 0 : strnlen(name, field_descriptor::kMaxName);
  for (size_t i = 0; i < nameLength; ++i) {
    upper[i] = upperCase(name[i]);
  }
  int32_t code = 0;
  for (const FieldNode* n = list->firstField; n != nullptr && code == 0; n = n->next) {
    if (std::strcmp(n->name, upper) == 0) code = KW_ERR_DBASE_DUPLICATE_FIELD;
  }
  // The end of the field in 32 bits: a 16-bit sum would wrap.
  if (code == 0 && uint32_t{offset} + size > list->isamFile->recordLength) {
    // Offset 65530 with size 10 ends at 65540 and is refused; wrapped to 16 bits it would be 4 and
    // pass. A field ending exactly at the record length is accepted.
    code = KW_ERR_DBASE_RECORD_TOO_LONG;
  }
  FieldNode* node = nullptr;
  if (code == 0) {
    node = newNode(dpd, upper);
    if (node != nullptr) node->isamField = allocate<IsamFieldInfo>(dpd);
    if (node == nullptr || node->isamField == nullptr) code = KW_ERR_DBASE_NO_MEMORY;
  }
  if (code != 0) {
    freeNode(dpd, node);
    fail(dpd, code);
    closeIsamFiles(dpd, list);
    freeList(dpd, ref);
    return false;
  }
  IsamFieldInfo* f = node->isamField;
  f->ctype = ctype;
  f->size = size;
  f->offset = offset;
  f->length = length;
  f->decimals = decimals;
  // Appending keeps the order of the calls, which becomes the column order in completeIsamList.
  if (FieldNode* last = lastNode(list); last != nullptr) {
    last->next = node;
  } else {
    list->firstField = node;
  }
  return true;
}

int32_t completeIsamList(DBaseProcessData* dpd, ListHeader* list, uint16_t version,
                         bool pascalTypes) {
  frame::clearErrorState(pdOf(dpd));
  if (version != KW_DBASE_III && version != KW_DBASE_IV) {
    return fail(dpd, KW_ERR_DBASE_VERSION);
  }
  if (!isOpenIsamList(list)) return fail(dpd, KW_ERR_DBASE_BAD_LIST);
  auto* file = allocate<DBaseFileInfo>(dpd);
  if (file == nullptr) return fail(dpd, KW_ERR_DBASE_NO_MEMORY);
  // Attached before the fields are worked out, so that undoIsamCompletion can release it after any
  // later failure.
  list->dbaseFile = file;
  file->currentRecord = 1;
  file->dbaseVersion = version;
  // No .DBF is open until an export creates one.
  fileio::assign(&file->dbfFile, "");
  // Byte 0 of a dBASE record is its deletion mark, so columns start at 1. Widths 10 and 8 give
  // offsets 1 and 11 and a record length of 19.
  uint32_t recordLength = 1;
  int fields = 0;
  int32_t code = 0;
  for (FieldNode* n = list->firstField; n != nullptr && code == 0; n = n->next) {
    // Stops before an offset past the limit is stored; the error code is set after the loop.
    if (recordLength > kMaxRecordLength) break;
    if (n->isamField == nullptr) {
      code = KW_ERR_DBASE_BAD_LIST;
      break;
    }
    n->dbaseField = allocate<DBaseFieldInfo>(dpd);
    if (n->dbaseField == nullptr) {
      code = KW_ERR_DBASE_NO_MEMORY;
      break;
    }
    DBaseFieldInfo* d = n->dbaseField;
    code = dbaseFieldFor(*n->isamField, version, pascalTypes, d);
    d->present = 1;
    n->convResult = 0;
    // A deletion flag takes no column: the leading byte already counted stands for it, so neither
    // the length nor the field count grows.
    if (code == 0 && d->type != kDeletionFlag) {
      d->offset = static_cast<uint16_t>(recordLength);
      recordLength += d->width;
      ++fields;
    }
  }
  const int maxFields = version == KW_DBASE_IV ? kMaxFieldsIV : kMaxFieldsIII;
  if (code == 0 && recordLength > kMaxRecordLength) code = KW_ERR_DBASE_RECORD_TOO_LONG;
  if (code == 0 && fields > maxFields) code = KW_ERR_DBASE_TOO_MANY_FIELDS;
  if (code != 0) {
    undoIsamCompletion(dpd, list);
    return fail(dpd, code);
  }
  // Both casts come after the limit checks. The export sizes its dBASE record buffer from the
  // length in this header.
  util::storeU16(file->header + dbf_header::kRecordLength, static_cast<uint16_t>(recordLength));
  file->fieldCount = static_cast<uint8_t>(fields);
  return kOk;
}

// With no fileblock open the result is kFailed and nothing is reported, so a second close after a
// successful one also returns it.
int32_t closeIsamFiles(DBaseProcessData* dpd, ListHeader* list) {
  if (list == nullptr || list->isamFile == nullptr || list->isamFile->fileBlock == nullptr) {
    return kFailed;
  }
  ProcessData* pd = pdOf(dpd);
  // The handle is a field of a packed record: it goes through a variable.
  FileBlock* fb = list->isamFile->fileBlock;
  // On failure the list keeps its handle, so the close can be tried again.
  if (KWCLOSEFILEBLOCK(pd, &fb) != 0) return failIsam(dpd);
  list->isamFile->fileBlock = nullptr;
  return kOk;
}

int16_t standardDecideWrite(const ListHeader* list, const void* isamRecord,
                            const void* dbaseRecord) {
  if (list == nullptr) return KW_DECIDE_WRITE;
  // For a dBASE source the first byte decides: any mark other than kValidRecord skips the record.
  if (list->kind != kIsamList) {
    if (dbaseRecord == nullptr) return KW_DECIDE_WRITE;
    return *static_cast<const uint8_t*>(dbaseRecord) != kValidRecord ? KW_DECIDE_SKIP
                                                                     : KW_DECIDE_WRITE;
  }
  if (isamRecord == nullptr) return KW_DECIDE_WRITE;
  // The first four bytes of a fileblock record are its deletion mark. The export reads free slots
  // too, and their non-zero mark makes this answer skip.
  return util::load32(isamRecord) != 0 ? KW_DECIDE_SKIP : KW_DECIDE_WRITE;
}

}  // namespace tormeld::dbase
