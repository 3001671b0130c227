// The records of the data file: adding, deleting, writing and reading them,
// their counts and where they lie.
#include "access/records.h"

#include "fileblock/call_frame.h"
#include "fileblock/descriptors.h"
#include "fileblock/headers.h"
#include "frame/process_data.h"
#include "net/call_lock.h"

using namespace tormeld;
using fileblock::descriptor;
using fileblock::FRAME_AUTO_LOCK;
using fileblock::FRAME_FILEBLOCK;
using fileblock::FRAME_NEEDS_LOCK;
using fileblock::FRAME_WRITE;
using net::framed;

namespace {

// The counters of the record population, read under the frame.
template <typename Value>
int32_t recordCount(ProcessData* pd, FileBlock* fb, int32_t* out, Value&& value) {
  // The preset 0 stands when the frame refuses the call and the lambda does not run.
  if (out != nullptr) *out = 0;
  return framed(pd, fb, FRAME_AUTO_LOCK, [&] {
    // Descriptor 0 is the one of the data file; its unitSize is what KWDATRECORDSIZE gives as the
    // record size.
    if (out != nullptr) *out = value(descriptor(fb, 0));
  });
}

}  // namespace

extern "C" {

KW_EXPORT int32_t KWADDREC(ProcessData* pd, FileBlock* fb, int32_t* ref, const void* record) {
  // The new number goes to a local first, so the caller's variable is written once, after the
  // frame has ended, and holds 0 if any part of the call failed.
  int32_t number = 0;
  const int32_t result = framed(pd, fb, FRAME_WRITE | FRAME_NEEDS_LOCK,
                                [&] { access::addCallerRecord(pd, fb, &number, record); });
  if (ref != nullptr) *ref = result == 0 ? number : 0;
  return result;
}

KW_EXPORT int32_t KWISAMADDREC(ProcessData* pd, FileBlock* fb, int32_t* ref, const void* record) {
  if (!frame::isValid(pd)) return KW_ERR_BAD_PROCESS_DATA;
  // No call frame; only a handle that is not open here is refused, so that
  // nothing is ever read through it.
  if (fb == nullptr || !fileblock::isOpenOn(pd, fb) || !fileblock::isSigned(fb)) {
    return frame::setError(pd, KW_ERR_NO_FILEBLOCK);
  }
  int32_t number = 0;
  access::addCallerRecord(pd, fb, &number, record);
  // Without a frame there is no result to test, so success is read from the error state of the
  // ProcessData, and the same state gives the return value.
  if (ref != nullptr) *ref = !frame::failed(pd) ? number : 0;
  return pd->errorCode;
}

KW_EXPORT int32_t KWDELETEREC(ProcessData* pd, FileBlock* fb, int32_t ref) {
  return framed(pd, fb, FRAME_WRITE | FRAME_NEEDS_LOCK, [&] { access::deleteRecord(pd, fb, ref); });
}

KW_EXPORT int32_t KWPUTREC(ProcessData* pd, FileBlock* fb, int32_t ref, const void* record,
                           uint8_t recordLocked) {
  // A nonzero recordLocked drops FRAME_NEEDS_LOCK from the flags but keeps FRAME_WRITE, so the
  // call still counts as a write.
  const uint16_t flags = recordLocked ? FRAME_WRITE : (FRAME_WRITE | FRAME_NEEDS_LOCK);
  return framed(pd, fb, flags, [&] { access::putCallerRecord(pd, fb, ref, record); });
}

KW_EXPORT int32_t KWGETREC(ProcessData* pd, FileBlock* fb, int32_t ref, void* buffer,
                           uint8_t recordLocked) {
  // The reading counterpart of KWPUTREC: a nonzero recordLocked replaces FRAME_AUTO_LOCK by the
  // plain FRAME_FILEBLOCK.
  const uint16_t flags = recordLocked ? FRAME_FILEBLOCK : FRAME_AUTO_LOCK;
  return framed(pd, fb, flags, [&] { access::getRecord(pd, fb, ref, buffer); });
}

KW_EXPORT int32_t KWGETRECREADONLY(ProcessData* pd, FileBlock* fb, int32_t ref, void* buffer) {
  // The frame is the one KWGETREC uses for a locked record, but here no argument tells whether a
  // lock is held.
  return framed(pd, fb, FRAME_FILEBLOCK, [&] { access::getRecordReadOnly(pd, fb, ref, buffer); });
}

KW_EXPORT int32_t KWUSEDRECS(ProcessData* pd, FileBlock* fb, int32_t* count) {
  // The counts are computed wide: the open holds them in range, but no
  // header value can make them overflow.
  return recordCount(pd, fb, count, [](const fileblock::KeyDescriptor& d) {
    // lastNumber also covers the freed slots, so they are taken off: 100 with a freeCount of 30
    // gives 70.
    return static_cast<int32_t>(int64_t{d.lastNumber} - d.freeCount);
  });
}

KW_EXPORT int32_t KWFREERECS(ProcessData* pd, FileBlock* fb, int32_t* count) {
  return recordCount(pd, fb, count, [](const fileblock::KeyDescriptor& d) { return d.freeCount; });
}

KW_EXPORT int32_t KWFILELEN(ProcessData* pd, FileBlock* fb, int32_t* count) {
  return recordCount(pd, fb, count, [](const fileblock::KeyDescriptor& d) {
    // The result is one more than the highest record number: a lastNumber of 100 gives 101. The
    // addition is done in 64 bits, where it cannot overflow.
    return static_cast<int32_t>(int64_t{d.lastNumber} + 1);
  });
}

KW_EXPORT int32_t KWGETNEXTUSEDADDRECREF(ProcessData* pd, FileBlock* fb, int32_t* ref) {
  // The preset is -1 rather than the 0 of the counts. It stands if the frame refuses the call;
  // once the lambda runs, the caller gets whatever nextAddRef returned.
  if (ref != nullptr) *ref = -1;
  return framed(pd, fb, FRAME_FILEBLOCK, [&] {
    const int32_t next = access::nextAddRef(pd, fb);
    if (ref != nullptr) *ref = next;
  });
}

KW_EXPORT int32_t KWGETAFTERNEXTUSEDADDRECREF(ProcessData* pd, FileBlock* fb, int32_t* ref) {
  // As in KWGETNEXTUSEDADDRECREF, -1 stands when the lambda does not run.
  if (ref != nullptr) *ref = -1;
  return framed(pd, fb, FRAME_FILEBLOCK, [&] {
    const int32_t next = access::afterNextAddRef(pd, fb);
    if (ref != nullptr) *ref = next;
  });
}

KW_EXPORT int32_t KWISAMGETNUMRECADDRESS(ProcessData* pd, FileBlock* fb, int32_t** address) {
  if (address != nullptr) *address = nullptr;
  return framed(pd, fb, FRAME_FILEBLOCK, [&] {
    // This hands out the address of the field inside the descriptor, not a copy. The caller sees
    // later changes of lastNumber through it, must not free it, and may use it only as long as the
    // descriptor exists.
    if (address != nullptr) *address = &descriptor(fb, 0).lastNumber;
  });
}

KW_EXPORT int32_t KWGETRECORDINFO(ProcessData* pd, FileBlock* fb, int32_t ref, int32_t* offset,
                                  int32_t* recordSize, int16_t* handle) {
  // The presets stand on every failure. The handle gets -1, since 0 could be a real one.
  if (offset != nullptr) *offset = 0;
  if (recordSize != nullptr) *recordSize = 0;
  if (handle != nullptr) *handle = -1;
  return framed(pd, fb, FRAME_FILEBLOCK, [&] {
    int32_t where = 0;
    // The slot is checked before the held records are written, so a number out of range causes no
    // file access here.
    if (!fileblock::slotOffset(fb, 0, ref, &where)) {
      frame::setError(pd, KW_ERR_RECORD_OUT_OF_RANGE);
      return;
    }
    // The caller may read the data file around the library.
    access::writeHeldRecords(pd, fb);
    // If that write failed, the file may lack current data, so the caller gets the presets and not
    // a place to read from.
    if (frame::failed(pd)) return;
    if (offset != nullptr) *offset = where;
    if (recordSize != nullptr) *recordSize = descriptor(fb, 0).unitSize;
    if (handle != nullptr) *handle = fb->dataFile.handle;
  });
}

KW_EXPORT int32_t KWPEEKGETRECORDINFO(ProcessData* pd, FileBlock* fb, int32_t ref, int32_t* offset,
                                      int32_t* recordSize, int16_t* handle) {
  // The whole exported call, with its own frame, runs inside peek, so its checks and presets are
  // the same as those of KWGETRECORDINFO.
  return fileblock::peek(pd,
                         [&] { return KWGETRECORDINFO(pd, fb, ref, offset, recordSize, handle); });
}

KW_EXPORT int32_t KWDATRECORDSIZE(ProcessData* pd, FileBlock* fb, int32_t* size) {
  if (size != nullptr) *size = 0;
  return framed(pd, fb, FRAME_FILEBLOCK, [&] {
    if (size != nullptr) *size = descriptor(fb, 0).unitSize;
  });
}

KW_EXPORT int32_t KWPEEKDATRECORDSIZE(ProcessData* pd, FileBlock* fb, int32_t* size) {
  // Like KWPEEKGETRECORDINFO, this wraps the complete export and adds no checks of its own.
  return fileblock::peek(pd, [&] { return KWDATRECORDSIZE(pd, fb, size); });
}

}  // extern "C"
