// The extensions of the interface: the integrity check of a fileblock and
// its summary.
#include <cstddef>
#include <cstring>

#include "fileblock/call_frame.h"
#include "maint/check_report.h"
#include "maint/integrity_check.h"
#include "net/call_lock.h"
#include "net/sharing_state.h"

using namespace tormeld;

static_assert(sizeof(KWXKeySummary) == 20);
static_assert(offsetof(KWXKeySummary, checked) == 16);

extern "C" {

KW_EXPORT int32_t KWXCHECKFILEBLOCK(ProcessData* pd, const char* name, char* report,
                                    int32_t reportSize) {
  maint::CheckReport text(report, reportSize);
  return net::framed(pd, NO_FILEBLOCK, 0, [&] { maint::checkFileBlock(pd, name, &text, nullptr); });
}

KW_EXPORT int32_t KWXCHECKVFILEBLOCK(ProcessData* pd, const char* name, char* report,
                                     int32_t reportSize) {
  maint::CheckReport text(report, reportSize);
  return net::framed(pd, NO_FILEBLOCK, 0,
                     [&] { maint::checkFileBlock(pd, name, &text, nullptr, true); });
}

KW_EXPORT int32_t KWXCHECKSUMMARY(ProcessData* pd, const char* name, KWXKeySummary* summaries,
                                  int16_t count) {
  return net::framed(pd, NO_FILEBLOCK, 0, [&] {
    if (count < 0 || count > KW_MAX_KEYS || (summaries == nullptr && count > 0)) {
      frame::setError(pd, KW_ERR_BAD_KEY_NUMBER);
      return;
    }
    maint::CheckSummary summary;
    maint::checkFileBlock(pd, name, nullptr, &summary);
    for (int k = 1; k <= count; ++k) {
      const maint::KeySummary& s = summary.keys[k];
      KWXKeySummary& out = summaries[k - 1];
      std::memset(&out, 0, sizeof out);
      if (k > summary.numberOfKeys || !s.checked) continue;
      out.checked = 1;
      out.entries = s.entries;
      out.height = s.height;
      out.treePages = s.treePages;
      out.freePages = s.freePages;
    }
  });
}

KW_EXPORT int32_t KWXSHARINGSTATE(ProcessData* pd, const char* name, KWXSharingState* state,
                                  KWXWorkstation* workstations, int16_t maxWorkstations,
                                  int32_t* lockedRecords, int32_t maxRecords) {
  if (state != nullptr) *state = KWXSharingState{};
  return net::framed(pd, NO_FILEBLOCK, 0, [&] {
    net::readSharingState(pd, name, state, workstations, maxWorkstations, lockedRecords,
                          maxRecords);
  });
}

}  // extern "C"
