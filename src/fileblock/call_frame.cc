#include "fileblock/call_frame.h"

#include "fileblock/descriptors.h"
#include "fileblock/net_state.h"
#include "frame/process_data.h"

namespace tormeld::fileblock {

int32_t leaveCall(ProcessData* pd, FileBlock* fb) {
  if (pd->errorCode == KW_ERR_NO_FILEBLOCK) return pd->errorCode;
  if (fb == NO_FILEBLOCK) return pd->errorCode;
  // The entry step may have failed before it looked at the handle.
  if (fb == nullptr || !isOpenOn(pd, fb)) return pd->errorCode;
  translateAtExit(pd, fb);
  return pd->errorCode;
}

}  // namespace tormeld::fileblock
