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
set -euo pipefail

build=${1:?build folder with kestrune}
clients=${CLIENTS:-2 16 64}
secs=${SECS:-5}
probe_ms=${PROBE_MS:-50}
repeat=${REPEAT:-1}
cores=${CORES:-0,1}
hload=${HLOAD:-hload}

work=$(mktemp -d /tmp/kestrune-keepalive.XXXXXX)
pid=
trap '[ -n "$pid" ] && kill "$pid" 2>/dev/null; wait 2>/dev/null; rm -rf "$work"' EXIT

port() { python3 -c "import json,sys;print(json.load(open(sys.argv[1]))['app']['port'])" "$HOME/.kestrune/manifest.json"; }

run_once() {
    local busy=$1 home=$work/$RANDOM$RANDOM
    mkdir -p "$home"/{home,data,state,run,config}
    chmod 700 "$home/run"
    HOME=$home/home XDG_DATA_HOME=$home/data XDG_STATE_HOME=$home/state XDG_RUNTIME_DIR=$home/run \
        XDG_CONFIG_HOME=$home/config taskset -c "$cores" "$build/kestrune" --headless >/dev/null 2>&1 &
    pid=$!
    local p=
    for _ in $(seq 300); do
        p=$(HOME=$home/home port 2>/dev/null) && curl -sf "http://127.0.0.1:$p/api/v1/health" >/dev/null && break
        p=
        sleep 0.1
    done
    if [ -z "$p" ]; then
        echo "the program did not start" >&2
        exit 1
    fi
    taskset -c "$cores" "$hload" --port "$p" --clients "$busy" --rate 0 --secs "$secs" --path /api/v1/health \
        --probe /api/v1/health --probe-ms "$probe_ms" --probe-newconn |
        python3 -c '
import json, sys
d = json.loads(sys.stdin.read())
print("busy %3s: %.0f answers/s p99 %.2f ms | new connection: %d answers p50 %.2f p99 %.2f max %.2f ms, failed %d" % (
    sys.argv[1], d["per_s"], d["p99"], d["probe_n"], d["probe_p50"], d["probe_p99"], d["probe_max"], d["probe_bad"]))' "$busy"
    kill "$pid"
    wait "$pid" 2>/dev/null || true
    pid=
}

for busy in $clients; do
    for _ in $(seq "$repeat"); do run_once "$busy"; done
done
