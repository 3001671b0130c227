// State shared by the parts of one integrity check (within maint only).
#ifndef TORMELD_MAINT_CHECK_CONTEXT_H
#define TORMELD_MAINT_CHECK_CONTEXT_H

#include <cstdint>

#include "maint/check_report.h"
#include "maint/integrity_check.h"
#include "tormeld.h"

namespace tormeld::maint {

struct CheckContext {
  ProcessData* pd;
  CheckReport* report;
  CheckSummary* summary;
  FileVar* dataFile;
  FileVar* indexFile;
  int64_t dataLength;
  int64_t indexLength;
  int32_t recordLastNumber;  // of the data header, for the RecRef range
  int32_t recordSize;        // of the data header; 0 when unusable
  bool zeroTermIndexKeys;
};

// One key header as read, with what the check derived from it.
struct KeyHeaderCheck {
  int32_t freeHead;
  int32_t freeCount;
  int32_t lastNumber;
  int32_t unitSize;
  int32_t rootPage;
  bool allowDuplicates;
  int32_t keyCount;
  int32_t capacity;   // 0 read as 62
  int32_t keyLength;  // 0 when the header is unusable
  int64_t rowOffset;
};

// Checks the tree and the free chain of key k (header usable), with the
// index rows of rowSize bytes of which the file holds `rows` (row 0
// included). Violations go to the report; a read error or missing memory
// is left in pd->errorCode.
void checkKeyTree(CheckContext& ctx, int k, const KeyHeaderCheck& header, int64_t rowSize,
                  int64_t rows);

// Checks the records of the data file: a record that is not on the free
// chain starts with 4 zero bytes (else it reads as deleted). With
// `variable` the records are variable-length ones, and so every live
// head's chain is checked (pieces within their records, continuations
// marked, linked in range, at most 65520 bytes, no continuation in two
// chains or on the free chain); the continuations a chain reaches are in
// use. Continuation records are not live records: a key entry that names
// one is a violation of the key check. Continuations that no head reaches
// are noted (an interrupted change leaves them; a rebuild drops them).
void checkRecords(CheckContext& ctx, int32_t freeHead, bool variable);

// Whether slot `ref` of the data file holds a live record (deletion mark 0);
// false with a note when it cannot be read.
bool recordIsLive(CheckContext& ctx, int32_t ref, bool* live);

// Outcome of following a singly linked chain.
enum class ChainEnd { kEnd, kBroken, kLoop, kError };

// Follows a chain from `head` to -1 with Brent's cycle detection (constant
// memory, at most about three times the chain's length in steps). visit(n,
// &link) checks node n (reporting what is wrong with it), reads its link, and
// returns false to stop the walk (broken or error; it says which by
// pd->errorCode). *length receives the nodes visited.
template <typename Visit>
ChainEnd walkChain(ProcessData* pd, int32_t head, int64_t maxNodes, Visit&& visit, int64_t* length,
                   int32_t* loopNode) {
  *length = 0;
  int32_t tortoise = head;
  int64_t power = 1;
  int64_t lambda = 0;
  int32_t x = head;
  while (x != -1) {
    int32_t link = 0;
    if (!visit(x, &link)) return frame::failed(pd) ? ChainEnd::kError : ChainEnd::kBroken;
    ++*length;
    x = link;
    ++lambda;
    // A chain of distinct nodes cannot be longer than the nodes that exist;
    // Brent's test below finds every loop well before this bound.
    if (x != -1 && (x == tortoise || *length > 2 * maxNodes + 2)) {
      *loopNode = x;
      return ChainEnd::kLoop;
    }
    if (lambda == power) {
      tortoise = x;
      power *= 2;
      lambda = 0;
    }
  }
  return ChainEnd::kEnd;
}

}  // namespace tormeld::maint

#endif  // TORMELD_MAINT_CHECK_CONTEXT_H
