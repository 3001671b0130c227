#!/usr/bin/env bash
# Builds the benchmarks in release mode and runs TORMELD against SQLite,
# LMDB and Berkeley DB in interleaved rounds, then prints one table.
#
#   bench/run.sh [--num N] [--rounds R] [--durable-ops D] [--durable-batch-ops B] [--strace]
#                [--callgrind] [--page-cache] [--filter REGEX] [--no-install]
#
#   --num N          records per workload (default 100000; the full run is
#                    1000000)
#   --rounds R       interleaved rounds, engine order shuffled in each (7)
#   --durable-ops D  inserts of the durable workload, each durable (1000)
#   --durable-batch-ops B
#                    inserts of durable-batch, in durable transactions
#                    (TORMELD: atomic groups) of 1,000 (10000)
#   --strace         also count system calls per operation (strace -f, one
#                    extra untimed pass)
#   --callgrind      instead of timing, count instructions per operation
#                    under valgrind --tool=callgrind (one pass; use a small N)
#   --page-cache     also run the page-cache benchmark (hit and miss with
#                    8, 64, 1,024 and 16,000 buffers)
#   --filter REGEX   only the jobs "engine:variant|cacheMB|workloads" that
#                    match (e.g. 'durable', '^tormeld:|\|128\|')
#
# Results go to build-bench/results/<time>/ (raw lines and table.md).
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${BUILD:-$ROOT/build-bench}
NUM=100000
ROUNDS=7
DURABLE_OPS=1000
DURABLE_BATCH_OPS=10000
STRACE=0
CALLGRIND=0
PAGE_CACHE=0
INSTALL=1
FILTER=
SEED=${SEED:-301}
while [ $# -gt 0 ]; do
  case $1 in
    --num) NUM=$2; shift 2 ;;
    --rounds) ROUNDS=$2; shift 2 ;;
    --durable-ops) DURABLE_OPS=$2; shift 2 ;;
    --durable-batch-ops) DURABLE_BATCH_OPS=$2; shift 2 ;;
    --strace) STRACE=1; shift ;;
    --callgrind) CALLGRIND=1; shift ;;
    --page-cache) PAGE_CACHE=1; shift ;;
    --no-install) INSTALL=0; shift ;;
    --filter) FILTER=$2; shift 2 ;;
    *) echo "usage: $0 [--num N] [--rounds R] [--durable-ops D] [--durable-batch-ops B] [--strace] [--callgrind] [--page-cache] [--filter REGEX] [--no-install]" >&2; exit 1 ;;
  esac
done

# 1. Packages.
if [ "$INSTALL" = 1 ]; then
  need=()
  for p in libsqlite3-dev liblmdb-dev libdb-dev libbenchmark-dev cmake g++ python3; do
    dpkg -s "$p" >/dev/null 2>&1 || need+=("$p")
  done
  [ "$CALLGRIND" = 1 ] && { dpkg -s valgrind >/dev/null 2>&1 || need+=(valgrind); }
  [ "$STRACE" = 1 ] && { dpkg -s strace >/dev/null 2>&1 || need+=(strace); }
  dpkg -s valgrind >/dev/null 2>&1 || need+=(valgrind)  # db_bench includes callgrind.h
  if [ ${#need[@]} -gt 0 ]; then
    echo "installing: ${need[*]}"
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${need[@]}" >/dev/null
  fi
fi

# 2. Release build in its own directory.
cmake -S "$ROOT" -B "$BUILD" -DCMAKE_BUILD_TYPE=Release -DTORMELD_BENCH=ON -DTORMELD_TESTS=OFF >/dev/null
cmake --build "$BUILD" -j"$(nproc)" --target db_bench page_cache_bench >/dev/null
BIN=$BUILD/bench/db_bench

OUT=$BUILD/results/$(date +%Y%m%d-%H%M%S)
DB=${BENCH_DB_DIR:-$BUILD/db}
mkdir -p "$OUT" "$DB"
RAW=$OUT/raw.txt
: >"$RAW"

# 3. The jobs: system (engine:variant), cache budget, workload list.
MAIN=fillrandom,overwrite,readrandom,readseq,deleterandom
SYSTEMS="tormeld: sqlite:off sqlite:wal lmdb:nosync lmdb:writemap bdb:nosync"
DURABLE="tormeld:save tormeld:group sqlite:delete-full sqlite:wal-full lmdb:sync bdb:sync"
JOBS=()
for cache in 4 128; do
  for s in $SYSTEMS; do
    for list in fillseq $MAIN fill2,read2; do JOBS+=("$s|$cache|$list"); done
  done
done
for cache in 4 128; do
  for s in $DURABLE; do
    JOBS+=("$s|$cache|durable")
    [ "$s" = tormeld:save ] || JOBS+=("$s|$cache|durable-batch")
  done
done
if [ -n "$FILTER" ]; then
  mapfile -t JOBS < <(printf '%s\n' "${JOBS[@]}" | grep -E -- "$FILTER")
fi

run_job() {  # job round [wrapper...]
  local job=$1 round=$2; shift 2
  local system=${job%%|*} rest=${job#*|}
  local cache=${rest%%|*} list=${rest#*|}
  local engine=${system%%:*} variant=${system#*:}
  local dir=$DB/$engine-$variant-$cache
  "$@" "$BIN" --engine="$engine" --variant="$variant" --num="$NUM" --durable_ops="$DURABLE_OPS" --durable_batch_ops="$DURABLE_BATCH_OPS" \
    --cache_mb="$cache" --seed="$SEED" --dir="$dir" --benchmarks="$list" ${EXTRA_FLAGS:-} |
    sed "s/^RESULT /RESULT round=$round system=$system /" >>"${JOB_OUT:-$RAW}"
  rm -rf "$dir"
}

if [ "$CALLGRIND" = 1 ]; then
  # 4a. Instructions per operation, one pass.
  CG=$OUT/callgrind
  mkdir -p "$CG"
  for job in "${JOBS[@]}"; do
    system=${job%%|*}; rest=${job#*|}; cache=${rest%%|*}
    [ "$cache" = 4 ] || continue
    tag=$(echo "$job" | tr '|:,' '___')
    JOB_OUT=$CG/timings.txt EXTRA_FLAGS="--callgrind=1" run_job "$job" 1 valgrind --tool=callgrind --collect-atstart=no \
      --callgrind-out-file="$CG/$tag.%p" -q
    # One dump per workload: its totals are the instructions of that workload.
    for f in "$CG/$tag".*; do
      part=$(sed -n 's/^desc: Trigger: Client Request: //p' "$f")
      total=$(sed -n 's/^summary: //p;s/^totals: //p' "$f" | head -1)
      [ -n "$part" ] && echo "CALLGRIND system=$system cache_mb=$cache bench=$part ir=$total" >>"$RAW"
    done
  done
  python3 "$ROOT/bench/report.py" --callgrind "$RAW" --num "$NUM" --durable-ops "$DURABLE_OPS" --durable-batch-ops "$DURABLE_BATCH_OPS" | tee "$OUT/table.md"
  exit 0
fi

# 4b. Interleaved timed rounds, job order shuffled per round.
for round in $(seq 1 "$ROUNDS"); do
  echo "round $round of $ROUNDS" >&2
  mapfile -t order < <(printf '%s\n' "${JOBS[@]}" | shuf --random-source=<(yes "$SEED$round"))
  for job in "${order[@]}"; do run_job "$job" "$round"; done
done

# 5. System calls per operation: one untimed pass under strace, workloads
# told apart by the driver's marker calls.
if [ "$STRACE" = 1 ] && command -v strace >/dev/null; then
  ST=$OUT/strace
  mkdir -p "$ST"
  for job in "${JOBS[@]}"; do
    system=${job%%|*}; rest=${job#*|}; cache=${rest%%|*}
    [ "$cache" = 4 ] || continue
    tag=$(echo "$job" | tr '|:,' '___')
    JOB_OUT=$ST/timings.txt EXTRA_FLAGS="--markers=1" run_job "$job" 1 strace -f -qq -o "$ST/$tag.trace"
    awk -v sysname="$system" -v cache="$cache" '
      /@bench\/begin\// { match($0, /@bench\/begin\/[a-z0-9-]+/); name = substr($0, RSTART + 13, RLENGTH - 13); n = 0; on = 1; next }
      /@bench\/end\// { if (on) print "STRACE system=" sysname " cache_mb=" cache " bench=" name " calls=" n; on = 0; next }
      on && !/resumed>/ && !/^[0-9]+ +\+\+\+/ && !/^[0-9]+ +---/ { n++ }' "$ST/$tag.trace" >>"$RAW"
    rm -f "$ST/$tag.trace"
  done
fi

if [ "$PAGE_CACHE" = 1 ]; then
  "$BUILD/bench/page_cache_bench" --benchmark_min_time=0.2 2>/dev/null | tee "$OUT/page_cache.txt"
fi

python3 "$ROOT/bench/report.py" "$RAW" --num "$NUM" --durable-ops "$DURABLE_OPS" --durable-batch-ops "$DURABLE_BATCH_OPS" | tee "$OUT/table.md"
[ -f "$OUT/page_cache.txt" ] && { echo; echo '```'; grep -E 'BM_|Benchmark' "$OUT/page_cache.txt"; echo '```'; } | tee -a "$OUT/table.md"
echo "results in $OUT" >&2
