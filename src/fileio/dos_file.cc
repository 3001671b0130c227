// The file primitives over the platform, with the error capture of
// error_capture.h. The platform keeps each handle's file pointer, so the
// seek of a positioned transfer costs no system call.
#include "fileio/dos_file.h"

#include <cstring>

#include "fileio/error_capture.h"
#include "frame/memory.h"
#include "frame/process_data.h"
#include "platform/platform.h"

namespace tormeld::fileio {
namespace {

using platform::Handle;
using platform::SeekOrigin;

platform::Platform& os() {
  return platform::current();
}

constexpr uint16_t kBadPath = platform::kDosPathNotFound;

// A path the library can hand to the platform: present, not empty and no
// longer than a FileVar holds. Anything else is DOS error 3 (bad path).
bool usablePath(const char* name) {
  if (name == nullptr || name[0] == '\0') return false;
  return std::strlen(name) <= KW_MAX_PATH;
}

// One request that works on a name: capture, call, translate. A pending
// critical error is taken before the call, which is then not made: the
// flags can only have been raised before it here, and a request made anyway
// would leave effects behind an error (an open handle that nobody holds, a
// handle closed while the FileVar still names it, bytes written).
template <typename Call>
bool nameRequest(ProcessData* pd, uint16_t ax, Translation table, const char* name, Call&& call) {
  noteRequest(pd, ax);
  if (takeCriticalError(pd)) return false;
  const uint16_t error = usablePath(name) ? call() : kBadPath;
  if (error != 0) {
    dosFailed(pd, error, table);
    return false;
  }
  return true;
}

// One request that works on an open handle.
template <typename Call>
bool handleRequest(ProcessData* pd, uint16_t ax, Call&& call) {
  noteRequest(pd, ax);
  if (takeCriticalError(pd)) return false;
  const uint16_t error = call();
  if (error != 0) {
    dosFailed(pd, error, Translation::kHandle);
    return false;
  }
  return true;
}

uint8_t openMode(bool shared, bool readOnly) {
  return static_cast<uint8_t>((readOnly ? platform::kAccessRead : platform::kAccessReadWrite) |
                              platform::kPrivate |
                              (shared ? platform::kShareDenyNone : platform::kShareDenyAll));
}

// Transfers one piece of at most 65535 bytes; short counts become 10070 or
// 10075 when no other error was reported.
void readPiece(ProcessData* pd, FileVar* file, void* buffer, uint16_t count) {
  uint16_t done = 0;
  readReturningLength(pd, file, buffer, count, &done);
  if (!frame::failed(pd) && done != count) frame::setError(pd, KW_ERR_READ);
}

// A seek from the start and one transfer in a single platform request,
// noted and reported as the two requests made one after the other would be:
// a refused seek is the seek's failure, anything else the transfer's.
// The critical-error flags are taken once: nothing between the two raises
// them.
template <typename Transfer>
bool transferAt(ProcessData* pd, uint16_t ax, Transfer&& transfer) {
  noteRequest(pd, kAxSeekStart);
  if (takeCriticalError(pd)) return false;
  bool positioned = false;
  const uint16_t error = transfer(&positioned);
  if (positioned) noteRequest(pd, ax);
  if (error != 0) {
    dosFailed(pd, error, Translation::kHandle);
    return false;
  }
  return true;
}

void readPieceAt(ProcessData* pd, FileVar* file, int32_t position, void* buffer, uint16_t count) {
  uint16_t done = 0;
  if (transferAt(pd, kAxRead,
                 [&](bool* positioned) {
                   return os().readAt(file->handle, position, buffer, count, &done, positioned);
                 }) &&
      done != count) {
    frame::setError(pd, KW_ERR_READ);
  }
}

void writePieceAt(ProcessData* pd, FileVar* file, int32_t position, const void* buffer,
                  uint16_t count) {
  uint16_t done = 0;
  if (transferAt(pd, kAxWrite,
                 [&](bool* positioned) {
                   return os().writeAt(file->handle, position, buffer, count, &done, positioned);
                 }) &&
      done != count) {
    frame::setError(pd, KW_ERR_WRITE);
  }
}

}  // namespace

bool assign(FileVar* file, const char* name) {
  if (file == nullptr) return false;
  file->handle = -1;
  file->name[0] = '\0';
  if (name == nullptr) return false;
  const size_t length = std::strlen(name);
  if (length > KW_MAX_PATH) return false;
  std::memcpy(file->name, name, length + 1);
  return true;
}

uint16_t dosVersion(ProcessData* pd) {
  noteRequest(pd, kAxVersion);
  return os().dosVersion();
}

bool exists(ProcessData* pd, const char* name) {
  noteRequest(pd, kAxGetAttributes);
  if (takeCriticalError(pd)) return false;
  uint16_t attributes = 0;
  const uint16_t error = usablePath(name) ? os().getAttributes(name, &attributes) : kBadPath;
  if (error != 0) {
    recordDosError(pd, error);  // a missing file is no error here
    return false;
  }
  return true;
}

void rewrite(ProcessData* pd, FileVar* file) {
  Handle handle = -1;
  if (nameRequest(pd, kAxCreate, Translation::kRewrite, file->name,
                  [&] { return os().create(file->name, &handle); })) {
    file->handle = handle;
  }
}

void reset(ProcessData* pd, FileVar* file, bool shared, bool readOnly) {
  const uint8_t mode = openMode(shared, readOnly);
  Handle handle = -1;
  if (nameRequest(pd, kAxOpen | mode, Translation::kReset, file->name,
                  [&] { return os().open(file->name, mode, &handle); })) {
    file->handle = handle;
  }
}

void close(ProcessData* pd, FileVar* file) {
  if (handleRequest(pd, kAxClose, [&] { return os().close(file->handle); })) file->handle = -1;
}

void remove(ProcessData* pd, FileVar* file) {
  nameRequest(pd, kAxDelete, Translation::kDelete, file->name,
              [&] { return os().remove(file->name); });
}

void rename(ProcessData* pd, FileVar* file, const char* newName) {
  noteRequest(pd, kAxRename);
  if (takeCriticalError(pd)) return;
  const uint16_t error =
      usablePath(file->name) && usablePath(newName) ? os().rename(file->name, newName) : kBadPath;
  if (error != 0) dosFailed(pd, error, Translation::kRename);
}

void prefetch(const FileVar* file, int32_t position, int32_t length) {
  if (file->handle < 0 || position < 0 || length <= 0 || length > kChunk) return;
  os().prefetch(file->handle, static_cast<uint32_t>(position), static_cast<uint16_t>(length));
}

void holdAppends(ProcessData* pd, FileVar* file, bool on) {
  if (file->handle < 0) return;
  const uint16_t error = os().holdAppends(file->handle, on);
  if (error != 0) {
    noteRequest(pd, kAxWrite);
    dosFailed(pd, error, Translation::kHandle);
  }
}

void seek(ProcessData* pd, FileVar* file, int32_t position) {
  uint32_t where = 0;
  handleRequest(pd, kAxSeekStart,
                [&] { return os().seek(file->handle, position, SeekOrigin::kStart, &where); });
}

void seekEnd(ProcessData* pd, FileVar* file, int32_t* length) {
  uint32_t where = 0;
  if (handleRequest(pd, kAxSeekEnd,
                    [&] { return os().seek(file->handle, 0, SeekOrigin::kEnd, &where); })) {
    *length = static_cast<int32_t>(where);
  }
}

void readReturningLength(ProcessData* pd, FileVar* file, void* buffer, uint16_t count,
                         uint16_t* countRead) {
  uint16_t done = 0;
  if (handleRequest(pd, kAxRead, [&] { return os().read(file->handle, buffer, count, &done); })) {
    *countRead = done;
  }
}

void read(ProcessData* pd, FileVar* file, void* buffer, uint16_t count) {
  readPiece(pd, file, buffer, count);
}

void write(ProcessData* pd, FileVar* file, const void* buffer, uint16_t count) {
  uint16_t done = 0;
  if (handleRequest(pd, kAxWrite, [&] { return os().write(file->handle, buffer, count, &done); }) &&
      done != count) {
    frame::setError(pd, KW_ERR_WRITE);
  }
}

void getBlock(ProcessData* pd, FileVar* file, int32_t position, int32_t length, void* buffer) {
  if (length < 0) {
    frame::setError(pd, KW_ERR_READ);
    return;
  }
  auto* bytes = static_cast<uint8_t*>(buffer);
  const uint16_t first = static_cast<uint16_t>(length > kChunk ? kChunk : length);
  readPieceAt(pd, file, position, bytes, first);
  length -= first;
  bytes += first;
  while (!frame::failed(pd) && length > 0) {
    const uint16_t piece = static_cast<uint16_t>(length > kChunk ? kChunk : length);
    readPiece(pd, file, bytes, piece);
    bytes += piece;
    length -= piece;
  }
}

void putBlock(ProcessData* pd, FileVar* file, int32_t position, int32_t length,
              const void* buffer) {
  if (length < 0) {
    frame::setError(pd, KW_ERR_WRITE);
    return;
  }
  const auto* bytes = static_cast<const uint8_t*>(buffer);
  const uint16_t first = static_cast<uint16_t>(length > kChunk ? kChunk : length);
  writePieceAt(pd, file, position, bytes, first);
  length -= first;
  bytes += first;
  while (!frame::failed(pd) && length > 0) {
    const uint16_t piece = static_cast<uint16_t>(length > kChunk ? kChunk : length);
    write(pd, file, bytes, piece);
    bytes += piece;
    length -= piece;
  }
}

void zeroFill(ProcessData* pd, FileVar* file, int32_t position, int32_t length) {
  constexpr int32_t kStackBuffer = 1024;
  // A zero-length write would cut the file: filling nothing writes nothing.
  if (length <= 0) return;
  if (length > kStackBuffer && length < kChunk) {
    void* zeros = frame::allocate(pd, static_cast<uint16_t>(length));
    if (zeros != nullptr) {
      std::memset(zeros, 0, static_cast<size_t>(length));
      putBlock(pd, file, position, length, zeros);
      frame::release(pd, zeros, static_cast<uint16_t>(length));
      return;
    }
  }
  uint8_t zeros[kStackBuffer] = {};
  seek(pd, file, position);
  while (!frame::failed(pd) && length > kStackBuffer) {
    write(pd, file, zeros, kStackBuffer);
    length -= kStackBuffer;
  }
  if (!frame::failed(pd)) write(pd, file, zeros, static_cast<uint16_t>(length));
}

void flush(ProcessData* pd, FileVar* file, bool* committed, bool networkFile) {
  // 1. The commit request, when the caller asked for it.
  if (pd->useDosCommit) {
    noteRequest(pd, kAxCommit);
    const uint16_t error = os().commit(file->handle);
    if (error == 0) {
      *committed = true;
      return;
    }
    recordDosError(pd, error);
  }
  // 2. Duplicate the handle and close the duplicate. Closing does not make
  // data durable here, so the duplicate is committed first; a failed commit
  // counts as a failed close.
  Handle copy = -1;
  noteRequest(pd, kAxDuplicate);
  const uint16_t dupError = os().duplicate(file->handle, &copy);
  if (dupError == 0) {
    *committed = true;
    noteRequest(pd, kAxClose);
    uint16_t error = os().commit(copy);
    const uint16_t closeError = os().close(copy);
    if (error == 0) error = closeError;
    if (error != 0) dosFailed(pd, error, Translation::kHandle);
    return;
  }
  // 3. No free handle: a network file is never closed and reopened.
  *committed = false;
  if (networkFile) {
    recordDosError(pd, dupError);
    frame::setError(pd, KW_ERR_NO_HANDLE_FOR_FLUSH);
    return;
  }
  close(pd, file);
  if (!frame::failed(pd)) reset(pd, file, false, false);
}

bool setSharingRetry(ProcessData* pd, uint16_t retries, uint16_t pause) {
  noteRequest(pd, kAxSharingRetry);
  const uint16_t error = os().setSharingRetry(retries, pause);
  if (error != 0) recordDosError(pd, error);
  return error == 0;
}

void extendHandles(ProcessData* pd, uint16_t wanted) {
  frame::clearErrorState(pd);
  uint16_t granted = 0;
  const uint16_t error = os().setHandleCount(wanted, &granted);
  // The system's table may already be larger than asked: that is success.
  if (error != 0 || granted < wanted) frame::setError(pd, KW_ERR_HANDLE_TABLE);
}

}  // namespace tormeld::fileio
