/*
 * Keeps varRecBuffer and varRecBufferSize in step: growing means releasing first and allocating
 * afterwards, so a refused allocation leaves null and 0, not the old block.
 */
#include "vrec/work_buffer.h"

#include "frame/memory.h"
#include "frame/process_data.h"

namespace tormeld::vrec {

void releaseWorkBuffer(ProcessData* pd) {
  if (pd->varRecBuffer != nullptr) frame::release(pd, pd->varRecBuffer, pd->varRecBufferSize);
  pd->varRecBuffer = nullptr;
  pd->varRecBufferSize = 0;
}

bool replaceWorkBuffer(ProcessData* pd, uint16_t size) {
  releaseWorkBuffer(pd);
  if (size == 0) return true;
  void* block = frame::allocate(pd, size);
  if (block == nullptr) {
    frame::setError(pd, KW_ERR_NO_MEMORY);
    return false;
  }
  pd->varRecBuffer = block;
  pd->varRecBufferSize = size;
  return true;
}

bool ensureWorkBuffer(ProcessData* pd, uint16_t size) {
  // With 512 bytes held, a request for 100 changes nothing; one for 513 replaces the block and
  // loses its contents.
  if (pd->varRecBuffer != nullptr && pd->varRecBufferSize >= size) return true;
  return replaceWorkBuffer(pd, size);
}

}  // namespace tormeld::vrec
