// The key passes of a reorganisation: keys built one key at a time over
// every record, duplicates of a key without duplicates reported and
// removed with the entries they already have in the keys before.
#include "frame/process_data.h"
#include "reorg/reorg_run.h"

namespace tormeld::reorg {
namespace {

using frame::failed;

constexpr int kKeyBuffer = 256;

// Record r is a duplicate in key k: reported, its entries in keys 1 .. k - 1
// deleted, the record deleted. An entry that is not there (an empty key
// value that was never added) is no failure; any other failure ends the
// operation, since the record would stay half keyed.
bool removeDuplicate(ReorgRun& run, RecordSource& source, int32_t r, int k, const uint8_t* key,
                     const uint8_t* record, int32_t length) {
  ProcessData* pd = run.pd();
  frame::clearErrorState(pd);  // the duplicate's 10230 is handled here
  if (!run.report().reportDuplicate(key, k, source.variable(), record, length)) return false;
  for (int j = 1; j < k; ++j) {
    uint8_t earlier[kKeyBuffer];
    if (!run.buildKey(record, j, earlier)) return false;
    const int32_t code = KWDELETEKEY(pd, run.fileBlock(), static_cast<int16_t>(j), r,
                                     reinterpret_cast<const char*>(earlier));
    if (code != 0 && code != KW_ERR_DELETE_KEY_NOT_FOUND) return false;
  }
  frame::clearErrorState(pd);
  return source.remove(r);
}

}  // namespace

bool runKeyPasses(ReorgRun& run, RecordSource& source, int32_t records) {
  ProcessData* pd = run.pd();
  const FileBlockLayout& layout = run.layout();
  for (int k = 1; k <= layout.numberOfKeys; ++k) {
    int32_t added = 0;
    int32_t read = 0;
    for (int32_t r = 1; r <= records; ++r) {
      const uint8_t* record = nullptr;
      int32_t length = 0;
      bool skip = false;
      if (!source.read(r, &record, &length, &skip)) return false;
      if (skip) continue;
      ++read;
      uint8_t key[kKeyBuffer];
      if (!run.buildKey(record, k, key)) return false;
      if (pd->reorgOption != 0 || key[0] != 0) {
        const int32_t code = KWADDKEY(pd, run.fileBlock(), static_cast<int16_t>(k), r,
                                      reinterpret_cast<const char*>(key));
        if (code == 0) {
          ++added;
        } else if (code == KW_ERR_DUPLICATE_KEY) {
          if (!removeDuplicate(run, source, r, k, key, record, length)) return false;
        } else {
          return false;
        }
      }
      if (!run.progress(k, source.variable() ? read : r, added, record, length)) return false;
    }
  }
  frame::clearErrorState(pd);
  return true;
}

}  // namespace tormeld::reorg
