// The variable-record part of the integrity check: the chains of every live
// head, the continuation records that belong to them, and the live-record
// test of the key check.
//
// Two bitmaps over the records: the free chain's records, and the
// continuations reached from a head. Each continuation is entered once, so
// a chain that loops or runs into another chain is found at the first
// record met twice, and the walk reads every record at most twice.
#include <cstring>

#include "fileio/dos_file.h"
#include "frame/process_data.h"
#include "maint/check_context.h"
#include "maint/page_bitmap.h"
#include "util/coding.h"
#include "vrec/chain_format.h"

namespace tormeld::maint {
namespace {

using frame::failed;

struct ChainWalk {
  CheckContext& ctx;
  int32_t L;
  int64_t readable;  // records that lie whole in the file
  PageBitmap freeRecords;
  PageBitmap reached;

  ~ChainWalk() {
    freeRecords.release(ctx.pd);
    reached.release(ctx.pd);
  }

  bool read(int32_t r, int32_t at, int32_t bytes, uint8_t* out) {
    fileio::getBlock(ctx.pd, ctx.dataFile, static_cast<int32_t>(int64_t{r} * L + at), bytes, out);
    if (!failed(ctx.pd)) return true;
    ctx.report->note("data file: record %d cannot be read: error %d", r, ctx.pd->errorCode);
    return false;
  }

  // The free chain, bounded by the records that exist (the data check has
  // reported what is wrong with it).
  bool markFree(int32_t head) {
    int32_t r = head;
    for (int64_t steps = 0; r >= 1 && r <= readable && steps < readable; ++steps) {
      if (freeRecords.test(r)) break;
      freeRecords.set(r);
      uint8_t link[4];
      if (!read(r, 0, 4, link)) return false;
      r = util::load32(link);
    }
    return true;
  }

  // The chain of head h. False only on a read error.
  bool walk(int32_t h, const uint8_t* trailer) {
    int32_t piece = util::loadU16(trailer);
    int32_t link = util::load32(trailer + 2);
    if (piece > vrec::headCapacity(L)) {
      ctx.report->violation("record %d: head piece of %d bytes, its record holds %d", h, piece,
                            vrec::headCapacity(L));
      return true;
    }
    int32_t total = piece;
    int32_t from = h;
    while (link != 0) {
      if (link < 1 || link > readable) {
        ctx.report->violation("record %d (chain of %d): link %d outside the records", from, h,
                              link);
        return true;
      }
      if (reached.test(link) || freeRecords.test(link)) {
        ctx.report->violation(
            "record %d (chain of %d): link %d names a record %s", from, h, link,
            freeRecords.test(link) ? "on the free chain" : "of a chain already walked");
        return true;
      }
      reached.set(link);
      uint8_t marker = 0;
      uint8_t next[vrec::chain::kTrailer];
      if (!read(link, 0, 1, &marker) || !read(link, L - vrec::chain::kTrailer, 6, next)) {
        return false;
      }
      piece = util::loadU16(next);
      if (marker != vrec::chain::kContinuationMarker) {
        ctx.report->violation("record %d (chain of %d): not marked as a continuation", link, h);
        return true;
      }
      if (piece < 1 || piece > vrec::continuationCapacity(L)) {
        ctx.report->violation("record %d (chain of %d): piece of %d bytes outside 1..%d", link, h,
                              piece, vrec::continuationCapacity(L));
        return true;
      }
      total += piece;
      if (total > vrec::kMaxVariableLength) {
        ctx.report->violation("record %d: chain longer than %d bytes", h, vrec::kMaxVariableLength);
        return true;
      }
      from = link;
      link = util::load32(next + 2);
    }
    return true;
  }
};

}  // namespace

bool recordIsLive(CheckContext& ctx, int32_t ref, bool* live) {
  if (ctx.recordSize == 0 || (int64_t{ref} + 1) * ctx.recordSize > ctx.dataLength) return false;
  uint8_t mark[4];
  fileio::getBlock(ctx.pd, ctx.dataFile, static_cast<int32_t>(int64_t{ref} * ctx.recordSize), 4,
                   mark);
  if (failed(ctx.pd)) return false;
  *live = util::load32(mark) == 0;
  return true;
}

void checkRecords(CheckContext& ctx, int32_t freeHead, bool variable) {
  const int32_t L = ctx.recordSize;
  if (variable && L > 0xFFFF) {
    ctx.report->violation("data file: record size %d above 65535 holds no variable records", L);
    return;
  }
  const int64_t inFile = ctx.dataLength / L - 1;
  const int64_t readable = inFile < ctx.recordLastNumber ? inFile : ctx.recordLastNumber;
  if (readable < 1) return;
  ChainWalk w{ctx, L, readable, {}, {}};
  if (!w.freeRecords.init(ctx.pd, static_cast<int32_t>(readable + 1)) ||
      !w.reached.init(ctx.pd, static_cast<int32_t>(readable + 1)) || !w.markFree(freeHead)) {
    return;
  }
  if (variable) {
    for (int32_t r = 1; r <= readable; ++r) {
      if (w.freeRecords.test(r)) continue;
      uint8_t mark[4];
      if (!w.read(r, 0, 4, mark)) return;
      if (util::load32(mark) != 0) continue;
      uint8_t trailer[vrec::chain::kTrailer];
      if (!w.read(r, L - vrec::chain::kTrailer, 6, trailer) || !w.walk(r, trailer)) return;
    }
  }
  // A record that is neither on the free chain nor a continuation of a
  // chain but does not start with 4 zero bytes reads as deleted: a
  // reorganisation of fixed records drops it and KWDELETEREC refuses it.
  // Continuations of variable-length records look so to the fixed check,
  // which can therefore only warn; the variable check knows them.
  int64_t orphans = 0, unmarked = 0;
  int32_t first = 0;
  for (int32_t r = 1; r <= readable; ++r) {
    if (w.freeRecords.test(r) || w.reached.test(r)) continue;
    uint8_t mark[4];
    if (!w.read(r, 0, 4, mark)) return;
    if (util::load32(mark) == 0) continue;
    if (variable && mark[0] == vrec::chain::kContinuationMarker) {
      ++orphans;
    } else if (unmarked++ == 0) {
      first = r;
    }
  }
  if (unmarked > 0 && variable) {
    ctx.report->violation(
        "data file: %lld records are neither on the free chain nor continuations, but do not "
        "start with 4 zero bytes (the first is record %d): they read as deleted",
        static_cast<long long>(unmarked), first);
  } else if (unmarked > 0) {
    ctx.report->warning(
        "data file: %lld records are not on the free chain, but do not start with 4 zero bytes "
        "(the first is record %d): they read as deleted, and a reorganisation drops them "
        "(continuations of variable-length records look so: check them with the variable check)",
        static_cast<long long>(unmarked), first);
  }
  if (orphans > 0) {
    ctx.report->note(
        "data file: %lld continuation records are reached from no head (a rebuild drops them)",
        static_cast<long long>(orphans));
  }
}

}  // namespace tormeld::maint
