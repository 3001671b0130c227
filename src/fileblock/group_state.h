// What a fileblock keeps while an atomic group runs on it (the rules are in
// pager/group.h). Allocated by the group's begin, released at its end; a
// FileBlock outside a group has none.
#ifndef TORMELD_FILEBLOCK_GROUP_STATE_H
#define TORMELD_FILEBLOCK_GROUP_STATE_H

#include <cstdint>

#include "fileblock/header_format.h"

namespace tormeld::fileblock {

// The covered slots of a descriptor are a bitmap in chunks of this many
// slots, made when a slot of the chunk is first covered; a directory of
// chunk pointers per descriptor, sized for every slot number a file of
// 2^31 bytes can hold.
inline constexpr int32_t kCoveredChunkSlots = 65536;
inline constexpr uint16_t kCoveredChunkBytes = kCoveredChunkSlots / 8;

struct GroupState {
  uint8_t markWritten;                     // the group's mark heads the journal
  uint8_t recordImages;                    // a record image was journalled
  uint8_t headerJournalled[kMaxKeys + 1];  // a header image of descriptor k is in the journal
  uint8_t slotsFreed[kMaxKeys + 1];        // the group freed a slot of descriptor k
  uint16_t directorySize[kMaxKeys + 1];    // chunk pointers of covered[k] (0: none yet)
  uint8_t** covered[kMaxKeys + 1];         // per descriptor: the chunks of covered slots
};

}  // namespace tormeld::fileblock

#endif  // TORMELD_FILEBLOCK_GROUP_STATE_H
