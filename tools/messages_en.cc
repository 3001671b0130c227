/*
 * Turns error codes into text for the tool. englishMessage searches a table sorted by code, and
 * describeError sets its result behind the library's own message to form an error line. runErrors
 * prints the same material as a listing, either for the codes on the command line or, when there
 * are none, for those that knownCodes finds by scanning. Library messages need a ProcessData, so
 * runErrors opens a session first. The dBASE session built on it is optional: if it fails, the
 * listing goes on without the dBASE messages.
 */
#include "messages_en.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <vector>

#include "cli.h"
#include "cli_exchange.h"

namespace tormeld::cli {
namespace {

// One row of the table. english points to a string literal, so the pointers englishMessage returns
// stay valid for the whole run and must not be freed.
struct Translation {
  int32_t code;
  const char* english;
};

// Sorted by code. Where several codes share one German text, the English
// says which case the code is.
constexpr Translation kTranslations[] = {
    {9000, "Reorg(V)FileBlock expects an address other than NULL for ProcBuildKey"},
    {9001, "Reorg(V)FileBlock expects an address other than NULL for FuncChangeDatS"},
    {9011, "end of file reached"},
    {9012, "not enough memory free"},
    {9013, "wrong version, or not a dBASE III/IV file"},
    {9014, "the memo file's format is wrong or the file is corrupt"},
    {9015, "record too long"},
    {9016, "wrong CType"},
    {9017, "error writing the type declaration file"},
    {9018, "a field could not be converted"},
    {9019, "ListHeader not initialised, or the wrong kind of list"},
    {9020, "too many fields"},
    {9021, "wrong field type"},
    {9022, "field too wide"},
    {9023, "too many decimals"},
    {9024, "the field type does not suit the dBASE version"},
    {9025, "an _AutoRel field is not allowed here"},
    {9026, "the file has no memo fields"},
    {9027, "error opening the dump file"},
    {9028, "error writing the dump file"},
    {9029, "error closing the dump file"},
    {9030, "programming error"},
    {9031, "the field name exists already"},
    {9032, "no field defined"},
    {9100, "the reorganisation's report file could not be written"},
    {9116, "the reorganisation's report file could not be written (stream error)"},
    {9900, "wrong path name"},
    {9901, "too many open files"},
    {9902, "the current directory is full"},
    {9903, "file not found"},
    {9904, "wrong file handle"},
    {9908, "wrong access code (open handle)"},
    {10000, "fewer page buffers than MaxHeight"},
    {10001, "severe I/O error in save mode (adding a record)"},
    {10002, "severe I/O error in save mode (deleting a record)"},
    {10003, "severe I/O error in save mode (adding a key)"},
    {10004, "severe I/O error in save mode (deleting a key)"},
    {10005, "severe I/O error in save mode (deleting all keys)"},
    {10006, "severe I/O error in save mode (committing a group)"},
    {10007, "severe I/O error in save mode (rewriting a record in a group)"},
    {10008, "severe I/O error in save mode (reserved)"},
    {10009, "severe I/O error in save mode (reserved)"},
    {10010, "damaged file, to be mended by a rebuild"},
    {10020, "record shorter than 22 bytes or longer than 2147483647 bytes"},
    {10030, "too little memory (fileblock descriptors)"},
    {10040, "not enough memory"},
    {10050, "wrong number of keys"},
    {10055, "key too long (a key length given at creation)"},
    {10060, "too many keys, or a read error"},
    {10065, "attempt to write to a read-only fileblock"},
    {10070, "file read error"},
    {10075, "file write error"},
    {10080, "fileblock not open"},
    {10090, "too little memory (fileblock, while creating)"},
    {10100, "too little memory (fileblock, while opening)"},
    {10110, "drive not ready"},
    {10120, "PageSize does not fit"},
    {10121, "MaxKeyLen too small"},
    {10122, "MaxPageSize too small"},
    {10125, "key too long (longer than the key's length)"},
    {10130, "record 0 must not be used"},
    {10135, "record 0 must not be used (here: a record number outside the file)"},
    {10140, "access denied, undefined error"},
    {10150, "too few handles (flush on a network)"},
    {10160, "fileblock not closed properly"},
    {10164, "wrong key number"},
    {10170, "the fileblock's consistency is at risk"},
    {10180, "attempt to repair the fileblock failed"},
    {10190, "DOS version 3.3 required"},
    {10191, "too little memory to make the new file table"},
    {10192, "initialising the new file table failed"},
    {10200, "no matching key found"},
    {10205, "record locked at the moment"},
    {10210, "no key equal to or after this one"},
    {10220, "the key to remove was not found"},
    {10230, "duplicate key cannot be added"},
    {10240, "no following key found (next different key)"},
    {10245, "no smaller key found (previous different key)"},
    {10250, "no following key found"},
    {10255, "sequential access not allowed (next key)"},
    {10260, "no smaller key found"},
    {10265, "sequential access not allowed (previous key)"},
    {10270, "no matching key with this record reference found"},
    {10275, "no matching reference found"},
    {10280, "index empty (record position)"},
    {10285, "index empty (key position)"},
    {10306, "too many workstation numbers"},
    {10310, "network initialisation error"},
    {10315, "network shutdown error"},
    {10322, "closing the fileblock failed: a lock could not be removed (fileblock lock)"},
    {10323, "closing the fileblock failed: a lock could not be removed (record locks)"},
    {10330, "attempt to lock the fileblock failed"},
    {10332, "attempt to read-lock the fileblock failed"},
    {10335, "attempt to lock the record failed"},
    {10337, "attempt to lock the record failed for lack of memory"},
    {10340, "attempt to unlock the fileblock failed"},
    {10341, "attempt to unlock the fileblock failed (a slot or record of one call)"},
    {10342, "attempt to unlock the fileblock failed (at open)"},
    {10345, "attempt to unlock the record failed"},
    {10355, "a lock prevents the operation (open)"},
    {10356, "too little memory (fileblock, network state)"},
    {10360, "repair on opening not possible: the fileblock is not in exclusive use"},
    {10390, "a lock prevents the operation (approximate position)"},
    {10397, "a lock prevents the operation (end of the call)"},
    {10398, "the operation needs the fileblock to be locked"},
    {10399, "a lock prevents the operation (start of the call)"},
    {10410, "data file not found"},
    {10411, "buffer not made for lack of heap"},
    {10412, "record longer than 64K bytes"},
    {10415, "record count too high"},
    {10420, "relative position or scale wrong (record position)"},
    {10425, "relative position or scale wrong (key position)"},
    {10430, "repair failed: \"read only\""},
    {10435, "tree page larger than 16K"},
    {10440, "creating the dialog file failed: \"read only\""},
    {10445, "no fileblock present"},
    {10446, "recursive call of the Korvat ISAM"},
    {10450, "initialisation already done"},
    {10455, "initialisation not done yet"},
    {10460, "reorganisation stopped"},
    {10465, "data file and save file both present"},
    {10470, "the reorganisation's key-building callback left an error"},
    {10480, "network mode not possible for this fileblock"},
    {10500, "global variables not initialised or initialised wrongly"},
    {10520, "the record is deleted"},
    {10521, "the first 4 bytes of the record are not 0"},
    {10522, "the key's tree would grow higher than MaxHeight"},
    {10523, "number or count outside the 32-bit range"},
    {10524, "a journal waits to be replayed by an open for writing"},
    {10530, "a group has been begun already"},
    {10531, "no group has been begun"},
    {10532, "a group needs a fileblock in save mode"},
    {10533, "the group was undone because of an error"},
    {10534, "unlocking is not possible during a group"},
    {10535, "records of this fileblock are written at once"},
};

// Being constexpr, this can run while compiling. The comparison with >= turns down equal
// neighbours as well as descending ones, so a code entered twice fails too; the lookup would only
// ever find the first of the two rows.
constexpr bool sortedByCode() {
  for (size_t i = 1; i < std::size(kTranslations); ++i) {
    if (kTranslations[i - 1].code >= kTranslations[i].code) return false;
  }
  return true;
}
// The lookup is a binary search, which could miss rows in an unsorted table. With this check a row
// put in the wrong place stops the build instead of losing a translation at run time.
static_assert(sortedByCode(), "the translations must stay sorted by code");

constexpr const char* kUsage =
    "usage: tormeld errors [--tsv] [CODE ...]\n"
    "\n"
    "Lists the error codes (or the ones given) with their class, the\n"
    "library's message and its English translation. --tsv prints tab-separated\n"
    "lines: code, class, message (UTF-8), translation.\n";

// The codes the library gives a message for or the tool translates.
std::vector<int32_t> knownCodes(ProcessData* pd, DBaseProcessData* dpd) {
  // Filled by counting upwards, so the listing comes out ascending and without repeats.
  std::vector<int32_t> codes;
  // Covers 1 to 65535. The counter has 32 bits, so it can pass 0xFFFF and end the loop. A code
  // outside this range is listed only if the user names it.
  for (int32_t code = 1; code <= 0xFFFF; ++code) {
    // A message that starts with the terminating zero is empty and counts as none. The dBASE layer
    // is asked only if the library has no text and dpd is not null.
    const bool message = KWISAMERRORMESSAGE(pd, code)[0] != 0 ||
                         (dpd != nullptr && KWEDBASEERRORMESSAGE(dpd, code)[0] != 0);
    // A translation alone is enough, so a row of the table appears in the listing even where
    // neither library supplies a message.
    if (message || englishMessage(code) != nullptr) codes.push_back(code);
  }
  return codes;
}

// The library's message takes precedence, and the dBASE text is used only when that one is empty
// and a dBASE session exists. The dBASE text goes through fromOem, while the library's is copied
// unchanged. The result is empty when neither has a text.
std::string libraryMessage(ProcessData* pd, DBaseProcessData* dpd, int32_t code) {
  const char* message = KWISAMERRORMESSAGE(pd, code);
  if (message[0] == 0 && dpd != nullptr) return fromOem(KWEDBASEERRORMESSAGE(dpd, code));
  return message;
}

}  // namespace

const char* englishMessage(int32_t code) {
  const auto* end = std::end(kTranslations);
  // Finds the first row whose code is not below the one wanted, which need not be the same code:
  // 9005 lands on the row of 9011.
  const auto* it = std::lower_bound(std::begin(kTranslations), end, code,
                                    [](const Translation& t, int32_t c) { return t.code < c; });
  // The equality test rejects such a neighbour, so 9005 gives nullptr. The test against end has to
  // come first, because a code above the last row, such as 10536, yields end, which must not be
  // dereferenced.
  return it != end && it->code == code ? it->english : nullptr;
}

// Each part is added only if it exists, but the code is always there. An empty message with code
// 10200 gives "(error 10200): no matching key found"; a code without a translation stops after the
// closing bracket.
std::string describeError(const char* message, int32_t code) {
  std::string text;
  // The null test must precede the look at the first character, since the overload below passes
  // nullptr when it has no ProcessData.
  if (message != nullptr && message[0] != 0) text = std::string(message) + " ";
  text += "(error " + std::to_string(code) + ")";
  if (const char* english = englishMessage(code)) text += std::string(": ") + english;
  return text;
}

// Accepts a null pd, in which case the line consists of the code and its translation. Only the
// library's message is looked up here, not that of the dBASE layer.
std::string describeError(ProcessData* pd, int32_t code) {
  return describeError(pd != nullptr ? KWISAMERRORMESSAGE(pd, code) : nullptr, code);
}

// Reads all arguments before opening a session, so help and usage errors don't depend on the
// library starting up. --tsv may stand before, between or after the codes.
int runErrors(int argc, char** argv) {
  bool tsv = false;
  std::vector<int32_t> codes;
  for (int i = 1; i < argc; ++i) {
    long long code = 0;
    // Arguments are taken from left to right: help wins over everything after it, but a malformed
    // argument in front of it is reported first.
    if (isHelp(argv[i])) {
      std::fputs(kUsage, stdout);
      return kExitOk;
    }
    if (std::strcmp(argv[i], "--tsv") == 0) {
      tsv = true;
    } else if (parseNumber(argv[i], INT32_MIN, INT32_MAX, &code)) {
      // parseNumber was given the int32_t limits as its range, so this cast keeps the value.
      codes.push_back(static_cast<int32_t>(code));
    } else {
      return usageError("errors", "CODE must be a number", kUsage);
    }
  }
  Session session("errors");
  if (!session.ok()) return kExitFailed;
  // Declared after session, which it is built on, and therefore destroyed before it.
  DbaseSession dbase(session);
  // A null dpd stands for a failed dBASE session; knownCodes and libraryMessage both test for it
  // before they use the dBASE layer.
  DBaseProcessData* dpd = dbase.ok() ? dbase.dpd() : nullptr;
  // Codes from the command line are kept as given, in their order and with repeats. The scan runs
  // only if there were none, so "--tsv" alone lists everything known.
  if (codes.empty()) codes = knownCodes(session.pd(), dpd);
  for (const int32_t code : codes) {
    // Held in a local variable because the c_str() pointers passed to printf below are valid only
    // while the string lives.
    const std::string message = libraryMessage(session.pd(), dpd, code);
    const char* english = englishMessage(code);
    const int32_t errorClass = KWISAMERRORCLASS(code);
    if (tsv) {
      // A missing message or translation leaves its field empty rather than putting in a
      // placeholder, so these lines have three separating tabs in either case.
      std::printf("%d\t%d\t%s\t%s\n", code, errorClass, message.c_str(), english ? english : "");
    } else {
      std::printf("%6d  class %d  %s\n", code, errorClass, message.empty() ? "-" : message.c_str());
      // The empty string padded to 22 columns indents the translation. With a one-digit class the
      // message above starts after 17 columns, which sets the translation five further in.
      std::printf("%22s%s\n", "", english ? english : "(no translation)");
    }
  }
  // A code with no known text is still printed, with its placeholders, and does not change the
  // exit code.
  return kExitOk;
}

}  // namespace tormeld::cli
