#include "dbase/dump_file.h"

#include "dbase/exchange.h"
#include "dbase/field_lists.h"
#include "dbase/names.h"
#include "frame/process_data.h"

namespace tormeld::dbase {
namespace {

// The name of the dump: the source's name with the dump extension.
bool dumpName(DBaseProcessData* dpd, const ListHeader* list, char* out) {
  ProcessData* pd = pdOf(dpd);
  char source[KW_PATH_BUFFER];
  if (list->kind == kDbaseList) {
    return derivedName(pd, list->dbaseFile->dbfFile.name, dpd->settings->extDump, out);
  }
  frame::ErrorState saved{};
  frame::saveErrorState(pd, &saved);
  const int32_t code = KWPEEKDATAFILENAME(pd, list->isamFile->fileBlock, source);
  frame::restoreErrorState(pd, saved);
  return code == 0 && derivedName(pd, source, dpd->settings->extDump, out);
}

}  // namespace

void dumpRecord(DBaseProcessData* dpd, DumpFile* dump, const ListHeader* list, int32_t record,
                int failed) {
  ProcessData* pd = pdOf(dpd);
  if (dump->givenUp) return;
  if (!dump->text.open) {
    char name[KW_PATH_BUFFER];
    if (!dumpName(dpd, list, name) || !fileio::createText(pd, &dump->text, name)) {
      warn(dpd, KW_ERR_DBASE_DUMP_OPEN);
      return;
    }
  }
  fileio::printText(pd, &dump->text, "Record number: %ld\tNumber of errors: %d\n",
                    static_cast<long>(record), failed);
  for (const FieldNode* n = list->firstField; n != nullptr; n = n->next) {
    if (n->convResult != 0) fileio::printText(pd, &dump->text, "Field name: %s\n", n->name);
  }
  // Each entry goes to the file at once, so that a failed write is known
  // for the record that met it.
  if (!fileio::flushText(pd, &dump->text)) {
    fileio::closeText(pd, &dump->text);
    dump->givenUp = true;
    warn(dpd, KW_ERR_DBASE_DUMP_WRITE);
  }
}

void closeDump(DBaseProcessData* dpd, DumpFile* dump) {
  if (!dump->text.open) return;
  if (!fileio::closeText(pdOf(dpd), &dump->text)) warn(dpd, KW_ERR_DBASE_DUMP_CLOSE);
}

}  // namespace tormeld::dbase
