// The ProcessData record and its life cycle outside initialisation:
// making, validating, wiping and freeing it, and the error state.
#include "frame/process_data.h"

#include <cstring>

#include "frame/memory.h"
#include "platform/platform.h"

namespace tormeld::frame {
namespace {

// The record's layout is part of the interface. With 4-byte pointers every
// offset equals the table of the interface (106 bytes in all); on LP64 the
// pointer fields are 8 bytes wide and everything behind them moves.
#define KW_PD_OFFSET(field, narrow, wide) \
  static_assert(offsetof(ProcessData, field) == (sizeof(void*) == 4 ? (narrow) : (wide)))
KW_PD_OFFSET(magicLow, 0, 0);
KW_PD_OFFSET(magicHigh, 2, 2);
KW_PD_OFFSET(ownsMemory, 4, 4);
KW_PD_OFFSET(writeThrough, 5, 5);
KW_PD_OFFSET(layoutVersion, 6, 6);
KW_PD_OFFSET(varRecBuffer, 8, 8);
KW_PD_OFFSET(varRecBufferSize, 12, 16);
KW_PD_OFFSET(errorCode, 14, 18);
KW_PD_OFFSET(firstDosError, 18, 22);
KW_PD_OFFSET(dosFunction, 20, 24);
KW_PD_OFFSET(extData, 22, 26);
KW_PD_OFFSET(extIndex, 26, 30);
KW_PD_OFFSET(extDialog, 30, 34);
KW_PD_OFFSET(extSave, 34, 38);
KW_PD_OFFSET(extMessage, 38, 42);
KW_PD_OFFSET(zeroTermNames, 42, 46);
KW_PD_OFFSET(zeroTermKeys, 43, 47);
KW_PD_OFFSET(zeroTermIndexKeys, 44, 48);
KW_PD_OFFSET(lockOnRead, 45, 49);
KW_PD_OFFSET(forceWritingMark, 46, 50);
KW_PD_OFFSET(initialised, 47, 51);
KW_PD_OFFSET(checkNetPresent, 48, 52);
KW_PD_OFFSET(defaultSeqSearch, 49, 53);
KW_PD_OFFSET(useDosCommit, 50, 54);
KW_PD_OFFSET(reorgOption, 51, 55);
KW_PD_OFFSET(maxWorkstations, 52, 56);
KW_PD_OFFSET(fbLockFactor, 54, 58);
KW_PD_OFFSET(lockTimeout, 56, 60);
KW_PD_OFFSET(lockRetryStep, 58, 62);
KW_PD_OFFSET(messageLanguage, 60, 64);
KW_PD_OFFSET(pageRing, 62, 66);
KW_PD_OFFSET(openList, 66, 74);
KW_PD_OFFSET(pageCount, 70, 82);
KW_PD_OFFSET(netMaxWorkstations, 72, 84);
KW_PD_OFFSET(netMode, 74, 86);
KW_PD_OFFSET(lockRegion, 76, 88);
KW_PD_OFFSET(unlockRegion, 80, 96);
KW_PD_OFFSET(netExit, 84, 104);
KW_PD_OFFSET(delayCalibration, 88, 112);
KW_PD_OFFSET(driveNotReady, 92, 116);
KW_PD_OFFSET(accessFault, 93, 117);
KW_PD_OFFSET(allocHook, 94, 118);
KW_PD_OFFSET(freeHook, 98, 126);
KW_PD_OFFSET(checkWord, 102, 134);
static_assert(sizeof(ProcessData) == (sizeof(void*) == 4 ? 106 : 138));
#undef KW_PD_OFFSET

constexpr uint16_t kProcessDataSize = sizeof(ProcessData);

bool holdsValidRecord(const void* memory) {
  return isValid(static_cast<const ProcessData*>(memory));
}

// Fills a zeroed record with the values every new record starts with; the
// signature goes in last.
void fillDefaults(ProcessData* pd, bool ownsMemory, KWAllocHook allocHook, KWFreeHook freeHook) {
  std::memset(pd, 0, sizeof(ProcessData));
  pd->ownsMemory = ownsMemory ? 1 : 0;
  pd->layoutVersion = 3;
  std::memcpy(pd->extData, "DAT", 4);
  std::memcpy(pd->extIndex, "IX", 3);
  std::memcpy(pd->extDialog, "DIA", 4);
  std::memcpy(pd->extSave, "SAV", 4);
  std::memcpy(pd->extMessage, "MSG", 4);
  pd->zeroTermNames = 1;
  pd->zeroTermKeys = 1;
  pd->zeroTermIndexKeys = 1;
  pd->checkNetPresent = 1;
  pd->defaultSeqSearch = 1;
  pd->reorgOption = 1;
  pd->maxWorkstations = 50;
  pd->fbLockFactor = 4;
  pd->lockTimeout = 768;
  pd->lockRetryStep = 64;
  pd->messageLanguage = 1;
  pd->delayCalibration = -1;
  pd->allocHook = allocHook;
  pd->freeHook = freeHook;
  pd->checkWord = kCheckWord;
  pd->magicHigh = kMagicHigh;
  pd->magicLow = kMagicLow;
}

}  // namespace

void saveErrorState(const ProcessData* pd, ErrorState* state) {
  if (!hasMagic(pd)) return;
  state->errorCode = pd->errorCode;
  state->firstDosError = pd->firstDosError;
  state->dosFunction = pd->dosFunction;
}

void restoreErrorState(ProcessData* pd, const ErrorState& state) {
  if (!hasMagic(pd)) return;
  frame::setError(pd, state.errorCode);
  pd->firstDosError = state.firstDosError;
  pd->dosFunction = state.dosFunction;
}

ProcessData* makeProcessData(void* memory, KWAllocHook allocHook, KWFreeHook freeHook) {
  bool owns = false;
  if (memory != nullptr) {
    if (holdsValidRecord(memory)) return nullptr;  // a live record is never re-made
  } else {
    if (allocHook != nullptr && freeHook != nullptr) {
      memory = allocHook(kProcessDataSize);
    } else {
      memory = platform::current().allocate(kProcessDataSize);
    }
    if (memory == nullptr) return nullptr;
    owns = true;
  }
  auto* pd = static_cast<ProcessData*>(memory);
  fillDefaults(pd, owns, allocHook, freeHook);
  return pd;
}

int32_t freeProcessData(ProcessData** pdp) {
  if (pdp == nullptr || !isValid(*pdp)) return KW_ERR_BAD_PROCESS_DATA;
  ProcessData* pd = *pdp;
  // The work buffer of the variable records lives as long as the record.
  if (pd->varRecBuffer != nullptr) frame::release(pd, pd->varRecBuffer, pd->varRecBufferSize);
  if (pd->ownsMemory) {
    KWAllocHook allocHook = pd->allocHook;
    KWFreeHook freeHook = pd->freeHook;
    std::memset(pd, 0, sizeof(ProcessData));  // a stale pointer must not pass as valid
    if (allocHook != nullptr && freeHook != nullptr) {
      freeHook(pd, kProcessDataSize);
    } else {
      platform::current().release(pd);
    }
    *pdp = nullptr;
  } else {
    std::memset(pd, 0, sizeof(ProcessData));
  }
  return KW_OK;
}

}  // namespace tormeld::frame
