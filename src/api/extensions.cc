// The extensions of the interface: the integrity check of a fileblock and
// its summary, the sharing state, and atomic groups.
#include <cstddef>
#include <cstring>

#include "access/records.h"
#include "fileblock/call_frame.h"
#include "maint/check_report.h"
#include "maint/integrity_check.h"
#include "net/call_lock.h"
#include "net/sharing_state.h"
#include "pager/group.h"

using namespace tormeld;

// Runs whole-fileblock requests and group control inside net::framed, which supplies the result
// code of each call. The checks and the sharing query name their fileblock and so enter the frame
// with NO_FILEBLOCK and no flags, while the group and hold calls pass an open one with flags for
// what they need. Results go straight into memory of the caller, which is why the layout of
// KWXKeySummary is pinned here.
static_assert(sizeof(KWXKeySummary) == 20);
// Callers index an array of these: key 3 is summaries[2], at byte 40, with its checked field at
// byte 56.
static_assert(offsetof(KWXKeySummary, checked) == 16);

extern "C" {

KW_EXPORT int32_t KWXCHECKFILEBLOCK(ProcessData* pd, const char* name, char* report,
                                    int32_t reportSize) {
  maint::CheckReport text(report, reportSize);
  return net::framed(pd, NO_FILEBLOCK, 0, [&] { maint::checkFileBlock(pd, name, &text, nullptr); });
}

// Differs from KWXCHECKFILEBLOCK only in the last argument, true, given to the check.
KW_EXPORT int32_t KWXCHECKVFILEBLOCK(ProcessData* pd, const char* name, char* report,
                                     int32_t reportSize) {
  maint::CheckReport text(report, reportSize);
  return net::framed(pd, NO_FILEBLOCK, 0,
                     [&] { maint::checkFileBlock(pd, name, &text, nullptr, true); });
}

KW_EXPORT int32_t KWXCHECKSUMMARY(ProcessData* pd, const char* name, KWXKeySummary* summaries,
                                  int16_t count) {
  return net::framed(pd, NO_FILEBLOCK, 0, [&] {
    // Bounds count before it drives the loop below. A null array is accepted with count 0; the
    // check then still runs and only the code comes back.
    if (count < 0 || count > KW_MAX_KEYS || (summaries == nullptr && count > 0)) {
      frame::setError(pd, KW_ERR_BAD_KEY_NUMBER);
      return;
    }
    maint::CheckSummary summary;
    maint::checkFileBlock(pd, name, nullptr, &summary);
    for (int k = 1; k <= count; ++k) {
      const maint::KeySummary& s = summary.keys[k];
      KWXKeySummary& out = summaries[k - 1];
      // Cleared before the test below, so a skipped key reads as all zeros: with count 5 and 3
      // keys in the fileblock, entries 4 and 5 stay zero.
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
  // Done before the frame is entered, so the caller finds no stale values even if the request
  // fails.
  if (state != nullptr) *state = KWXSharingState{};
  return net::framed(pd, NO_FILEBLOCK, 0, [&] {
    net::readSharingState(pd, name, state, workstations, maxWorkstations, lockedRecords,
                          maxRecords);
  });
}

// A group begins as a change does (refused on a read-only fileblock, and
// on a network fileblock without the fileblock lock); its end is no change
// of its own, so that it answers the failure of a group once.
KW_EXPORT int32_t KWXBEGINGROUP(ProcessData* pd, FileBlock* fb) {
  return net::framed(pd, fb, net::FRAME_WRITE | net::FRAME_NEEDS_LOCK,
                     [&] { pager::beginGroup(pd, fb); });
}

KW_EXPORT int32_t KWXCOMMITGROUP(ProcessData* pd, FileBlock* fb) {
  return net::framed(pd, fb, fileblock::FRAME_FILEBLOCK | net::FRAME_NEEDS_LOCK,
                     [&] { pager::commitGroup(pd, fb); });
}

KW_EXPORT int32_t KWXROLLBACKGROUP(ProcessData* pd, FileBlock* fb) {
  return net::framed(pd, fb, fileblock::FRAME_FILEBLOCK | net::FRAME_NEEDS_LOCK,
                     [&] { pager::rollbackGroup(pd, fb); });
}

// Asks for FRAME_WRITE without FRAME_NEEDS_LOCK; holdRecords itself reports 10535 for a shared
// fileblock.
KW_EXPORT int32_t KWXHOLDRECORDS(ProcessData* pd, FileBlock* fb, uint8_t on) {
  return net::framed(pd, fb, net::FRAME_WRITE, [&] { access::holdRecords(pd, fb, on != 0); });
}

}  // extern "C"
