// The regions of the dialog file that a workstation takes when it joins a
// shared fileblock and gives back when it leaves: the open mutex, the
// workstation number, and the tests that only try once.
#ifndef TORMELD_NET_WORKSTATIONS_H
#define TORMELD_NET_WORKSTATIONS_H

#include <cstdint>

#include "tormeld.h"

namespace tormeld::net {

// Locks the open mutex with the fileblock timing (10355 when not granted),
// then tries once to lock it again, which the driver must refuse: a second
// grant means the driver cannot exclude anyone, 10480. On either failure
// the mutex is not held.
void takeOpenMutex(ProcessData* pd, const FileVar& dialog);
// False when the open mutex could not be released.
bool releaseOpenMutex(ProcessData* pd, const FileVar& dialog);

// True when no workstation holds a number (the exclusive-use region is
// granted; it is released at once).
bool aloneOnFileBlock(ProcessData* pd, const FileVar& dialog);

// Takes a free workstation number of 1 .. count: from a start number picked
// at random downwards, wrapping from 1 to count. 10306 when count is 0 or
// every number is held.
void takeWorkstationNumber(ProcessData* pd, const FileVar& dialog, int count,
                           uint16_t* workstation);
bool releaseWorkstationNumber(ProcessData* pd, const FileVar& dialog, int workstation);

}  // namespace tormeld::net

#endif  // TORMELD_NET_WORKSTATIONS_H
