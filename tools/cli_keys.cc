// tormeld keys NAME K [--reverse] [--from KEY] [--count N]: walk a key.
#include <cstring>

#include "cli.h"

namespace tormeld::cli {
namespace {

constexpr const char* kUsage =
    "usage: tormeld keys NAME K [--reverse] [--from KEY] [--count N]\n"
    "\n"
    "Prints the entries of key K (1, 2, ...) of the fileblock NAME in key\n"
    "order, each as its RecRef and its key: from the first entry, or with\n"
    "--from from the first entry not below KEY; with --reverse backwards\n"
    "from the last entry, or from the last entry not above KEY. --count\n"
    "stops after N entries.\n";

// Room for any key handed back, whatever the caller's form.
constexpr int kKeyBuffer = 258;

// A key comes in one of two forms, chosen by zeroTermKeys: text ended by a zero byte, or a length
// byte followed by the text. The scan for the zero stops at 257 bytes, inside the buffer.
int keyTextLength(const ProcessData* pd, const char* key) {
  return pd->zeroTermKeys ? static_cast<int>(strnlen(key, kKeyBuffer - 1))
                          : static_cast<uint8_t>(key[0]);
}
// Skips the length byte in the second form. Use it with keyTextLength under the same setting, or
// text and length will not match.
const uint8_t* keyText(const ProcessData* pd, const char* key) {
  return reinterpret_cast<const uint8_t*>(pd->zeroTermKeys ? key : key + 1);
}

}  // namespace

// Checks the whole command line before a session starts, then positions on the key, prints in a
// loop and closes. Options may stand before, between or after the two plain arguments.
int runKeys(int argc, char** argv) {
  const char* name = nullptr;
  const char* keyArg = nullptr;
  const char* from = nullptr;
  bool reverse = false;
  // A negative limit means no limit; --count 0 is accepted and prints nothing.
  long long limit = -1;
  for (int i = 1; i < argc; ++i) {
    if (isHelp(argv[i])) {
      std::fputs(kUsage, stdout);
      return kExitOk;
    }
    if (std::strcmp(argv[i], "--reverse") == 0) {
      reverse = true;
    } else if (std::strcmp(argv[i], "--from") == 0) {
      if (i + 1 >= argc) return usageError("keys", "--from needs a key", kUsage);
      from = argv[++i];
    } else if (std::strcmp(argv[i], "--count") == 0) {
      if (i + 1 >= argc || !parseNumber(argv[i + 1], 0, INT32_MAX, &limit)) {
        return usageError("keys", "--count takes a number of 0 or more", kUsage);
      }
      ++i;
    } else if (argv[i][0] == '-' && argv[i][1] != 0) {
      return usageError("keys", "unknown option", kUsage);
    } else if (name == nullptr) {
      name = argv[i];
    } else if (keyArg == nullptr) {
      keyArg = argv[i];
    } else {
      return usageError("keys", "expects a fileblock name and a key number", kUsage);
    }
  }
  long long keyNumber = 0;
  if (name == nullptr || keyArg == nullptr) {
    return usageError("keys", "expects a fileblock name and a key number", kUsage);
  }
  if (!parseNumber(keyArg, 1, KW_MAX_KEYS, &keyNumber)) {
    return usageError("keys", "the key number must be 1 to 254", kUsage);
  }
  // The strcpy calls into key below have no bound of their own and rely on this one.
  if (from != nullptr && std::strlen(from) > KW_MAX_KEY_LENGTH) {
    return usageError("keys", "the --from key is longer than any key", kUsage);
  }
  Session session("keys");
  if (!session.ok()) return kExitFailed;
  ProcessData* pd = session.pd();
  // Must be set before the key calls below, and it also decides how keyText and keyTextLength read
  // the buffer.
  pd->zeroTermKeys = 1;  // keys on the command line are text
  FileBlock* fb = nullptr;
  int32_t code = KWOPENFILEBLOCK(pd, &fb, name, 1, 1, 0, 0);
  if (code != 0) return reportOpenError(pd, "keys", name, code);
  const auto k = static_cast<int16_t>(keyNumber);
  int16_t keyLength = 0;
  code = KWGETKEYLEN(pd, fb, k, &keyLength);
  if (code != 0) {
    KWCLOSEFILEBLOCK(pd, &fb);
    char what[64];
    std::snprintf(what, sizeof what, "key %lld of %s", keyNumber, name);
    return reportError(pd, "keys", what, code);
  }

  char key[kKeyBuffer] = "";
  int32_t ref = 0;
  bool have = false;  // `key` and `ref` hold an entry to print first
  if (from == nullptr) {
    // Leaves have false, so the loop fetches its first entry itself: the first one going forwards,
    // the last one in reverse.
    code = KWCLEARKEY(pd, fb, k);
  } else if (!reverse) {
    std::strcpy(key, from);
    // The search hands back the entry it found in key and ref. With have set, the loop prints that
    // entry before it steps on.
    code = KWSEARCHKEY(pd, fb, k, &ref, key);
    have = code == 0;
    if (code == KW_ERR_NO_KEY_AT_OR_AFTER) code = KW_ERR_NO_NEXT_KEY;  // nothing to print
  } else {
    // The first entry above every (KEY, RecRef), else the last entry; one
    // step back from an entry above KEY is the last entry not above it.
    std::strcpy(key, from);
    // The highest RecRef sorts after every duplicate of KEY. With entries L/4, M/3, M/9 and N/2
    // and --from M, the search lands on N/2 and the step back gives M/9. Without N/2 it lands on
    // M/9, which is not above M and is kept.
    ref = INT32_MAX;
    code = KWSEARCHKEYANDREF(pd, fb, k, &ref, key);
    if (code == 0) {
      if (std::strcmp(key, from) > 0) {
        code = KWPREVKEY(pd, fb, k, &ref, key);
      }
      have = code == 0;
    }
    // Turned into the end code of a reverse walk, so it ends the command normally.
    if (code == KW_ERR_NO_NEXT_KEY) code = KW_ERR_NO_PREV_KEY;
  }
  long long printed = 0;
  // Reaching the end in the direction of the walk is how an unlimited run finishes; it is cleared
  // after the loop, not reported.
  const int32_t endCode = reverse ? KW_ERR_NO_PREV_KEY : KW_ERR_NO_NEXT_KEY;
  // The limit is tested before the next fetch, so no entry is read beyond the last one printed.
  while (code == 0 && (limit < 0 || printed < limit)) {
    if (!have) {
      code = reverse ? KWPREVKEY(pd, fb, k, &ref, key) : KWNEXTKEY(pd, fb, k, &ref, key);
      if (code != 0) break;
    }
    have = false;
    std::printf("%10d  \"", ref);
    printText(stdout, keyText(pd, key), keyTextLength(pd, key));
    std::printf("\"\n");
    ++printed;
  }
  // An index without entries also counts as success with nothing printed. Other codes survive the
  // close and are reported first.
  if (code == endCode || code == KW_ERR_INDEX_EMPTY_KEYS) code = 0;
  const int32_t closeCode = KWCLOSEFILEBLOCK(pd, &fb);
  if (code != 0) return reportError(pd, "keys", name, code);
  if (closeCode != 0) return reportError(pd, "keys", name, closeCode);
  return kExitOk;
}

}  // namespace tormeld::cli
