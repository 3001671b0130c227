// tormeld dump NAME [--from N] [--count N]: records as hex and text.
#include <cstring>
#include <vector>

#include "cli.h"

namespace tormeld::cli {
namespace {

constexpr const char* kUsage =
    "usage: tormeld dump NAME [--from N] [--count N]\n"
    "\n"
    "Prints the records of the fileblock NAME from record N (default 1),\n"
    "COUNT of them (default all), 16 bytes a line as hex and text. A record\n"
    "whose first 4 bytes are not 0 is deleted; they link the free chain.\n";

// Records are read in pieces of this size, so that the tool holds no more
// than one piece whatever record size the header names.
constexpr int32_t kPiece = 4096;  // a multiple of the 16 bytes of a line

void dumpLines(int32_t at, const uint8_t* bytes, int32_t count) {
  for (int32_t line = 0; line < count; line += 16) {
    std::printf("  %06x ", at + line);
    for (int32_t i = 0; i < 16; ++i) {
      if (line + i < count) {
        std::printf(" %02x", bytes[line + i]);
      } else {
        std::printf("   ");
      }
    }
    std::printf("  |");
    for (int32_t i = 0; i < 16 && line + i < count; ++i) {
      const uint8_t c = bytes[line + i];
      std::putchar(c >= 32 && c < 127 ? c : '.');
    }
    std::printf("|\n");
  }
}

// Prints record `ref` of `size` bytes, read piece by piece from the data
// file through the file layer; returns the library's code.
int32_t dumpRecord(ProcessData* pd, FileBlock* fb, int32_t ref, int32_t size, uint8_t* piece) {
  int32_t offset = 0, recordSize = 0;
  FileVar file{};
  int32_t code = KWGETRECORDINFO(pd, fb, ref, &offset, &recordSize, &file.handle);
  for (int32_t at = 0; code == 0 && at < size; at += kPiece) {
    const int32_t count = size - at < kPiece ? size - at : kPiece;
    KWISAMCLEAROK(pd);
    KWISAMGETBLOCK(pd, &file, offset + at, count, piece);
    code = pd->errorCode;
    if (code != 0) break;
    if (at == 0) {
      int32_t mark = 0;
      std::memcpy(&mark, piece, 4);  // the tool runs on little-endian machines only
      if (mark == 0) {
        std::printf("record %d\n", ref);
      } else {
        std::printf("record %d (deleted, next %d)\n", ref, mark);
      }
    }
    dumpLines(at, piece, count);
  }
  return code;
}

}  // namespace

int runDump(int argc, char** argv) {
  const char* name = nullptr;
  long long from = 1;
  long long count = -1;
  for (int i = 1; i < argc; ++i) {
    if (isHelp(argv[i])) {
      std::fputs(kUsage, stdout);
      return kExitOk;
    }
    if (std::strcmp(argv[i], "--from") == 0 || std::strcmp(argv[i], "--count") == 0) {
      long long* target = argv[i][2] == 'f' ? &from : &count;
      if (i + 1 >= argc ||
          !parseNumber(argv[i + 1], argv[i][2] == 'f' ? 1 : 0, INT32_MAX, target)) {
        return usageError("dump",
                          "--from takes a record number of 1 or more, --count a number "
                          "of 0 or more",
                          kUsage);
      }
      ++i;
    } else if (argv[i][0] == '-') {
      return usageError("dump", "unknown option", kUsage);
    } else if (name == nullptr) {
      name = argv[i];
    } else {
      return usageError("dump", "expects one fileblock name", kUsage);
    }
  }
  if (name == nullptr) return usageError("dump", "expects one fileblock name", kUsage);
  Session session("dump");
  if (!session.ok()) return kExitFailed;
  ProcessData* pd = session.pd();
  FileBlock* fb = nullptr;
  int32_t code = KWOPENFILEBLOCK(pd, &fb, name, 1, 1, 0, 0);
  if (code != 0) return reportOpenError(pd, "dump", name, code);
  int32_t size = 0, slots = 0;
  code = KWDATRECORDSIZE(pd, fb, &size);
  if (code == 0) code = KWFILELEN(pd, fb, &slots);
  const long long last = static_cast<long long>(slots) - 1;
  long long end = count < 0 ? last : from + count - 1;
  if (end > last) end = last;
  std::vector<uint8_t> piece(kPiece);
  Progress progress("dumping records", end - from + 1);
  for (long long r = from; code == 0 && r <= end; ++r) {
    code = dumpRecord(pd, fb, static_cast<int32_t>(r), size, piece.data());
    progress.update(r - from + 1);
  }
  progress.finish();
  const int32_t closeCode = KWCLOSEFILEBLOCK(pd, &fb);
  if (code != 0) return reportError(pd, "dump", name, code);
  if (closeCode != 0) return reportError(pd, "dump", name, closeCode);
  return kExitOk;
}

}  // namespace tormeld::cli
