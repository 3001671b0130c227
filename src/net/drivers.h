// The network drivers: three callbacks in the ProcessData (lockRegion,
// unlockRegion, netExit) that the rest of the library calls without knowing
// which driver is behind them.
//
//   mode 0  no network: every lock and unlock succeeds at once
//   mode 1  the NetWare shell's physical record locks, emulated over the
//           platform's region locks with the shell's completion codes
//   mode 2  DOS SHARE region locks
#ifndef TORMELD_NET_DRIVERS_H
#define TORMELD_NET_DRIVERS_H

#include <cstdint>

#include "tormeld.h"

namespace tormeld::net {

// Installs the driver for `netMode` and sets netMaxWorkstations. False for
// an unknown mode, a failed presence test or a refused sharing-retry
// setting. Does not store netMode or writeThrough.
bool selectDriver(ProcessData* pd, int16_t netMode);

// Completion codes of the emulated NetWare lock request.
inline constexpr uint8_t kNetWareLocked = 0x00;
inline constexpr uint8_t kNetWareTimedOut = 0xFF;
inline constexpr uint8_t kNetWareFailed = 0xFE;  // any refusal that is not a held lock

}  // namespace tormeld::net

#endif  // TORMELD_NET_DRIVERS_H
