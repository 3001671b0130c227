// The export direction: the records of an open fileblock into a new dBASE
// III or IV file, in physical order or in the order of one of its keys.
#ifndef TORMELD_DBASE_EXPORT_H
#define TORMELD_DBASE_EXPORT_H

#include <cstdint>

#include "tormeld.h"

namespace tormeld::dbase {

struct ExportCallbacks {
  KWEProgressCallback progress = nullptr;
  KWETextCallback text = nullptr;
  KWEDecideWriteCallback decideWrite = nullptr;
  CallbackUserValues values{};
};

// KWEDBASEEXPORT. REQUIRES: the validity test passed.
int32_t exportDbase(DBaseProcessData* dpd, ListHeader* list, char* name, int16_t key,
                    const ExportCallbacks& callbacks);

}  // namespace tormeld::dbase

#endif  // TORMELD_DBASE_EXPORT_H
