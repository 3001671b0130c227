// Fuzz target of the .DBF and .DBT reader: arbitrary bytes as a dBASE data
// file and its memo file, opened as a dBASE list, completed and imported
// into a fileblock; what was imported is exported again and declared.
// Whatever the bytes, every call returns 0, 4 or an error class, nothing
// crashes, hangs or touches memory outside its buffers, and a fileblock the
// import made passes the integrity check.
//
// Input layout: byte 0 selects the switches (bit 0 azStrings, bit 1
// addAutoRel, bit 2 useReal, bit 3 export as dBASE IV, bits 4-7 the memo
// length: 0, or 16 << (value & 7)); bytes 1-2 are the length of the .DBF
// part (little endian, cut to what is there); the rest is the .DBT (absent
// when empty).
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "support/no_sync_platform.h"
#include "fuzz_support.h"
#include "platform/platform.h"
#include "tormeld.h"

namespace {

using tormeld::fuzz::enterDirectory;
using tormeld::fuzz::writeWhole;

void check(bool condition) {
  if (!condition) std::abort();
}

bool isResult(int32_t result) {
  return result >= 0 && result <= 4;
}

int16_t writeAll(ListHeader*, uint16_t, void*, void*, int32_t) {
  return 0;
}

// The fileblock side of an imported list as the fields of an ISAM list over
// the imported fileblock, exported and declared.
void exportAgain(DBaseProcessData* dpd, const ListHeader* imported, bool dbaseIV) {
  ListHeader* list = KWECREATELISTHEADEROPENFILEBLOCK(dpd, "fb");
  if (list == nullptr) return;
  for (const FieldNode* n = imported->firstField; n != nullptr && list != nullptr; n = n->next) {
    const IsamFieldInfo* f = n->isamField;
    const bool mark = f->ctype == ReservedCType;
    KWEADDFIELDNODE(dpd, &list, n->name, f->ctype, f->size, f->offset, mark ? -1 : f->length,
                    mark ? -1 : f->decimals);
  }
  if (list == nullptr) return;
  if (KWECOMPLETEISAMLIST(dpd, list, dbaseIV ? KW_DBASE_IV : KW_DBASE_III, 1) == 0) {
    char name[KW_PATH_BUFFER] = "out";
    check(isResult(KWEDBASEEXPORT(dpd, list, name, 0, nullptr, nullptr, writeAll, nullptr)));
    const int32_t c = KWEWRITECTYPEDEF(dpd, list, "decl", 0);
    check(c == 0 || c == 4);
    const int32_t p = KWEWRITEPASCALTYPEDEF(dpd, list, "decl", 0);
    check(p == 0 || p == 4);
    check(KWECLOSEDBASEFILES(dpd, list) == 0);
  }
  check(KWECLOSEISAMFILES(dpd, list) == 0);
  KWEFREELISTHEADER(dpd, &list);
  check(list == nullptr);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  enterDirectory();
  // Durability is not what is fuzzed: commits return at once.
  static tormeld::test::NoSyncPlatform noSync;
  tormeld::platform::install(&noSync);
  if (size < 3) return 0;
  const uint8_t switches = data[0];
  size_t dbfSize = data[1] | (data[2] << 8);
  data += 3;
  size -= 3;
  if (dbfSize > size) dbfSize = size;
  writeWhole("t.DBF", data, dbfSize);
  if (size > dbfSize) {
    writeWhole("t.DBT", data + dbfSize, size - dbfSize);
  } else {
    ::unlink("t.DBT");
  }
  const uint16_t memo =
      (switches >> 4) == 0 ? 0 : static_cast<uint16_t>(16 << ((switches >> 4) & 7));

  ProcessData* pd = KWMAKEPROCESSDATA(nullptr, nullptr, nullptr);
  check(pd != nullptr);
  check(KWINITISAM(pd, KW_NET_NONE, 8, 0, nullptr) == 0);
  DBaseProcessData* dpd = KWEMAKEDBASEPROCESSDATA(nullptr, pd, nullptr);
  check(dpd != nullptr);
  char name[KW_PATH_BUFFER] = "t";
  ListHeader* list = nullptr;
  int32_t result = KWECREATELISTHEADERUSEDBASEFILES(dpd, &list, name, memo);
  check(isResult(result));
  check((result == 0) == (list != nullptr));
  if (result == 0) {
    result =
        KWECOMPLETEDBASELIST(dpd, list, switches & 1, (switches >> 1) & 1, (switches >> 2) & 1);
    check(isResult(result));
  }
  if (result == 0) {
    const int32_t imported =
        KWEDBASEIMPORT(dpd, list, "fb", nullptr, nullptr, nullptr, writeAll, nullptr);
    check(isResult(imported));
    check(list->isamFile->fileBlock == nullptr);
    char report[256];
    check(KWXCHECKFILEBLOCK(pd, "fb", report, sizeof report) == 0);
    exportAgain(dpd, list, (switches >> 3) & 1);
  }
  if (list != nullptr) {
    check(KWECLOSEDBASEFILES(dpd, list) == 0);
    KWEFREELISTHEADER(dpd, &list);
  }
  check(KWEFREEDBASEPROCESSDATA(&dpd) == 0);
  check(KWEXITISAM(pd) == 0);
  check(KWFREEPROCESSDATA(&pd) == 0);
  return 0;
}
