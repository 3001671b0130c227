// The shared part of `tormeld rebuild` and `tormeld reorg`.
#include "cli_reorganise.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "cli.h"

namespace tormeld::cli {
namespace {

// The callbacks get no context of their own but a user value; one run of
// the tool reorganises one fileblock, so the run's state is kept here.
struct Run {
  // Borrowed from the caller of runReorganisation. The callbacks read it during the library call,
  // so the options must outlive that call.
  const ReorgOptions* options = nullptr;
  long oldRecordSize = 0;
  long long total = 0;  // slots of the save file
  bool terminal = false;
  // -1 matches no key number, so the first progress call opens a pass. It staying -1 also shows
  // that no bar was ever drawn.
  int shownKey = -1;
  int shownPercent = -1;
  std::chrono::steady_clock::time_point passStart;
};
Run g_run;

// Copies the key's byte range as a zero-terminated string. Keys count from 1, so key 1 uses
// keys[0]. With 4@10 it reads bytes 10 to 13 and stops sooner at a zero byte or at the end of the
// record; the buffer needs room for the length plus the terminator.
void buildKey(void* record, int16_t key, char* buffer, int32_t length) {
  const KeyRange& range = g_run.options->keys[static_cast<size_t>(key - 1)];
  const auto* bytes = static_cast<const char*>(record);
  int n = 0;
  for (; n < range.length && range.offset + n < length; ++n) {
    const char c = bytes[range.offset + n];
    if (c == 0) break;
    buffer[n] = c;
  }
  buffer[n] = 0;
}

// ProcBuildKey with the record's length as its user value.
void buildKeyOfFixed(void* record, int16_t key, char* buffer, int32_t) {
  // Keys are built from records of the new size. The argument check has made sure that each range
  // ends within it.
  buildKey(record, key, buffer, static_cast<int32_t>(g_run.options->recordSize));
}

// Copies a live record into the new length: cut, or padded with zeros.
uint8_t convertFixed(void* from, void* to, int16_t* length, int32_t) {
  const auto* b = static_cast<const uint8_t*>(from);
  // The first four bytes are the deletion mark. Returning 0 for a nonzero mark drops the record
  // from the new file.
  if (b[0] != 0 || b[1] != 0 || b[2] != 0 || b[3] != 0) return 0;
  // The length arrives in a signed 16-bit value, so a size of 40000 shows as -25536 until the cast
  // restores it. Going from 100 to 80 bytes copies 80, and so does going from 80 to 100.
  const long n = std::min<long>(static_cast<uint16_t>(*length), g_run.options->recordSize);
  std::memcpy(to, from, static_cast<size_t>(n));
  return 1;
}

// Key 0 is the pass that copies records, higher numbers are the passes that build that key.
void progress(int16_t key, int32_t countA, int32_t, void*, int16_t, int32_t) {
  // Without a terminal nothing is drawn, which keeps carriage returns out of a redirected error
  // stream.
  if (!g_run.terminal) return;
  const auto now = std::chrono::steady_clock::now();
  // A new pass restarts the clock and the percentage, so the rate and the time left describe this
  // pass alone.
  if (key != g_run.shownKey) {
    g_run.shownKey = key;
    g_run.shownPercent = -1;
    g_run.passStart = now;
  }
  // A missing or very short file gives a total of 0 or less; 1 avoids a division by zero.
  const long long total = g_run.total > 0 ? g_run.total : 1;
  // The total is only estimated from the file size, so the count is capped to keep the bar within
  // 100%.
  const long long done = countA < total ? countA : total;
  const int percent = static_cast<int>(done * 100 / total);
  // Redrawing only when the whole percentage changes keeps terminal output small however many
  // records there are.
  if (percent == g_run.shownPercent) return;
  g_run.shownPercent = percent;
  const double seconds = std::chrono::duration<double>(now - g_run.passStart).count();
  const double rate = seconds > 0 ? done / seconds : 0;
  const double left = rate > 0 ? (total - done) / rate : 0;
  constexpr int kWidth = 24;
  char bar[kWidth + 1];
  // Integer division rounds down: 50% fills 12 of the 24 cells, 10% fills 2.
  for (int i = 0; i < kWidth; ++i) bar[i] = i < percent * kWidth / 100 ? '#' : '.';
  bar[kWidth] = 0;
  char label[24];
  if (key == 0) {
    std::snprintf(label, sizeof label, "copying records");
  } else {
    std::snprintf(label, sizeof label, "key %d of %zu", key, g_run.options->keys.size());
  }
  // The carriage return overwrites the previous line, and the blanks at the end cover what a
  // longer one left.
  std::fprintf(stderr, "\r%-16s [%s] %3d%% %lld/%lld  %.0f/s  %.0f s left   ", label, bar, percent,
               done, total, rate, left);
  std::fflush(stderr);
}

// "10:dup@25" gives length 10, duplicates allowed, offset 25. A missing '@', or a suffix other
// than "dup", is refused.
bool parseKey(const char* text, KeyRange* range) {
  // LEN[:dup]@OFFSET
  const char* at = std::strchr(text, '@');
  if (at == nullptr) return false;
  std::string length(text, at);
  range->duplicates = false;
  const size_t colon = length.find(':');
  if (colon != std::string::npos) {
    if (length.substr(colon + 1) != "dup") return false;
    range->duplicates = true;
    // Cuts the suffix off so that only the digits are left for parseNumber.
    length.resize(colon);
  }
  long long value = 0;
  if (!parseNumber(length.c_str(), 1, KW_MAX_KEY_LENGTH, &value)) return false;
  range->length = static_cast<int>(value);
  if (!parseNumber(at + 1, 0, 65535, &value)) return false;
  range->offset = static_cast<long>(value);
  return true;
}

// The slots of the data (or save) file, for the progress bar.
long long slotsOf(const std::string& path, long recordSize) {
  // Opened at the end, so the read position is the file size.
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in || recordSize <= 0) return 0;
  // Slot 0 holds no record and is not counted: 1000 bytes in slots of 100 give 9.
  return static_cast<long long>(in.tellg()) / recordSize - 1;
}

}  // namespace

// Besides the values named in the header, it returns -1 after printing the help, so callers must
// treat a negative result as success. Options and the name may come in any order; a repeated size
// overrides the earlier one, while each --key adds a key, numbered in the order given.
int parseReorgArguments(const char* command, const char* usage, int argc, char** argv,
                        bool withOldSize, ReorgOptions* options) {
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    // Reads the argument after the option and steps past it only when it is a number in range.
    auto number = [&](long low, long high, long* out) {
      long long v = 0;
      if (i + 1 >= argc || !parseNumber(argv[i + 1], low, high, &v)) return false;
      *out = static_cast<long>(v);
      ++i;
      return true;
    };
    if (isHelp(arg)) {
      std::fputs(usage, stdout);
      return -1;
    } else if (std::strcmp(arg, "--record-size") == 0) {
      if (!number(KW_MIN_RECORD_SIZE, 65535, &options->recordSize)) {
        return usageError(command, "--record-size takes a size of 21 to 65535 bytes", usage);
      }
    } else if (withOldSize && std::strcmp(arg, "--old-record-size") == 0) {
      if (!number(KW_MIN_RECORD_SIZE, 65535, &options->oldRecordSize)) {
        return usageError(command, "--old-record-size takes a size of 21 to 65535 bytes", usage);
      }
    } else if (std::strcmp(arg, "--variable") == 0) {
      options->variable = true;
    } else if (std::strcmp(arg, "--key") == 0) {
      KeyRange range{};
      if (i + 1 >= argc || !parseKey(argv[i + 1], &range)) {
        return usageError(command, "--key takes LEN[:dup]@OFFSET, LEN 1 to 128", usage);
      }
      options->keys.push_back(range);
      ++i;
    } else if (arg[0] == '-' && arg[1] != 0) {
      // A lone "-" does not get here; it is taken as a name.
      return usageError(command, "unknown option", usage);
    } else if (options->name == nullptr) {
      options->name = arg;
    } else {
      return usageError(command, "expects one fileblock name", usage);
    }
  }
  if (options->name == nullptr) return usageError(command, "expects a fileblock name", usage);
  // An accepted size is never 0, so 0 can stand for "not given".
  if (options->recordSize == 0) return usageError(command, "--record-size is required", usage);
  if (options->keys.size() > KW_MAX_KEYS) return usageError(command, "too many keys", usage);
  // Equal sizes select the rebuild branch later.
  if (!withOldSize) options->oldRecordSize = options->recordSize;
  if (options->oldRecordSize == 0) {
    return usageError(command, "--old-record-size is required", usage);
  }
  // With 100-byte records 10@90 just fits and 10@91 is refused. Variable records have no common
  // length to test against.
  for (const KeyRange& k : options->keys) {
    if (!options->variable && k.offset + k.length > options->recordSize) {
      return usageError(command, "a key reaches past the end of the record", usage);
    }
  }
  return 0;
}

int runReorganisation(const char* command, const ReorgOptions& options) {
  Session session(command);
  if (!session.ok()) return kExitFailed;
  ProcessData* pd = session.pd();
  // Clears the state of an earlier run before the callbacks can see it.
  g_run = Run{};
  g_run.options = &options;
  g_run.terminal = isatty(STDERR_FILENO) == 1;
  // Measured before the operation starts, because the operation renames the data file. The save
  // file is the fallback when a stopped run has left only that.
  g_run.total = slotsOf(std::string(options.name) + ".DAT", options.oldRecordSize);
  if (g_run.total == 0)
    g_run.total = slotsOf(std::string(options.name) + ".SAV", options.oldRecordSize);
  std::vector<KeyDefinition> keys;
  for (const KeyRange& k : options.keys) {
    keys.push_back(
        KeyDefinition{static_cast<uint8_t>(k.length), static_cast<uint8_t>(k.duplicates ? 1 : 0)});
  }
  const auto count = static_cast<int16_t>(keys.size());
  const KeyDefinition* definitions = keys.empty() ? nullptr : keys.data();
  const auto newSize = static_cast<int32_t>(options.recordSize);
  const auto oldSize = static_cast<int32_t>(options.oldRecordSize);
  int32_t code = 0;
  // The variable forms hand ProcBuildKey whole records, whose length the
  // callback does not get: a key reads at most its own bytes.
  auto variableKey = [](void* record, int16_t key, char* buffer, int32_t) {
    // The largest 32-bit length switches off the end-of-record test in buildKey, so only LEN or a
    // zero byte ends the key. That is why the usage text demands records long enough for their
    // keys.
    buildKey(record, key, buffer, 0x7FFFFFFF);
  };
  if (options.variable) {
    // Equal sizes need no conversion and take the rebuild call; the same choice is made for fixed
    // records below.
    if (newSize == oldSize) {
      code = KWREBUILDVFILEBLOCK(pd, options.name, newSize, count, definitions, variableKey,
                                 progress, nullptr);
    } else {
      code = KWREORGVFILEBLOCK(pd, options.name, newSize, count, definitions, oldSize, 0,
                               variableKey, ISAMCHANGEDATSVARNOCHANGE, progress, nullptr);
    }
  } else if (newSize == oldSize) {
    code = KWREBUILDFILEBLOCK(pd, options.name, newSize, count, definitions, buildKeyOfFixed,
                              progress, nullptr);
  } else {
    code = KWREORGFILEBLOCK(pd, options.name, newSize, count, definitions, oldSize, buildKeyOfFixed,
                            convertFixed, progress, nullptr);
  }
  // Blanks out the bar, also after a failure, so that the next message starts on a clean line.
  if (g_run.terminal && g_run.shownKey >= 0) std::fprintf(stderr, "\r%*s\r", 96, "");
  // Adds advice only; the code is still reported as an error right after.
  if (code == KW_ERR_DATA_AND_SAVE_FILE) {
    std::fprintf(stderr,
                 "tormeld %s: %s.SAV holds the data of an earlier run that stopped; delete the "
                 "new %s.DAT (and %s.IX) and run the command again to carry on from it\n",
                 command, options.name, options.name, options.name);
  }
  if (code != 0) return reportError(pd, command, options.name, code);
  // A .MSG file that can be opened is the sign that records were removed; the return code stays 0
  // in that case.
  std::ifstream report(std::string(options.name) + ".MSG");
  if (report) {
    std::printf(
        "%s: records with duplicate keys or unreadable chains were removed; they are "
        "listed in %s.MSG\n",
        options.name, options.name);
  }
  std::printf("%s: %s\n", options.name,
              std::strcmp(command, "rebuild") == 0 ? "rebuilt" : "reorganised");
  return kExitOk;
}

}  // namespace tormeld::cli
