#!/usr/bin/env bash
# What kivo-server spends on one GET /healthz over a kept-alive connection: instructions (callgrind,
# the same on a busy machine as on an idle one) and, from a second run, context switches and CPU
# time (perf stat's software counters, over the whole process). Needs the test cluster
# (KIVO_TEST_DATABASE_URL); the service migrates a schema of its own, dropped at the end.
#   bench/healthz_cost.sh [BUILD_DIR] [REQUESTS]
set -euo pipefail
build=${1:-build}
n=${2:-2000}
bin=$build/server/kivo-server
[[ -x $bin ]] || { echo "healthz_cost: $bin is missing" >&2; exit 1; }
[[ -n ${KIVO_TEST_DATABASE_URL:-} ]] || { echo "healthz_cost: set KIVO_TEST_DATABASE_URL" >&2; exit 1; }
schema=bench_healthz_$$
tmp=$(mktemp -d /tmp/kivo-healthz-cost.XXXXXX)
pid=
cleanup() {
  [[ -n $pid ]] && kill -9 "$pid" 2>/dev/null || true
  psql -q "$KIVO_TEST_DATABASE_URL" -c "DROP SCHEMA IF EXISTS $schema CASCADE" >/dev/null 2>&1 || true
  rm -rf "$tmp"
}
trap cleanup EXIT

# Starts the service (under the given wrapper); sets pid and port once it listens.
start() {
  : >"$tmp/err"
  "$@" "$bin" --database "$KIVO_TEST_DATABASE_URL" --schema "$schema" --listen 127.0.0.1:0 \
    --stop-grace-seconds 0 >/dev/null 2>"$tmp/err" &
  pid=$!
  for _ in $(seq 600); do
    port=$(sed -n 's/.*listening on 127.0.0.1:\([0-9]*\).*/\1/p' "$tmp/err")
    [[ -n $port ]] && return
    sleep 0.2
  done
  echo "healthz_cost: the service did not start" >&2; cat "$tmp/err" >&2; exit 1
}

# N requests, one after another, on one connection.
ask() {
  python3 - "$1" "$2" <<'PY'
import socket, sys
port, n = int(sys.argv[1]), int(sys.argv[2])
s = socket.create_connection(("127.0.0.1", port))
s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
req = b"GET /healthz HTTP/1.1\r\nHost: x\r\n\r\n"
buf = b""
for _ in range(n):
    s.sendall(req)
    while True:
        end = buf.find(b"\r\n\r\n")
        if end >= 0:
            head = buf[:end].decode()
            length = int([l.split(":")[1] for l in head.split("\r\n") if l.lower().startswith("content-length:")][0])
            if len(buf) >= end + 4 + length:
                buf = buf[end + 4 + length:]
                break
        chunk = s.recv(65536)
        if not chunk:
            sys.exit("connection closed")
        buf += chunk
s.close()
PY
}

# callgrind: counting only while the requests run.
start valgrind --tool=callgrind --instr-atstart=no --callgrind-out-file="$tmp/cg.%p" -q
ask "$port" 20  # warm-up
callgrind_control -i on "$pid" >/dev/null 2>&1
ask "$port" "$n"
callgrind_control -i off "$pid" >/dev/null 2>&1
callgrind_control -d "$pid" >/dev/null 2>&1
kill -TERM "$pid"; wait "$pid" 2>/dev/null || true; pid=
ir=$(cat "$tmp"/cg.* | sed -n 's/^totals: \([0-9]*\).*/\1/p' | awk '{s+=$1} END {print s}')

# perf stat: software counters of the whole process while the requests run.
start env
ask "$port" 200
perf stat -e task-clock,context-switches -x, -o "$tmp/perf" -p "$pid" &
perf_pid=$!
sleep 0.5
ask "$port" "$n"
kill -INT "$perf_pid"; wait "$perf_pid" 2>/dev/null || true
kill -TERM "$pid"; wait "$pid" 2>/dev/null || true; pid=
clock=$(awk -F, '/task-clock/ {print $1}' "$tmp/perf")
switches=$(awk -F, '/context-switches/ {print $1}' "$tmp/perf")

awk -v ir="$ir" -v n="$n" -v clock="$clock" -v sw="$switches" 'BEGIN {
  printf "GET /healthz x %d on one connection\n", n
  printf "  instructions per request (callgrind): %d\n", ir / n
  printf "  context switches per request (perf):  %.2f\n", sw / n
  printf "  CPU per request (perf task-clock):    %.1f us\n", clock * 1000 / n
}'
