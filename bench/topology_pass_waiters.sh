#!/usr/bin/env bash
# A first topology pass of a large repository against the real program, and what the other lock
# takers wait meanwhile: FILES TypeScript modules (each importing the one before), a rebuild asked
# for over the API, and the page's project list asked every 50 ms on a new connection until the
# pass's run is finished, and an agent's hook call every HOOK_MS (default 100) on a new connection, as
# the installed hook command sends it, into the same project. Prints the load generator's figures
# for the list and the hook calls (p50/p99/max as the caller sees them, over PROBE_SECS from the
# rebuild's start), how long the pass took, the main database's largest log during it, the bytes the
# program had sent towards the disk by its end, the disk's own 4 KiB fdatasync beside it, and the pass's
# holds of the main lock over 5 ms ("topology_sink::apply": count, median, p99, longest) and the
# checkpointer's (catch-up, emptying) beside the longest holders.
#
#   bench/topology_pass_waiters.sh BUILD_DIR [FILES] [PROBE_SECS]
# Environment: CORES (default 0,1) for the program, LOAD_CORES (default the same), HLOAD (the load
# generator built from tools/hload.cpp), KEEP_LOG / KEEP_HOOK_MS (files to keep the program's log
# and each hook call's milliseconds in).
#
# Where it stands at 100,000 files, the program on two cores of a shared machine (other tests and
# builds on its other cores): the pass 25.4-26.4 s, its batches' holds median 18-19 ms, p99 24-25
# ms, longest 35-44 ms (three runs). Before each kind of row was batched by the pages it touches,
# 300 rows a batch with each commit synced under the lock: the pass 24.2-33.2 s, holds median 27-31
# ms, p99 63-240 ms, longest 69-653 ms (five runs), an edge batch writing some 2,400 pages of 1 KiB
# to the log at its commit. Batches left wholly unsynced made the pass 19-21 s, but their log was
# then synced under the lock by the checkpointer's catch-up (167-212 ms against 45-123 ms).
#
# Where a hook call's time goes beside the pass (each batch of the hook recorder timed, 600 calls):
# its wait for the lock at most 8 ms, its batch's hold 0.3-0.5 ms, the rest its sync of the log,
# up to 250 ms. On this machine's virtual disk a sync's flush costs about what every writer of the
# disk wrote since the flush before: a 4 KiB write and its fdatasync take 0.2 ms alone, 12-16 ms
# right after 16 MiB were written (4-6 ms after 4 MiB, 2-3 ms after 1 MiB), so the hook calls'
# tail follows the disk's own 4 KiB sync sampled beside them (its longest 185-550 ms in twelve runs
# beside other helpers' builds, when the calls' longest were 175-1,440 ms). Syncing the
# checkpointer's copy into the database file every 256 KiB, and the pass's log after every batch,
# were each tried beside the build without them, at the same moment: neither moved the hook
# calls' figures beyond the runs' spread, and the stepped copies let the log grow to 72-115 MB
# (44-59 MB without).
#
# Beside the disk shared with other helpers' builds (its own 4 KiB sync p99 18-98 ms, max 110-530),
# main against the build with the checkpoint's copy written back in steps, eleven runs: during the
# pass a call's sync met the checkpointer's sync of the database file (in sync 6-10 s of a 12-16 s
# pass; the calls' syncs beside it p50 15-28 ms, beside none 0.4) and the pass's own syncs of its
# log; the calls over 60 ms (5-74 of 600) came as often after the pass, in the disk's own stalls
# (hook syncs of 100-560 ms with no sync of the program's beside them). Written back in steps
# during the pass, the checkpointer stayed in sync longer (7.1-9.9 s against 6.2-6.9) and the pass
# took 17-20 s against 16-17 (median 19.3 against 16.9), so while a bulk writer is at work the
# copy is written back at once, as before: then 16.0 s against 18.1 beside the build before.
#
# Each batch's log frames started on their way to the disk at its commit (off the lock, not waited
# for), against the build before, 16 runs each, alternated, beside other helpers' builds (the disk's
# own 4 KiB sync p99 15-87 ms, max 69-400): the hook calls during the pass median of the runs' p50
# 11.6 ms against 14.0, p90 27.3 against 33.1, p99 52 against 68, longest 97 against 134; the
# pass 16.4 s against 16.8. The calls over 60 ms during the pass (0-43 a run, median 1 against
# 2) came with the disk's own stalls. Waiting for those writes in steps before the next batch
# made the pass slower (18.6 s, five runs) for no better tail.
#
# What every writer of the disk waited behind was the pass's volume. With random ids each new row
# landed in a leaf of its own in every index keyed by an id, and a first pass of 100,000 files
# sent some 3.1 GB to the disk (its batches' log frames, then the checkpoints' copies of them).
# New rows now take rising ids and the edges go in the order of their ends' ids (0.30 pages a row
# where it was 2.67). The machine quiet, the fixture synced, three runs each alternated with the
# build before: 0.28-0.30 GB to the disk by the pass's end against 3.17-3.21; the pass 6.1-6.4 s
# against 13.1-14.7; the hook calls' longest during the pass 11-19 ms against 34-44; the disk's
# own 4 KiB sync beside them p99 1.5-1.6 ms against 17-20. The fixture's files used to be left
# dirty: the kernel then wrote them back during the run (some 400 MB within a second, at a moment
# of its choosing), and 1-2 calls a run went over 60 ms whatever the build. They are synced now,
# as a user's repository is on disk long before its first pass.
#
# With rising ids, 3 runs of 7 still had a call over 60 ms after the pass (60-74 ms), each behind
# 55-78 MB of metadata writes and no sync of the program's: the pass's reads had stamped every
# file's access time (relatime stamps a file's first read since its change), and the journal and
# inode tables wrote those 100,000 inodes out later. Read with O_NOATIME, 12 runs: no call over
# 60 ms in the whole 60 s, the longest 11-26 ms, the disk's own sync at most 6-13 ms; the pass
# 5.7-6.0 s (the last three runs).
#
# One batch of a first pass held the lock 52-347 ms in the build before (five runs): the nodes' last
# batch stayed open while the pass put its 100,000 edges in the order of their ends' ids, some
# 95 ms of sorting under the lock (each batch's turns timed: its writes 95 ms, its longest write
# 0.16 ms). That batch is committed before the sort now, and a batch's hold counts from the
# lock's taking and ends after 20 ms (it counted 30 from after its setup). Five runs, each beside
# the build before at the same moment (the program on two cores of its own, other helpers' builds
# and tests on the disk): the longest batch hold 45, 19, 32, 23, 20 ms against 347, 57, 71, 73,
# 114; its p99 11-28 ms against 12-28; the pass 7.3-11.6 s against 7.3-12.8. The hook calls over
# 60 ms (67, 0, 68, 4, 5 of 300 against 69, 0, 66, 6, 8) came with the disk's own stalls (its 4 KiB
# sync p99 296, 8.6, 237, 34, 23 ms in those runs, the same beside either build); beside the calm
# disk the calls' longest 21 ms against 60. The one hold over 40 ms (45) fell in the run whose
# disk sync p99 was 296 ms: a commit's writes to the log then wait for the disk as well. Five
# more pairs on a calmer disk (its sync p99 4.5-18 ms, max 16-40): the longest batch hold 24, 20,
# 19, 18, 18 ms against 43, 62, 59, 40, 44; no hook call over 60 ms in any of the ten runs, the
# calls' longest 20-52 ms against 15-44 (with no hold of the pass over 24 ms, the rest of those is
# the calls' own syncs); the pass 6.6-7.6 s against 6.4-8.2.
set -euo pipefail

build=${1:?build folder with kestrune}
files=${2:-25000}
probe_secs=${3:-60}
cores=${CORES:-0,1}
load_cores=${LOAD_CORES:-$cores}
hload=${HLOAD:-hload}
hook_ms=${HOOK_MS:-100}
# The longest a hook call may wait beside the pass; the calls over it are counted.
HOOK_BOUND_MS=60
probe= hooks=

source "$(dirname "$0")/isolated_program.sh" topology
trap 'kill "$pid" 2>/dev/null || true; kill "$probe" "$hooks" 2>/dev/null || true; wait 2>/dev/null || true; rm -rf "$work"' EXIT
export KESTRUNE_DB_LOCK_WARN_MS=5
start_over_ts_module_chain "$files"
api="http://127.0.0.1:$(port)/api/v1/internal"
taskset -c "$load_cores" "$hload" --port "$(port)" --clients 1 --rate 20 --secs "$probe_secs" --newconn \
    --path /api/v1/internal/projects --header "X-Kestrune-Local-Token: $token" >"$work/probe.json" &
probe=$!
start_hook_calls "$hook_ms" "$probe_secs"
probe_disk "$probe_secs" "$work/disk.txt"
began=$(date +%s.%N)
curl -sf -X POST -H "X-Kestrune-Local-Token: $token" "$api/project/P/topology/rebuild" >/dev/null
largest_log=0
until [ "$(sqlite3 "file:$db?mode=ro" "SELECT COUNT(*) FROM topology_extraction_run WHERE finished_at IS NOT NULL" 2>/dev/null || echo 0)" -gt 0 ]; do
    log_bytes=$(stat -c %s "$db-wal" 2>/dev/null || echo 0)
    [ "$log_bytes" -gt "$largest_log" ] && largest_log=$log_bytes
    sleep 0.2
done
ended=$(date +%s.%N)
wait "$probe" "$hooks" "$disk_probe" || true
echo "pass_seconds $(echo "$ended - $began" | bc)"
echo "largest_log_bytes $largest_log"
echo "disk_bytes_at_pass_end $(disk_bytes)"
echo "nodes $(sqlite3 "file:$db?mode=ro" 'SELECT COUNT(*) FROM topology_node')"
grep -h "db lock wait too long" "$work/err.log" | tail -3 || true
echo "list: $(cat "$work/probe.json")"
echo "hook calls: $(cat "$work/hooks.json")"
echo "hook calls over $HOOK_BOUND_MS ms: $(awk -v bound="$HOOK_BOUND_MS" '$1 > bound' "$work/hook_ms.txt" | wc -l) of $(wc -l <"$work/hook_ms.txt")"
cat "$work/disk.txt"
lock_holds topology_sink::apply wal_checkpointer::catch_up wal_checkpointer::truncate
[ -n "${KEEP_LOG:-}" ] && cp "$work/err.log" "$KEEP_LOG" || true
[ -n "${KEEP_HOOK_MS:-}" ] && cp "$work/hook_ms.txt" "$KEEP_HOOK_MS" || true
