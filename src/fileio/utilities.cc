// The small exported helpers of the file layer: name splitting, extensions,
// the overlap-safe memory move, file copy, the handle table.
#include <cstring>

#include "fileio/dos_file.h"
#include "fileio/file_utils.h"
#include "fileio/names.h"
#include "frame/memory.h"
#include "frame/process_data.h"
#include "platform/platform.h"

namespace tormeld::fileio {
namespace {

// Closes a file that an operation opened, keeping the operation's first
// error: a failure of the close itself is reported only when none came
// before it.
void closeKeepingError(ProcessData* pd, FileVar* file) {
  if (file->handle == -1) return;
  const int32_t before = pd->errorCode;
  pd->errorCode = 0;
  close(pd, file);
  if (before != 0) pd->errorCode = before;
}

constexpr uint16_t kCopyBufferSizes[] = {31744, 25600, 19456, 13312, 7168, 1024};

}  // namespace

void copyFile(ProcessData* pd, const char* sourceName, const char* destinationName,
              bool deleteSource) {
  FileVar source;
  FileVar destination;
  if (!assign(&source, sourceName) || !assign(&destination, destinationName)) {
    pd->errorCode = KW_ERR_BAD_PATH;
    return;
  }
  reset(pd, &source, false, true);
  if (pd->errorCode != 0) return;
  rewrite(pd, &destination);
  if (pd->errorCode != 0) {
    closeKeepingError(pd, &source);
    return;
  }
  void* buffer = nullptr;
  uint16_t size = 0;
  for (uint16_t candidate : kCopyBufferSizes) {
    buffer = frame::allocate(pd, candidate);
    if (buffer != nullptr) {
      size = candidate;
      break;
    }
  }
  if (buffer == nullptr) {
    pd->errorCode = KW_ERR_BAD_POSITION;  // 10420: no copy buffer of any size
    closeKeepingError(pd, &source);
    closeKeepingError(pd, &destination);
    return;
  }
  for (;;) {
    uint16_t got = 0;
    readReturningLength(pd, &source, buffer, size, &got);
    if (pd->errorCode != 0 || got == 0) break;
    write(pd, &destination, buffer, got);
    if (pd->errorCode != 0) break;
  }
  frame::release(pd, buffer, size);
  closeKeepingError(pd, &source);
  closeKeepingError(pd, &destination);
  if (pd->errorCode == 0 && deleteSource) remove(pd, &source);
}

}  // namespace tormeld::fileio

using namespace tormeld;

extern "C" {

KW_EXPORT void KWISAMEXTRACTFILENAMES(const char* source, char* first, char* second) {
  if (first == nullptr || second == nullptr) return;
  fileio::extractFileNames(source, first, second);
}

KW_EXPORT char* KWISAMFORCEEXTENSION(ProcessData* pd, const char* name, const char* extension,
                                     char* output) {
  if (output == nullptr || !frame::isValid(pd)) return output;
  fileio::forceExtension(pd, name, extension, output);
  return output;
}

KW_EXPORT void KWISAMCOPYFILE(ProcessData* pd, const char* source, const char* destination,
                              uint8_t deleteSource) {
  if (!frame::isValid(pd)) return;
  fileio::copyFile(pd, source, destination, deleteSource != 0);
}

KW_EXPORT void* KWISAMMEMMOVE(void* destination, const void* source, uint16_t count) {
  if (count != 0 && destination != nullptr && source != nullptr) {
    std::memmove(destination, source, count);
  }
  return destination;
}

KW_EXPORT int32_t KWEXTENDHANDLES(ProcessData* pd, int16_t handles) {
  if (!frame::isValid(pd)) return KW_ERR_BAD_PROCESS_DATA;
  frame::clearErrorState(pd);
  uint16_t granted = 0;
  const uint16_t wanted = handles < 0 ? 0 : static_cast<uint16_t>(handles);
  const uint16_t error = platform::current().setHandleCount(wanted, &granted);
  // The system's table may already be larger than asked: that is success.
  if (error != 0 || granted < wanted) pd->errorCode = KW_ERR_HANDLE_TABLE;
  return pd->errorCode;
}

}  // extern "C"
