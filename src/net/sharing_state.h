// The sharing state of a fileblock, read without joining it: which
// workstation numbers are held, which slots, whether the slot area (the
// fileblock lock) is held, and which records are locked. Nothing is locked
// to find out: the platform is asked which regions other descriptions
// hold, so a running workstation is never delayed by it.
#ifndef TORMELD_NET_SHARING_STATE_H
#define TORMELD_NET_SHARING_STATE_H

#include "tormeld.h"

namespace tormeld::net {

// KWXSHARINGSTATE without the call frame; the outcome is in pd->errorCode.
void readSharingState(ProcessData* pd, const char* name, KWXSharingState* state,
                      KWXWorkstation* workstations, int16_t maxWorkstations, int32_t* lockedRecords,
                      int32_t maxRecords);

}  // namespace tormeld::net

#endif  // TORMELD_NET_SHARING_STATE_H
