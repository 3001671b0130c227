// The exported file layer: thin shims over the primitives. These exports run
// no call frame; they leave their outcome in the ProcessData. A record that
// is not valid (null or without its signature) is left alone and the call
// does nothing, since it has nowhere to report to.
#include "fileio/dos_file.h"
#include "frame/process_data.h"

using namespace tormeld;

namespace {

bool usable(ProcessData* pd, const FileVar* file) {
  if (!frame::isValid(pd)) return false;
  if (file == nullptr) {
    frame::setError(pd, KW_ERR_BAD_HANDLE);
    return false;
  }
  return true;
}

}  // namespace

extern "C" {

KW_EXPORT uint16_t KWISAMSWAPDOSVERSION(ProcessData* pd) {
  if (!frame::isValid(pd)) return 0;
  return fileio::dosVersion(pd);
}

KW_EXPORT void KWISAMASSIGN(FileVar* file, const char* name) {
  fileio::assign(file, name);
}

KW_EXPORT uint8_t KWISAMEXISTS(ProcessData* pd, const char* name) {
  if (!frame::isValid(pd)) return 0;
  return fileio::exists(pd, name) ? 1 : 0;
}

KW_EXPORT void KWISAMREWRITE(ProcessData* pd, FileVar* file) {
  if (usable(pd, file)) fileio::rewrite(pd, file);
}

KW_EXPORT void KWISAMRESET(ProcessData* pd, FileVar* file, uint8_t shared, uint8_t readOnly) {
  if (usable(pd, file)) fileio::reset(pd, file, shared != 0, readOnly != 0);
}

KW_EXPORT void KWISAMCLOSE(ProcessData* pd, FileVar* file) {
  if (usable(pd, file)) fileio::close(pd, file);
}

KW_EXPORT void KWISAMDELETE(ProcessData* pd, FileVar* file) {
  if (usable(pd, file)) fileio::remove(pd, file);
}

KW_EXPORT void KWISAMRENAME(ProcessData* pd, FileVar* file, const char* newName) {
  if (usable(pd, file)) fileio::rename(pd, file, newName);
}

KW_EXPORT void KWISAMLONGSEEK(ProcessData* pd, FileVar* file, int32_t position) {
  if (usable(pd, file)) fileio::seek(pd, file, position);
}

// The primitives store a result only when their request succeeds (an
// earlier error code may still stand then: these exports clear nothing), so
// the caller's variable is handed to them as it is and keeps its value
// when the call fails.
KW_EXPORT void KWISAMLONGSEEKEOF(ProcessData* pd, FileVar* file, int32_t* length) {
  if (!usable(pd, file)) return;
  int32_t where = length != nullptr ? *length : 0;
  fileio::seekEnd(pd, file, &where);
  if (length != nullptr) *length = where;
}

KW_EXPORT void KWISAMBLOCKREADRETLEN(ProcessData* pd, FileVar* file, void* buffer, uint16_t count,
                                     uint16_t* countRead) {
  if (!usable(pd, file)) return;
  uint16_t done = countRead != nullptr ? *countRead : 0;
  fileio::readReturningLength(pd, file, buffer, count, &done);
  if (countRead != nullptr) *countRead = done;
}

KW_EXPORT void KWISAMBLOCKREAD(ProcessData* pd, FileVar* file, void* buffer, uint16_t count) {
  if (usable(pd, file)) fileio::read(pd, file, buffer, count);
}

KW_EXPORT void KWISAMBLOCKWRITE(ProcessData* pd, FileVar* file, const void* buffer,
                                uint16_t count) {
  if (usable(pd, file)) fileio::write(pd, file, buffer, count);
}

KW_EXPORT void KWISAMGETBLOCK(ProcessData* pd, FileVar* file, int32_t position, int32_t length,
                              void* buffer) {
  if (usable(pd, file)) fileio::getBlock(pd, file, position, length, buffer);
}

KW_EXPORT void KWISAMPUTBLOCK(ProcessData* pd, FileVar* file, int32_t position, int32_t length,
                              const void* buffer) {
  if (usable(pd, file)) fileio::putBlock(pd, file, position, length, buffer);
}

KW_EXPORT void KWISAMFLUSH(ProcessData* pd, FileVar* file, uint8_t* committed, uint8_t network) {
  if (!usable(pd, file)) return;
  bool done = false;
  fileio::flush(pd, file, &done, network != 0);
  if (committed != nullptr) *committed = done ? 1 : 0;
}

}  // extern "C"
