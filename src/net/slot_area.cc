/*
 * Moves change masks through the slots of the dialog file: a workstation reads its own slot to
 * learn what others changed, clears it, and ORs its own changes into the others' slots. Under the
 * slot area lock readOwnSlot can keep the whole area in the NetState's areaCopy, which
 * clearOwnSlot and distributeMask keep equal to the file, so that a later announcement needs no
 * read. The copy lasts no longer than that lock: taking and releasing it both drop the copy, and
 * so does a failed write.
 */
#include "net/slot_area.h"

#include <cstring>

#include "fileblock/net_state.h"
#include "fileio/dos_file.h"
#include "frame/process_data.h"
#include "net/region_calls.h"
#include "util/coding.h"

namespace tormeld::net {

using fileblock::kAreaCopyBytes;
using fileblock::NetState;
namespace {

using frame::failed;

int32_t ownSlotOffset(const NetState& ns) {
  return dialog::slotOffset(ns.workstation, ns.slotSize);
}

bool markerValid(const uint8_t* header) {
  return util::load16(header + dialog::kMarker) == dialog::kMarkerValid;
}

// A full mask names every descriptor: the chunks are then written without
// being read.
bool fullMask(const FileBlock* fb, const uint8_t* mask) {
  for (int k = 0; k <= fb->numberOfKeys; ++k) {
    if (!dialog::maskBit(mask, k)) return false;
  }
  return true;
}

bool areaFitsCopy(const NetState& ns) {
  // The copy starts at the file's first byte, so a file offset is also an index into it.
  return dialog::kHeaderSize + ns.slotAreaLength <= kAreaCopyBytes;
}

}  // namespace

bool lockOwnSlot(ProcessData* pd, FileBlock* fb) {
  const NetState& ns = *fb->netState;
  return lockRegion(pd, fb->dialogFile, ownSlotOffset(ns), ns.slotSize, Timing::kRecord);
}

bool unlockOwnSlot(ProcessData* pd, FileBlock* fb) {
  const NetState& ns = *fb->netState;
  return unlockRegion(pd, fb->dialogFile, ownSlotOffset(ns), ns.slotSize);
}

bool lockSlotArea(ProcessData* pd, FileBlock* fb) {
  NetState& ns = *fb->netState;
  // A copy from an earlier lock is stale: others may have written the area since.
  ns.areaCopied = 0;
  return lockRegion(pd, fb->dialogFile, dialog::kSlotAreaStart, ns.slotAreaLength,
                    Timing::kFileBlock);
}

bool unlockSlotArea(ProcessData* pd, FileBlock* fb) {
  NetState& ns = *fb->netState;
  ns.areaCopied = 0;
  return unlockRegion(pd, fb->dialogFile, dialog::kSlotAreaStart, ns.slotAreaLength);
}

bool lockOtherSlots(ProcessData* pd, FileBlock* fb) {
  const NetState& ns = *fb->netState;
  // Workstation 3 of 10 with 8-byte slots takes 24 bytes below (slots 0 to 2) and 56 above (slots
  // 4 to 10). Both are tried once only, because the own slot is held meanwhile and two
  // workstations doing this would wait for each other.
  const int32_t below = ns.workstation * ns.slotSize;
  const int32_t above = (ns.workstationCount - ns.workstation) * ns.slotSize;
  if (below > 0 &&
      !lockRegion(pd, fb->dialogFile, dialog::kSlotAreaStart, below, Timing::kSingle)) {
    return false;
  }
  if (above > 0 &&
      !lockRegion(pd, fb->dialogFile, ownSlotOffset(ns) + ns.slotSize, above, Timing::kSingle)) {
    if (below > 0) unlockRegion(pd, fb->dialogFile, dialog::kSlotAreaStart, below);
    return false;
  }
  return true;
}

void unlockOtherSlots(ProcessData* pd, FileBlock* fb) {
  const NetState& ns = *fb->netState;
  const int32_t below = ns.workstation * ns.slotSize;
  const int32_t above = (ns.workstationCount - ns.workstation) * ns.slotSize;
  if (below > 0) unlockRegion(pd, fb->dialogFile, dialog::kSlotAreaStart, below);
  if (above > 0) unlockRegion(pd, fb->dialogFile, ownSlotOffset(ns) + ns.slotSize, above);
}

void readOwnSlot(ProcessData* pd, FileBlock* fb, bool fileBlockLocked, OwnSlot* slot) {
  NetState& ns = *fb->netState;
  // Set first, so that each early return leaves the slot invalid; pd->errorCode tells a failed
  // read from a missing marker.
  slot->valid = false;
  std::memset(slot->bytes, 0, sizeof slot->bytes);
  const int32_t slotAt = ownSlotOffset(ns);
  const int32_t throughOwn = slotAt + ns.slotSize;
  uint8_t buffer[kAreaCopyBytes];
  if (fileBlockLocked && areaFitsCopy(ns)) {
    // The whole area: an announcement under this lock needs no read.
    const int32_t whole = dialog::kHeaderSize + ns.slotAreaLength;
    fileio::getBlock(pd, &fb->dialogFile, 0, whole, ns.areaCopy);
    if (failed(pd) || !markerValid(ns.areaCopy)) return;
    ns.areaCopied = 1;
    std::memcpy(slot->bytes, ns.areaCopy + slotAt, ns.slotSize);
  } else if (throughOwn <= dialog::kOneTransfer) {
    fileio::getBlock(pd, &fb->dialogFile, 0, throughOwn, buffer);
    if (failed(pd) || !markerValid(buffer)) return;
    std::memcpy(slot->bytes, buffer + slotAt, ns.slotSize);
  } else {
    // The marker is checked before the slot is read, since without it a journal may lie where the
    // slots were.
    fileio::getBlock(pd, &fb->dialogFile, 0, dialog::kHeaderSize, buffer);
    if (failed(pd) || !markerValid(buffer)) return;
    fileio::getBlock(pd, &fb->dialogFile, slotAt, ns.slotSize, slot->bytes);
    if (failed(pd)) return;
  }
  slot->valid = true;
}

void clearOwnSlot(ProcessData* pd, FileBlock* fb) {
  NetState& ns = *fb->netState;
  const uint8_t zeros[dialog::kMaxSlotSize] = {};
  const int32_t slotAt = ownSlotOffset(ns);
  fileio::putBlock(pd, &fb->dialogFile, slotAt, ns.slotSize, zeros);
  if (failed(pd)) {
    // After a failed write the file's content is uncertain, so the copy can no longer stand for
    // it.
    ns.areaCopied = 0;
    return;
  }
  if (ns.areaCopied) std::memset(ns.areaCopy + slotAt, 0, ns.slotSize);
}

void distributeMask(ProcessData* pd, FileBlock* fb, const uint8_t* mask) {
  NetState& ns = *fb->netState;
  const int size = ns.slotSize;
  const bool full = fullMask(fb, mask);
  const bool useCopy = ns.locked && ns.areaCopied;
  // A full mask determines every slot, so the copy can be rebuilt from what is written, even if
  // the area was never read.
  const bool refillCopy = ns.locked && full && areaFitsCopy(ns);
  const int slots = ns.workstationCount + 1;
  // Only whole slots go into a chunk. If 4 fitted, 10 workstations would make 11 slots with slot
  // 0, written as 4, 4 and 3.
  const int perChunk = dialog::kChunkBytes / size;
  // Two bytes in front for the marker, written with the first chunk.
  uint8_t buffer[2 + dialog::kChunkBytes];
  uint8_t* chunk = buffer + 2;
  for (int first = 0; first < slots; first += perChunk) {
    const int count = slots - first < perChunk ? slots - first : perChunk;
    const int32_t at = dialog::slotOffset(first, size);
    const int32_t bytes = count * size;
    if (full) {
      std::memset(chunk, 0, static_cast<size_t>(bytes));
    } else if (useCopy) {
      std::memcpy(chunk, ns.areaCopy + at, static_cast<size_t>(bytes));
    } else {
      fileio::getBlock(pd, &fb->dialogFile, at, bytes, chunk);
      if (failed(pd)) break;
    }
    for (int i = 0; i < count; ++i) {
      const int w = first + i;
      uint8_t* slot = chunk + i * size;
      // The own slot is emptied, as this workstation needs no notice of its own changes.
      if (w == ns.workstation) {
        std::memset(slot, 0, static_cast<size_t>(size));
      } else if (w != 0) {
        // ORing keeps announcements the owner has not read yet: 0x05 with mask 0x02 becomes 0x07.
        // Slot 0 skips this and is written back as read, or as zeros with a full mask.
        for (int b = 0; b < size; ++b) slot[b] = full ? mask[b] : slot[b] | mask[b];
      }
    }
    if (first == 0) {
      util::store16(buffer, dialog::kMarkerValid);
      fileio::putBlock(pd, &fb->dialogFile, dialog::kMarker, bytes + 2, buffer);
    } else {
      fileio::putBlock(pd, &fb->dialogFile, at, bytes, chunk);
    }
    if (failed(pd)) break;
    if (useCopy || refillCopy) {
      if (first == 0) util::store16(ns.areaCopy + dialog::kMarker, dialog::kMarkerValid);
      std::memcpy(ns.areaCopy + at, chunk, static_cast<size_t>(bytes));
    }
  }
  if (failed(pd)) {
    ns.areaCopied = 0;
  } else if (refillCopy) {
    ns.areaCopy[dialog::kPlaceholder] = 0;
    ns.areaCopied = 1;
  }
}

}  // namespace tormeld::net
