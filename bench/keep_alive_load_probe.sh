#!/usr/bin/env bash
# Busy kept-alive clients beside new connections, against the real program through real
# connections: for each count in CLIENTS, that many kept-alive clients ask /api/v1/health as fast
# as they can (closed loop) for SECS seconds while a probe opens a new connection every PROBE_MS
# milliseconds and asks health on it, as the installed hook commands do for every call. The
# program and the load generator share CORES (taskset). Each count runs REPEAT times, each on a
# fresh program.
#
# Prints one line per run: the busy clients' answers per second and p99, the probe's answers,
# p50, p99 and max (ms), and how many probes failed.
#
#   bench/keep_alive_load_probe.sh BUILD_DIR
# Environment: CLIENTS (default "2 16 64"), SECS (5), PROBE_MS (50), REPEAT (1), CORES (0,1),
# HLOAD (the load generator built from tools/hload.cpp: g++ -O2 -std=c++20 -pthread hload.cpp -o hload).
#
# Where it stands on a shared machine, each build beside the one before at the same moment (two
# cores each, 5 s, six runs): 16 busy clients 30,000-54,000 answers/s (before the turn was lent
# while a thread waits for its client: 9,000-23,000); 64 busy 8,500-16,000 (9,500-15,000), the
# probe's p99 6-25 ms (8-19). Under wrk -t2 -c8 on health the bare Beast server answers 0.93-1.23x
# as fast (median 1.12; the build before 1.12-2.0, median 1.26), at 17-24 us of processor a request
# (23-28).
set -euo pipefail

build=${1:?build folder with kestrune}
clients=${CLIENTS:-2 16 64}
secs=${SECS:-5}
probe_ms=${PROBE_MS:-50}
repeat=${REPEAT:-1}
cores=${CORES:-0,1}
hload=${HLOAD:-hload}

# Each run in a subshell of its own: a fresh isolated home and program, removed when the run ends.
run_once() (
    local busy=$1
    source "$(dirname "$0")/isolated_program.sh" keepalive
    trap 'kill "$pid" 2>/dev/null || true; wait 2>/dev/null || true; rm -rf "$work"' EXIT
    start
    taskset -c "$cores" "$hload" --port "$(port)" --clients "$busy" --rate 0 --secs "$secs" --path /api/v1/health \
        --probe /api/v1/health --probe-ms "$probe_ms" --probe-newconn |
        python3 -c '
import json, sys
d = json.loads(sys.stdin.read())
print("busy %3s: %.0f answers/s p99 %.2f ms | new connection: %d answers p50 %.2f p99 %.2f max %.2f ms, failed %d" % (
    sys.argv[1], d["per_s"], d["p99"], d["probe_n"], d["probe_p50"], d["probe_p99"], d["probe_max"], d["probe_bad"]))' "$busy"
)

for busy in $clients; do
    for _ in $(seq "$repeat"); do run_once "$busy"; done
done
