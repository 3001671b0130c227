/*
 * Connects the commands to the dBASE layer: collects its reports, draws its progress, and builds
 * and closes its field lists. The layer calls collect and progressBar as plain functions, so both
 * leave what they learn in variables at file level. A new DbaseSession empties the report list and
 * installs collect; fail, warnings and printWarnings read the list afterwards. A transfer fills
 * the counters through progressBar, and lastTransfer hands them out.
 */
#include "cli_exchange.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>

#include "messages_en.h"

namespace tormeld::cli {
namespace {

std::vector<DbaseReport> collected;
TransferCounts counts;
// Owned here: made in the start phase and deleted in the end phase, so null means that no bar is
// being drawn.
Progress* progress = nullptr;
const char* progressLabel = "working";

void collect(int16_t warning, int32_t isamCode, int32_t dbaseCode) {
  collected.push_back({warning != 0, isamCode, dbaseCode});
}

// The dBASE code decides when both codes are set. Its text goes through fromOem, an ISAM text is
// taken as it comes.
std::string messageOf(ProcessData* pd, DBaseProcessData* dpd, const DbaseReport& r) {
  if (r.dbaseCode != 0) return fromOem(KWEDBASEERRORMESSAGE(dpd, r.dbaseCode));
  return KWISAMERRORMESSAGE(pd, r.isamCode);
}

}  // namespace

DbaseSession::DbaseSession(Session& session) : session_(session) {
  collected.clear();
  dpd_ = KWEMAKEDBASEPROCESSDATA(nullptr, session.pd(), nullptr);
  if (dpd_ != nullptr) settings()->errorCallback = collect;
}

DbaseSession::~DbaseSession() {
  if (dpd_ != nullptr) KWEFREEDBASEPROCESSDATA(&dpd_);
}

const std::vector<DbaseReport>& DbaseSession::reports() const {
  return collected;
}

int DbaseSession::warnings(int32_t dbaseCode) const {
  return static_cast<int>(std::count_if(collected.begin(), collected.end(), [&](const auto& r) {
    return r.warning && r.dbaseCode == dbaseCode;
  }));
}

// Reports the first entry that is no warning and leaves out later ones. With warnings alone, or no
// report, it falls back to the bare result number. Both ways return kExitFailed, so callers can
// return the call itself.
int DbaseSession::fail(const char* command, const std::string& what, int32_t result) const {
  for (const DbaseReport& r : collected) {
    if (r.warning) continue;
    const int32_t code = r.dbaseCode != 0 ? r.dbaseCode : r.isamCode;
    const std::string message = messageOf(session_.pd(), dpd_, r);
    std::fprintf(stderr, "tormeld %s: %s: %s\n", command, what.c_str(),
                 describeError(message.c_str(), code).c_str());
    return kExitFailed;
  }
  std::fprintf(stderr, "tormeld %s: %s: failed (result %d)\n", command, what.c_str(), result);
  return kExitFailed;
}

void DbaseSession::printWarnings(const char* command) const {
  for (const DbaseReport& r : collected) {
    if (!r.warning || r.dbaseCode == KW_ERR_DBASE_CONVERSION) continue;
    const char* english = englishMessage(r.dbaseCode);
    std::fprintf(stderr, "tormeld %s: warning: %s (%d)%s%s\n", command,
                 messageOf(session_.pd(), dpd_, r).c_str(), r.dbaseCode, english ? ": " : "",
                 english ? english : "");
  }
}

std::string fromOem(const char* text) {
  std::string out;
  for (const char* p = text; *p != 0; ++p) {
    // Where char is signed, byte 0x81 is negative and would match no case without the cast.
    switch (static_cast<unsigned char>(*p)) {
      case 0x81:
        out += "\xC3\xBC";
        break;  // u-umlaut
      case 0x84:
        out += "\xC3\xA4";
        break;  // a-umlaut
      case 0x94:
        out += "\xC3\xB6";
        break;  // o-umlaut
      case 0x8E:
        out += "\xC3\x84";
        break;  // A-umlaut
      case 0x99:
        out += "\xC3\x96";
        break;  // O-umlaut
      case 0x9A:
        out += "\xC3\x9C";
        break;  // U-umlaut
      case 0xE1:
        out += "\xC3\x9F";
        break;  // sharp s
      default:
        out += *p;
    }
  }
  return out;
}

// Keeps the pointer, not a copy, so the text must outlive the transfer. The start phase reads it,
// so it has to be set before that.
void setProgressLabel(const char* label) {
  progressLabel = label;
}

const TransferCounts& lastTransfer() {
  return counts;
}

int32_t progressBar(int16_t phase, ListHeader*, int32_t count1, int32_t count2, int32_t count3,
                    void*, int32_t) {
  if (phase == KW_PROGRESS_START) {
    // In the start phase count1 is the total; in later calls it is the number processed so far.
    counts = TransferCounts{count1, 0, 0, 0};
  } else {
    counts.processed = count1;
    counts.written = count2;
    counts.withErrors = count3;
  }
  if (phase == KW_PROGRESS_START) {
    // A transfer that stopped without an end phase leaves its bar behind, and it is removed here.
    delete progress;
    progress = new Progress(progressLabel, count1);
  } else if (progress != nullptr) {
    progress->update(count1);
    if (phase == KW_PROGRESS_END) {
      delete progress;
      progress = nullptr;
    }
  }
  return 0;
}

std::string extensionOf(const std::string& name) {
  const size_t slash = name.find_last_of("/\\");
  const size_t dot = name.rfind('.');
  // A dot before the last slash belongs to a directory: "a.b/c" has no extension.
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
  return name.substr(dot + 1);
}

std::string withoutExtension(const std::string& name) {
  const std::string ext = extensionOf(name);
  // "x." has an empty extension but still loses its dot, while "x" is returned unchanged.
  if (ext.empty() && (name.empty() || name.back() != '.')) return name;
  return name.substr(0, name.size() - ext.size() - 1);
}

std::string inCaseOf(const std::string& extension, const std::string& like) {
  // One lower-case letter in `like` is enough for lower case; without any, as in "123", the result
  // is upper case.
  const bool lowerCase =
      std::any_of(like.begin(), like.end(), [](char c) { return c >= 'a' && c <= 'z'; });
  std::string out = extension;
  for (char& c : out) {
    if (lowerCase && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (!lowerCase && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

bool setExtension(char* field, const std::string& extension) {
  if (extension.size() > 3) return false;
  // The field must have 4 bytes. Clearing them first leaves a terminating zero after 3 characters.
  std::memset(field, 0, 4);
  std::memcpy(field, extension.data(), extension.size());
  return true;
}

ListHeader* isamListOf(DbaseSession& dbase, const char* command, const std::string& name,
                       const Layout& layout, uint16_t version) {
  ListHeader* list = KWECREATELISTHEADEROPENFILEBLOCK(dbase.dpd(), name.c_str());
  if (list == nullptr) {
    dbase.fail(command, name, 0);
    return nullptr;
  }
  std::vector<LayoutField> fields = layout.fields;
  std::stable_sort(fields.begin(), fields.end(),
                   [](const LayoutField& a, const LayoutField& b) { return a.offset < b.offset; });
  for (const LayoutField& f : fields) {
    if (!KWEADDFIELDNODE(dbase.dpd(), &list, f.name.c_str(), f.ctype, f.size, f.offset, f.width,
                         f.decimals)) {
      dbase.fail(command, name + ": field " + f.name, 0);
      return nullptr;  // the list is gone, its fileblock closed
    }
  }
  // Unlike a failed KWEADDFIELDNODE, a failure here leaves the list to be closed by this function.
  if (const int32_t r = KWECOMPLETEISAMLIST(dbase.dpd(), list, version, 1); r != 0) {
    dbase.fail(command, name, r);
    closeList(dbase, &list);
    return nullptr;
  }
  return list;
}

// Copes with a list that is null or only partly built: files are closed where they are present,
// and the header that leads to them is freed last.
void closeList(DbaseSession& dbase, ListHeader** list) {
  if (*list == nullptr) return;
  if ((*list)->dbaseFile != nullptr) KWECLOSEDBASEFILES(dbase.dpd(), *list);
  if ((*list)->isamFile != nullptr && (*list)->isamFile->fileBlock != nullptr) {
    KWECLOSEISAMFILES(dbase.dpd(), *list);
  }
  KWEFREELISTHEADER(dbase.dpd(), list);
}

}  // namespace tormeld::cli

namespace tormeld::cli {

std::string derivedNameOf(const std::string& source, const std::string& extension) {
  // "dir/a.dbf" with "DMP" becomes "dir/A.DMP"; the directory keeps its case.
  std::string name = withoutExtension(source) + "." + extension;
  const size_t slash = name.find_last_of("/\\");
  for (size_t i = slash == std::string::npos ? 0 : slash + 1; i < name.size(); ++i) {
    if (name[i] >= 'a' && name[i] <= 'z') name[i] = static_cast<char>(name[i] - 'a' + 'A');
  }
  return name;
}

bool exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

}  // namespace tormeld::cli
