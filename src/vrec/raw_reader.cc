/*
 * Walks the slots of a raw data file from the caller's position to the next live head, then
 * follows that head's links and gathers the pieces. Slots are probed by their first four bytes
 * alone; only the chosen head and its continuations are loaded whole, one after another into the
 * same work buffer.
 */
#include "vrec/raw_reader.h"

#include <cstring>

#include "fileblock/header_format.h"
#include "fileio/dos_file.h"
#include "frame/process_data.h"
#include "util/coding.h"
#include "vrec/chain_format.h"
#include "vrec/work_buffer.h"

namespace tormeld::vrec {
namespace {

using frame::failed;

// Reads `bytes` bytes at the start of slot r; a slot beyond the 32-bit file
// positions lies beyond the end of every file (10070).
void readSlot(ProcessData* pd, FileVar* file, int32_t length, int64_t r, int32_t bytes,
              uint8_t* out) {
  // With L = 65520, slot 32776 starts at 2147483520: a 4-byte probe still fits, a whole-slot read
  // does not.
  const int64_t position = r * length;
  if (position + bytes > INT32_MAX) {
    frame::setError(pd, KW_ERR_READ);
    return;
  }
  fileio::getBlock(pd, file, static_cast<int32_t>(position), bytes, out);
}

}  // namespace

void readRawVariableRecord(ProcessData* pd, FileVar* file, RawRead request, int32_t* position,
                           void* destination, uint16_t* length) {
  *length = 0;
  const int32_t L = request.recordLength;
  if (L < fileblock::kMinRecordSize) {
    frame::setError(pd, KW_ERR_BAD_RECORD_SIZE);
    return;
  }
  if (!request.lengthOnly && destination == nullptr) {
    frame::setError(pd, KW_ERR_READ);
    return;
  }
  if (!ensureWorkBuffer(pd, request.recordLength)) return;
  uint8_t* buffer = workBuffer(pd);
  auto* out = static_cast<uint8_t*>(destination);

  // The next head: the first slot behind the position whose deletion mark
  // is 0.
  int64_t head = *position < 0 ? 1 : int64_t{*position} + 1;
  for (;; ++head) {
    uint8_t mark[4];
    readSlot(pd, file, L, head, 4, mark);
    // Before a head is found, this error ends the scan with length 0 and the position unmoved;
    // afterwards it is reported.
    if (pd->errorCode == KW_ERR_READ) {
      frame::clearErrorState(pd);
      return;  // no further head
    }
    if (failed(pd)) return;
    if (util::load32(mark) == 0) break;
  }
  const auto headRef = static_cast<int32_t>(head);
  // Code 0 keeps the error already set. The position moves even for a length-only call, so the
  // next call starts behind this head.
  auto fail = [&](int32_t code) {
    if (code != 0) frame::setError(pd, code);
    *position = headRef;
  };

  readSlot(pd, file, L, head, L, buffer);
  if (failed(pd)) return fail(0);
  int32_t piece = util::loadU16(buffer + L - chain::kPieceLength);
  int32_t link = util::load32(buffer + L - chain::kLink);
  if (piece > headCapacity(L)) return fail(KW_ERR_TOO_MANY_RECORDS);
  if (!request.lengthOnly && piece > 0) std::memcpy(out, buffer + chain::kHeadData, piece);
  int32_t total = piece;
  int32_t continuations = 0;
  while (link != 0 && continuations < request.maxContinuations) {
    if (link < 1) return fail(KW_ERR_TOO_MANY_RECORDS);
    const int32_t self = link;
    readSlot(pd, file, L, link, L, buffer);
    if (failed(pd)) return fail(0);
    piece = util::loadU16(buffer + L - chain::kPieceLength);
    link = util::load32(buffer + L - chain::kLink);
    // Tested before the copy, so the total always fits the 16-bit length. The self-link test
    // catches only one-slot loops; longer ones run into the total or the continuation bound.
    if (buffer[0] != chain::kContinuationMarker || piece < 1 || piece > continuationCapacity(L) ||
        total + piece > kMaxVariableLength || link == self) {
      return fail(KW_ERR_TOO_MANY_RECORDS);
    }
    if (!request.lengthOnly) std::memcpy(out + total, buffer + chain::kContinuationData, piece);
    // With L = 100, a 200-byte record adds up as 94 + 93 + 13.
    total += piece;
    ++continuations;
  }
  if (continuations >= request.maxContinuations || total == 0) {
    return fail(KW_ERR_TOO_MANY_RECORDS);
  }
  *length = static_cast<uint16_t>(total);
  if (!request.lengthOnly) *position = headRef;
}

}  // namespace tormeld::vrec
