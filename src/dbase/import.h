// The import direction: completing a dBASE list with the fileblock side,
// and copying every record of the .DBF into a new fileblock.
#ifndef TORMELD_DBASE_IMPORT_H
#define TORMELD_DBASE_IMPORT_H

#include <cstdint>

#include "tormeld.h"

namespace tormeld::dbase {

// KWECOMPLETEDBASELIST. REQUIRES: the validity test passed.
int32_t completeDbaseList(DBaseProcessData* dpd, ListHeader* list, bool azStrings, bool addAutoRel,
                          bool useReal);

struct ImportCallbacks {
  KWETypeDefCallback typeDef = nullptr;
  KWEProgressCallback progress = nullptr;
  KWETextCallback text = nullptr;
  KWEDecideWriteCallback decideWrite = nullptr;
  CallbackUserValues values{};
};

// KWEDBASEIMPORT. REQUIRES: the validity test passed.
int32_t importDbase(DBaseProcessData* dpd, ListHeader* list, const char* fileBlockName,
                    const ImportCallbacks& callbacks);

}  // namespace tormeld::dbase

#endif  // TORMELD_DBASE_IMPORT_H
