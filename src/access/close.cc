// Closing fileblocks: what is still only in memory is written back, then
// everything is released.
#include "access/open_close.h"
#include "fileblock/call_frame.h"
#include "fileblock/headers.h"
#include "fileblock/key_table.h"
#include "fileblock/net_state.h"
#include "fileblock/open_list.h"
#include "fileio/dos_file.h"
#include "frame/memory.h"
#include "net/join_leave.h"
#include "pager/group.h"
#include "pager/page_cache.h"
#include "pager/write_back.h"

namespace tormeld::access {

using fileblock::isOpenOn;
using fileblock::OpenListNode;
using fileblock::releaseKeyTable;
using fileblock::removeFromOpenList;

void releaseFileBlock(ProcessData* pd, FileBlock* fb, FileBlock** handle) {
  pager::forgetGroup(pd, fb);  // its journal, if any, is for the next open
  pager::dropFileBlockPages(pd, fb);
  if (fb->numberOfKeys > 0 && fb->indexFile.handle != -1) fileio::close(pd, &fb->indexFile);
  if (fb->dataFile.handle != -1) fileio::close(pd, &fb->dataFile);
  releaseKeyTable(pd, fb);
  removeFromOpenList(pd, fb);
  fb->signatureLow = 0;
  fb->signatureHigh = 0;
  frame::releaseRecord(pd, fb);
  if (handle != nullptr) *handle = nullptr;
}

void closeFileBlock(ProcessData* pd, FileBlock** handle) {
  FileBlock* fb = handle != nullptr ? *handle : nullptr;
  if (fb == nullptr || !isOpenOn(pd, fb)) {
    frame::setError(pd, KW_ERR_NOT_OPEN);
    return;
  }
  // A group still running is undone first, while the fileblock lock it
  // needs is held; a replay that fails leaves the fileblock damaged, which
  // the close reports.
  pager::endGroup(pd, fb);
  frame::clearErrorState(pd);
  // A shared fileblock first gives up its record locks and its fileblock
  // lock or read lock; the unlock announces and writes the changes.
  if (fb->netState != nullptr) {
    net::leaveLocks(pd, fb);
    if (frame::failed(pd)) return;
  }
  // What only the memory holds goes to disk; a failure keeps the fileblock
  // open, so that the caller can try again. A damaged fileblock cannot be
  // made whole by trying again: it is written as far as it can be and
  // released, and its damage is the result.
  const int32_t damage = fb->damageCode;
  if ((fb->netState == nullptr || pd->netMode == 0) && !fb->saveMode && !fb->readOnly) {
    pager::writeBackAll(pd, fb, true);
    if (frame::failed(pd) && damage == 0) return;
  }
  bool closedCleanly = true;
  bool closeDialog = fb->saveMode;
  if (fb->netState != nullptr) {
    if (!net::releaseNumber(pd, fb)) closedCleanly = false;
    closeDialog = !fb->netState->withoutDialog;
    net::releaseNetState(pd, fb);
  }
  if (closeDialog && fb->dialogFile.handle != -1) {
    fileio::close(pd, &fb->dialogFile);
    if (frame::failed(pd)) closedCleanly = false;
  }
  frame::clearErrorState(pd);
  releaseFileBlock(pd, fb, handle);
  if (!closedCleanly || frame::failed(pd)) frame::setError(pd, KW_ERR_NOT_CLOSED_CLEANLY);
  if (damage != 0) frame::setError(pd, damage);
}

void closeAllFileBlocks(ProcessData* pd) {
  int32_t first = 0;
  auto* node = static_cast<OpenListNode*>(pd->openList);
  while (node != nullptr) {
    OpenListNode* next = node->next;
    FileBlock* fb = node->fileBlock;
    closeFileBlock(pd, &fb);
    if (first == 0) first = pd->errorCode;
    frame::clearErrorState(pd);
    node = next;
  }
  frame::setError(pd, first);
}

void releaseAllFileBlocks(ProcessData* pd) {
  frame::KeepError keep(pd);
  while (auto* node = static_cast<OpenListNode*>(pd->openList)) {
    FileBlock* fb = node->fileBlock;
    if (fb->dialogFile.handle != -1) fileio::close(pd, &fb->dialogFile);
    releaseFileBlock(pd, fb, nullptr);
  }
}

}  // namespace tormeld::access
