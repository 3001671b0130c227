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

// Closes a file that the copy opened, keeping the copy's first error. Unlike
// the cleanup of a failed operation (frame::KeepError), a failure of the
// close itself is reported when none came before it: a destination that
// cannot be closed may not hold the copy.
void closeKeepingError(ProcessData* pd, FileVar* file) {
  if (file->handle == -1) return;
  if (!frame::failed(pd)) return close(pd, file);
  frame::KeepError keep(pd);
  frame::setError(pd, 0);
  close(pd, file);
}

constexpr uint16_t kCopyBufferSizes[] = {31744, 25600, 19456, 13312, 7168, 1024};

}  // namespace

void copyFile(ProcessData* pd, const char* sourceName, const char* destinationName,
              bool deleteSource) {
  FileVar source;
  FileVar destination;
  if (!assign(&source, sourceName) || !assign(&destination, destinationName)) {
    frame::setError(pd, KW_ERR_BAD_PATH);
    return;
  }
  reset(pd, &source, false, true);
  if (frame::failed(pd)) return;
  rewrite(pd, &destination);
  if (frame::failed(pd)) {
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
    frame::setError(pd, KW_ERR_BAD_POSITION);  // 10420: no copy buffer of any size
    closeKeepingError(pd, &source);
    closeKeepingError(pd, &destination);
    return;
  }
  for (;;) {
    uint16_t got = 0;
    readReturningLength(pd, &source, buffer, size, &got);
    if (frame::failed(pd) || got == 0) break;
    write(pd, &destination, buffer, got);
    if (frame::failed(pd)) break;
  }
  frame::release(pd, buffer, size);
  closeKeepingError(pd, &source);
  closeKeepingError(pd, &destination);
  if (!frame::failed(pd) && deleteSource) remove(pd, &source);
}

}  // namespace tormeld::fileio
