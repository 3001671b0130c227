/*
 * Turns one name string into three bounded file names: two splits peel off the parts, then the
 * extensions are applied.
 */
#include "fileblock/file_names.h"

#include "fileio/names.h"
#include "frame/process_data.h"

namespace tormeld::fileblock {

bool splitFileBlockName(ProcessData* pd, const char* name, FileNames* names) {
  char dataPart[KW_NAME_BUFFER];
  char rest[KW_NAME_BUFFER];
  char indexPart[KW_NAME_BUFFER];
  char dialogPart[KW_NAME_BUFFER];
  if (!fileio::extractFileNames(name, dataPart, rest) ||
      !fileio::extractFileNames(rest, indexPart, dialogPart)) {
    frame::setError(pd, KW_ERR_BAD_PATH);
    return false;
  }
  // The chain stops at the first failure, so after false the later members of names are not
  // written.
  return fileio::forceExtension(pd, dataPart, pd->extData, names->data) &&
         fileio::forceExtension(pd, indexPart, pd->extIndex, names->index) &&
         fileio::forceExtension(pd, dialogPart, pd->extDialog, names->dialog);
}

}  // namespace tormeld::fileblock
