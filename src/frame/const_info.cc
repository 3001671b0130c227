// The library's fixed limits, and the DOS sharing retry setting.
#include "fileio/dos_file.h"
#include "frame/call_frame.h"

namespace {

// Callers read this structure by its binary layout, so a changed field type or padding must stop
// the build. The two bytes at offsets 20 and 21 hold one reserved field each, which puts the next
// one at 22.
static_assert(sizeof(IsamConstInfo) == 26);
static_assert(offsetof(IsamConstInfo, maxKeys) == 18);
static_assert(offsetof(IsamConstInfo, reserved20) == 20);
static_assert(offsetof(IsamConstInfo, reserved22) == 22);
static_assert(offsetof(IsamConstInfo, reserved24) == 24);

}  // namespace

extern "C" {

// Needs no ProcessData. A null pointer is accepted and still returns KW_OK, with nothing stored.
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
  // Cleared before the frame runs, so the caller reads 0 if the body is not executed. A refused
  // setting shows only here, because setSharingRetry stores no error code.
  if (accepted != nullptr) *accepted = 0;
  return tormeld::frame::framed(pd, NO_FILEBLOCK, 0, [&] {
    const bool ok = tormeld::fileio::setSharingRetry(pd, static_cast<uint16_t>(retries),
                                                     static_cast<uint16_t>(pause));
    if (accepted != nullptr) *accepted = ok ? 1 : 0;
  });
}

}  // extern "C"
