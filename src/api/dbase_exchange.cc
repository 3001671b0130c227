// The exports of the dBASE exchange layer: the validity test of the layer
// (results 4, null, false or nothing when it fails), then the operation.
#include "dbase/dbf_files.h"
#include "dbase/dbf_reader.h"
#include "dbase/declarations.h"
#include "dbase/exchange.h"
#include "dbase/export.h"
#include "dbase/field_lists.h"
#include "dbase/import.h"
#include "dbase/messages.h"
#include "tormeld.h"

using namespace tormeld;
using dbase::isValid;
using dbase::kFailed;

namespace {

// Bridges a flat C interface to the functions of namespace dbase: flag bytes become bool, a bool
// result becomes 1 or 0, and loose callback pointers are gathered into one aggregate. Most calls
// carry a DBaseProcessData, through which the settings and the ProcessData are reached, and a
// ListHeader that is created, completed, used for an import or export, then closed or freed. User
// values may be null; value-initialised ones then take their place, so the operations receive a
// full set either way.
CallbackUserValues valuesOf(const CallbackUserValues* values) {
  return values != nullptr ? *values : CallbackUserValues{};
}

}  // namespace

extern "C" {

// The pointer returned here is the handle that the other exports test with isValid.
KW_EXPORT DBaseProcessData* KWEMAKEDBASEPROCESSDATA(void* memory, ProcessData* pd,
                                                    DBaseSettings* settings) {
  return dbase::makeProcessData(memory, pd, settings);
}

// Takes the address of the handle, and passes it on without a test here; freeProcessData alone
// decides the result.
KW_EXPORT int32_t KWEFREEDBASEPROCESSDATA(DBaseProcessData** dpd) {
  return dbase::freeProcessData(dpd);
}

// Hands out the stored pointer, not a copy, so a change made through it reaches the settings this
// handle refers to.
KW_EXPORT DBaseSettings* KWEGETDBASEPROCESSDATAADDR(DBaseProcessData* dpd) {
  return isValid(dpd) ? dpd->settings : nullptr;
}

// The handle is not tested here, so errorMessage settles what an invalid one yields.
KW_EXPORT const char* KWEDBASEERRORMESSAGE(DBaseProcessData* dpd, int32_t code) {
  return dbase::errorMessage(dpd, code);
}

KW_EXPORT int32_t KWECREATELISTHEADERUSEDBASEFILES(DBaseProcessData* dpd, ListHeader** list,
                                                   char* name, uint16_t maxMemoLength) {
  if (!isValid(dpd)) return kFailed;
  return dbase::createDbaseList(dpd, list, name, maxMemoLength);
}

// Any nonzero flag byte counts as true: 2 switches an option on just as 1 does.
KW_EXPORT int32_t KWECOMPLETEDBASELIST(DBaseProcessData* dpd, ListHeader* list, uint8_t azStrings,
                                       uint8_t addAutoRel, uint8_t useReal) {
  if (!isValid(dpd)) return kFailed;
  return dbase::completeDbaseList(dpd, list, azStrings != 0, addAutoRel != 0, useReal != 0);
}

// The braces fill the callback aggregate by position, so their order must follow its declaration.
// The user values are copied into it.
KW_EXPORT int32_t KWEDBASEIMPORT(DBaseProcessData* dpd, ListHeader* list, const char* fileBlockName,
                                 KWETypeDefCallback typeDef, KWEProgressCallback progress,
                                 KWETextCallback text, KWEDecideWriteCallback decideWrite,
                                 const CallbackUserValues* userValues) {
  if (!isValid(dpd)) return kFailed;
  return dbase::importDbase(dpd, list, fileBlockName,
                            {typeDef, progress, text, decideWrite, valuesOf(userValues)});
}

KW_EXPORT int32_t KWECLOSEDBASEFILES(DBaseProcessData* dpd, ListHeader* list) {
  if (!isValid(dpd)) return kFailed;
  // Must follow the validity test, since it reads through dpd. Clearing first keeps an error left
  // by an earlier call from being taken for one of this close.
  KWISAMCLEAROK(dpd->processData);
  return dbase::closeDbaseFiles(dpd, list);
}

KW_EXPORT ListHeader* KWECREATELISTHEADEROPENFILEBLOCK(DBaseProcessData* dpd, const char* name) {
  if (!isValid(dpd)) return nullptr;
  return dbase::createIsamList(dpd, name);
}

// An invalid handle also gives 0, so the result alone does not tell it from a refused field.
KW_EXPORT uint8_t KWEADDFIELDNODE(DBaseProcessData* dpd, ListHeader** list, const char* name,
                                  CType ctype, uint16_t size, uint16_t offset, int16_t length,
                                  int16_t decimals) {
  if (!isValid(dpd)) return 0;
  return dbase::addFieldNode(dpd, list, name, ctype, size, offset, length, decimals) ? 1 : 0;
}

KW_EXPORT int32_t KWECOMPLETEISAMLIST(DBaseProcessData* dpd, ListHeader* list, uint16_t version,
                                      uint8_t pascalTypes) {
  if (!isValid(dpd)) return kFailed;
  return dbase::completeIsamList(dpd, list, version, pascalTypes != 0);
}

// Takes no type definition callback, so its aggregate starts with progress, unlike that of the
// import.
KW_EXPORT int32_t KWEDBASEEXPORT(DBaseProcessData* dpd, ListHeader* list, char* name, int16_t key,
                                 KWEProgressCallback progress, KWETextCallback text,
                                 KWEDecideWriteCallback decideWrite,
                                 const CallbackUserValues* userValues) {
  if (!isValid(dpd)) return kFailed;
  return dbase::exportDbase(dpd, list, name, key,
                            {progress, text, decideWrite, valuesOf(userValues)});
}

KW_EXPORT int32_t KWECLOSEISAMFILES(DBaseProcessData* dpd, ListHeader* list) {
  if (!isValid(dpd)) return kFailed;
  // Cleared before the close for the same reason as in KWECLOSEDBASEFILES.
  KWISAMCLEAROK(dpd->processData);
  return dbase::closeIsamFiles(dpd, list);
}

KW_EXPORT void KWEFREELISTHEADER(DBaseProcessData* dpd, ListHeader** list) {
  if (!isValid(dpd)) return;
  dbase::freeList(dpd, list);
}

// The decision rests on the list and the two records; the number of failed fields and the user
// value have no influence.
KW_EXPORT int16_t KWESTDDECIDEWRITE(ListHeader* list, uint16_t failedFields, void* isamRecord,
                                    void* dbaseRecord, int32_t userValue) {
  (void)failedFields, (void)userValue;
  return dbase::standardDecideWrite(list, isamRecord, dbaseRecord);
}

KW_EXPORT int32_t KWEWRITECTYPEDEF(DBaseProcessData* dpd, ListHeader* list, const char* name,
                                   int32_t userValue) {
  (void)userValue;
  return dbase::writeCDeclaration(dpd, list, name);
}

KW_EXPORT int32_t KWEWRITEPASCALTYPEDEF(DBaseProcessData* dpd, ListHeader* list, const char* name,
                                        int32_t userValue) {
  (void)userValue;
  return dbase::writePascalDeclaration(dpd, list, name);
}

}  // extern "C"
