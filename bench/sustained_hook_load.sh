#!/usr/bin/env bash
# Sustained hook load against the real program through real connections: AGENTS agents, one
# project each, each sending the installed Claude Code recorder's PostToolUse Write call RATE times
# a second for SECS seconds (a new connection per call, as the installed command makes it), over a
# write ledger seeded with LEDGER rows. The program runs on CORES (taskset), the load generator on
# LOAD_CORES.
#
# Prints the load generator's figures (p50/p99/max of a call as the agent sees it, answers by
# status, a health probe's figures on a new connection every 50 ms), health asked 20 times a second
# on one kept-alive connection beside it (p50/p99/max), the bytes the program handed to files per
# call (`written_bytes_per_call`, its wchar: the log's pages and the checkpoints' copies of them)
# and the bytes that sent towards the disk (`disk_bytes_per_call`, its write_bytes: each 1 KiB page
# a checkpoint copies back dirties a whole 4 KiB page of the file's cache), its CPU time per call,
# the disk's own 4 KiB fdatasync beside the load (each sync, and from when it was due), the main database's log size every 10 s of the
# run, its largest size, its size 30 s after the load stopped, the database's page size, and the
# holds of the main lock over KESTRUNE_DB_LOCK_WARN_MS (default 1 ms) of the hook batches and the
# checkpointer's catch-up beside the longest holders.
#
#   bench/sustained_hook_load.sh BUILD_DIR [AGENTS] [RATE] [SECS] [LEDGER]
# Environment: CORES (default 0,1), LOAD_CORES (default the same), HLOAD (the load generator built
# from tools/hload.cpp: g++ -O2 -std=c++20 -pthread hload.cpp -o hload), KEEP_ALIVE=1 (each agent
# keeps one connection open for all its calls, as the page and the MCP server's route client do),
# SEED_PAGE_BYTES (see isolated_program.sh: 4096 starts the program on a database of the large pages
# an earlier version made).
#
# Where it stands at 32 × 40 calls/s over 200,000 rows (aim: p99 under 20 ms for 10 minutes):
#   quiet machine   the program on two cores of its own, the load generator on two others, the
#                   disk's own 4 KiB fdatasync p99 4.3-4.6 ms beside the load: over 10 minutes
#                   (two runs) p50 0.72 ms, p90 1.7-2.0 ms, p99 5.2-5.7 ms, max 43-199 ms, all
#                   768,000 calls stored each time (the ledger grown to 968,000 rows); over 60 s
#                   p99 5.2 ms, max 33 ms. Health on a new connection p99 0.6-0.8 ms. Written a call
#                   82-83 KB, CPU 0.47-0.48 ms a call. With the checkpoint's copy written back in
#                   steps, 1 KiB pages and rising ids (the disk's own sync p99 2.7 ms, 2.8 from when
#                   due): over 10 minutes p50 0.80 ms, p99 3.81 ms, max 22 ms, all 768,000 stored;
#                   health kept alive p99 0.59 ms, on a new connection 0.74; written a call 27 KB,
#                   sent to the disk 40 KB, CPU 0.59 ms a call; hook batches held at most 9 ms, the
#                   checkpointer's catch-up 7 ms.
#   shared machine  other test runs on the program's two cores (it got ~0.6 of them) and on the
#                   disk (its sync p99 5-85 ms, max 25-480 ms): p99 214 ms-2.1 s in runs of 60-120
#                   s, 148 ms over 10 minutes beside a disk sync p99 of 27 ms (written a call 75-81
#                   KB: a slower disk makes bigger batches). Lock holds stay short (hook batches
#                   ≤ 26 ms, the checkpointer's catch-up ≤ 36 ms): the tail is calls queued behind a
#                   sync that stalled on the shared disk, and on two busy cores the backlog drains
#                   slowly. With others writing ~60 MB/s (the disk's pressure 55-70 % "full") a
#                   10-minute run fell behind for good (665 calls/s answered). Before the hook
#                   call's ledger and touch indexes lost the two that another served as well, a
#                   call wrote 82-87 KB there and p99 was 61 ms-5.1 s.
#   the log         largest 34-44 MB, 0 B 30 s after the load.
#   the disk's share  at 16 × 40 calls/s for 60 s over 20,000 rows on the shared machine (disk
#                   sync p99 27-290 ms): written a call 67-69 KB with the main database's 4 KiB
#                   pages, 40.7 KB with 2 KiB, 24-28 KB with the 1 KiB pages a new database now
#                   has; nine tenths of it is the log's frames (one whole page for each page a
#                   batch changes), the rest the checkpoints' copies.
#   kept alive      KEEP_ALIVE=1, 16 × 40 calls/s for 30 s over 200,000 rows on the shared machine,
#                   each run beside the same load on new connections (two pairs): health on the
#                   kept-alive connection p99 3.0 and 8.4 ms against 2.6 and 9.7 ms on a new one, the
#                   agents' p50 1.9 and 4.5 ms against 2.6 and 4.9 ms on new connections. Before a
#                   request thread gave its turn back while it waited for the next request (and a
#                   handler entering the group commit's wait handed its turn on): health p99 11.5-11.7
#                   ms kept alive against 0.99 ms new, the agents' p50 3.15-3.44 ms against 0.90.
#                   With the turn lent while a thread waits for its client (six runs beside the build
#                   before, at the same moment): health p99 kept alive -0.2 to +1.8 ms from a new
#                   connection's (the build before -0.5 to +2.4), CPU a call 0.64-0.77 ms against
#                   0.69-0.80, 0.03 ms less in each pair on average.
#                   Seven runs of this build beside the build before at the same moment (each on two
#                   cores of its own, the load on a third, other helpers' builds and tests beside
#                   them; the disk's own 4 KiB sync p99 8-67 ms): health kept alive p99 6.29, 3.89,
#                   2.19, 5.88, 3.89, 3.91, 1.15 ms against 4.92, 2.30, 3.33, 5.72, 3.02, 4.59, 1.72
#                   on a new connection (1.28, 1.69, 0.66, 1.03, 1.29, 0.85, 0.67 times); the build
#                   before 6.61, 2.56, 3.39, 5.98, 3.21, 3.49, 2.54 against 6.21, 2.05, 2.93, 6.21,
#                   4.08, 3.01, 2.14 (1.06, 1.25, 1.16, 0.96, 0.79, 1.16, 1.19 times); all 19,200
#                   calls stored each time. A kept-alive request after its client paused past the
#                   request thread's wait (20 ms: both the agents at 40/s and the health at 20/s)
#                   was tried served without a turn, as a new connection's: 1.23, 1.18, 1.71 times
#                   in three runs beside the two builds, no better, so it was not kept. The gap
#                   of 6.14 against 1.38 ms was not seen here; both builds' kept-alive p99 follow
#                   the processor the other helpers leave (4-6 ms in the busiest runs).
#                   Where a kept-alive health request could wait where a new connection does not:
#                   its request, read on the loop once the request thread's wait for it ran out,
#                   takes a turn or queues behind the kept-alive requests already waiting for one;
#                   a new connection's first request takes none. Counted in a build of its own
#                   (every request through the turns logged with its wait), three runs beside the
#                   build before at the same moment: all 599 kept-alive health requests of each
#                   run took a turn at once, none queued; of the agents' 19,200 calls 10-40
#                   queued, 1-7 ms each. Health kept alive p99 1.99, 2.69, 4.11 ms against 2.55,
#                   3.63, 3.77 on a new connection (0.78, 0.74, 1.09 times); the build before at
#                   the same moments 2.41, 4.00, 3.98 against 1.73, 3.39, 3.90 (1.39, 1.18, 1.02);
#                   a fourth pair 1.08 and 1.08. The turns are not where its tail goes here, so
#                   the two roads were left as they are.
#   where a call's time goes  each call's stages timed in a build of its own, 90-120 s runs with
#                   other helpers' builds on the disk: a call makes one sync, its batch's (perf trace:
#                   the request threads' fdatasyncs are the batch writers', 0.7-0.9 a call, a batch
#                   of 1 call at the median, up to 32 after a stall); no other sync and no wait in
#                   the HTTP frame worth naming (the agents' p50 0.3 ms over the handler's). At the
#                   handler's p99 its admission took 2-4 ms, its wait for the lock 4-6, its batch's
#                   hold 7-10, its wake after the sync 3-4; the slowest 1 % spent 92-97 % of their
#                   time in their own sync. On a quiet disk that sync's tail was the checkpointer's:
#                   the calls' syncs that met its sync of the database file took p50 4.9-6.1 ms,
#                   p90 10-20 ms (five runs), those beside none p50 0.25, p90 0.4-1.9. With the
#                   copy written back in steps before that sync: p50 0.9-1.5, p90 4.1-8.5 (four
#                   runs; a fifth, over the disk's worst stretch, 7.7 and 47), the checkpointer's
#                   sync p50 6.8-7.0 ms against 5.5-7.8.
#   the disk's stalls  a stall of the disk is one sample of the probe's sync but holds every
#                   agent's next calls, each late by what is left of it (the generator counts from
#                   when a call was due): the probe also counts its syncs so, beside the figure of
#                   each sync alone. 90 s runs, the disk shared: the build before 743 / 61.8 ms p99
#                   beside the disk's sync p99 51.4 / 14.6 and from when due 576 / 32.4 ms; with
#                   the stepped write-back 18.7 / 2,273 ms beside 7.0 / 32.6 and 11.8 / 1,803 ms
#                   (the second run over a stall of the disk of seconds).
set -euo pipefail

build=${1:?build folder with kestrune}
agents=${2:-32}
rate=${3:-40}
secs=${4:-60}
ledger=${5:-200000}
cores=${CORES:-0,1}
load_cores=${LOAD_CORES:-$cores}
hload=${HLOAD:-hload}
connections=--newconn
[ -n "${KEEP_ALIVE:-}" ] && connections=

source "$(dirname "$0")/isolated_program.sh" sustained
export KESTRUNE_DB_LOCK_WARN_MS=${KESTRUNE_DB_LOCK_WARN_MS:-1}
trap 'kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; rm -rf "$work"' EXIT
start_over_hook_ledger "$agents" "$ledger"
projects=$(seq -s, -f "a%g=$work/repo" 0 $((agents - 1)))
body='{"project_id":"{P}","agent":"claude","event":"PostToolUse","payload":{"session_id":"agent-{A}","cwd":"{R}","hook_event_name":"PostToolUse","tool_name":"Write","tool_use_id":"toolu_{A}_{K}","tool_input":{"file_path":"{R}/src/new{A}/file{K}.ts","content":"export const x = 1;\n"}}}'

wal="$db-wal"
largest=0
(
    for _ in $(seq $((secs / 10))); do
        sleep 10
        size=$(stat -c %s "$wal" 2>/dev/null || echo 0)
        echo "wal_bytes $size"
    done
) >"$work/wal.log" &
sampler=$!
# The disk's own 4 KiB write and fdatasync, due every 25 ms like one agent's calls at 40/s: each
# sync's duration, and its lateness counted from when it was due, as the load generator counts a
# call's. A stall of the disk is one long sync, but every sync due during it is late: the agents'
# p99 is to be read beside the second figure.
probe_disk_as_caller() {
    python3 - "$work/disk_probe" "$1" >"$2" <<'PROBE' &
import os, sys, time
fd = os.open(sys.argv[1], os.O_WRONLY | os.O_CREAT, 0o600)
period, end = 0.025, time.monotonic() + float(sys.argv[2])
took, late, due = [], [], time.monotonic()
while due < end:
    now = time.monotonic()
    if now < due: time.sleep(due - now)
    os.pwrite(fd, b"x" * 4096, 4096 * (len(took) % 256))
    start = time.monotonic(); os.fdatasync(fd); done = time.monotonic()
    took.append((done - start) * 1000); late.append((done - due) * 1000)
    due += period
def line(name, ms):
    ms = sorted(ms)
    return f"{name}: n {len(ms)} p50_ms {ms[len(ms) // 2]:.2f} p99_ms {ms[int(len(ms) * 0.99)]:.2f} max_ms {ms[-1]:.2f}"
print(line("disk fdatasync of 4 KiB", took))
print(line("disk fdatasync of 4 KiB from when it was due", late))
PROBE
    disk_probe=$!
}
probe_disk_as_caller "$secs" "$work/disk.txt"
written=$(written_bytes)
disk=$(disk_bytes)
cpu=$(cpu_seconds)
taskset -c "$load_cores" "$hload" --port "$(port)" --clients 1 --rate 20 --secs "$secs" --path /api/v1/health \
    >"$work/kept_alive_health.json" &
kept_alive_probe=$!
taskset -c "$load_cores" "$hload" --port "$(port)" --clients "$agents" --rate "$rate" --secs "$secs" $connections \
    --method POST --path /api/v1/internal/hook/tool-use --projects "$projects" \
    --header "X-Kestrune-Local-Token: $token" --header "Content-Type: application/json" --body "$body" \
    --probe /api/v1/health --probe-ms 50 --probe-newconn | tee "$work/load.json"
written=$(($(written_bytes) - written))
disk=$(($(disk_bytes) - disk))
cpu=$(python3 -c "print($(cpu_seconds) - $cpu)")
wait "$sampler" "$disk_probe" "$kept_alive_probe" || true
python3 - "$work/load.json" "$written" "$disk" "$cpu" "$work/kept_alive_health.json" <<'EOF'
import json, sys
n = json.load(open(sys.argv[1]))["n"]
print(f"written_bytes_per_call {int(sys.argv[2]) / n:.0f} disk_bytes_per_call {int(sys.argv[3]) / n:.0f}"
      f" cpu_ms_per_call {1000 * float(sys.argv[4]) / n:.2f}")
h = json.load(open(sys.argv[5]))
print(f"health on a kept-alive connection: n {h['n']} p50_ms {h['p50']:.2f} p99_ms {h['p99']:.2f} max_ms {h['max']:.2f} bad {h['bad']}")
EOF
cat "$work/disk.txt"
while read -r _ size; do
    echo "wal_bytes $size"
    ((size > largest)) && largest=$size
done <"$work/wal.log"
echo "wal_largest_bytes $largest"
sleep 30
echo "wal_bytes_30s_after $(stat -c %s "$wal" 2>/dev/null || echo 0)"
echo "ledger_rows $(sqlite3 "file:$db?mode=ro" 'SELECT COUNT(*) FROM write_ledger' 2>/dev/null || echo '?')"
echo "page_size $(sqlite3 "file:$db?mode=ro" 'PRAGMA page_size' 2>/dev/null || echo '?')"
grep -h "database pages resized\|database keeps its pages" "$work/err.log" || true
# Every call is answered 200. The hook admission holds a project to 50 calls a second as a rate,
# with a backlog of three seconds, so calls a stall held back and then sent back to back are
# stored; a call it refuses is answered without a row and counted on its session
# (`hook_call_drop`). Each call the ledger lacks is named with the rows its project got in the
# second before the agent's previous call, and the counted refusals are printed beside them.
python3 - "$db" "$work/load.json" "$agents" <<'EOF'
import json, sqlite3, sys
from datetime import datetime, timedelta
db, load, agents = sys.argv[1], json.load(open(sys.argv[2])), int(sys.argv[3])
per_agent = load["client_max"]
c = sqlite3.connect(f"file:{db}?mode=ro", uri=True)
stored = {}
for tool_use_id, project, ts in c.execute("SELECT tool_use_id, project_id, ts FROM write_ledger WHERE tool_use_id LIKE 'toolu_%'"):
    _, a, k = tool_use_id.split("_")
    stored[(int(a), int(k))] = (project, datetime.fromisoformat(ts.replace("Z", "+00:00")))
missing = [(a, k) for a in range(agents) for k in range(1, per_agent + 1) if (a, k) not in stored]
refused = c.execute("SELECT COALESCE(SUM(dropped), 0) FROM hook_call_drop").fetchone()[0]
print(f"calls_answered {load['n']} calls_stored {len(stored)} calls_not_stored {len(missing)} calls_counted_refused {refused}")
for a, k in missing[:20]:
    before = [stored[(a, j)] for j in range(k - 1, 0, -1) if (a, j) in stored][:1]
    if not before:
        print(f"not_stored toolu_{a}_{k}: no earlier call of the agent stored")
        continue
    project, at = before[0]
    window = sum(1 for (p, t) in stored.values() if p == project and at - timedelta(seconds=1) < t <= at)
    print(f"not_stored toolu_{a}_{k}: {window} rows of {project} in the second before its previous call")
EOF
lock_holds hook_recorder::batch wal_checkpointer::catch_up
