#!/usr/bin/env bash
# Builds every fuzz target (fuzz/*_fuzz.cc) with clang and libFuzzer in
# build-fuzz/ and runs each for a bounded time on a seed corpus of its own.
# Exits non-zero when a target finds a crash, a leak, a hang or undefined
# behaviour.
#   scripts/run_fuzz.sh                 50,000 runs per target (at most 120 s)
#   FUZZ_SECONDS=10 scripts/run_fuzz.sh
#   scripts/run_fuzz.sh fileblock_fuzz  only the named targets
set -euo pipefail
cd "$(dirname "$0")/.."
root="$(pwd)"

# A fixed seed and number of runs make a run repeatable: CI explores the same
# inputs every time (a slow machine stops at the time limit, within the same
# sequence). FUZZ_SEED=0 lets the fuzzer pick a seed for exploratory runs.
seconds="${FUZZ_SECONDS:-120}"
seed="${FUZZ_SEED:-1}"
runs="${FUZZ_RUNS:-50000}"
build="${FUZZ_BUILD_DIR:-build-fuzz}"
jobs="$(nproc)"

# clang with its sanitizer and fuzzer runtimes, installed when missing.
if ! command -v clang++ >/dev/null || ! ls /usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a >/dev/null 2>&1; then
  if [[ $(id -u) -ne 0 ]]; then
    echo "run_fuzz: clang and libclang-rt-dev are needed (install them with apt-get as root)" >&2
    exit 1
  fi
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq clang libclang-rt-14-dev
fi

CC=clang CXX=clang++ cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTORMELD_FUZZ=ON \
  -DTORMELD_TESTS=OFF >/dev/null
targets=("$@")
if [[ ${#targets[@]} -eq 0 ]]; then
  for source in fuzz/*_fuzz.cc; do
    targets+=("$(basename "$source" .cc)")
  done
fi
# Only the fuzz targets: the shared library is not linked with the fuzzer's
# runtimes, and nothing here needs it.
cmake --build "$build" -j"$jobs" --target "${targets[@]}"

# Seeds for the fileblock target: well-formed fileblocks (the layout of its
# input is described in fuzz/fileblock_fuzz.cc), plainly and in save mode,
# with a free chain, with index pages and with journals to replay.
seed_fileblock() {
  local dir="$1"
  python3 - "$dir" <<'EOF'
import struct, sys, os
out = sys.argv[1]

def data_file(size, free_head, free_count, last, keys, records):
    header = struct.pack('<iiiii', free_head, free_count, last, size, keys) + b'\0'
    slot0 = header + b'\0' * (size - len(header))
    return slot0 + b''.join(r.ljust(size, b'\0')[:size] for r in records)

def key_header(free_head, free_count, last, unit, root, dup, count, cap=62):
    return struct.pack('<iiiiiBBiH', free_head, free_count, last, unit, root, dup, 0, count, cap)

def page(entries, left, length, unit):
    body = struct.pack('<Hi', len(entries), left)
    for ref, child, key in entries:
        body += struct.pack('<ii', ref, child) + key.ljust(length + 1, b'\0')
    return body.ljust(unit, b'\0')

def header_record(k, image, link):
    return struct.pack('<hh', 1000, k) + image + struct.pack('<i', link)

def case(name, mode, dat, ix, dia=b''):
    blob = bytes([mode]) + struct.pack('<HH', len(dat), len(ix)) + dat + ix + dia
    with open(os.path.join(out, name), 'wb') as f:
        f.write(blob)

L, unit = 4, 6 + 62 * 13
rec = lambda t: b'\0\0\0\0' + bytes([t]) * 26
dat = data_file(30, 2, 1, 3, 1, [rec(1), struct.pack('<i', -1), rec(3)])
row0 = key_header(-1, 0, 1, unit, 1, 0, 2).ljust(unit, b'\0')
ix = row0 + page([(1, 0, b'ab'), (3, 0, b'cd')], 0, L, unit)
case('plain', 0, dat, ix)
case('save-empty', 1, dat, ix, b'\0')
case('twice', 4 | 1, dat, ix, b'\0')
case('read-only', 2, dat, ix)
image = struct.pack('<iiiii', 2, 1, 2, 30, 1) + b'\0' * 8
case('journal-header', 1, dat, ix, b'\0' + header_record(0, image, -2))
pimage = struct.pack('<hhh', 1, 1, 0) + struct.pack('<ii', 1, 0) + b'ab'.ljust(5, b'\0') + \
    struct.pack('<ii', 1, 0)
kimage = key_header(-1, 0, 1, unit, 1, 0, 1)
case('journal-page', 0, dat, ix, b'\0' + header_record(1, kimage, -2) + pimage + b'\xd0\x07')
case('journal-cut', 1, dat, ix, b'\0' + header_record(0, image, 2)[:20])
case('no-keys', 1, data_file(21, -1, 0, 2, 0, [b'\0' * 21, b'\0' * 21]), b'', b'\0')
EOF
}

# Seeds for the dBASE target: .DBF files with every field type, without
# memo, with dBASE III and IV memo files, empty and with deleted records
# (the layout of its input is described in fuzz/dbase_fuzz.cc).
seed_dbase() {
  local dir="$1"
  python3 - "$dir" <<'EOF'
import struct, sys, os
out = sys.argv[1]

def dbf(version, fields, records):
    length = 1 + sum(w for _, _, w, _ in fields)
    head = struct.pack('<BBBBiHH', version, 126, 1, 2, len(records), 32 + 32 * len(fields) + 1,
                       length) + b'\0' * 20
    for name, kind, width, decimals in fields:
        head += name.encode().ljust(11, b'\0') + kind.encode() + b'\0' * 4 + \
            bytes([width, decimals]) + b'\0' * 14
    body = b''.join(r.encode().ljust(length)[:length] for r in records)
    return head + b'\r' + body + b'\x1a'

def dbt3(texts):
    out, blocks = bytearray(512), []
    for t in texts:
        blocks.append(len(out) // 512)
        out += t.encode() + b'\x1a'
        out += b'\0' * (-len(out) % 512)
    out[0:4] = struct.pack('<i', len(out) // 512)
    return bytes(out), blocks

def dbt4(texts):
    out, blocks = bytearray(512), []
    out[18:22] = b'\x02\x01\x00\x02'
    for t in texts:
        blocks.append(len(out) // 512)
        out += b'\xff\xff\x08\x00' + struct.pack('<i', len(t) + 8) + t.encode()
        out += b'\0' * (-len(out) % 512)
    out[0:4] = struct.pack('<i', len(out) // 512)
    return bytes(out), blocks

def case(name, switches, dbf_bytes, dbt_bytes=b''):
    with open(os.path.join(out, name), 'wb') as f:
        f.write(bytes([switches]) + struct.pack('<H', len(dbf_bytes)) + dbf_bytes + dbt_bytes)

every = [('C1', 'C', 1, 0), ('NAME', 'C', 12, 0), ('TINY', 'N', 2, 0), ('SMALL', 'N', 4, 0),
         ('LONG', 'N', 9, 0), ('WIDE', 'N', 12, 0), ('SINGLE', 'N', 7, 2), ('REAL', 'N', 11, 3),
         ('DOUBLE', 'F', 15, 5), ('EXT', 'N', 20, 6), ('DAY', 'D', 8, 0), ('OK', 'L', 1, 0)]
row = ('xAnna        -7 300-12345678      12345  -1.25   1234.125    -3.14159   '
       '      1234567.12345620000229T')
case('every', 0x00, dbf(0x03, every, [' ' + row, '*' + row, ' ' + ' ' * len(row)]))
case('every-az', 0x07, dbf(0x03, every, [' ' + row]))
case('empty', 0x00, dbf(0x03, every, []))
fields = [('NAME', 'C', 8, 0), ('NOTES', 'M', 10, 0)]
memo3, blocks = dbt3(['first memo', 'n' * 1500])
records = [' Anna    ' + str(blocks[0]).rjust(10), ' Bert    ' + str(blocks[1]).rjust(10),
           ' Carl    ' + ' ' * 10]
case('memo3', 0x50, dbf(0x83, fields, records), memo3)
case('memo3-cut', 0x10, dbf(0x83, fields, records), memo3)
memo4, blocks = dbt4(['first memo', 'n' * 1500])
records = [' Anna    ' + str(blocks[0]).rjust(10), ' Bert    ' + str(blocks[1]).rjust(10)]
case('memo4', 0x68, dbf(0x8B, fields, records), memo4)
EOF
}

status=0
for target in "${targets[@]}"; do
  binary="$root/$build/fuzz/$target"
  if [[ ! -x "$binary" ]]; then
    echo "run_fuzz: no binary for $target" >&2
    status=1
    continue
  fi
  work="$root/$build/fuzz-work/$target"
  corpus="$work/corpus"
  rm -rf "$work/run"
  mkdir -p "$corpus" "$work/run"
  if [[ "$target" == "fileblock_fuzz" ]] && command -v python3 >/dev/null; then
    seed_fileblock "$corpus"
  fi
  if [[ "$target" == "dbase_fuzz" ]] && command -v python3 >/dev/null; then
    seed_dbase "$corpus"
  fi
  echo "run_fuzz: $target, $runs runs from seed $seed (at most ${seconds}s)"
  # The target works in a directory of its own; findings land in run/.
  if ! (cd "$work/run" && "$binary" -seed="$seed" -runs="$runs" -max_total_time="$seconds" \
          -timeout=10 -rss_limit_mb=2048 \
          -print_final_stats=1 -artifact_prefix="$work/run/" "$corpus" \
          >"$work/run/log" 2>&1); then
    echo "run_fuzz: $target found a problem; see $work/run/log" >&2
    tail -n 40 "$work/run/log" >&2
    status=1
  fi
done
exit "$status"
