// tormeld info NAME: what a fileblock holds.
#include <cstring>

#include "cli.h"

namespace tormeld::cli {
namespace {

constexpr const char* kUsage =
    "usage: tormeld info NAME\n"
    "\n"
    "Prints the files of the fileblock NAME, its record size and record\n"
    "counts, and for every key its length, whether duplicates are allowed,\n"
    "its entries, the height of its tree and its pages, and how the fileblock\n"
    "is shared: the workstations that have it open, whether one holds the\n"
    "fileblock lock or a read lock, and the records locked. Opens the\n"
    "fileblock read-only beside the programs that share it, without joining\n"
    "them; the heights and pages come from reading the index file.\n";

}  // namespace

// Works in two passes. The first opens the fileblock once, collects the counts and per-key facts
// into locals and closes it again; the second works by name alone, for the sharing report and the
// walk of the trees.
int runInfo(int argc, char** argv) {
  if (argc == 2 && isHelp(argv[1])) {
    std::fputs(kUsage, stdout);
    return kExitOk;
  }
  if (argc != 2) return usageError("info", "expects one fileblock name", kUsage);
  const char* name = argv[1];
  Session session("info", KW_NET_SHARE);
  if (!session.ok()) return kExitFailed;
  ProcessData* pd = session.pd();

  FileBlock* fb = nullptr;
  int32_t code = KWOPENFILEBLOCK(pd, &fb, name, 1, 1, 0, 1);
  if (code != 0) return reportOpenError(pd, "info", name, code);
  char dataName[KW_PATH_BUFFER] = "";
  char indexName[KW_PATH_BUFFER] = "";
  int32_t recordSize = 0, used = 0, free = 0, slots = 0;
  int16_t keys = 0;
  // Each call runs only if those before it succeeded, so code holds the first failure and one
  // block below can close and report for the whole chain.
  code = KWDATAFILENAME(pd, fb, dataName);
  if (code == 0) code = KWDATRECORDSIZE(pd, fb, &recordSize);
  if (code == 0) code = KWUSEDRECS(pd, fb, &used);
  if (code == 0) code = KWFREERECS(pd, fb, &free);
  if (code == 0) code = KWFILELEN(pd, fb, &slots);
  if (code == 0) code = KWNROFKEYS(pd, fb, &keys);
  // With no keys the index name is not asked for, and the line that would print it is left out
  // too.
  if (code == 0 && keys > 0) code = KWINDEXFILENAME(pd, fb, indexName);
  if (code != 0) {
    KWCLOSEFILEBLOCK(pd, &fb);
    return reportError(pd, "info", name, code);
  }
  std::printf("fileblock    %s\n", name);
  std::printf("data file    %s\n", dataName);
  if (keys > 0) std::printf("index file   %s\n", indexName);
  std::printf("record size  %d bytes\n", recordSize);
  std::printf("records      %d in use, %d deleted, %d slots with the header\n", used, free, slots);
  std::printf("keys         %d\n", keys);

  // One element larger than the key limit, so key numbers index it directly: key 1 is info[1], and
  // info[0] stays unused.
  struct KeyInfo {
    int16_t length;
    uint8_t duplicates;
    int32_t entries;
  } info[KW_MAX_KEYS + 1] = {};
  for (int16_t k = 1; k <= keys && code == 0; ++k) {
    code = KWGETKEYLEN(pd, fb, k, &info[k].length);
    if (code == 0) code = KWGETALLOWDUPKEYS(pd, fb, k, &info[k].duplicates);
    if (code == 0) code = KWUSEDKEYS(pd, fb, k, &info[k].entries);
  }
  // Closed on success and on failure of the loop above, and before the calls below that take the
  // fileblock by name. An error from the loop is reported ahead of one from the close.
  const int32_t closeCode = KWCLOSEFILEBLOCK(pd, &fb);
  if (code != 0) return reportError(pd, "info", name, code);
  if (closeCode != 0) return reportError(pd, "info", name, closeCode);
  if (printSharing(pd, "info", name) != kExitOk) return kExitFailed;
  if (keys == 0) return kExitOk;

  // Heights and pages need a walk of the trees: the check's summary.
  static KWXKeySummary summary[KW_MAX_KEYS];
  // The summary counts from 0 while info counts from 1, so key 3 is summary[2] beside info[3]. The
  // result is held back until the table is out: lengths and entries are already known, and a key
  // that was not walked shows question marks.
  const int32_t checkCode = KWXCHECKSUMMARY(pd, name, summary, keys);
  std::printf("\n  key  length  duplicates     entries  height     pages  free pages\n");
  for (int k = 1; k <= keys; ++k) {
    const KWXKeySummary& s = summary[k - 1];
    std::printf("  %3d  %6d  %-10s  %10d", k, info[k].length, info[k].duplicates ? "yes" : "no",
                info[k].entries);
    if (s.checked) {
      std::printf("  %6d  %8d  %10d\n", s.height, s.treePages, s.freePages);
    } else {
      std::printf("  %6s  %8s  %10s\n", "?", "?", "?");
    }
  }
  // A denied or inconsistent walk adds a note and still ends with kExitOk, since the rest of the
  // report stands. Any other code makes the command fail.
  if (checkCode == KW_ERR_ACCESS_DENIED) {
    std::printf("\nthe trees were not walked: other programs have the fileblock open\n");
  } else if (checkCode == KW_ERR_CONSISTENCY) {
    std::printf("\nthe fileblock is inconsistent: run 'tormeld check %s'\n", name);
  } else if (checkCode != 0) {
    return reportError(pd, "info", "the trees cannot be read", checkCode);
  }
  return kExitOk;
}

}  // namespace tormeld::cli
