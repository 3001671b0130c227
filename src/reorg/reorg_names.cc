/*
 * Derives the file names of a reorganisation from the caller's one name and refuses a save file
 * that the run itself would destroy. The name is split twice, first into data part and rest, then
 * the rest into index and save parts, and the extensions are forced afterwards.
 */
#include "reorg/reorg_names.h"

#include <cstring>

#include "fileblock/file_names.h"
#include "fileio/names.h"
#include "frame/process_data.h"

namespace tormeld::reorg {

bool splitReorgName(ProcessData* pd, const char* name, ReorgNames* names) {
  names->fileBlock = name;
  char dataPart[KW_NAME_BUFFER];
  char rest[KW_NAME_BUFFER];
  char indexPart[KW_NAME_BUFFER];
  char savePart[KW_NAME_BUFFER];
  if (!fileio::extractFileNames(name, dataPart, rest) ||
      !fileio::extractFileNames(rest, indexPart, savePart)) {
    frame::setError(pd, KW_ERR_BAD_PATH);
    return false;
  }
  // The parts are compared before any extension is forced. With equal parts the save file takes
  // the data part as its base.
  names->separateSave = std::strcmp(savePart, indexPart) != 0;
  const char* saveBase = names->separateSave ? savePart : dataPart;
  if (!fileio::forceExtension(pd, dataPart, pd->extData, names->data) ||
      !fileio::forceExtension(pd, indexPart, pd->extIndex, names->index) ||
      !fileio::forceExtension(pd, saveBase, pd->extSave, names->save) ||
      !fileio::forceExtension(pd, dataPart, pd->extMessage, names->report)) {
    return false;
  }
  // Making the fileblock anew deletes its data, index and dialog files: a
  // save file under one of those names would be lost.
  fileblock::FileNames own;
  if (!fileblock::splitFileBlockName(pd, name, &own)) return false;
  // The report is listed too because opening it rewrites the file: without a separate save part,
  // equal extSave and extMessage would give both the same name.
  const char* const taken[] = {own.data, own.index, own.dialog, names->report};
  for (const char* file : taken) {
    if (std::strcmp(file, names->save) == 0) {
      frame::setError(pd, KW_ERR_DATA_AND_SAVE_FILE);
      return false;
    }
  }
  return true;
}

}  // namespace tormeld::reorg
