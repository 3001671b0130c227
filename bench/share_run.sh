#!/usr/bin/env bash
# Runs share_bench in interleaved rounds at 1, 2, 4 and 8 processes, locally
# and (when scripts/netfs.sh is up) across the two GlusterFS mounts, and the
# system-call counts of the shared operations under strace; prints the
# tables of the README.
#
#   bench/share_run.sh [--rounds R] [--ops N] [--net-ops N] [--engines "E ..."]
#                      [--net-engines "E ..."] [--no-local]
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${BUILD:-$ROOT/build-bench}
ROUNDS=5
OPS=2000
NET_OPS=200
ENGINES="tormeld tormeld-save sqlite-wal"
NO_LOCAL=0
# SQLite in WAL mode keeps its lock state in shared memory (the -shm file),
# which two mounts of a network file system do not share: across the two
# GlusterFS mounts it reports "database disk image is malformed" within a
# round. There it runs with its rollback journal, which locks through the
# file system.
NET_ENGINES="tormeld tormeld-save sqlite-delete"
while [ $# -gt 0 ]; do
  case $1 in
    --rounds) ROUNDS=$2; shift 2 ;;
    --ops) OPS=$2; shift 2 ;;
    --net-ops) NET_OPS=$2; shift 2 ;;
    --engines) ENGINES=$2; shift 2 ;;
    --net-engines) NET_ENGINES=$2; shift 2 ;;
    --no-local) NO_LOCAL=1; shift ;;
    *) echo "usage: $0 [--rounds R] [--ops N] [--net-ops N] [--engines \"E ...\"]" >&2; exit 2 ;;
  esac
done
cmake -S "$ROOT" -B "$BUILD" -DCMAKE_BUILD_TYPE=Release -DTORMELD_BENCH=ON -DTORMELD_TESTS=OFF >/dev/null
cmake --build "$BUILD" -j"$(nproc)" --target share_bench >/dev/null
BIN=$BUILD/bench/share_bench
OUT=$BUILD/results/share-$(date +%Y%m%d-%H%M%S)
mkdir -p "$OUT"
RAW=$OUT/raw.txt
: >"$RAW"
NET=$("$ROOT/scripts/netfs.sh" env || true)
M1=$(sed -n 's/^TORMELD_NETFS_M1=//p' <<<"$NET")
M2=$(sed -n 's/^TORMELD_NETFS_M2=//p' <<<"$NET")

run() {  # place engine procs ops round
  local place=$1 engine=$2 procs=$3 ops=$4 round=$5 dirs
  local work
  if [ "$place" = local ]; then
    work=$(mktemp -d "$BUILD/share-XXXXXX"); dirs="--dir $work"
  else
    work=$(mktemp -d "$M1/share-XXXXXX"); dirs="--dir $work --dir $M2/$(basename "$work")"
  fi
  if ! "$BIN" --engine "$engine" --procs "$procs" --ops "$ops" $dirs >"$work.out" 2>&1; then
    echo "FAILED place=$place engine=$engine procs=$procs round=$round: $(sort -u "$work.out" | tr '\n' ' ')" | tee -a "$RAW" >&2
  fi
  sed -n "s/^RESULT /RESULT place=$place round=$round /p" "$work.out" >>"$RAW"
  rm -f "$work.out"
  rm -rf "$work"
}

for round in $(seq 1 "$ROUNDS"); do
  echo "round $round of $ROUNDS" >&2
  jobs=()
  if [ "$NO_LOCAL" = 0 ]; then
    for e in $ENGINES; do for p in 1 2 4 8; do jobs+=("local $e $p $OPS"); done; done
  fi
  if [ -n "$M1" ]; then
    for e in $NET_ENGINES; do for p in 1 2 4 8; do jobs+=("glusterfs $e $p $NET_OPS"); done; done
  fi
  mapfile -t order < <(printf '%s\n' "${jobs[@]}" | shuf)
  for j in "${order[@]}"; do run $j "$round"; done
done

# System calls per operation, with 1 and 16 idle workstations beside (and
# on the first mount of the network volume when it is up).
places=(local)
[ -n "$M1" ] && places+=(glusterfs)
for place in "${places[@]}"; do for idle in 1 16; do
  if [ "$place" = local ]; then work=$(mktemp -d "$BUILD/share-XXXXXX"); else work=$(mktemp -d "$M1/share-XXXXXX"); fi
  strace -f -qq -o "$OUT/trace" "$BIN" --syscalls --dir "$work" --idle "$idle" --ops 200 >/dev/null
  awk -v idle="$idle" -v place="$place" '
    /@bench\/begin\// { match($0, /@bench\/begin\/[a-z_0-9]+/); name = substr($0, RSTART + 13, RLENGTH - 13); on = 1; next }
    /@bench\/end\// { on = 0; next }
    on && !/resumed>/ && !/^[0-9]+ +\+\+\+/ && !/^[0-9]+ +---/ { n[name]++ }
    END { for (k in n) printf "STRACE place=%s idle=%d bench=%s calls=%.2f\n", place, idle, k, n[k] / 200 }' "$OUT/trace" >>"$RAW"
  rm -rf "$work" "$OUT/trace"
done; done

python3 - "$RAW" <<'PY' | tee "$OUT/table.md"
import re, statistics, sys
res = {}
for line in open(sys.argv[1]):
    if line.startswith("RESULT"):
        f = dict(kv.split("=", 1) for kv in line.split()[1:])
        res.setdefault((f["place"], f["engine"], int(f["procs"])), []).append(float(f["ops_per_s"]))
for place in ("local", "glusterfs"):
    engines = sorted({e for (p, e, _) in res if p == place})
    if not engines:
        continue
    print(f"\n{place}: operations per second, median of rounds [min-max]; ratio = TORMELD / peer\n")
    peer = "sqlite-wal" if place == "local" else "sqlite-delete"
    print("| processes | " + " | ".join(engines) + f" | tormeld / {peer} |")
    print("|---|" + "---|" * (len(engines) + 1))
    for procs in (1, 2, 4, 8):
        cells = []
        for e in engines:
            v = res.get((place, e, procs), [])
            cells.append(f"{statistics.median(v):.0f} [{min(v):.0f}-{max(v):.0f}]" if v else "-")
        peer = "sqlite-wal" if place == "local" else "sqlite-delete"
        t, s = res.get((place, "tormeld", procs)), res.get((place, peer, procs))
        ratio = f"{statistics.median(t) / statistics.median(s):.2f}" if t and s else "-"
        print(f"| {procs} | " + " | ".join(cells) + f" | {ratio} |")
for line in open(sys.argv[1]):
    if line.startswith("FAILED"):
        print(line.strip())
print("\nsystem calls per operation\n")
for line in open(sys.argv[1]):
    if line.startswith("STRACE"):
        print(line.strip())
PY
echo "results in $OUT" >&2
