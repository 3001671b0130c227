#include "pager/write_back.h"

#include "fileblock/headers.h"
#include "frame/process_data.h"
#include "pager/page_cache.h"

namespace tormeld::pager {

using fileblock::descriptor;
using fileblock::flushDataHeader;
using fileblock::flushIndexFile;
using fileblock::KeyDescriptor;
using fileblock::writeHeader;

void writeKeyHeaders(ProcessData* pd, FileBlock* fb, bool release) {
  pager::writeFileBlockPages(pd, fb, release);
  if (frame::failed(pd)) return;
  for (int k = 1; k <= fb->numberOfKeys; ++k) {
    KeyDescriptor& d = descriptor(fb, k);
    if (!d.headerDirty) continue;
    d.headerDirty = 0;
    d.headerWritten = 1;
    writeHeader(pd, fb, k, 0);
    if (frame::failed(pd)) {
      d.headerDirty = 1;  // still to be written by the next flush or close
      return;
    }
  }
}

void writeBackAll(ProcessData* pd, FileBlock* fb, bool release) {
  const bool changed = fb->writingMarkSet;
  if (fb->numberOfKeys > 0) {
    if (changed || release) writeKeyHeaders(pd, fb, release);
    if (!frame::failed(pd) && changed) flushIndexFile(pd, fb);
    if (frame::failed(pd)) return;
  }
  if (fb->damageCode != 0) {
    // What memory holds goes to the disk for the rebuild, but under the
    // writing mark: the files are not whole.
    writeHeader(pd, fb, 0, 1);
    if (!frame::failed(pd)) fileblock::flushDataFile(pd, fb);
    if (!frame::failed(pd)) frame::setError(pd, fb->damageCode);
    return;
  }
  // A close of an unchanged fileblock rewrites its header without a flush.
  if (changed || !release) {
    flushDataHeader(pd, fb);
  } else {
    writeHeader(pd, fb, 0, 0);
  }
  if (frame::failed(pd)) return;
  fb->writingMarkSet = 0;
}

}  // namespace tormeld::pager
