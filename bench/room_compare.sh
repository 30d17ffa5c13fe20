#!/usr/bin/env bash
# The database bench's figures that a change to the temporary folder's owner must keep within 10%:
# the first list at 100,000 quotations (each fetch after a committed change of one row: first byte,
# first batch, whole, CPU; then a plain and a gzip reader of a new state's copy on a tmpfs folder,
# uniform and varied archive) and exports a second from 32 connections beside three list readers
# (gzip, then plain), with their CPU beside the wall time. The same settings every time: RUNS runs,
# each on a throwaway PostgreSQL of its own, the load taken before and after each, then each
# figure's median and spread over the runs.
# The machine's other load moves these figures by more than a tenth from run to run, so a change is
# best judged against the bench built before it in the same invocation: KIVO_BENCH_BEFORE names that
# binary (a copy of build/bench/database_bench, which needs nothing of its build folder), and the
# runs alternate before and after, each side's medians printed with after/before.
# Needs root for the tmpfs folders (without it the copies' cold figures are measured on /tmp).
# Measured once, the folder's owner that serves askers in line against the one before it (2 runs
# each, alternating, load 10-17 on 8 cores): exports a second beside 3 gzip list readers 500 against
# 447 (1.12x), beside 3 plain readers 578 against 537 (1.08x), CPU an export 0.96x and 0.98x; the
# first list at 100,000 quotations whole in 112 against 138 ms (0.81x), first byte 16.6 against
# 19.7 ms, service CPU 0.86x.
# Usage: [KIVO_BENCH_BEFORE=/path/to/database_bench] bench/room_compare.sh [BUILD_DIR] [RUNS] [OUT_DIR]
#   build first: cmake --build BUILD_DIR --target database_bench -j3
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
runs=${2:-3}
out=${3:-$(mktemp -d /tmp/kivo-room-compare.XXXXXX)}
before=${KIVO_BENCH_BEFORE:-}
mkdir -p "$out"
[ -x "$build/bench/database_bench" ] || { echo "room_compare: build $build/bench/database_bench first" >&2; exit 2; }
[ -z "$before" ] || [ -x "$before" ] || { echo "room_compare: $before is not a binary" >&2; exit 2; }

cluster=
trap '[ -n "$cluster" ] && scripts/pg-test-cluster stop "$cluster"' EXIT
echo "commit $(git rev-parse --short HEAD)$(git diff --quiet HEAD -- . || echo ' (with uncommitted changes)'), $(nproc) cores${before:+, before: $before}" | tee "$out/summary.txt"
# side name, binary
one() {
  cluster=$(mktemp -d /tmp/kivo-pg.XXXXXX)
  url=$(scripts/pg-test-cluster start "$cluster")
  echo "$1 run $i: load before: $(cut -d' ' -f1-3 /proc/loadavg)" | tee -a "$out/summary.txt"
  start=$(date +%s)
  KIVO_TEST_DATABASE_URL=$url KIVO_NO_KEYRING=1 KIVO_BENCH_ONLY=copies,exports KIVO_BENCH_SLOW_KIBS= \
    "$2" >"$out/$1$i.txt" 2>"$out/$1$i.err" || { echo "$1 run $i failed: $out/$1$i.err" >&2; exit 1; }
  echo "$1 run $i: load after: $(cut -d' ' -f1-3 /proc/loadavg), $(($(date +%s) - start)) s" | tee -a "$out/summary.txt"
  scripts/pg-test-cluster stop "$cluster"
  cluster=
}
for i in $(seq 1 "$runs"); do
  [ -z "$before" ] || one before "$before"
  one run "$build/bench/database_bench"
done

python3 - "$out" "$runs" "$before" <<'EOF' | tee -a "$out/summary.txt"
import re, statistics, sys
out, runs, before = sys.argv[1], int(sys.argv[2]), sys.argv[3]
num = r"([0-9.]+)"
# (figure, section heading that starts its block, pattern in that block)
figures = [
    ("cold list, wall (ms)", "cold (each fetch after a change", r"wall: service " + num),
    ("cold list, first byte (ms)", "cold (each fetch after a change", r"first byte: service " + num),
    ("cold list, first batch (ms)", "cold (each fetch after a change", r"first batch .*?: service " + num),
    ("cold list, CPU service (ms)", "cold (each fetch after a change", r"CPU per fetch: service " + num),
    ("cold list, CPU PostgreSQL (ms)", "cold (each fetch after a change", r"\+ PostgreSQL " + num),
]
for kind in ("uniform", "varied"):
    head = "copy of the archive list at 100,000 quotations, " + kind
    for what, pat in (("first byte", r"^    first byte: plain {0} ms, gzip {0} ms: "),
                      ("whole", r"^    whole: plain {0} ms, gzip {0} ms: "),
                      ("service CPU", r"^    the service's CPU per fetch \(PostgreSQL's aside\): plain {0} ms, gzip {0} ms")):
        for j, reader in enumerate(("plain", "gzip")):
            figures.append((f"{kind} copy cold, {reader} {what} (ms)", head, (pat.format(num), j, "cold (each fetch")))
for kind in ("beside 3 list readers", "beside 3 plain list readers"):
    figures += [
        (f"exports/s {kind}", "  " + kind + ":", r"exports/s"),
        (f"  wall (s) {kind}", "  " + kind + ":", r"exports in " + num + " s"),
        (f"  load {kind}", "  " + kind + ":", r"\(load " + num),
        (f"  CPU/export service (ms) {kind}", "  " + kind + ":", r"CPU per export: service " + num),
        (f"  CPU/export PostgreSQL (ms) {kind}", "  " + kind + ":", r"PostgreSQL " + num + " ms ="),
        (f"  CPU in all (s) {kind}", "  " + kind + ":", r"CPU " + num + " s in all"),
        (f"  lists read {kind}", "  " + kind + ":", r"the readers fetched " + r"([0-9]+)"),
    ]

def find(text, head, pat):
    at = text.find(head)
    if at < 0:
        return None
    block = text[at:]
    sub = None
    if isinstance(pat, tuple):
        pat, group, sub = pat
        block = block[block.find(sub):]
    else:
        group = 0
    if pat == "exports/s":
        m = re.search(r": ([0-9]+) exports/s", block)
    else:
        m = re.search(pat, block, re.M)
    return float(m.group(group + 1)) if m else None

def summary(side):
    texts = [open(f"{out}/{side}{i}.txt").read() for i in range(1, runs + 1)]
    meds = {}
    print(f"{side if side != 'run' else 'after' if before else 'figures'}:")
    print(f"{'figure':58} {'median':>9} {'min':>9} {'max':>9} {'spread':>7}   runs")
    for name, head, pat in figures:
        vals = [find(t, head, pat) for t in texts]
        got = [v for v in vals if v is not None]
        if not got:
            print(f"{name:58} not found")
            continue
        med = meds[name] = statistics.median(got)
        spread = (max(got) - min(got)) / med * 100 if med else 0
        print(f"{name:58} {med:9.2f} {min(got):9.2f} {max(got):9.2f} {spread:6.1f}%   " +
              " ".join("-" if v is None else f"{v:.2f}" for v in vals))
    return meds

after = summary("run")
if before:
    was = summary("before")
    print("after/before, medians (exports/s: higher is better; times and CPU: lower is better):")
    for name, _, _ in figures:
        if name in after and name in was and was[name]:
            print(f"{name:58} {after[name] / was[name]:9.3f}x")
EOF
echo "outputs: $out"
