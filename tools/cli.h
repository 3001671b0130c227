// The tormeld command-line tool: shared helpers of its commands.
//
// Exit status of every command: 0 success, 1 the work failed (an error of
// the library, or an inconsistent fileblock for `check`), 2 bad arguments,
// 3 a save-mode journal waits to be replayed (`tormeld recover NAME`).
#ifndef TORMELD_TOOLS_CLI_H
#define TORMELD_TOOLS_CLI_H

#include <cstdint>
#include <cstdio>

#include "tormeld.h"

namespace tormeld::cli {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;
inline constexpr int kExitJournal = 3;

// A ProcessData made and initialised for one command, exited and freed at
// the end. ok() is false when either step failed (the message is printed).
class Session {
 public:
  // netMode as KWINITISAM takes it: the commands that look at a fileblock
  // other programs may share open it for sharing (KW_NET_SHARE).
  explicit Session(const char* command, int16_t netMode = KW_NET_NONE);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;
  bool ok() const { return pd_ != nullptr && initialised_; }
  ProcessData* pd() const { return pd_; }

 private:
  ProcessData* pd_ = nullptr;
  bool initialised_ = false;
};

// Prints "tormeld COMMAND: WHAT: MESSAGE (error CODE)" on stderr and
// returns kExitFailed. pd may be null (then no message text is looked up).
int reportError(ProcessData* pd, const char* command, const char* what, int32_t code);
// reportError for a failed open of the fileblock NAME: when what keeps it
// shut is a journal that a save-mode change left behind (a read-only open
// then gives 10440), says so and names `tormeld recover`, and returns
// kExitJournal.
int reportOpenError(ProcessData* pd, const char* command, const char* name, int32_t code);
// Whether a journal of the fileblock NAME waits to be replayed.
bool journalPending(ProcessData* pd, const char* name);
// The line that names the way out of a pending journal; returns kExitJournal.
int adviseRecover(const char* command, const char* name);
// Prints "tormeld COMMAND: TEXT" and the command's usage on stderr; returns
// kExitUsage.
int usageError(const char* command, const char* text, const char* usage);

// True for "--help" and "-h".
bool isHelp(const char* arg);
// A whole decimal number in [low, high]; false otherwise.
bool parseNumber(const char* text, long long low, long long high, long long* value);

// A key or text in printable form (escapes for bytes outside 32..126).
void printText(std::FILE* out, const uint8_t* text, int length);

// A progress bar on stderr, drawn only when stderr is a terminal.
class Progress {
 public:
  Progress(const char* label, long long total);
  ~Progress();
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;
  void update(long long done);
  void finish();

 private:
  const char* label_;
  long long total_;
  int shown_ = -1;
  bool active_;
};

// The commands; argv[0] is the command name.
int runInfo(int argc, char** argv);
int runCheck(int argc, char** argv);
int runDump(int argc, char** argv);
int runKeys(int argc, char** argv);
int runDemo(int argc, char** argv);
int runRecover(int argc, char** argv);
int runImport(int argc, char** argv);
int runExport(int argc, char** argv);
int runDecl(int argc, char** argv);
int runRebuild(int argc, char** argv);
int runReorg(int argc, char** argv);
int runWho(int argc, char** argv);

// The sharing lines of `info`: workstations, locks, record locks.
int printSharing(ProcessData* pd, const char* command, const char* name);

}  // namespace tormeld::cli

#endif  // TORMELD_TOOLS_CLI_H
