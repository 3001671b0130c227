// The three file names of a fileblock. The name string is split at its
// first ';' into a data part and a rest, the rest again into an index part
// and a dialog part; a missing part repeats the one before it. Each part then
// gets its extension from the ProcessData (extData, extIndex, extDialog).
#ifndef TORMELD_FILEBLOCK_FILE_NAMES_H
#define TORMELD_FILEBLOCK_FILE_NAMES_H

#include "tormeld.h"

namespace tormeld::fileblock {

struct FileNames {
  char data[KW_PATH_BUFFER];
  char index[KW_PATH_BUFFER];
  char dialog[KW_PATH_BUFFER];
};

// False with 9900 stored when the name is null, too long, or a part with its
// extension would be longer than a path may be.
bool splitFileBlockName(ProcessData* pd, const char* name, FileNames* names);

}  // namespace tormeld::fileblock

#endif  // TORMELD_FILEBLOCK_FILE_NAMES_H
