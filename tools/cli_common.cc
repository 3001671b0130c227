// Helpers shared by the commands of the tormeld tool.
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "cli.h"
#include "messages_en.h"

namespace tormeld::cli {

// Gives the commands a common library session, one form of error message, argument parsing and a
// progress bar. The Session constructor makes the process data, then initialises the library; it
// prints a failure of either step itself, so a command only tests ok() and returns. The reporting
// functions that return an exit status let a command end with a single return statement.
Session::Session(const char* command, int16_t netMode) {
  pd_ = KWMAKEPROCESSDATA(nullptr, nullptr, nullptr);
  if (pd_ == nullptr) {
    std::fprintf(stderr, "tormeld %s: no memory for the process data\n", command);
    return;
  }
  int32_t buffers = 0;
  const int32_t code = KWINITISAM(pd_, netMode, 64, 0, &buffers);
  if (code != 0) {
    reportError(pd_, command, "cannot initialise the library", code);
    return;
  }
  initialised_ = true;
}

Session::~Session() {
  if (pd_ == nullptr) return;
  // Exit only what was initialised, and do it before the process data it needs is freed.
  if (initialised_) KWEXITISAM(pd_);
  KWFREEPROCESSDATA(&pd_);
}

int reportError(ProcessData* pd, const char* command, const char* what, int32_t code) {
  const char* message = pd != nullptr ? KWISAMERRORMESSAGE(pd, code) : nullptr;
  const bool hasMessage = message != nullptr && message[0] != 0;
  std::fprintf(stderr, "tormeld %s: %s%s%s\n", command, what, hasMessage ? ": " : " ",
               describeError(message, code).c_str());
  return kExitFailed;
}

bool journalPending(ProcessData* pd, const char* name) {
  return KWXCHECKFILEBLOCK(pd, name, nullptr, 0) == KW_ERR_JOURNAL_PENDING;
}

int adviseRecover(const char* command, const char* name) {
  std::fprintf(stderr,
               "tormeld %s: %s: a save-mode change was interrupted and its journal waits to be "
               "replayed; run 'tormeld recover %s' (a writable open that replays it)\n",
               command, name, name);
  return kExitJournal;
}

int reportOpenError(ProcessData* pd, const char* command, const char* name, int32_t code) {
  // The read-only code alone does not prove that a journal is waiting, so the check is asked
  // before recovery is advised.
  if (code == KW_ERR_DIALOG_READ_ONLY && journalPending(pd, name)) {
    return adviseRecover(command, name);
  }
  return reportError(pd, command, name, code);
}

int usageError(const char* command, const char* text, const char* usage) {
  std::fprintf(stderr, "tormeld %s: %s\n%s", command, text, usage);
  return kExitUsage;
}

bool isHelp(const char* arg) {
  return std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0;
}

bool parseNumber(const char* text, long long low, long long high, long long* value) {
  if (text == nullptr || text[0] == 0) return false;
  // strtoll() signals overflow through errno but does not clear it, hence the reset. The tests
  // below refuse "12x" and text without digits, and leave *value untouched on failure.
  errno = 0;
  char* end = nullptr;
  const long long v = std::strtoll(text, &end, 10);
  if (errno != 0 || end == text || *end != 0 || v < low || v > high) return false;
  *value = v;
  return true;
}

void printText(std::FILE* out, const uint8_t* text, int length) {
  for (int i = 0; i < length; ++i) {
    const uint8_t c = text[i];
    if (c == '\\' || c == '"') {
      std::fprintf(out, "\\%c", c);
    } else if (c >= 32 && c < 127) {
      std::fputc(c, out);
    } else {
      std::fprintf(out, "\\x%02X", c);
    }
  }
}

// A total of 0 or less becomes 1, so that update() can divide by it. The label is kept as a
// pointer and must outlive the bar.
Progress::Progress(const char* label, long long total)
    : label_(label), total_(total > 0 ? total : 1), active_(isatty(STDERR_FILENO) == 1) {}

Progress::~Progress() {
  finish();
}

void Progress::update(long long done) {
  if (!active_) return;
  const int percent = static_cast<int>(done * 100 / total_);
  // Redraws only when the whole percentage changes; shown_ starts at -1, so 0% is drawn too.
  if (percent == shown_) return;
  shown_ = percent;
  constexpr int kWidth = 30;
  char bar[kWidth + 1];
  const int filled = percent * kWidth / 100;
  for (int i = 0; i < kWidth; ++i) bar[i] = i < filled ? '#' : '.';
  bar[kWidth] = 0;
  std::fprintf(stderr, "\r%-24s [%s] %3d%%", label_, bar, percent);
  std::fflush(stderr);
}

void Progress::finish() {
  if (!active_ || shown_ < 0) return;
  // A line with a label of up to 24 characters is 62 columns wide, so 64 blanks wipe it.
  std::fprintf(stderr, "\r%*s\r", 64, "");
  std::fflush(stderr);
  shown_ = -1;
}

}  // namespace tormeld::cli
