// Fuzz target: a fileblock made of arbitrary bytes. The input is split into
// the contents of the data, index and dialog files; the fileblock is opened
// (plainly or in save mode, so that journals get replayed), read all over,
// changed once, and closed. Whatever the bytes, the library must report an
// error code and never crash, hang or touch memory outside its buffers.
//
// Input layout: byte 0 selects the open (bit 0 save mode, bit 1 read-only,
// bit 2 a second open after the close), bytes 1-2 and 3-4 are the lengths
// of the data and index parts (little endian, cut to what is there), the
// rest of the input after them is the dialog file (absent when empty).
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "fileblock/descriptors.h"
#include "fuzz_support.h"
#include "pager/page_cache.h"
#include "tormeld.h"

namespace {

using tormeld::fuzz::enterDirectory;
using tormeld::fuzz::writeWhole;

// Record reads over the range, the record queries, every page of every key
// through the page cache, then one addition and one deletion.
void exercise(ProcessData* pd, FileBlock* fb) {
  int32_t size = 0;
  if (KWDATRECORDSIZE(pd, fb, &size) != 0 || size < 21) return;
  int32_t last = 0;
  KWFILELEN(pd, fb, &last);
  int32_t used = 0;
  KWUSEDRECS(pd, fb, &used);
  KWFREERECS(pd, fb, &used);
  int32_t next = 0;
  KWGETNEXTUSEDADDRECREF(pd, fb, &next);
  KWGETAFTERNEXTUSEDADDRECREF(pd, fb, &next);
  // Records larger than this are not read; the size itself is arbitrary.
  if (size > (1 << 16)) return;
  std::vector<uint8_t> record(static_cast<size_t>(size), 0);
  for (int32_t r = -1; r <= last + 1 && r < 64; ++r) KWGETREC(pd, fb, r, record.data(), 0);

  int16_t keys = 0;
  KWNROFKEYS(pd, fb, &keys);
  for (int k = 1; k <= keys; ++k) {
    int32_t count = 0;
    KWUSEDKEYS(pd, fb, static_cast<int16_t>(k), &count);
    const int32_t rows = fb->rowsAllocated;
    for (int32_t n = 0; n <= rows + 1 && n < 48; ++n) {
      pd->errorCode = 0;
      tormeld::pager::getPage(pd, fb, k, n);
    }
  }
  pd->errorCode = 0;

  std::fill(record.begin(), record.end(), 0x42);
  record[0] = record[1] = record[2] = record[3] = 0;
  int32_t ref = 0;
  KWADDREC(pd, fb, &ref, record.data());
  if (ref > 0) KWDELETEREC(pd, fb, ref);
  KWDELETEREC(pd, fb, 1);
  KWFLUSHFILEBLOCK(pd, fb);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 5) return 0;
  enterDirectory();
  const uint8_t mode = data[0];
  size_t dataLength = data[1] | (data[2] << 8);
  size_t indexLength = data[3] | (data[4] << 8);
  const uint8_t* rest = data + 5;
  size_t left = size - 5;
  if (dataLength > left) dataLength = left;
  writeWhole("fz.DAT", rest, dataLength);
  rest += dataLength;
  left -= dataLength;
  if (indexLength > left) indexLength = left;
  writeWhole("fz.IX", rest, indexLength);
  rest += indexLength;
  left -= indexLength;
  if (left > 0) {
    writeWhole("fz.DIA", rest, left);
  } else {
    ::unlink("fz.DIA");
  }

  ProcessData* pd = KWMAKEPROCESSDATA(nullptr, nullptr, nullptr);
  int32_t obtained = 0;
  if (pd == nullptr || KWINITISAM(pd, KW_NET_NONE, 8, 0, &obtained) != 0) std::abort();
  const int opens = (mode & 4) ? 2 : 1;
  for (int round = 0; round < opens; ++round) {
    FileBlock* fb = nullptr;
    const uint8_t saveMode = (mode & 1) ? 1 : 0;
    const uint8_t readOnly = round == 0 && (mode & 2) ? 1 : 0;
    if (KWOPENFILEBLOCK(pd, &fb, "fz", readOnly, 0, saveMode, 0) != 0) {
      if (fb != nullptr) std::abort();  // the handle is written only on success
      if (pd->openList != nullptr) std::abort();
      continue;
    }
    exercise(pd, fb);
    if (KWCLOSEFILEBLOCK(pd, &fb) != 0 && fb != nullptr) KWCLOSEFILEBLOCK(pd, &fb);
  }
  if (KWEXITISAM(pd) != 0) std::abort();
  if (pd->openList != nullptr) std::abort();
  KWFREEPROCESSDATA(&pd);
  return 0;
}
