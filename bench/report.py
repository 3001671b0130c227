#!/usr/bin/env python3
"""Turns the raw lines of bench/run.sh into the result tables (markdown).

Timing table: microseconds per operation, the median over rounds, for each
system; for each peer the median of the per-round ratios peer/TORMELD with
their minimum and maximum (above 1.0: TORMELD is faster). File sizes and
peak resident memory come from the same runs; system calls per operation
from the strace pass; instructions per operation from the callgrind pass.
"""
import argparse
import collections
import re
import statistics

WORKLOADS = ["fillseq", "fillrandom", "overwrite", "readrandom", "readseq", "deleterandom",
             "fill2", "read2", "durable", "durable-batch"]
PLAIN = ["tormeld:", "sqlite:off", "sqlite:wal", "lmdb:nosync", "lmdb:writemap", "bdb:nosync"]
DURABLE = ["tormeld:save", "tormeld:group", "sqlite:delete-full", "sqlite:wal-full", "lmdb:sync",
           "bdb:sync"]
# The same peers against TORMELD with an atomic group per transaction.
GROUPED = ["tormeld:group", "sqlite:delete-full", "sqlite:wal-full", "lmdb:sync", "bdb:sync"]
LABEL = {"tormeld:": "TORMELD", "sqlite:off": "SQLite journal off", "sqlite:wal": "SQLite WAL",
         "lmdb:nosync": "LMDB nosync", "lmdb:writemap": "LMDB writemap",
         "bdb:nosync": "BDB nosync", "tormeld:save": "TORMELD save mode",
         "tormeld:group": "TORMELD groups",
         "sqlite:delete-full": "SQLite DELETE+FULL", "sqlite:wal-full": "SQLite WAL+FULL",
         "lmdb:sync": "LMDB sync", "bdb:sync": "BDB sync commit"}


def parse(path):
    rows = []
    for line in open(path):
        kind, _, rest = line.strip().partition(" ")
        if kind not in ("RESULT", "STRACE", "CALLGRIND"):
            continue
        fields = dict(item.split("=", 1) for item in rest.split())
        fields["kind"] = kind
        rows.append(fields)
    return rows


def fmt_us(value):
    return f"{value:.0f}" if value >= 100 else f"{value:.2f}" if value >= 1 else f"{value:.3f}"


def fmt_bytes(value):
    return f"{value / 1e6:.1f} MB"


def timing(rows, args):
    results = [r for r in rows if r["kind"] == "RESULT"]
    us = collections.defaultdict(dict)  # (system, cache, bench) -> round -> us
    size = collections.defaultdict(list)
    rss = collections.defaultdict(list)
    anon = collections.defaultdict(list)  # private resident memory
    mapped = collections.defaultdict(list)  # resident pages of mapped files
    for r in results:
        key = (r["system"], r["cache_mb"], r["bench"])
        us[key][r["round"]] = float(r["us_per_op"])
        size[key].append(int(r["bytes"]))
        rss[key].append(int(r["rss_kb"]))
        if "anon_kb" in r:
            anon[key].append(int(r["anon_kb"]))
            mapped[key].append(int(r["file_kb"]))
    rounds = len({r["round"] for r in results})
    out = []
    out.append(f"N = {args.num:,} records, {rounds} interleaved rounds; durable: "
               f"{args.durable_ops:,} inserts. Microseconds per operation (median); "
               "in brackets the median paired ratio peer/TORMELD [min-max]: above 1 "
               "TORMELD is faster.\n")
    for title, systems, caches, benches in (
            ("Plain runs", PLAIN, ["4", "128"], WORKLOADS[:-2]),
            ("Durable inserts (each durable on return)", DURABLE, ["4", "128"], ["durable"]),
            ("Atomic groups against transactions (durable: one insert each; durable-batch: "
             "1,000 inserts each, durable on return)", GROUPED, ["4", "128"],
             ["durable", "durable-batch"])):
        base = systems[0]
        out.append(f"### {title}\n")
        out.append("| workload | cache | " + " | ".join(LABEL[s] for s in systems) + " |")
        out.append("|---|---|" + "---|" * len(systems))
        for bench in benches:
            for cache in caches:
                b = us.get((base, cache, bench))
                if not b:
                    continue
                cells = [fmt_us(statistics.median(b.values()))]
                for s in systems[1:]:
                    p = us.get((s, cache, bench))
                    if not p:
                        cells.append("-")
                        continue
                    ratios = [p[r] / b[r] for r in p if r in b]
                    cells.append(f"{fmt_us(statistics.median(p.values()))} "
                                 f"({statistics.median(ratios):.2f} [{min(ratios):.2f}-"
                                 f"{max(ratios):.2f}])")
                out.append(f"| {bench} | {cache} MB | " + " | ".join(cells) + " |")
        out.append("")
    out.append("### Files on disk and peak resident memory (4 MB cache)\n")
    out.append("| system | after fillrandom | after fill2 | durable (1,000) | peak RSS main run |")
    out.append("|---|---|---|---|---|")
    for s in PLAIN + DURABLE:
        cells = []
        for bench in ("fillrandom", "fill2", "durable"):
            v = size.get((s, "4", bench))
            cells.append(fmt_bytes(statistics.median(v)) if v else "-")
        peak = [rss.get((s, "4", b)) for b in ("deleterandom", "durable")]
        peak = next((p for p in peak if p), None)
        cells.append(f"{statistics.median(peak) / 1024:.1f} MB" if peak else "-")
        out.append(f"| {LABEL[s]} | " + " | ".join(cells) + " |")
    out.append("")
    out.append("Peak RSS at 128 MB cache (main run): " + ", ".join(
        f"{LABEL[s]} {statistics.median(rss[(s, '128', 'deleterandom')]) / 1024:.0f} MB"
        for s in PLAIN if (s, "128", "deleterandom") in rss))
    out.append("")
    if anon:
        out.append("Resident memory of the main run split (largest at the end of a workload): "
                   "private (heap, caches) and pages of mapped files, MB\n")
        out.append("| system | cache | peak RSS | private | mapped files |")
        out.append("|---|---|---|---|---|")
        for s in PLAIN:
            for cache in ("4", "128"):
                key = (s, cache, "deleterandom")
                if key not in anon:
                    continue
                out.append(f"| {LABEL[s]} | {cache} MB | "
                           f"{statistics.median(rss[key]) / 1024:.0f} | "
                           f"{statistics.median(anon[key]) / 1024:.0f} | "
                           f"{statistics.median(mapped[key]) / 1024:.0f} |")
        out.append("")
    calls = [r for r in rows if r["kind"] == "STRACE"]
    if calls:
        out.append("### System calls per operation (4 MB cache, strace -f)\n")
        per = {(r["system"], r["bench"]): int(r["calls"]) for r in calls}
        systems = PLAIN + DURABLE
        out.append("| workload | " + " | ".join(LABEL[s] for s in systems) + " |")
        out.append("|---|" + "---|" * len(systems))
        for bench in WORKLOADS:
            ops = operations(bench, args)
            cells = [f"{per[(s, bench)] / ops:.2f}" if (s, bench) in per else "-" for s in systems]
            if any(c != "-" for c in cells):
                out.append(f"| {bench} | " + " | ".join(cells) + " |")
        out.append("")
    return "\n".join(out)


def operations(bench, args):
    """The number of operations a workload of the run made."""
    if bench == "durable":
        return min(args.durable_ops, args.num)
    if bench == "durable-batch":
        return min(args.durable_batch_ops, args.num)
    return args.num


def callgrind(rows, args):
    per = {}
    for r in rows:
        if r["kind"] == "CALLGRIND":
            ir = int(r["ir"].split()[0])
            per[(r["system"], r["bench"])] = ir
    systems = PLAIN + DURABLE
    out = [f"Instructions per operation (callgrind, N = {args.num:,}, 4 MB cache)\n",
           "| workload | " + " | ".join(LABEL[s] for s in systems) + " |",
           "|---|" + "---|" * len(systems)]
    for bench in WORKLOADS:
        ops = operations(bench, args)
        cells = [f"{per[(s, bench)] / ops:,.0f}" if (s, bench) in per else "-" for s in systems]
        if any(c != "-" for c in cells):
            out.append(f"| {bench} | " + " | ".join(cells) + " |")
    return "\n".join(out)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("raw")
    parser.add_argument("--num", type=int, default=100000)
    parser.add_argument("--durable-ops", type=int, default=1000)
    parser.add_argument("--durable-batch-ops", type=int, default=10000)
    parser.add_argument("--callgrind", action="store_true")
    args = parser.parse_args()
    rows = parse(args.raw)
    print(callgrind(rows, args) if args.callgrind else timing(rows, args))


if __name__ == "__main__":
    main()
