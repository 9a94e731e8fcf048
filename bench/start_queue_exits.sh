#!/usr/bin/env bash
# The hook calls a start answers while it converts an old database, against the real program
# through real connections, when the start is ended: AGENTS agents (one project each) each sending
# the installed Claude Code recorder's PostToolUse Write call RATE times a second from the program's
# first moment (a new connection a call, through `hload`), over a main database of 4 KiB pages with
# LEDGER write-ledger rows, as a version before the small pages left it.
#
# First one start left alone under the load until ten seconds after the router serves, then until
# its queue is passed on: when the conversion began and ended, when the router took over and when
# the queue was passed on, the calls answered (2xx) and how many of them are in the ledger, the
# calls refused (503) and the refusals counted (the day logs, the sessions, its boot report), and,
# of the calls sent after the router took over, how long after its sending each was stored
# (p50/p99/max; the aim: within 1 s). Then for SIGTERM and for SIGKILL, at MOMENTS moments spread
# from the conversion's start to ten seconds after the router took over (the last one ten seconds
# after that start's own take-over): the seeded folder put back, a start under the load, the
# signal at that moment, then a start again without load until the calls it took from the one
# before are passed on. Per scene: the calls answered 2xx by the ended program and how many of them
# are in the ledger after the second start (every one, the aim), the calls it refused (503) and the
# refusals counted (the day logs' "over the intake limit" lines and the sessions' stored counts),
# and the second start's boot report of the calls.
#
#   bench/start_queue_exits.sh BUILD_DIR [LEDGER] [MOMENTS] [AGENTS] [RATE]
# Environment: CORES (default 0,1) for the program, LOAD_CORES (default 2,3), HLOAD (the load
# generator built from the shared tools' hload.cpp: g++ -O2 -std=c++20 -pthread hload.cpp -o hload),
# LOAD_SECS (default 45: the left-alone start's load, which must last ten seconds past the router's
# take-over; 75 for 1,210,000 rows on a loaded machine).
#
# Where it stands at 900,000 rows (402 MB) and 32 × 40 calls/s, the program on two cores of a shared
# machine, beside the build before (which queued the calls in memory only and, once the router
# served, put every new call behind the queue) run just after it:
#   left alone      the conversion 20.5 s (23.2 before), the router at 22.1 s (25.0): of the 50,926
#                   calls sent after the take-over, each stored p50 0 ms, p99 6 ms, max 14 ms after
#                   its sending, none over 1 s (before: 22,591 calls, p50 20.5 s, p99 21.7 s, every
#                   one over 1 s); 5,842 calls refused while the queue was full (before 22,132),
#                   each counted.
#   SIGTERM         at 8.1, 16.1, 24.1 and 32.1 s (the first moment, 0.1 s, answered none): every call
#                   answered 2xx in the ledger after the next start (10,151, 20,000, 22,618 and
#                   26,279), every refusal (418, 7,195, 14,881) in the logs and on its sessions, by the
#                   ended program once its router served, else by the next start. Before: 0 of
#                   11,178, 0 of 20,000, 0 of 20,000 and 13,872 of 33,872 stored; 2,179, 13,469 and
#                   12,676 refusals counted nowhere.
#   SIGKILL         the same moments: 9,987 of 9,987, 20,000 of 20,000, 20,000 of 20,000 and 32,234
#                   of 32,234 stored; 250, 9,771 and 8,533 refusals counted. Before: 0 of 10,900,
#                   0 of 20,000, 0 of 20,000 and 7,536 of 27,536; 2,109, 13,293 and 16,946 refusals
#                   counted nowhere.
#
# At 1,210,000 rows (541 MB), with each queued call named (so a kill between its rows and its count
# in the queue file does not pass it on twice), LOAD_SECS=75, the program on cores 10,11 and the
# load on 12,13 of a machine at load average 35-56 on 15 cores:
#   left alone      the conversion 43.3 s, the router at 45.4 s: of the 40,939 calls sent after the
#                   take-over, each stored p50 0 ms, p99 13 ms, max 35 ms after its sending, none
#                   over 1 s; 60,978 answered 2xx, 35,022 refused. A second run (cores 6,7 beside the
#                   scenes below): the conversion 32.2 s, the router at 34.8 s, the queue passed on
#                   by 86.7 s; 75,128 answered 2xx, all 75,128 in the ledger; 20,872 refused, each in
#                   the logs, on its session and in the boot report; p50 0, p99 15, max 59 ms.
#   SIGTERM         at 0.2 s (answered none), 14.0, 27.8, 41.6 and 55.4 s: every call answered 2xx in
#                   the ledger after the next start (17,687, 20,000, 20,000 and 20,000); every refusal
#                   (15,295, 32,879, 50,547) in the logs and on its sessions, by the next start: these
#                   starts converted for longer than the left-alone one and none had served by 55.4 s.
#                   Ten seconds after its own take-over (35.5 s; cores 6,7): 35,353 answered, 35,354 in the
#                   ledger after the next start (15,824 carried); 22,755 refused, all counted by the
#                   ended program.
#   SIGKILL         the same moments: 17,516 of 17,516, 20,000 of 20,000, 20,000 of 20,000 and 52,076
#                   of 52,076 stored (at 55.4 s after the take-over: 12,672 carried); 15,179, 32,830
#                   and 18,420 refusals counted (the last by the ended program). Ten seconds after its
#                   own take-over (32.9 s; cores 6,7): 35,024 of 35,024 (16,132 carried); 19,350 refused, all
#                   counted by the ended program.
set -euo pipefail

build=${1:?build folder with kestrune}
ledger=${2:-400000}
moments=${3:-5}
agents=${4:-32}
rate=${5:-40}
cores=${CORES:-0,1}
load_cores=${LOAD_CORES:-2,3}
hload=${HLOAD:-hload}
left_alone_secs=${LOAD_SECS:-45}

source "$(dirname "$0")/isolated_program.sh" start-queue-exits
load=
trap 'kill -9 "$pid" 2>/dev/null || true; kill "$load" 2>/dev/null || true; wait 2>/dev/null || true; rm -rf "$work"' EXIT
SEED_PAGE_BYTES=4096 seed_hook_ledger "$agents" "$ledger"
data=$(dirname "$db")
sync
cp -a "$data" "$work/seed"
cp -a "$work/state" "$work/seed-state"
echo "seeded: $(stat -c %s "$db") bytes of $(sqlite3 "$db" 'PRAGMA page_size') byte pages, $ledger rows, $agents projects"

port_now=$(cat "$HOME/.kestrune/api.port")
token=$(cat "$HOME/.kestrune/local-api.token")
projects=$(for a in $(seq 0 $((agents - 1))); do printf 'a%d=%s,' "$a" "$work/repo"; done)
projects=${projects%,}
# The call's send time ({T}, monotonic ns) in its tool call id, so that its stored row tells how
# long after it was sent it was stored.
body='{"project_id":"{P}","agent":"claude","event":"PostToolUse","payload":{"session_id":"agent-{A}","cwd":"{R}","hook_event_name":"PostToolUse","tool_name":"Write","tool_use_id":"toolu_{A}_{K}_{T}","tool_input":{"file_path":"{R}/src/new/file{A}_{K}.ts","content":"export const x = 1;\n"}}}'
# Monotonic and wall clocks of this machine, taken together: ns to add to a monotonic time.
clock_offset=$(python3 -c 'import time; print(time.time_ns() - time.monotonic_ns())')

put_back() {
    rm -rf "$data" "$work/state"
    cp -a "$work/seed" "$data"
    cp -a "$work/seed-state" "$work/state"
    sync
}
since_ms() { echo $(( ($(date +%s%N) - began) / 1000000 )); }
# The load from the program's first moment, for SECS seconds; its figures into $work/load.json.
start_load() {
    taskset -c "$load_cores" "$hload" --port "$port_now" --clients "$agents" --rate "$rate" --secs "$1" --newconn \
        --method POST --path /api/v1/internal/hook/tool-use --header "X-Kestrune-Local-Token: $token" \
        --header "Content-Type: application/json" --projects "$projects" --body "$body" >"$work/load.json" &
    load=$!
}
status_count() { python3 -c "import json,sys;s=json.load(open(sys.argv[1]))['status'];print(sum(n for k,n in s.items() if sys.argv[2] == k[0] or sys.argv[2] == k))" "$work/load.json" "$1"; }
logs() { cat "$work"/state/kestrune/logs/* 2>/dev/null || true; }
# Milliseconds from the start to the first log line holding TEXT, from the day log's timestamps.
log_ms() {
    python3 - "$began" "$1" "$work"/state/kestrune/logs/* <<'EOF'
import json, sys, datetime
began, text = int(sys.argv[1]), sys.argv[2]
for name in sys.argv[3:]:
    for line in open(name, errors="replace"):
        if text not in line: continue
        try: rec = json.loads(line)
        except ValueError: continue
        ts = rec.get("timestamp") or rec.get("ts") or rec.get("time")
        if not ts: continue
        at = datetime.datetime.fromisoformat(ts.replace("Z", "+00:00")).timestamp()
        print(int(at * 1000 - began / 1e6)); sys.exit()
print("")
EOF
}
stored_calls() { sqlite3 "file:$db?mode=ro" "SELECT COUNT(DISTINCT tool_use_id) FROM write_ledger WHERE tool_use_id LIKE 'toolu_%'"; }
stored_drops() { sqlite3 "file:$db?mode=ro" "SELECT COALESCE(SUM(dropped), 0) FROM hook_call_drop"; }
logged_drops() { logs | { grep -h 'over the intake limit' || true; } | python3 -c '
import json, sys
total = 0
for line in sys.stdin:
    try: rec = json.loads(line)
    except ValueError: continue
    f = rec.get("fields", rec)
    total += int(f.get("dropped", 0))
print(total)'; }
# The running start's boot report of the hook calls it took during the start.
start_hook_report() {
    curl -s -m 5 -X POST -H "X-Kestrune-Ipc: $(cat "$HOME/.kestrune/ipc.token")" "http://127.0.0.1:$(port)/ipc/wait_for_boot" |
        python3 -c 'import json,sys;print(json.dumps(json.load(sys.stdin).get("start_hook_calls")))' 2>/dev/null || echo '?'
}
# Health 200, then until the queue file is gone (every call taken from the start before passed on)
# or, without one, the stored count has stood still for 3 s.
second_start() {
    start
    local last=-1 still=0
    while [ -e "$data/start-hooks.queue" ] || [ "$still" -lt 30 ]; do
        now=$(stored_calls)
        if [ "$now" = "$last" ]; then still=$((still + 1)); else still=0; last=$now; fi
        [ ! -e "$data/start-hooks.queue" ] && [ "$still" -ge 3 ] && break
        sleep 0.1
    done
    boot_report=$(start_hook_report)
    kill "$pid"; wait "$pid" 2>/dev/null || true
}

# A start left alone: its moments, and how soon the calls after the router's take-over are stored.
put_back
began=$(date +%s%N)
taskset -c "$cores" "$build/kestrune" --headless >"$work/out.log" 2>"$work/err.log" &
pid=$!
start_load "$left_alone_secs"
resize_began_ms=
until grep -q 'API router serving' "$work/err.log" 2>/dev/null; do
    kill -0 "$pid" 2>/dev/null || { echo "the program ended" >&2; tail -5 "$work/err.log" >&2; exit 1; }
    if [ -z "$resize_began_ms" ] && curl -s -m 1 "http://127.0.0.1:$port_now/api/v1/health" 2>/dev/null | grep -q converting; then
        resize_began_ms=$(since_ms)
    fi
    sleep 0.05
done
serving_ms=$(since_ms)
serving_wall_ns=$(date +%s%N)
[ $((serving_ms + 10000)) -le $((left_alone_secs * 1000)) ] || { echo "the router served after $serving_ms ms: LOAD_SECS too short" >&2; exit 1; }
wait "$load" 2>/dev/null || true
conversion_ms=$(log_ms 'database pages resized')
[ -n "$conversion_ms" ] || conversion_ms=0
[ -n "$resize_began_ms" ] || resize_began_ms=0
# Then until the queue is passed on (its file gone), so that every call answered is in the ledger.
until [ ! -e "$data/start-hooks.queue" ] || [ "$(since_ms)" -gt $(( (left_alone_secs + 300) * 1000 )) ]; do sleep 0.1; done
drained_ms=$(since_ms)
[ -e "$data/start-hooks.queue" ] && drained_ms="not by $drained_ms"
boot_report=$(start_hook_report)
kill "$pid"; wait "$pid" 2>/dev/null || true
delays=$(sqlite3 "file:$db?mode=ro" "SELECT tool_use_id, ts FROM write_ledger WHERE tool_use_id LIKE 'toolu_%'" | python3 -c '
import sys, datetime
offset, after = int(sys.argv[1]), int(sys.argv[2])
ms = []
for line in sys.stdin:
    tid, ts = line.rstrip("\n").split("|")
    sent = int(tid.split("_")[3]) + offset
    if sent < after: continue
    stored = datetime.datetime.fromisoformat(ts.replace("Z", "+00:00")).timestamp() * 1e9
    ms.append((stored - sent) / 1e6)
ms.sort()
if not ms: print("none stored"); sys.exit()
print(f"{len(ms)} calls sent after the take-over stored: after their sending p50 {ms[len(ms)//2]:.0f} ms, p99 {ms[int(len(ms)*0.99)]:.0f} ms, max {ms[-1]:.0f} ms, over 1 s {sum(1 for x in ms if x > 1000)}")
' "$clock_offset" "$serving_wall_ns")
echo "left alone: health said converting from $resize_began_ms ms, ended by $conversion_ms ms; router serving at $serving_ms ms; the queue passed on by $drained_ms ms"
answered=$(status_count 2)
refused=$(status_count 503)
stored=$(stored_calls)
counted_logged=$(logged_drops)
echo "  under the load for $left_alone_secs s: answered 2xx $answered, in the ledger $stored; refused 503 $refused, counted in the logs $counted_logged, stored on the sessions $(stored_drops); its boot report $boot_report"
echo "  $delays"

# The moments: from the conversion's start to ten seconds after the router took over.
first=$resize_began_ms
last=$((serving_ms + 10000))
failed=0
[ "$stored" -ge "$answered" ] && [ "$counted_logged" -ge "$refused" ] || failed=1
for signal in TERM KILL; do
    for i in $(seq 0 $((moments - 1))); do
        at=$(( first + (last - first) * i / (moments > 1 ? moments - 1 : 1) ))
        put_back
        began=$(date +%s%N)
        taskset -c "$cores" "$build/kestrune" --headless >"$work/out.log" 2>"$work/err.log" &
        pid=$!
        if [ "$i" -eq $((moments - 1)) ] && [ "$moments" -gt 1 ]; then
            # The last moment from this start's own take-over: on a loaded machine a start's
            # conversion differs from the left-alone one's by tens of seconds.
            start_load "$left_alone_secs"
            until grep -q 'API router serving' "$work/err.log" 2>/dev/null || ! kill -0 "$pid" 2>/dev/null; do sleep 0.05; done
            at=$(( $(since_ms) + 10000 ))
        else
            start_load $(( at / 1000 + 3 ))
        fi
        while [ "$(since_ms)" -lt "$at" ]; do sleep 0.01; done
        kill -"$signal" "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
        wait "$load" 2>/dev/null || true
        answered=$(status_count 2)
        refused=$(status_count 503)
        first_logged=$(logged_drops)
        second_start
        stored=$(stored_calls)
        counted_logged=$(logged_drops)
        echo "SIG$signal at $at ms: answered $answered, of them in the ledger after the next start $stored; refused $refused, counted in the logs $counted_logged (by the ended program $first_logged), stored on the sessions $(stored_drops); the next start's boot report $boot_report"
        [ "$stored" -ge "$answered" ] && [ "$counted_logged" -ge "$refused" ] || failed=1
    done
done
exit "$failed"
