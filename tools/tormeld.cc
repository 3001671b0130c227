// The tormeld command-line tool.
#include <cstdio>
#include <cstring>

#include "tormeld.h"

namespace {

int printVersion() {
  IsamConstInfo info;
  KWGETISAMCONSTINFO(&info);
  // The version word holds the major number in its high byte and the two
  // digits of the minor number in its low byte (0x0350 = 3.50).
  std::printf("TORMELD %x.%02x, the Korvat ISAM library\n", info.version >> 8,
              info.version & 0xFF);
  std::printf("  smallest record size   %d bytes\n", info.minRecordSize);
  std::printf("  page buffer            %d bytes\n", info.pageBufferSize);
  std::printf("  largest index page     %d bytes\n", info.maxPageSize);
  std::printf("  entries per page       %d\n", info.maxEntriesPerPage);
  std::printf("  greatest tree height   %d\n", info.maxHeight);
  std::printf("  longest key            %d bytes\n", info.maxKeyLength);
  std::printf("  keys per fileblock     %d\n", info.maxKeys);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && std::strcmp(argv[1], "version") == 0) return printVersion();
  std::fprintf(stderr, "usage: tormeld version\n");
  return 2;
}
