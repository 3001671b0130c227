// The exchange layer's own records: the DBaseProcessData and the
// DBaseSettings it points to, the validity test, and reporting.
//
// Results of the layer: 0 success; kFailed (4) when the validity test failed
// or an error of the layer's own stopped the operation; otherwise the error
// class of an error of the library below. Every report goes to the
// settings' error callback as (warning flag, ISAM code, dBASE code), exactly
// one of the two codes non-zero.
//
// Shared settings. Several DBaseProcessData may point at one DBaseSettings;
// its `users` byte counts them. Freeing any of them wipes the settings, so
// that every other record sharing them fails the validity test from then on
// (result 4, nothing touched), but the memory stays until the last of them
// is freed: a record that still points at the settings never reads freed
// memory.
#ifndef TORMELD_DBASE_EXCHANGE_H
#define TORMELD_DBASE_EXCHANGE_H

#include <cstdint>

#include "frame/memory.h"
#include "tormeld.h"

namespace tormeld::dbase {

inline constexpr int32_t kOk = 0;
inline constexpr int32_t kFailed = KW_DBASE_FAILED;

bool settingsValid(const DBaseSettings* settings);
// The validity test of every export that takes a DBaseProcessData: the
// record, its settings, and its ProcessData (KWISAMCHECKIPD).
bool isValid(const DBaseProcessData* dpd);

DBaseProcessData* makeProcessData(void* memory, ProcessData* pd, DBaseSettings* settings);
int32_t freeProcessData(DBaseProcessData** dpd);

// Reports (0, the ProcessData's error code, 0) and returns that code's
// class. REQUIRES: an error code is stored.
int32_t failIsam(DBaseProcessData* dpd);
// Reports (0, 0, code) and returns kFailed.
int32_t fail(DBaseProcessData* dpd, int32_t code);
// Reports (1, 0, code); the operation goes on.
void warn(DBaseProcessData* dpd, int32_t code);

inline ProcessData* pdOf(const DBaseProcessData* dpd) {
  return dpd->processData;
}

// A zeroed block for one record of the layer, through KWISAMALLOC, and
// its release (nothing for null).
template <typename T>
T* allocate(DBaseProcessData* dpd) {
  return frame::allocateRecord<T>(dpd->processData);
}

template <typename T>
void release(DBaseProcessData* dpd, T* record) {
  if (record != nullptr) frame::releaseRecord(dpd->processData, record);
}

}  // namespace tormeld::dbase

#endif  // TORMELD_DBASE_EXCHANGE_H
