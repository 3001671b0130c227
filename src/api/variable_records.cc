// Exports of the variable-length records. They check the ProcessData
// themselves (10500) and run no call frame of their own: every fixed-record
// operation they call runs its own.
#include "vrec/variable_records.h"

#include "fileblock/descriptors.h"
#include "frame/process_data.h"
#include "vrec/raw_reader.h"
#include "vrec/work_buffer.h"

using namespace tormeld;

namespace {

// Runs a record operation: the ProcessData checked, the error state
// cleared (or, for `keepError`, a previous error returned at once), the
// common checks, then the body.
template <typename Body>
int32_t onRecords(ProcessData* pd, FileBlock* fb, bool keepError, Body&& body) {
  // This must come first, since the lines below read and write through pd. The code is returned
  // but not stored, as there is no valid place to store it.
  if (!frame::isValid(pd)) return KW_ERR_BAD_PROCESS_DATA;
  if (!keepError) {
    // Without this an old error would be returned at the end as if this call had failed.
    frame::clearErrorState(pd);
  } else if (pd->errorCode != 0) {
    return pd->errorCode;
  }
  // The body is skipped when the common checks refuse the call. The return value is the stored
  // error code either way, so a body reports failure through pd.
  if (vrec::prepareRecordOperation(pd, fb)) body();
  return pd->errorCode;
}

// Runs a buffer operation on a valid ProcessData with a cleared error state.
template <typename Body>
int32_t onBuffer(ProcessData* pd, uint8_t* done, Body&& body) {
  // Cleared before the validity test, so that a call refused for its ProcessData also reports 0.
  if (done != nullptr) *done = 0;
  if (!frame::isValid(pd)) return KW_ERR_BAD_PROCESS_DATA;
  frame::clearErrorState(pd);
  // The flag and the return value are separate answers: `done` carries what the body returned, the
  // return value what is stored in pd.
  const bool ok = body();
  if (done != nullptr) *done = ok ? 1 : 0;
  return pd->errorCode;
}

// The common path of the four reading exports, which differ only in `request`. *length is not
// preset here, unlike in KWGETVARIABLERECLENGTH: getVariableRecord gets the pointer with the
// caller's value still in it.
int32_t readRecord(ProcessData* pd, FileBlock* fb, int32_t ref, void* destination, uint16_t* length,
                   vrec::ReadRequest request) {
  return onRecords(pd, fb, false, [&] {
    if (length == nullptr) {
      frame::setError(pd, KW_ERR_READ);
      return;
    }
    vrec::getVariableRecord(pd, fb, ref, destination, length, request);
  });
}

}  // namespace

extern "C" {

KW_EXPORT int32_t KWCREATEVARIABLERECBUFFER(ProcessData* pd, FileBlock* fb, uint8_t* created) {
  return onBuffer(pd, created, [&] {
    // Both null and the NO_FILEBLOCK marker are sorted out before the handle is looked up, and
    // isSigned is reached only for a handle open on this ProcessData.
    if (fb == nullptr || fb == NO_FILEBLOCK || !fileblock::isOpenOn(pd, fb) ||
        !fileblock::isSigned(fb)) {
      frame::setError(pd, KW_ERR_NO_FILEBLOCK);
      return false;
    }
    const int32_t length = fileblock::descriptor(fb, 0).unitSize;
    // The buffer size is a uint16_t. 65535 still passes; 65536 would turn into 0 in the cast
    // below.
    if (length > 0xFFFF) {
      frame::setError(pd, KW_ERR_RECORD_OVER_64K);
      return false;
    }
    return vrec::replaceWorkBuffer(pd, static_cast<uint16_t>(length));
  });
}

KW_EXPORT int32_t KWRELEASEVARIABLERECBUFFER(ProcessData* pd) {
  return onBuffer(pd, nullptr, [&] {
    vrec::releaseWorkBuffer(pd);
    // The value only satisfies onBuffer; with a null `done` nobody reads it.
    return true;
  });
}

KW_EXPORT int32_t KWSETVARIABLERECBUFFER(ProcessData* pd, uint16_t size, uint8_t* created) {
  return onBuffer(pd, created, [&] { return vrec::replaceWorkBuffer(pd, size); });
}

KW_EXPORT int32_t KWADJUSTVARIABLERECBUFFER(ProcessData* pd, uint16_t size) {
  // Unlike KWSETVARIABLERECBUFFER this goes through ensureWorkBuffer and has no `created` output,
  // so the caller learns of a failure from the error code alone.
  return onBuffer(pd, nullptr, [&] { return vrec::ensureWorkBuffer(pd, size); });
}

KW_EXPORT int32_t KWADDVARIABLEREC(ProcessData* pd, FileBlock* fb, int32_t* ref, const void* data,
                                   uint16_t length) {
  // The preset 0 stands if the checks refuse the call. After that addVariableRecord works on the
  // caller's pointer directly, null included.
  if (ref != nullptr) *ref = 0;
  return onRecords(pd, fb, false, [&] { vrec::addVariableRecord(pd, fb, ref, data, length); });
}

KW_EXPORT int32_t KWDELETEVARIABLEREC(ProcessData* pd, FileBlock* fb, int32_t ref) {
  // The one export here that keeps a previous error: if pd already holds one, it is returned at
  // once and nothing is deleted. A caller must clear it before deleting.
  return onRecords(pd, fb, true, [&] { vrec::deleteVariableRecord(pd, fb, ref); });
}

KW_EXPORT int32_t KWPUTVARIABLEREC(ProcessData* pd, FileBlock* fb, int32_t ref, const void* data,
                                   uint16_t length) {
  return onRecords(pd, fb, false, [&] { vrec::putVariableRecord(pd, fb, ref, data, length); });
}

KW_EXPORT int32_t KWGETVARIABLERECPART(ProcessData* pd, FileBlock* fb, int32_t ref,
                                       void* destination, uint16_t* length) {
  // The first flag separates the whole-record reads from the part reads, the second the read-only
  // variants from the plain ones; the next three exports give the other combinations.
  return readRecord(pd, fb, ref, destination, length, {false, false});
}

KW_EXPORT int32_t KWGETVARIABLEREC(ProcessData* pd, FileBlock* fb, int32_t ref, void* destination,
                                   uint16_t* length) {
  return readRecord(pd, fb, ref, destination, length, {true, false});
}

KW_EXPORT int32_t KWGETVRECPARTREADONLY(ProcessData* pd, FileBlock* fb, int32_t ref,
                                        void* destination, uint16_t* length) {
  return readRecord(pd, fb, ref, destination, length, {false, true});
}

KW_EXPORT int32_t KWGETVRECREADONLY(ProcessData* pd, FileBlock* fb, int32_t ref, void* destination,
                                    uint16_t* length) {
  return readRecord(pd, fb, ref, destination, length, {true, true});
}

KW_EXPORT int32_t KWGETVARIABLERECLENGTH(ProcessData* pd, FileBlock* fb, int32_t ref,
                                         uint16_t* length) {
  if (length != nullptr) *length = 0;
  return onRecords(pd, fb, false, [&] {
    // A null pointer is an error here, not an output to be skipped, because the length is all this
    // call gives.
    if (length == nullptr) {
      frame::setError(pd, KW_ERR_READ);
      return;
    }
    vrec::variableRecordLength(pd, fb, ref, length);
  });
}

KW_EXPORT int32_t KWGETVARIABLERECREBUILT(ProcessData* pd, FileVar* file, uint16_t recordLength,
                                          int32_t* position, uint8_t lengthOnly, void* destination,
                                          uint16_t* length, uint16_t maxContinuations) {
  if (length != nullptr) *length = 0;
  // The same opening as in onRecords, written out because this call reads through a bare FileVar
  // and has no fileblock for the common checks.
  if (!frame::isValid(pd)) return KW_ERR_BAD_PROCESS_DATA;
  frame::clearErrorState(pd);
  if (file == nullptr || position == nullptr || length == nullptr) {
    // A missing file takes precedence: if file and position are both null, the code is
    // KW_ERR_BAD_HANDLE. `destination` is not tested here.
    return frame::setError(pd, file == nullptr ? KW_ERR_BAD_HANDLE : KW_ERR_READ);
  }
  vrec::readRawVariableRecord(pd, file, {recordLength, lengthOnly != 0, maxContinuations}, position,
                              destination, length);
  return pd->errorCode;
}

}  // extern "C"
