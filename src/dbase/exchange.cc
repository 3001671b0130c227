// The DBaseProcessData and DBaseSettings records: making, validating,
// sharing and freeing them, and the reports to the error callback.
#include "dbase/exchange.h"

#include <cstddef>
#include <cstring>

#include "frame/errors.h"
#include "frame/process_data.h"
#include "util/coding.h"

namespace tormeld::dbase {
namespace {

// The records' layouts are part of the interface. With 4-byte pointers the
// offsets are those of the interface (19 and 38 bytes); on LP64 the pointer
// fields are 8 bytes wide.
#define KW_OFFSET(type, field, narrow, wide) \
  static_assert(offsetof(type, field) == (sizeof(void*) == 4 ? (narrow) : (wide)))
KW_OFFSET(DBaseProcessData, ownsMemory, 4, 4);
KW_OFFSET(DBaseProcessData, recordKind, 5, 5);
KW_OFFSET(DBaseProcessData, processData, 7, 7);
KW_OFFSET(DBaseProcessData, settings, 11, 15);
KW_OFFSET(DBaseProcessData, checkWord, 15, 23);
static_assert(sizeof(DBaseProcessData) == (sizeof(void*) == 4 ? 19 : 27));
KW_OFFSET(DBaseSettings, ownsMemory, 4, 4);
KW_OFFSET(DBaseSettings, users, 5, 5);
KW_OFFSET(DBaseSettings, extDbf, 6, 6);
KW_OFFSET(DBaseSettings, extMemo, 10, 10);
KW_OFFSET(DBaseSettings, extDump, 14, 14);
KW_OFFSET(DBaseSettings, extCDecl, 18, 18);
KW_OFFSET(DBaseSettings, extPascalDecl, 22, 22);
KW_OFFSET(DBaseSettings, firstAutoRel, 26, 26);
KW_OFFSET(DBaseSettings, errorCallback, 30, 30);
KW_OFFSET(DBaseSettings, checkWord, 34, 38);
static_assert(sizeof(DBaseSettings) == (sizeof(void*) == 4 ? 38 : 42));
#undef KW_OFFSET

constexpr uint16_t kMagicLow = 0xBEEF;
constexpr uint16_t kMagicHigh = 0xDEAD;
constexpr uint32_t kCheckWord = 0x21524111;
constexpr int16_t kRecordKind = 1;
constexpr uint8_t kMaxUsers = 0xFF;

bool signatureSums(const void* record, uint32_t checkWord) {
  return util::loadU32(record) + checkWord == 0;
}

// The DBaseProcessData's own part of the validity test.
bool recordValid(const DBaseProcessData* dpd) {
  return dpd != nullptr && signatureSums(dpd, dpd->checkWord) && dpd->recordKind == kRecordKind &&
         dpd->processData != nullptr && dpd->settings != nullptr;
}

// The signature of either record (fields of packed records are assigned,
// never written through pointers).
template <typename Record>
void sign(Record* r) {
  r->magicLow = kMagicLow;
  r->magicHigh = kMagicHigh;
  r->checkWord = kCheckWord;
}

DBaseSettings* makeSettings(ProcessData* pd) {
  auto* s = frame::allocateRecord<DBaseSettings>(pd);
  if (s == nullptr) return nullptr;
  s->ownsMemory = 1;
  std::memcpy(s->extDbf, "DBF", 4);
  std::memcpy(s->extMemo, "DBT", 4);
  std::memcpy(s->extDump, "DMP", 4);
  std::memcpy(s->extCDecl, "H", 2);
  s->firstAutoRel = 1;
  sign(s);
  return s;
}

// Wipes the settings, so that every record sharing them fails the validity
// test; the owner flag and the count of users stay for the release.
void retire(DBaseSettings* s) {
  const uint8_t owns = s->ownsMemory;
  const uint8_t users = s->users;
  std::memset(s, 0, sizeof(DBaseSettings));
  s->ownsMemory = owns;
  s->users = users;
}

// One record no longer uses the settings; the last one releases (or, for
// the caller's memory, clears) them.
void dropUser(ProcessData* pd, DBaseSettings* s) {
  if (s->users > 0) --s->users;
  if (s->users != 0) return;
  const bool owns = s->ownsMemory != 0;
  std::memset(s, 0, sizeof(DBaseSettings));
  if (owns) frame::releaseRecord(pd, s);
}

void report(DBaseProcessData* dpd, int16_t warning, int32_t isamCode, int32_t dbaseCode) {
  if (!settingsValid(dpd->settings)) return;
  KWEErrorCallback callback = dpd->settings->errorCallback;
  if (callback != nullptr) callback(warning, isamCode, dbaseCode);
}

}  // namespace

bool settingsValid(const DBaseSettings* s) {
  return s != nullptr && s->magicLow == kMagicLow && s->magicHigh == kMagicHigh &&
         signatureSums(s, s->checkWord);
}

bool isValid(const DBaseProcessData* dpd) {
  return recordValid(dpd) && settingsValid(dpd->settings) && frame::isValid(dpd->processData);
}

DBaseProcessData* makeProcessData(void* memory, ProcessData* pd, DBaseSettings* settings) {
  if (!frame::isValid(pd)) return nullptr;
  if (settings != nullptr && (!settingsValid(settings) || settings->users == kMaxUsers)) {
    return nullptr;
  }
  DBaseProcessData* dpd = nullptr;
  bool owns = false;
  if (memory != nullptr) {
    if (recordValid(static_cast<const DBaseProcessData*>(memory))) return nullptr;
    dpd = static_cast<DBaseProcessData*>(memory);
  } else {
    dpd = frame::allocateRecord<DBaseProcessData>(pd);
    if (dpd == nullptr) return nullptr;
    owns = true;
  }
  std::memset(dpd, 0, sizeof(DBaseProcessData));
  dpd->processData = pd;
  if (settings == nullptr) {
    settings = makeSettings(pd);
    if (settings == nullptr) {
      if (owns) frame::releaseRecord(pd, dpd);
      return nullptr;
    }
  }
  ++settings->users;
  dpd->settings = settings;
  dpd->ownsMemory = owns ? 1 : 0;
  dpd->recordKind = kRecordKind;
  sign(dpd);
  return dpd;
}

int32_t freeProcessData(DBaseProcessData** ref) {
  if (ref == nullptr) return kFailed;
  DBaseProcessData* dpd = *ref;
  if (!recordValid(dpd) || !frame::isValid(dpd->processData)) return kFailed;
  DBaseSettings* s = dpd->settings;
  const bool live = settingsValid(s);
  // Settings that are neither live nor retired with users left are not the
  // layer's to touch.
  if (!live && s->users == 0) return kFailed;
  ProcessData* pd = dpd->processData;
  if (live) retire(s);
  dropUser(pd, s);
  dpd->settings = nullptr;
  const bool owns = dpd->ownsMemory != 0;
  std::memset(dpd, 0, sizeof(DBaseProcessData));
  if (owns) {
    frame::releaseRecord(pd, dpd);
    *ref = nullptr;
  }
  // A record whose shared settings were already wiped failed the validity
  // test; its memory is given back all the same.
  return live ? kOk : kFailed;
}

int32_t failIsam(DBaseProcessData* dpd) {
  const int32_t code = dpd->processData->errorCode;
  if (code == 0) return kFailed;
  report(dpd, 0, code, 0);
  return frame::errorClass(code);
}

int32_t fail(DBaseProcessData* dpd, int32_t code) {
  report(dpd, 0, 0, code);
  return kFailed;
}

void warn(DBaseProcessData* dpd, int32_t code) {
  report(dpd, 1, 0, code);
}

}  // namespace tormeld::dbase
