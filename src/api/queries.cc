// The library's fixed limits, the DOS sharing retry setting, and small
// queries about an open fileblock with their query variants (which leave the
// error state of the previous call untouched when they succeed).
#include <cstddef>
#include <cstring>

#include "fileblock/call_frame.h"
#include "fileblock/descriptors.h"
#include "fileblock/net_state.h"
#include "fileio/dos_file.h"
#include "net/call_lock.h"

using namespace tormeld;
using fileblock::descriptor;
using fileblock::peek;
using net::framed;

namespace {

// Copies limits and fileblock properties out to the caller; only KWSETDOSRETRY changes a setting.
// Most answers go through query(), which stores a failure value, enters the frame and then stores
// what the lambda returns, while the file names follow the same order with an empty string. The
// KWPEEK forms wrap the ordinary export in peek. KWGETISAMCONSTINFO alone needs no ProcessData and
// no frame.
static_assert(sizeof(IsamConstInfo) == 26);
// Callers read this struct by offset, so a shifted field has to stop the build instead of handing
// them wrong values.
static_assert(offsetof(IsamConstInfo, maxKeys) == 18);
static_assert(offsetof(IsamConstInfo, reserved20) == 20);
static_assert(offsetof(IsamConstInfo, reserved22) == 22);
static_assert(offsetof(IsamConstInfo, reserved24) == 24);

// Runs a query in the frame: the out value gets its failure value first.
template <typename T, typename Value>
int32_t query(ProcessData* pd, FileBlock* fb, uint16_t flags, T* out, T failure, Value&& value) {
  if (out != nullptr) *out = failure;
  return framed(pd, fb, flags, [&] {
    // With a null out the lambda is not run at all, and the call only reports the frame's result.
    if (out != nullptr) *out = value();
  });
}

void copyName(char* out, const char* name) {
  if (out == nullptr) return;
  // Reads at most KW_MAX_PATH characters and then adds the terminator, so out needs room for
  // KW_MAX_PATH + 1 bytes. A longer name is cut.
  const size_t length = strnlen(name, KW_MAX_PATH);
  std::memcpy(out, name, length);
  out[length] = '\0';
}

}  // namespace

extern "C" {

KW_EXPORT int32_t KWGETISAMCONSTINFO(IsamConstInfo* info) {
  if (info == nullptr) return KW_OK;
  info->version = 848;
  info->minRecordSize = KW_MIN_RECORD_SIZE;
  info->pageBufferSize = KW_PAGE_BUFFER_SIZE;
  info->maxPageSize = 8500;
  info->maxEntriesPerPage = 62;
  info->newEntriesPerPage = 62;
  info->maxHeight = KW_MAX_HEIGHT;
  info->reserved14 = 4;
  info->maxKeyLength = KW_MAX_KEY_LENGTH;
  info->maxKeys = KW_MAX_KEYS;
  info->reserved20 = 0;
  info->reserved21 = 0;
  info->reserved22 = 3;
  info->reserved24 = 1;
  return KW_OK;
}

KW_EXPORT int32_t KWSETDOSRETRY(ProcessData* pd, int16_t retries, int16_t pause,
                                uint8_t* accepted) {
  if (accepted != nullptr) *accepted = 0;
  return framed(pd, NO_FILEBLOCK, 0, [&] {
    // The casts turn a negative argument into a large one, -1 into 65535; setSharingRetry then
    // decides whether the pair is acceptable, and its verdict goes to accepted.
    const bool ok =
        fileio::setSharingRetry(pd, static_cast<uint16_t>(retries), static_cast<uint16_t>(pause));
    if (accepted != nullptr) *accepted = ok ? 1 : 0;
  });
}

KW_EXPORT int32_t KWUSEDKEYS(ProcessData* pd, FileBlock* fb, int16_t key, int32_t* count) {
  // Asks for the automatic lock because the count changes as entries are added and deleted. The
  // failure value is written int32_t{0} because query() deduces T from both out and failure, and
  // the two must agree exactly or the call does not compile.
  return query(pd, fb, fileblock::withKey(fileblock::FRAME_AUTO_LOCK, key), count, int32_t{0},
               [&] { return descriptor(fb, key).keyCount; });
}

KW_EXPORT int32_t KWNROFKEYS(ProcessData* pd, FileBlock* fb, int16_t* keys) {
  return query(pd, fb, fileblock::FRAME_FILEBLOCK, keys, int16_t{0},
               [&] { return int16_t{fb->numberOfKeys}; });
}

KW_EXPORT int32_t KWPEEKNROFKEYS(ProcessData* pd, FileBlock* fb, int16_t* keys) {
  return peek(pd, [&] { return KWNROFKEYS(pd, fb, keys); });
}

KW_EXPORT int32_t KWKEYRECORDSIZE(ProcessData* pd, FileBlock* fb, int32_t* size) {
  return query(pd, fb, fileblock::FRAME_FILEBLOCK, size, int32_t{0}, [&] { return fb->rowSize; });
}

KW_EXPORT int32_t KWPEEKKEYRECORDSIZE(ProcessData* pd, FileBlock* fb, int32_t* size) {
  return peek(pd, [&] { return KWKEYRECORDSIZE(pd, fb, size); });
}

// How many records fit into `bytes` of disk: each record needs its slot and,
// with pages half full, a share of one index row; the header slot and two
// rows are kept in reserve.
KW_EXPORT int32_t KWMINIMUMDATKEYS(ProcessData* pd, FileBlock* fb, int32_t bytes,
                                   int32_t* records) {
  return query(pd, fb, fileblock::FRAME_FILEBLOCK, records, int32_t{0}, [&] {
    // Descriptor 0 belongs to the data records, so its unitSize is the record's slot. With a slot
    // of 100, rows of 1000, a page capacity of 62 and 100000 bytes, half is 31, perRecord is 100 +
    // 32 = 132, available is 97900 and the result is 741.
    const int64_t r = descriptor(fb, 0).unitSize;
    const int64_t s = fb->rowSize;
    // Without keys there is no descriptor 1 to ask, so 62 is used, the figure KWGETISAMCONSTINFO
    // gives as maxEntriesPerPage.
    const int64_t c = fb->numberOfKeys > 0 ? descriptor(fb, 1).pageCapacity : 62;
    // A capacity of 0 or 1 would halve to 0; the floor of 1 keeps the next division valid.
    const int64_t half = c / 2 > 0 ? c / 2 : 1;
    const int64_t perRecord = r + s / half;
    // Computed in 64 bits, so doubling a large row size cannot overflow.
    const int64_t available = int64_t{bytes} - 2 * s - r;
    const int64_t result = available / perRecord;
    // Too little space makes available negative: 500 bytes with the sizes above give -1600, then
    // -12, which is reported as 0.
    return static_cast<int32_t>(result < 0 ? 0 : result);
  });
}

KW_EXPORT int32_t KWPEEKMINIMUMDATKEYS(ProcessData* pd, FileBlock* fb, int32_t bytes,
                                       int32_t* records) {
  return peek(pd, [&] { return KWMINIMUMDATKEYS(pd, fb, bytes, records); });
}

KW_EXPORT int32_t KWDATAFILENAME(ProcessData* pd, FileBlock* fb, char* name) {
  if (name != nullptr) name[0] = '\0';
  return framed(pd, fb, fileblock::FRAME_FILEBLOCK, [&] { copyName(name, fb->dataFile.name); });
}

KW_EXPORT int32_t KWPEEKDATAFILENAME(ProcessData* pd, FileBlock* fb, char* name) {
  return peek(pd, [&] { return KWDATAFILENAME(pd, fb, name); });
}

KW_EXPORT int32_t KWINDEXFILENAME(ProcessData* pd, FileBlock* fb, char* name) {
  if (name != nullptr) name[0] = '\0';
  return framed(pd, fb, fileblock::FRAME_FILEBLOCK, [&] {
    // A fileblock without keys leaves the name empty, and that alone raises no error.
    if (fb->numberOfKeys > 0) copyName(name, fb->indexFile.name);
  });
}

KW_EXPORT int32_t KWPEEKINDEXFILENAME(ProcessData* pd, FileBlock* fb, char* name) {
  return peek(pd, [&] { return KWINDEXFILENAME(pd, fb, name); });
}

KW_EXPORT int32_t KWGETINTERNALDIALOGID(ProcessData* pd, FileBlock* fb, int16_t* id) {
  // A fileblock without network state has no workstation number.
  return query(pd, fb, fileblock::FRAME_FILEBLOCK, id, int16_t{0}, [&] {
    return fb->netState != nullptr ? static_cast<int16_t>(fb->netState->workstation) : int16_t{0};
  });
}

KW_EXPORT int32_t KWGETALLOWDUPKEYS(ProcessData* pd, FileBlock* fb, int16_t key, uint8_t* allowed) {
  // Flags of 0 plus the key number have the key checked but ask for no lock.
  return query(pd, fb, fileblock::withKey(0, key), allowed, uint8_t{0},
               [&] { return static_cast<uint8_t>(descriptor(fb, key).allowDuplicates ? 1 : 0); });
}

KW_EXPORT int32_t KWGETKEYLEN(ProcessData* pd, FileBlock* fb, int16_t key, int16_t* length) {
  // The braces reject narrowing, so a keyLength field widened beyond int16_t would fail to compile
  // instead of being cut silently.
  return query(pd, fb, fileblock::withKey(0, key), length, int16_t{0},
               [&] { return int16_t{descriptor(fb, key).keyLength}; });
}

}  // extern "C"
