// Copying a file through the largest buffer the heap gives.
#include "fileio/copy_file.h"

#include <cstring>

#include "fileio/dos_file.h"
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
