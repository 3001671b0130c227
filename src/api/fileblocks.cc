// Creating, deleting, opening, closing and flushing fileblocks.
#include "access/create.h"
#include "access/open_close.h"
#include "fileblock/call_frame.h"
#include "fileblock/descriptors.h"
#include "net/call_lock.h"

using namespace tormeld;
using fileblock::peek;
using net::framed;

extern "C" {

// Each export wraps one access routine in a lambda, runs it through net::framed and returns the
// frame's result. Only KWFLUSHFILEBLOCK names its fileblock to the frame; the others pass
// NO_FILEBLOCK, since they work on a name, a handle still to be filled or cleared, or all open
// fileblocks.
KW_EXPORT int32_t KWCREATEFILEBLOCK(ProcessData* pd, const char* name, int32_t recordSize,
                                    int16_t keys, const KeyDefinition* definitions) {
  return framed(pd, NO_FILEBLOCK, 0,
                [&] { access::createFileBlock(pd, name, recordSize, keys, definitions); });
}

KW_EXPORT int32_t KWDELETEFILEBLOCK(ProcessData* pd, const char* name) {
  return framed(pd, NO_FILEBLOCK, 0, [&] { access::deleteFileBlockFiles(pd, name); });
}

KW_EXPORT int32_t KWOPENFILEBLOCK(ProcessData* pd, FileBlock** handle, const char* name,
                                  uint8_t readOnly, uint8_t withoutDialog, uint8_t saveMode,
                                  uint8_t network) {
  return framed(pd, NO_FILEBLOCK, 0, [&] {
    // The four options are matched by position, so their order must stay that of the options type.
    // Any non-zero byte counts as true.
    access::openFileBlock(pd, handle, name,
                          {readOnly != 0, withoutDialog != 0, saveMode != 0, network != 0});
  });
}

// The frame gets NO_FILEBLOCK, so whatever check *handle needs falls to closeFileBlock.
KW_EXPORT int32_t KWCLOSEFILEBLOCK(ProcessData* pd, FileBlock** handle) {
  return framed(pd, NO_FILEBLOCK, 0, [&] { access::closeFileBlock(pd, handle); });
}

KW_EXPORT int32_t KWCLOSEALLFILEBLOCKS(ProcessData* pd) {
  return framed(pd, NO_FILEBLOCK, 0, [&] { access::closeAllFileBlocks(pd); });
}

KW_EXPORT int32_t KWFLUSHFILEBLOCK(ProcessData* pd, FileBlock* fb) {
  return framed(pd, fb, fileblock::FRAME_FILEBLOCK, [&] { access::flushFileBlock(pd, fb); });
}

KW_EXPORT int32_t KWFLUSHALLFILEBLOCKS(ProcessData* pd) {
  return framed(pd, NO_FILEBLOCK, 0, [&] { access::flushAllFileBlocks(pd); });
}

KW_EXPORT int32_t KWFILEBLOCKISOPEN(ProcessData* pd, FileBlock* fb, uint8_t* open) {
  // Cleared before the frame, so a call whose body does not run still answers 0.
  if (open != nullptr) *open = 0;
  // fb goes to isOpenOn and not to the frame, because a fileblock that is not open is an ordinary
  // answer here, not an error.
  return framed(pd, NO_FILEBLOCK, 0, [&] {
    if (open != nullptr) *open = fileblock::isOpenOn(pd, fb) ? 1 : 0;
  });
}

KW_EXPORT int32_t KWPEEKFILEBLOCKISOPEN(ProcessData* pd, FileBlock* fb, uint8_t* open) {
  return peek(pd, [&] { return KWFILEBLOCKISOPEN(pd, fb, open); });
}

}  // extern "C"
