// Fuzz target of the B-tree searches, steps, insertions and deletions over
// index pages of arbitrary bytes. The headers are built valid from the first
// bytes of the input, so that the open gets through; the pages are the
// input's bytes; the rest of the input is a script of searches, walks and a
// few changes. Whatever the pages hold (counts above the capacity, children
// past lastNumber, cycles of pages, keys out of order), every call must end
// with a code, never crash, loop or touch memory outside its buffers; then
// the fileblock is closed and the integrity check runs over it.
//
// Input layout:
//   byte 0  bit 0 save mode, bit 1 duplicates allowed, bit 2 zero-terminated
//           index keys, bit 3 length-prefixed caller keys, bit 4 64 page
//           buffers (else 8)
//   byte 1  key length 1 + b % 24
//   byte 2  page capacity 1 + b % 62
//   byte 3  pages of the key (lastNumber) 1 + b % 12
//   byte 4  rootPage b % (lastNumber + 2)
//   byte 5  freeHead (signed: -1 none)
//   byte 6  freeCount b % 4
//   byte 7  keyCount b
//   then    lastNumber pages of the key's page size (short input: zeros)
//   then    the script: per step an operation byte, an argument byte and
//           key bytes (see runScript)
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz_support.h"
#include "pager/page_format.h"
#include "tormeld.h"
#include "util/coding.h"

namespace {

using tormeld::fuzz::enterDirectory;
using tormeld::fuzz::writeWhole;

void put32(std::vector<uint8_t>& b, size_t at, int32_t v) {
  tormeld::util::store32(b.data() + at, v);
}

constexpr int32_t kRecordSize = 32;
constexpr int32_t kRecords = 64;

struct Input {
  const uint8_t* p;
  size_t left;
  uint8_t next() {
    if (left == 0) return 0;
    --left;
    return *p++;
  }
};

// A key in the caller's form from the script: a length byte (cut to the key
// length), then that many bytes, zeros replaced so that a zero-terminated
// key keeps its length.
void scriptKey(Input& in, int keyLength, bool lengthPrefixed, std::vector<char>& key) {
  const int n = in.next() % (keyLength + 1);
  std::fill(key.begin(), key.end(), 0);
  int at = lengthPrefixed ? 1 : 0;
  if (lengthPrefixed) key[0] = static_cast<char>(n);
  for (int i = 0; i < n; ++i) {
    uint8_t c = in.next();
    if (c == 0) c = 'a';
    key[static_cast<size_t>(at + i)] = static_cast<char>(c);
  }
}

void runScript(ProcessData* pd, FileBlock* fb, Input& in, int keyLength, bool lengthPrefixed) {
  // The caller's buffers are exactly as long as the interface says: a key
  // that the library fills holds keyLength + 1 bytes.
  std::vector<char> key(static_cast<size_t>(keyLength) + 2, 0);  // room for either form
  std::vector<char> out(static_cast<size_t>(keyLength) + 1, 0);
  int changes = 0;
  for (int steps = 0; steps < 64 && in.left > 0; ++steps) {
    const uint8_t op = in.next();
    const uint8_t arg = in.next();
    const int32_t argRef = 1 + arg % kRecords;
    int32_t ref = 0;
    switch (op % 12) {
      case 0:
        scriptKey(in, keyLength, lengthPrefixed, key);
        std::memcpy(out.data(), key.data(), out.size());
        KWFINDKEY(pd, fb, 1, &ref, out.data());
        break;
      case 1:
        scriptKey(in, keyLength, lengthPrefixed, key);
        std::memcpy(out.data(), key.data(), out.size());
        KWSEARCHKEY(pd, fb, 1, &ref, out.data());
        break;
      case 2: {
        scriptKey(in, keyLength, lengthPrefixed, key);
        uint8_t exists = 0;
        KWKEYEXISTS(pd, fb, 1, argRef, key.data(), &exists);
        break;
      }
      case 3:
        scriptKey(in, keyLength, lengthPrefixed, key);
        std::memcpy(out.data(), key.data(), out.size());
        ref = argRef;
        KWFINDKEYANDREF(pd, fb, 1, &ref, out.data(), static_cast<int16_t>(arg % 3) - 1);
        break;
      case 4:
        scriptKey(in, keyLength, lengthPrefixed, key);
        std::memcpy(out.data(), key.data(), out.size());
        ref = argRef;
        KWSEARCHKEYANDREF(pd, fb, 1, &ref, out.data());
        break;
      case 5:
      case 6: {
        KWCLEARKEY(pd, fb, 1);
        const bool forward = op % 12 == 5;
        for (int i = 0; i < 400; ++i) {
          const int32_t code = forward ? KWNEXTKEY(pd, fb, 1, &ref, out.data())
                                       : KWPREVKEY(pd, fb, 1, &ref, out.data());
          if (code != 0) break;
        }
        break;
      }
      case 7:
      case 8:
        for (int i = 0; i <= arg % 16; ++i) {
          const int32_t code = op % 12 == 7 ? KWNEXTKEY(pd, fb, 1, &ref, out.data())
                                            : KWPREVKEY(pd, fb, 1, &ref, out.data());
          if (code != 0) break;
        }
        break;
      case 9:
        if (arg & 1) {
          KWNEXTDIFFKEY(pd, fb, 1, &ref, out.data());
        } else {
          KWPREVDIFFKEY(pd, fb, 1, &ref, out.data());
        }
        break;
      case 10:
        scriptKey(in, keyLength, lengthPrefixed, key);
        if (changes++ < 12) KWADDKEY(pd, fb, 1, argRef, key.data());
        break;
      case 11:
        scriptKey(in, keyLength, lengthPrefixed, key);
        if (changes++ < 12) KWDELETEKEY(pd, fb, 1, argRef, key.data());
        break;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 8) return 0;
  enterDirectory();
  Input in{data, size};
  const uint8_t flags = in.next();
  const bool saveMode = (flags & 1) != 0;
  const bool duplicates = (flags & 2) != 0;
  const bool zeroIndex = (flags & 4) != 0;
  const bool lengthPrefixed = (flags & 8) != 0;
  const uint16_t buffers = (flags & 16) ? 64 : 8;
  const int keyLength = 1 + in.next() % 24;
  const int capacity = 1 + in.next() % 62;
  const int32_t pages = 1 + in.next() % 12;
  const int32_t root = in.next() % (pages + 2);
  const int32_t freeHead = static_cast<int8_t>(in.next());
  const int32_t freeCount = in.next() % 4;
  const int32_t keyCount = in.next();
  const int32_t unitSize = tormeld::pager::pageSlotSize(capacity, keyLength);

  // The data file: 64 records in use, no free chain.
  std::vector<uint8_t> dat(static_cast<size_t>(kRecordSize) * (kRecords + 1), 0);
  put32(dat, 0, -1);
  put32(dat, 4, 0);
  put32(dat, 8, kRecords);
  put32(dat, 12, kRecordSize);
  put32(dat, 16, 1);
  writeWhole("fz.DAT", dat.data(), dat.size());

  // The index file: the key header in row 0, then the pages.
  std::vector<uint8_t> ix(static_cast<size_t>(unitSize) * static_cast<size_t>(pages + 1), 0);
  put32(ix, 0, freeHead);
  put32(ix, 4, freeCount);
  put32(ix, 8, pages);
  put32(ix, 12, unitSize);
  put32(ix, 16, root);
  ix[20] = duplicates ? 1 : 0;
  put32(ix, 22, keyCount);
  ix[26] = static_cast<uint8_t>(capacity);
  const size_t pageBytes = ix.size() - static_cast<size_t>(unitSize);
  const size_t taken = in.left < pageBytes ? in.left : pageBytes;
  std::memcpy(ix.data() + unitSize, in.p, taken);
  in.p += taken;
  in.left -= taken;
  writeWhole("fz.IX", ix.data(), ix.size());
  const uint8_t placeholder = 0;
  if (saveMode) {
    writeWhole("fz.DIA", &placeholder, 1);
  } else {
    ::unlink("fz.DIA");
  }

  ProcessData* pd = KWMAKEPROCESSDATA(nullptr, nullptr, nullptr);
  int32_t obtained = 0;
  if (pd == nullptr || KWINITISAM(pd, KW_NET_NONE, buffers, 0, &obtained) != 0) std::abort();
  pd->zeroTermIndexKeys = zeroIndex ? 1 : 0;
  pd->zeroTermKeys = lengthPrefixed ? 0 : 1;
  pd->useDosCommit = 1;
  FileBlock* fb = nullptr;
  if (KWOPENFILEBLOCK(pd, &fb, "fz", 0, 0, saveMode ? 1 : 0, 0) == 0) {
    // The key length the open derived (a header with a page size below its
    // own 28 bytes reaches into page 1, so it need not be the one built).
    int16_t length = 0;
    if (KWGETKEYLEN(pd, fb, 1, &length) != 0 || length < 1 || length > 128) std::abort();
    runScript(pd, fb, in, length, lengthPrefixed);
    if (KWCLOSEFILEBLOCK(pd, &fb) != 0 && fb != nullptr) KWCLOSEFILEBLOCK(pd, &fb);
    char report[512];
    const int32_t verdict = KWXCHECKFILEBLOCK(pd, "fz", report, sizeof report);
    if (std::memchr(report, 0, sizeof report) == nullptr) std::abort();
    (void)verdict;
  } else if (fb != nullptr) {
    std::abort();  // the handle is written only on success
  }
  if (KWEXITISAM(pd) != 0) std::abort();
  if (pd->openList != nullptr) std::abort();
  KWFREEPROCESSDATA(&pd);
  return 0;
}
