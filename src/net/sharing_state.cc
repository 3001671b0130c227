/*
 * Reports who is using a fileblock by asking the platform which byte regions of its data and
 * dialog files are held. readSharingState opens both files itself, runs scanHeld over one range
 * after another, and lets a callback tell from a region's offset and length what it stands for.
 * The order matters: the data header bounds the record scan, the dialog file's length gives the
 * slot count, and the workstation list must be filled before the slot scan can mark entries in it.
 * Nothing is held between the scans, so the results may come from slightly different moments.
 */
#include "net/sharing_state.h"

#include <algorithm>
#include <cstring>

#include "fileblock/file_names.h"
#include "fileblock/header_format.h"
#include "fileio/dos_file.h"
#include "frame/process_data.h"
#include "net/dialog_format.h"
#include "platform/platform.h"
#include "util/coding.h"

namespace tormeld::net {
namespace {

using frame::failed;

// Calls `held(offset, length)` for every region of [offset, offset +
// length) that another description holds. The platform names one held
// region at a time, not necessarily the lowest: the part before it is
// scanned again.
template <typename Held>
bool scanHeld(ProcessData* pd, const FileVar& file, uint64_t offset, uint64_t end, int depth,
              Held&& held) {
  while (offset < end) {
    bool found = false;
    uint64_t at = 0, length = 0;
    const uint16_t error = platform::current().findHeldRegion(
        file.handle, static_cast<uint32_t>(offset), static_cast<uint32_t>(end - offset), &found,
        &at, &length);
    if (error != 0) {
      frame::setError(pd, KW_ERR_ACCESS_DENIED);
      return false;
    }
    // A region of length 0 would leave offset where it is and the loop would not end, so it counts
    // as nothing found.
    if (!found || length == 0) return true;
    // For 0 to 100 with 40 to 50 named first, 0 to 40 is scanned before that region is reported,
    // and the loop goes on at 50. The depth bounds the recursion.
    if (at > offset && depth < 64 && !scanHeld(pd, file, offset, at, depth + 1, held)) {
      return false;
    }
    held(at, length);
    offset = at + length;
  }
  return true;
}

// Closes whatever was opened on each way out of readSharingState. The error state is saved around
// the closes so that the caller gets the outcome of the reading, not of the closing.
struct Files {
  ProcessData* pd;
  FileVar data{};
  FileVar dialog{};
  ~Files() {
    const frame::ErrorState saved{pd->errorCode, pd->firstDosError, pd->dosFunction};
    if (dialog.handle != -1) fileio::close(pd, &dialog);
    if (data.handle != -1) fileio::close(pd, &data);
    frame::restoreErrorState(pd, saved);
  }
};

}  // namespace

void readSharingState(ProcessData* pd, const char* name, KWXSharingState* state,
                      KWXWorkstation* workstations, int16_t maxWorkstations, int32_t* lockedRecords,
                      int32_t maxRecords) {
  if (state == nullptr) return;
  // Cleared before the first step that can fail: after an early return, fields not reached yet are
  // 0.
  std::memset(state, 0, sizeof *state);
  // Without an array the capacity is 0: holders are still counted, but none is stored.
  if (workstations == nullptr) maxWorkstations = 0;
  if (lockedRecords == nullptr) maxRecords = 0;
  fileblock::FileNames names;
  if (!fileblock::splitFileBlockName(pd, name, &names)) return;
  Files files{pd};
  fileio::assign(&files.data, names.data);
  fileio::assign(&files.dialog, names.dialog);
  fileio::reset(pd, &files.data, true, true);
  if (failed(pd)) return;
  uint8_t header[fileblock::data_header::kSize];
  fileio::getBlock(pd, &files.data, 0, sizeof header, header);
  if (failed(pd)) return;
  const int32_t recordSize = util::load32(header + fileblock::data_header::kUnitSize);
  const int32_t lastNumber = util::load32(header + fileblock::data_header::kLastNumber);
  const int keys = header[fileblock::data_header::kNumberOfKeys];

  // Records: the first 4 bytes of slots 1 .. lastNumber.
  if (recordSize >= KW_MIN_RECORD_SIZE && lastNumber > 0) {
    // Slot 0 is left out. With a record size of 100 and a last number of 5 the scan covers bytes
    // 100 to 599, and a lock at 300 is record 3. The product is formed in 64 bits because it can
    // exceed 32.
    const uint64_t end = (uint64_t{static_cast<uint32_t>(lastNumber)} + 1) * recordSize;
    int32_t count = 0;
    if (!scanHeld(pd, files.data, static_cast<uint64_t>(recordSize),
                  std::min<uint64_t>(end, INT32_MAX), 0, [&](uint64_t at, uint64_t) {
                    if (count < maxRecords) {
                      lockedRecords[count] = static_cast<int32_t>(at / recordSize);
                    }
                    ++count;
                  })) {
      return;
    }
    state->recordsLocked = count;
    std::sort(lockedRecords, lockedRecords + std::min(count, maxRecords));
  }

  fileio::reset(pd, &files.dialog, true, true);
  // A missing dialog file is an answer, not an error: the record results stand and the workstation
  // fields stay 0.
  if (pd->errorCode == KW_ERR_FILE_NOT_FOUND) {
    frame::clearErrorState(pd);
    return;
  }
  if (failed(pd)) return;
  // The slots are read while their owners may hold them.
  platform::current().setMandatoryLocking(files.dialog.handle, false);
  int32_t length = 0;
  fileio::seekEnd(pd, &files.dialog, &length);
  if (failed(pd)) return;
  state->dialogLength = length;
  const int size = dialog::slotSize(keys);
  uint8_t marker[2] = {};
  if (length >= dialog::kHeaderSize) {
    fileio::getBlock(pd, &files.dialog, dialog::kMarker, 2, marker);
    if (failed(pd)) return;
  }
  const int32_t slots = length >= dialog::kHeaderSize ? (length - dialog::kHeaderSize) / size : 0;
  // Slot 0 belongs to no workstation, so at least two slots are needed. If a slot took 4 bytes, 44
  // bytes behind the header would be 11 slots and 10 workstations; 46 bytes would be refused for
  // the remainder.
  if (util::load16(marker) == dialog::kMarkerValid && slots > 1 &&
      (length - dialog::kHeaderSize) % size == 0 && slots - 1 <= dialog::kMaxWorkstations) {
    state->slotAreaValid = 1;
    state->workstationSlots = static_cast<int16_t>(slots - 1);
  }
  const int count = state->slotAreaValid ? state->workstationSlots : dialog::kMaxWorkstations;
  const int32_t area = dialog::slotAreaLength(count, size);

  // Workstation numbers (a region longer than one byte is the exclusive-use
  // test of an open, which ends at once).
  int16_t listed = 0;
  // Numbers lie downwards from the offset of number 0: number 7 is held 7 bytes below it. The
  // range therefore starts at the highest number, and the list is sorted afterwards.
  const uint64_t lowest = static_cast<uint64_t>(dialog::workstationNumberOffset(count));
  if (!scanHeld(pd, files.dialog, lowest, static_cast<uint64_t>(dialog::workstationNumberOffset(0)),
                0, [&](uint64_t at, uint64_t bytes) {
                  if (bytes != 1) return;
                  ++state->workstationsInUse;
                  if (listed < maxWorkstations) {
                    KWXWorkstation& w = workstations[listed++];
                    w.number = static_cast<int16_t>(dialog::workstationNumberOffset(0) - at);
                    w.slotHeld = 0;
                    w.changesPending = 0;
                  }
                })) {
    return;
  }
  std::sort(workstations, workstations + listed,
            [](const KWXWorkstation& a, const KWXWorkstation& b) { return a.number < b.number; });

  // The slot area: the fileblock lock, own slots, the open mutex, the
  // other slots of a rollback.
  if (!scanHeld(pd, files.dialog, dialog::kSlotAreaStart,
                static_cast<uint64_t>(dialog::kSlotAreaStart + area), 0,
                [&](uint64_t at, uint64_t bytes) {
                  if (at == dialog::kSlotAreaStart && bytes == static_cast<uint64_t>(area)) {
                    state->fileBlockLocked = 1;
                  } else if (bytes == static_cast<uint64_t>(size) &&
                             (at - dialog::kSlotAreaStart) % size == 0 &&
                             at > dialog::kSlotAreaStart) {
                    // A one-slot region at the very start does not get here: lockOtherSlots takes
                    // it as the part below workstation 1, so it is left to the later branches.
                    ++state->slotsHeld;
                    const int number = static_cast<int>((at - dialog::kSlotAreaStart) / size);
                    for (int16_t i = 0; i < listed; ++i) {
                      if (workstations[i].number == number) workstations[i].slotHeld = 1;
                    }
                  } else if (at == dialog::kOpenMutexOffset && bytes == dialog::kOpenMutexLength) {
                    state->joining = 1;
                  } else {
                    state->repairing = 1;
                  }
                })) {
    return;
  }
  if (!state->slotAreaValid) return;
  const int present = dialog::changesPresentBit(keys);
  for (int16_t i = 0; i < listed; ++i) {
    uint8_t slot[dialog::kMaxSlotSize] = {};
    fileio::getBlock(pd, &files.dialog, dialog::slotOffset(workstations[i].number, size), size,
                     slot);
    if (failed(pd)) return;
    workstations[i].changesPending = dialog::maskBit(slot, present) ? 1 : 0;
  }
}

}  // namespace tormeld::net
