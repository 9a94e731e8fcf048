#!/usr/bin/env bash
# The plan's big writes against the real program, through its API on new connections, and how long
# each holds the main database lock: one project of TASKS tasks in phases of 1,000, every record in
# the search index, and a write ledger of LEDGER rows made while the tasks were the active ticket.
#   phase delete   DELETE /phase/:id of a 1,000-task phase, RUNS times (each rolled back after)
#   rollback       POST /version/rollback to the milestone snapshot taken before, after each phase delete
#   task create    POST /task at 40 a second for CREATE_SECS through the load generator
# Prints the longest hold and the median of the holds of "phase::delete_phase" and
# "rollback::rollback_to_snapshot" as the program logs them (every hold over 1 ms), the creates'
# waits for the lock over 1 ms, and the load generator's figures for the creates.
#
#   bench/plan_holds.sh BUILD_DIR [TASKS] [RUNS] [CREATE_SECS]
# Environment: CORES (default 0,1) for the program, LOAD_CORES (default the same), HLOAD (the load
# generator built from tools/hload.cpp), LEDGER (default 200000).
#
# Where they stand at 40,000 tasks (aims: holds under 250 ms, a create's p99 under 5 ms), on a quiet
# machine (the program on two cores of its own, the load generator on two others, the disk's own 4
# KiB fdatasync p99 1.0 ms beside the creates): rollback median 92 ms, max 102; phase delete median
# 75 ms, max 81; task create p50 2.2 ms, p99 3.4 ms, max 17 ms (60 s of creates), its holds p99
# 1 ms. On a shared machine, as below:
#   rollback       ~120-240 ms. The snapshot is read before the lock; what is left is one scan of
#                  each table compared in place (~70-130 ms), the search entries of the rows written
#                  back (~40-90 ms, one pass over the whole index) and the commit.
#   phase delete   ~80-120 ms, ~120-175 ms on a loaded machine (before the search entries had a
#                  table of their own: ~135-240 ms, ~410-545 ms loaded). Nearly all of it is
#                  SQLite's own per-task work in the one DELETE, ~60 us a task: the actions of the
#                  twenty foreign keys that name a task, each a small program run per task even when
#                  it finds nothing (~40), the ledger links set to NULL (~10, five rows a task here),
#                  the search entry found by its index and its tokens removed with the values it
#                  held (~10); then the commit, ~15 ms. Below that takes fewer per-row key actions.
#   task create    p50 ~3-6 ms, p99 ~18-50 ms on the shared machine when the disk is calm, ~160-210
#                  ms when it stalls (the disk's own 4 KiB fdatasync beside it: p99 ~3-15 ms, max
#                  ~50-100 ms calm, ~250-290 ms stalling); it was p50 ~4-13 ms, p99 ~22-480 ms (4 s
#                  once, on a saturated disk), with holds up to 185-910 ms. A create now waits for
#                  one sync, taken after the lock: its history events commit with it and reach the
#                  history without a sync of their own, and no create merges the search index (the
#                  merger's steps do, at most ~12 ms each while creates run; the bulk-built index's
#                  first merge, 20-200 ms a step, runs before them). The phase-file and digest
#                  workers gather a burst's writes for half a second (they wrote and synced a phase
#                  file and its folder after nearly every create, ~78 syncs a second) and the
#                  version history is checkpointed by a worker of its own, not inside a create's
#                  delivery, which no longer syncs the history's log either (the checkpointer
#                  lets delivered events leave the outbox): no sync is left inside a create's hold.
#                  Holds p99 ~2-3 ms on a calm disk, 8-10 ms (max ~20) on a loaded one (was 11-18,
#                  max 30-105), and a create's p99 follows the disk's own: 12 ms beside a disk p99
#                  of 11 ms; 30-36 ms beside 24-34 ms loaded. A p99 of 5 ms takes a disk whose own
#                  sync p99 stays under ~4 ms: the create's answer waits for one sync of the log.
#                  On another machine, its disk shared with other test runs (60 s of creates):
#                  p50 2.0-3.4 ms, p99 15-31 ms beside a disk p99 of 10-21 ms, 1,309 ms beside 85
#                  ms (max 372); holds p99 6 ms. A create writes 22.7 pages to the log (23.7 before
#                  the phase-only task index went: the page index begins with the phase); 4 of
#                  them are the search index's new segment, 6 the sync log's row and its indexes.
#                  The page cache's size counts in each create's commit (see kLongLivedPageCache):
#                  four builds side by side, four rounds, the disk's p99 12-27 ms (100-120 once):
#                  p50 3.2-3.6 ms with 4,096 pages, 3.3-3.9 with 8,192, 3.5-4.2 with 16,384,
#                  4.2-5.1 with 65,536; phase delete median 122-170 / 90-173 / 104-179 / 111-144 ms,
#                  rollback 113-196 / 122-152 / 101-218 / 107-152 ms.
#   where a create's time goes beyond the disk's sync and the lock  each create timed in a build
#                  of its own (its wait for the lock, its hold, its sync of the log after it), 1,200
#                  creates beside other helpers' builds on the disk (its own 4 KiB sync p99 234 ms,
#                  max 659): the wait p50 0.0 ms, p99 3.2, max 35; the hold p50 1.6, p99 7.0, max
#                  54; the sync p50 0.95, p90 21, p99 662, max 1,224; the handler's whole time p99
#                  664, nothing outside those three worth naming. The generator's p99 (3.6 s) is
#                  counted from when each call was due: a stall of the disk holds each client's
#                  next calls too. The slowest syncs were no likelier right after a merge step's
#                  unsynced commit (35 % of the slowest 5 % had one in the 0.3 s before, 34 % of
#                  all). The program's CPU (perf, cpu-clock, 20 s of creates) was some 3 ms a
#                  create over all its threads: the request threads 60 %, the search merger 12 %,
#                  the phase-file worker 9 %. So the tail is the create's one sync of the log, which
#                  on this disk runs longer than the probe's 4 KiB sync of a file of its own. Two
#                  runs beside the build before at the same moment (30 s of creates): p50 5.7 and
#                  3.5 ms, p99 97 and 97 ms beside a disk p99 of 36 and 31 ms (the build before p50
#                  6.0 and 3.6, p99 127 and 99 beside 32 and 33); holds of a create p99 7 and 5 ms,
#                  the merge steps' p99 45 and 32 ms (43-57 before). The aim (within 5 ms of the
#                  disk's p99) was not reached on this disk.
#                  Another round, each run beside the build before at the same moment (the
#                  program on two cores of its own, the load on a third, 30 s of creates). The
#                  syncs (strace -f -y, 400-800 creates): a create's path holds one fdatasync, of
#                  the main log, after the lock. The only other sync on a request thread is the
#                  log's new header, which SQLite syncs when a write is the first after a
#                  checkpoint emptied the log: 3 of 400 creates (main log and history log), inside
#                  the hold. The checkpoints, their syncs and the stepped write-back run on the
#                  checkpointers' threads, the phase files' fsyncs on their worker's. The bytes: a
#                  create writes 25-29 frames of 1 KiB to the main log and 7 of 4 KiB to the
#                  history's, both inside its hold. A sync of 24 KiB appended to a file took the
#                  disk p50 0.74 ms against 0.55 for the probe's 4 KiB rewritten, p99 alike within
#                  noise, so the bytes are not the gap. CPU (perf, 18 s): 3.9 ms a create, 2.5 of
#                  it on the request threads (the kernel 33 %, SQLite 30 %, libc's allocator and
#                  copies 18 %, ours 16 %), no single hot spot; by caller (perf, dwarf, 6 s) the
#                  request threads' time went 14 % to the history's delivery inside the hold (its
#                  savepoint's commit of 4 KiB pages a third of it), 11.5 % to the create's
#                  commit, 9.4 % to its search entry, 9.4 % to the sync's system call, 6.5 % to
#                  building the operation. The lock (`lock_waits`): only
#                  4-15 of 1,200 creates waited over 1 ms, most behind a merge step. A step of 64
#                  pages held 11-16 ms at the median (longest 34-52), and the longest wait of a
#                  create was 31-35 ms; steps of 16 pages hold 4-6.5 ms (longest 22-27), and the
#                  longest wait was 10-15 ms. Create p99 78.4 and 36.9 ms beside a disk p99 of
#                  23.9 and 10.3 (64 pages) against 61.1 and 29.4 beside 18.2 and 9.1 (16 pages),
#                  p50 3.6 and 3.3 against 3.5 and 3.2. Over a stalling disk (its sync max
#                  270-740 ms), four pairs: 176, 1,618, 145, 192 against 182, 1,693, 154, 210 ms,
#                  the stalls alone. Not reached here either.
#                  A third round counted, with the database also on tmpfs (no disk at all) so that
#                  what is left is the time beyond the disk. The syncs (strace): one fdatasync of
#                  the main log a create, after the lock; the phase-file worker's file and folder
#                  fsyncs (about 1.7 a second), the checkpointers' and the history's off the
#                  request threads. About 97 KB handed to files a create (the main log ~31, the
#                  history's log ~30, the merger's steps and the phase files most of the rest), CPU
#                  2.9-3.5 ms a create over all threads, both alike before and after. At 1,000 tasks
#                  on tmpfs p50 2.1 ms, p99 7.1; at 40,000 p50 2.2-2.7, p99 7.7-10.3: no create
#                  reads or rewrites every task. The slowest 1 % at 40,000 are the creates that
#                  waited behind a search-index merge step (12 of 1,200, 1-19 ms, every one behind
#                  a step). A create took the main lock three times (the access check's reference
#                  and owner reads, then the create), and while the merger ran its steps back to
#                  back it took the lock again between them: one create waited 4+5+5 ms, another
#                  16+20+15. The check now reads beside the lock, so a create waits one step at
#                  most (the waits line above names all three holders). What remains is the steps:
#                  the level holding the bulk-built segments (three of 536-901 leaves here) is
#                  merged once small segments fill it (after some hundreds of creates, then about
#                  4,096, then 65,536), and its steps hold 5-40 ms whatever their page budget, as
#                  a step ends only at a term's end and a common term's entries span all 40,000
#                  records (on a copy of the index: 16 pages p90 21 ms, max 41; 4 pages p90 14,
#                  max 40; 1 page p90 11, max 32); those holds came to ~550 ms over the first
#                  1,200 creates against 28 ms once that level had been merged.
#                  A fourth round: the merger now folds a bulk write's segments into one above
#                  every level while the index is quiet (no write for a whole tick), and while
#                  writes come leaves any step over more than 64 leaves of input for a quiet tick,
#                  up to 32 segments on a level (db/search_index_shape.hpp). Here the back-fill's
#                  segments (level 1: 897, 624, 72 leaves) are folded during the rollbacks, twice
#                  (to level 3, then 5: no merge of the creates reaches it for some 10^6 writes).
#                  On tmpfs, one run with the layout sampled each second: no create waited over
#                  1 ms for the lock (15 had, up to 15 ms, before: the level-1 merge after ~520
#                  creates), p99 9.0 ms, max 11.4 (before 16.4, max 30.6), at load ~20. Side by
#                  side with the build before at the same moments (tmpfs, 30 s of creates, three
#                  pairs each at load 7-35): max 10.7-21.7 ms against 17.6-84 (a create no longer
#                  meets a 20-40 ms step), p99 3.2-9.1 against 4.3-13.1, as much the machine's
#                  load as the merger (a create's own hold p99 5-7 ms at load 20-35). Where the
#                  quiet moment before the creates is too short for the fold (the back-fill ends
#                  as they begin, or on a stalling disk runs into them), its steps wait for the
#                  level's bound and are taken among the creates (15-30 steps of at most 11-26
#                  ms). On the disk the figures were the disk's own (its 4 KiB sync p99 33-810 ms,
#                  p50 up to 60 ms, shared with other builds): create p99 216-4,369 ms both builds.
set -euo pipefail

build=${1:?build folder with kestrune}
tasks=${2:-40000}
runs=${3:-5}
create_secs=${4:-20}
ledger=${LEDGER:-200000}
cores=${CORES:-0,1}
load_cores=${LOAD_CORES:-$cores}
hload=${HLOAD:-hload}

# The seeded database makes the second start slower: give it a minute.
start_tries=600
source "$(dirname "$0")/isolated_program.sh" plan-holds
source "$(dirname "$0")/plan_seed.sh"
phases=$(( (tasks + plan_tasks_per_phase - 1) / plan_tasks_per_phase ))
trap 'kill "$pid" 2>/dev/null || true; wait 2>/dev/null || true; rm -rf "$work"' EXIT
export KESTRUNE_DB_LOCK_WARN_MS=1
seed_big_plan "$tasks" "$ledger"
start
token=$(cat "$HOME/.kestrune/local-api.token")
ipc=$(cat "$HOME/.kestrune/ipc.token")
base="http://127.0.0.1:$(port)"
capability=$(curl -sf -X POST -H "X-Kestrune-Ipc: $ipc" -d '{}' "$base/ipc/get_ui_capability" | python3 -c 'import json,sys;print(json.load(sys.stdin))')
api() {
    curl -sf -X "$1" -H "X-Kestrune-Local-Token: $token" -H "X-Kestrune-UI-Capability: $capability" \
        -H 'Content-Type: application/json' ${3:+-d "$3"} "$base/api/v1/internal$2"
}
# A finished phase takes the milestone snapshot the rollbacks go back to.
api PUT "/phase/$(printf '%032x' $((1048576 + phases - 1)))" '{"status": "complete"}' >/dev/null
snapshot=
for _ in $(seq 600); do
    snapshot=$(api GET /version/snapshots | python3 -c 'import json,sys;print(max((s["id"] for s in json.load(sys.stdin)), default=""))')
    [ -n "$snapshot" ] && break
    sleep 0.1
done
[ -n "$snapshot" ] || { echo "no milestone snapshot was taken" >&2; exit 1; }
for run in $(seq "$runs"); do
    api DELETE "/phase/$(printf '%032x' $((1048576 + run % phases)))" >/dev/null
    api POST /version/rollback "{\"snapshot_id\": $snapshot}" >/dev/null
done
[ "$(sqlite3 "file:$db?mode=ro" 'SELECT COUNT(*) FROM task')" -eq "$tasks" ] || { echo "the rollbacks lost tasks" >&2; exit 1; }

# The disk's own figure beside the creates'.
probe_disk "$create_secs" "$work/disk.txt"
taskset -c "$load_cores" "$hload" --port "$(port)" --clients 4 --rate 10 --secs "$create_secs" --newconn \
    --method POST --path /api/v1/internal/task --header "X-Kestrune-Local-Token: $token" \
    --header 'Content-Type: application/json' \
    --body "{\"phase_id\": \"$(printf '%032x' $((1048576 + phases / 2)))\", \"name\": \"New task {A}-{K}\", \"spec\": \"word{K} and word{A}\"}" \
    >"$work/create.json"
wait "$disk_probe"

lock_holds phase::delete_phase rollback::rollback_to_snapshot task::create_task_core search_index::merge_step \
    search_index::quiet_step
lock_waits task::create_task_core project::check_referenced_projects_access project::check_project_access
echo "task create: $(cat "$work/create.json")"
cat "$work/disk.txt"
[ -n "${KEEP_LOG:-}" ] && cp "$work/err.log" "$KEEP_LOG" || true
