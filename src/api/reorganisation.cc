// Exports of the reorganisation of fixed- and variable-length fileblocks
// and the ready-made conversion callbacks.
#include "fileblock/call_frame.h"
#include "net/call_lock.h"
#include "reorg/change_callbacks.h"
#include "reorg/reorganise.h"

using namespace tormeld;

namespace {

// Runs a body in a frame without a fileblock. The exports below take a file name and not an open
// handle, so there is nothing to check or lock through one: NO_FILEBLOCK and no flags are passed.
template <typename Body>
int32_t reorganisation(ProcessData* pd, Body&& body) {
  return net::framed(pd, NO_FILEBLOCK, 0, body);
}

}  // namespace

extern "C" {

// This and the next three exports have the parameters of a changeDatS callback, so a program can
// pass them to KWREORGFILEBLOCK or KWREORGVFILEBLOCK instead of writing its own. They open no
// frame and take no ProcessData; the returned byte is the callback's answer.
KW_EXPORT uint8_t ISAMCHANGEDATSELONGATECHECKZ(void* oldRecord, void* newRecord, int16_t* oldLength,
                                               int32_t user) {
  return reorg::elongateToChainHead(oldRecord, newRecord, oldLength, user);
}

KW_EXPORT uint8_t ISAMCHANGEDATSNOCHANGE(void* oldRecord, void* newRecord, int16_t* oldLength,
                                         int32_t user) {
  return reorg::copyUnchanged(oldRecord, newRecord, oldLength, user);
}

// KWREBUILDFILEBLOCK installs the same function by itself.
KW_EXPORT uint8_t ISAMCHANGEDATSFIXNOCHANGE(void* oldRecord, void* newRecord, int16_t* oldLength,
                                            int32_t user) {
  return reorg::copyLiveFixed(oldRecord, newRecord, oldLength, user);
}

// KWREBUILDVFILEBLOCK installs the same function by itself.
KW_EXPORT uint8_t ISAMCHANGEDATSVARNOCHANGE(void* oldRecord, void* newRecord, int16_t* oldLength,
                                            int32_t user) {
  return reorg::copyLiveVariable(oldRecord, newRecord, oldLength, user);
}

KW_EXPORT int32_t KWREORGFILEBLOCK(ProcessData* pd, const char* name, int32_t newRecordLength,
                                   int16_t numberOfKeys, const KeyDefinition* keys,
                                   int32_t oldRecordLength, KWProcBuildKey buildKey,
                                   KWFuncChangeDatS changeDatS, KWProcProgress progress,
                                   const ReorgUserData* user) {
  // The two braced lists are filled by position: first the new file's name, record length, key
  // count and keys, then the callbacks and the user data. The old record length stands between
  // them, since it describes the existing file and not the new one.
  return reorganisation(pd, [&] {
    reorg::reorganiseFixed(pd, {name, newRecordLength, numberOfKeys, keys}, oldRecordLength,
                           {buildKey, changeDatS, progress, user});
  });
}

KW_EXPORT int32_t KWREBUILDFILEBLOCK(ProcessData* pd, const char* name, int32_t recordLength,
                                     int16_t numberOfKeys, const KeyDefinition* keys,
                                     KWProcBuildKey buildKey, KWProcProgress progress,
                                     const ReorgUserData* user) {
  return reorganisation(pd, [&] {
    // A rebuild is a reorganisation that keeps the layout: recordLength is passed as both the new
    // and the old length, so 200 means 200 to 200, and copyLiveFixed takes the place of a caller's
    // conversion.
    reorg::reorganiseFixed(pd, {name, recordLength, numberOfKeys, keys}, recordLength,
                           {buildKey, reorg::copyLiveFixed, progress, user});
  });
}

KW_EXPORT int32_t KWREORGVFILEBLOCK(ProcessData* pd, const char* name, int32_t newRecordLength,
                                    int16_t numberOfKeys, const KeyDefinition* keys,
                                    int32_t oldRecordLength, uint16_t growth,
                                    KWProcBuildKey buildKey, KWFuncChangeDatS changeDatS,
                                    KWProcProgress progress, const ReorgUserData* user) {
  return reorganisation(pd, [&] {
    // Differs from KWREORGFILEBLOCK by `growth`, which is passed on unchecked.
    reorg::reorganiseVariable(pd, {name, newRecordLength, numberOfKeys, keys}, oldRecordLength,
                              growth, {buildKey, changeDatS, progress, user});
  });
}

KW_EXPORT int32_t KWREBUILDVFILEBLOCK(ProcessData* pd, const char* name, int32_t recordLength,
                                      int16_t numberOfKeys, const KeyDefinition* keys,
                                      KWProcBuildKey buildKey, KWProcProgress progress,
                                      const ReorgUserData* user) {
  return reorganisation(pd, [&] {
    // Both lengths are the same and the growth is 0, so the record layout stays as it was;
    // copyLiveVariable is the conversion.
    reorg::reorganiseVariable(pd, {name, recordLength, numberOfKeys, keys}, recordLength, 0,
                              {buildKey, reorg::copyLiveVariable, progress, user});
  });
}

// Here the old record length comes before the new one, the reverse of KWREORGFILEBLOCK. Both are
// int32_t, so swapped arguments compile without a warning.
KW_EXPORT int32_t KWFIXTOVARFILEBLOCK(ProcessData* pd, const char* name, int32_t oldRecordLength,
                                      int32_t newRecordLength, int16_t numberOfKeys,
                                      const KeyDefinition* keys, KWProcBuildKey buildKey,
                                      KWProcProgress progress, const ReorgUserData* user) {
  return reorganisation(pd, [&] {
    // No conversion callback is taken from the caller; its place in the list is filled with null.
    reorg::fixedToVariable(pd, {name, newRecordLength, numberOfKeys, keys}, oldRecordLength,
                           {buildKey, nullptr, progress, user});
  });
}

}  // extern "C"
