/*
 * Passes changes between workstations as masks with one bit per descriptor and one more that says
 * changes are present. The writing side puts its headers into the file before it distributes the
 * mask, so that the others reread finished data. The reading side clears its slot and then reloads
 * what the mask names; a failure there is remembered in reloadAll.
 */
#include "net/changes.h"

#include <cstring>

#include "fileblock/header_format.h"
#include "fileblock/headers.h"
#include "fileblock/net_state.h"
#include "fileio/dos_file.h"
#include "frame/process_data.h"
#include "net/slot_area.h"
#include "pager/page_cache.h"
#include "pager/write_back.h"

namespace tormeld::net {

using fileblock::NetState;
namespace {

using fileblock::descriptor;
using fileblock::KeyDescriptor;
using frame::failed;

// Rereads header k; a header whose shape changed is refused and the old
// values are kept.
void reloadHeader(ProcessData* pd, FileBlock* fb, int k) {
  KeyDescriptor& d = descriptor(fb, k);
  // readHeader fills the descriptor in place, so this copy serves both to detect a changed shape
  // and to put the old values back.
  const KeyDescriptor before = d;
  const uint8_t keys = fb->numberOfKeys;
  fileblock::readHeader(pd, fb, k, nullptr);
  if (failed(pd)) return;
  if (d.unitSize != before.unitSize || fb->numberOfKeys != keys ||
      (k > 0 && d.pageCapacity != before.pageCapacity)) {
    d = before;
    fb->numberOfKeys = keys;
    frame::setError(pd, KW_ERR_CONSISTENCY);
  }
}

// Rereads the headers whose bits are set and forgets what depended on
// them; a failure sets reloadAll.
void reloadDescriptors(ProcessData* pd, FileBlock* fb, const uint8_t* mask) {
  for (int k = 0; k <= fb->numberOfKeys; ++k) {
    if (!dialog::maskBit(mask, k)) continue;
    reloadHeader(pd, fb, k);
    if (failed(pd)) {
      fb->netState->reloadAll = 1;
      return;
    }
    // Descriptor 0 belongs to the data file, while the position and the cached pages below belong
    // to keys.
    if (k == 0) continue;
    KeyDescriptor& d = descriptor(fb, k);
    d.positionCurrent = 0;
    // Only ever raised here: with 100 rows allocated, a lastNumber of 120 makes it 120 and one of
    // 90 leaves it.
    if (d.lastNumber > fb->rowsAllocated) fb->rowsAllocated = d.lastNumber;
    pager::dropKeyPages(pd, fb, k);
  }
}

}  // namespace

void allOnes(uint8_t* mask) {
  std::memset(mask, 0xFF, dialog::kMaxSlotSize);
}

void applyChangeMask(ProcessData* pd, FileBlock* fb, const uint8_t* mask) {
  NetState& ns = *fb->netState;
  if (!dialog::maskBit(mask, dialog::changesPresentBit(fb->numberOfKeys))) return;
  // The announcement is gone from the slot before the headers are reread, so a later failure must
  // leave reloadAll set or the changes would be missed.
  if (!fb->readOnly) {
    clearOwnSlot(pd, fb);
    if (failed(pd)) {
      ns.reloadAll = 1;
      return;
    }
  }
  reloadDescriptors(pd, fb, mask);
}

void reloadAllHeaders(ProcessData* pd, FileBlock* fb) {
  uint8_t mask[dialog::kMaxSlotSize];
  allOnes(mask);
  reloadDescriptors(pd, fb, mask);
}

void announceChanges(ProcessData* pd, FileBlock* fb) {
  NetState& ns = *fb->netState;
  KeyDescriptor& data = descriptor(fb, 0);
  uint8_t mask[dialog::kMaxSlotSize] = {};
  if (fb->saveMode) {
    allOnes(mask);
    data.headerDirty = 0;
  } else {
    if (!fb->writingMarkSet) return;
    if (ns.announceAll) {
      ns.announceAll = 0;
      allOnes(mask);
    } else {
      dialog::setMaskBit(mask, dialog::changesPresentBit(fb->numberOfKeys));
      for (int k = 0; k <= fb->numberOfKeys; ++k) {
        const KeyDescriptor& d = descriptor(fb, k);
        // A header already written during the lock must be announced as well, not only one still
        // dirty.
        if (d.headerDirty || d.headerWritten) dialog::setMaskBit(mask, k);
      }
    }
    // Key headers go first and the data header or its mark last, so the writing mark stays set in
    // the file until the rest is written.
    pager::writeKeyHeaders(pd, fb, false);
    if (failed(pd)) return;
    if (data.headerDirty || data.headerWritten) {
      fileblock::writeHeader(pd, fb, 0, 0);
      if (failed(pd)) return;
      data.headerDirty = 0;
    } else {
      const uint8_t clean = 0;
      fileio::putBlock(pd, &fb->dataFile, fileblock::data_header::kWritingMark, 1, &clean);
      if (failed(pd)) return;
    }
  }
  distributeMask(pd, fb, mask);
}

}  // namespace tormeld::net
