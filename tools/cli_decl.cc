// tormeld decl NAME --c|--pascal --layout LAYOUT: the C or Pascal declaration
// of the records of a fileblock.
#include <string>

#include "cli.h"
#include "cli_exchange.h"
#include "cli_layout.h"

namespace tormeld::cli {
namespace {

// Writes a C or Pascal declaration of a fileblock's records as a layout describes them. runDecl()
// collects the options in any order, reads the layout, and then opens the fileblock as a list
// through a DbaseSession built on the Session. The list goes to the library's writer for the
// chosen language, whose code decides the message and the exit status.
constexpr const char* kUsage =
    "usage: tormeld decl NAME --c|--pascal --layout LAYOUT [--out FILE]\n"
    "\n"
    "Writes the declaration of the records of the fileblock NAME as LAYOUT\n"
    "describes them: a C header (a record-length constant NAMEDatSLen and a\n"
    "packed struct NAMEDatSType whose sizeof is the record length) or Pascal\n"
    "declarations (a typed constant and a record type). The file is named\n"
    "after the fileblock's data file (or FILE) with the extension H for C and\n"
    "none for Pascal, its last component in upper case.\n"
    "\n"
    "options:\n"
    "  --c | --pascal   the language\n"
    "  --layout FILE    the record layout (a layout file or a declaration)\n"
    "  --out FILE       the name the declaration file is derived from\n";

}  // namespace

int runDecl(int argc, char** argv) {
  std::string name, layoutPath, out;
  // 0 means not chosen yet: the loop uses it to refuse a second language option, the test after
  // the loop to notice a missing one.
  int language = 0;  // 1 C, 2 Pascal
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (isHelp(argv[i])) {
      std::fputs(kUsage, stdout);
      return kExitOk;
    } else if (a == "--c" || a == "--pascal") {
      if (language != 0) return usageError("decl", "takes one of --c and --pascal", kUsage);
      language = a == "--c" ? 1 : 2;
    } else if (a == "--layout" || a == "--out") {
      // The assignment below takes the next argument with ++i, so the loop never mistakes the file
      // name for an option or the fileblock name.
      if (i + 1 >= argc) return usageError("decl", (a + " takes a file name").c_str(), kUsage);
      (a == "--layout" ? layoutPath : out) = argv[++i];
    } else if (!a.empty() && a[0] == '-') {
      return usageError("decl", ("unknown option " + a).c_str(), kUsage);
    } else if (name.empty()) {
      name = a;
    } else {
      return usageError("decl", "expects one fileblock name", kUsage);
    }
  }
  if (name.empty()) return usageError("decl", "expects one fileblock name", kUsage);
  if (language == 0) return usageError("decl", "needs --c or --pascal", kUsage);
  if (layoutPath.empty()) return usageError("decl", "needs --layout", kUsage);
  Layout layout;
  std::string error;
  // Read before the session starts, so a bad layout ends as a bad argument with nothing opened.
  if (!readLayout(layoutPath, &layout, &error)) return usageError("decl", error.c_str(), kUsage);
  Session session("decl");
  if (!session.ok()) return kExitFailed;
  // Declared after the session it is built from, and so destroyed before it.
  DbaseSession dbase(session);
  if (!dbase.ok()) return reportError(session.pd(), "decl", "no memory", 0);
  ListHeader* list = isamListOf(dbase, "decl", name, layout, KW_DBASE_IV);
  if (list == nullptr) return kExitFailed;
  // The default name comes from the open list, so it must be fetched before closeList().
  if (out.empty()) {
    char dataName[KW_PATH_BUFFER] = {};
    KWDATAFILENAME(session.pd(), list->isamFile->fileBlock, dataName);
    out = dataName;
  }
  const int32_t r = language == 1 ? KWEWRITECTYPEDEF(dbase.dpd(), list, out.c_str(), 0)
                                  : KWEWRITEPASCALTYPEDEF(dbase.dpd(), list, out.c_str(), 0);
  closeList(dbase, &list);
  // The writer was given the base name; the derived name is needed only for the messages.
  const std::string written = derivedNameOf(out, language == 1 ? "H" : "");
  if (r != 0) {
    // Code 4 gets the hint about overlapping fields only for C.
    std::fprintf(
        stderr, "tormeld decl: %s: cannot be written%s\n", written.c_str(),
        r == 4 && language == 1 ? " (or the fields overlap and cannot be declared in C)" : "");
    return kExitFailed;
  }
  std::printf("wrote %s\n", written.c_str());
  return kExitOk;
}

}  // namespace tormeld::cli
