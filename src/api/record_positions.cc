// Exports of the record-slot scans and the approximate positions.
#include "index/record_positions.h"

#include "fileblock/call_frame.h"
#include "frame/process_data.h"
#include "net/call_lock.h"

using namespace tormeld;
using fileblock::FRAME_AUTO_LOCK;

namespace {

// A scan from `start`, which may lie outside the RecRef range after the
// step of KWNEXTRECREF or KWPREVRECREF: then no slot is found.
int32_t scan(ProcessData* pd, FileBlock* fb, int32_t* ref, int64_t step, int direction) {
  // The result is zero on success here: the other exports of this group test what net::framed
  // returns against 0 before they hand out a value.
  return net::framed(pd, fb, FRAME_AUTO_LOCK, [&] {
    if (ref == nullptr) {
      frame::setError(pd, KW_ERR_REF_NOT_FOUND);
      return;
    }
    // The sum is taken in 64 bits because a 32-bit one could overflow. With *ref = 2147483647 and
    // step 1 it is 2147483648, which the next test refuses, and *ref keeps the caller's value.
    const int64_t start = int64_t{*ref} + step;
    if (start > INT32_MAX || start < INT32_MIN) {
      frame::setError(pd, KW_ERR_REF_NOT_FOUND);
      return;
    }
    *ref = static_cast<int32_t>(start);
    // By now *ref holds the stepped start, so the scan takes its starting point from the same
    // variable it is given for the result. The caller's original number is gone from here on,
    // whatever the scan reports.
    index::scanRecords(pd, fb, ref, direction);
  });
}

}  // namespace

extern "C" {

// With step 0 the scan starts at *ref itself, and the caller's direction goes on unchecked.
KW_EXPORT int32_t KWFINDRECREF(ProcessData* pd, FileBlock* fb, int32_t* ref, int16_t direction) {
  return scan(pd, fb, ref, 0, direction);
}

// Stepping first keeps the scan from starting at the current record again: from 7 it starts at 8
// and goes in direction 1.
KW_EXPORT int32_t KWNEXTRECREF(ProcessData* pd, FileBlock* fb, int32_t* ref) {
  return scan(pd, fb, ref, 1, 1);
}

// The mirror of KWNEXTRECREF: from 7 the scan starts at 6 and goes in direction -1.
KW_EXPORT int32_t KWPREVRECREF(ProcessData* pd, FileBlock* fb, int32_t* ref) {
  return scan(pd, fb, ref, -1, -1);
}

KW_EXPORT int32_t KWGETSTARTINGLONG(ProcessData* pd, FileBlock* fb, int32_t ref, int32_t* value) {
  // The value is read into a local and copied out after the frame, so a failed call gives 0 and a
  // null `value` is accepted.
  int32_t start = 0;
  const int32_t result = net::framed(pd, fb, fileblock::FRAME_FILEBLOCK,
                                     [&] { index::readStart(pd, fb, ref, &start); });
  if (value != nullptr) *value = result == 0 ? start : 0;
  return result;
}

KW_EXPORT int32_t KWGETAPPRRECPOS(ProcessData* pd, FileBlock* fb, uint16_t* position,
                                  uint16_t scale, int32_t ref) {
  uint16_t at = 0;
  const int32_t result = net::framed(
      pd, fb, FRAME_AUTO_LOCK, [&] { index::approximateRecordPosition(pd, fb, ref, scale, &at); });
  if (position != nullptr) *position = result == 0 ? at : 0;
  return result;
}

KW_EXPORT int32_t KWGETAPPRRECREF(ProcessData* pd, FileBlock* fb, uint16_t position, uint16_t scale,
                                  int32_t* ref) {
  int32_t found = 0;
  const int32_t result = net::framed(pd, fb, FRAME_AUTO_LOCK, [&] {
    index::approximateRecordRef(pd, fb, position, scale, &found);
  });
  if (ref != nullptr) *ref = result == 0 ? found : 0;
  return result;
}

KW_EXPORT int32_t KWGETAPPRRELPOS(ProcessData* pd, FileBlock* fb, int16_t key, uint16_t* position,
                                  uint16_t scale, const char* keyBuffer, int32_t ref) {
  uint16_t at = 0;
  // The key number goes into the frame's flags through withKey as well as into the call itself;
  // the two must name the same key.
  const int32_t result = net::framed(pd, fb, fileblock::withKey(FRAME_AUTO_LOCK, key), [&] {
    index::approximateKeyPosition(pd, fb, key, reinterpret_cast<const uint8_t*>(keyBuffer), ref,
                                  scale, &at);
  });
  if (position != nullptr) *position = result == 0 ? at : 0;
  return result;
}

KW_EXPORT int32_t KWGETAPPRKEYANDREF(ProcessData* pd, FileBlock* fb, int16_t key, uint16_t position,
                                     uint16_t scale, char* keyBuffer, int32_t* ref) {
  int32_t found = 0;
  const int32_t result = net::framed(pd, fb, fileblock::withKey(FRAME_AUTO_LOCK, key), [&] {
    // The buffer receives the key, so unlike `ref` it may not be null. The test is inside the
    // frame so that the refusal comes back as the call's result.
    if (keyBuffer == nullptr) {
      frame::setError(pd, KW_ERR_BAD_POSITION);
      return;
    }
    index::approximateKeyAndRef(pd, fb, key, position, scale, reinterpret_cast<uint8_t*>(keyBuffer),
                                &found);
  });
  // A failed call clears the first byte; the bytes after it may still hold what was there before.
  if (result != 0 && keyBuffer != nullptr) keyBuffer[0] = 0;
  if (ref != nullptr) *ref = result == 0 ? found : 0;
  return result;
}

}  // extern "C"
