// The files of a reorganisation. Its name has the form data;index;save: a
// missing index part names the index file like the data file, and a
// missing save part, or one equal to the index part, names the save file
// like the data file. The extensions extData, extIndex and extSave are
// forced; the report file is the data name with extMessage.
#ifndef TORMELD_REORG_REORG_NAMES_H
#define TORMELD_REORG_REORG_NAMES_H

#include "tormeld.h"

namespace tormeld::reorg {

struct ReorgNames {
  const char* fileBlock;  // the caller's name, for creating and opening
  char data[KW_PATH_BUFFER];
  char index[KW_PATH_BUFFER];
  char save[KW_PATH_BUFFER];
  char report[KW_PATH_BUFFER];
  bool separateSave;  // the name has a save part of its own
};

// False with the code stored: 9900 for a name that cannot be used, 10465
// when the save file would be one of the new fileblock's own files (making
// the fileblock anew would delete it).
bool splitReorgName(ProcessData* pd, const char* name, ReorgNames* names);

}  // namespace tormeld::reorg

#endif  // TORMELD_REORG_REORG_NAMES_H
