#!/usr/bin/env bash
# The start's spec back-fill of a big project against the real program, and what an agent's hook
# call waits beside it: one project of TASKS tasks (bench/plan_seed.sh) made while the program was
# down, so that the next start back-fills all of it, and from the moment health answers a hook call
# every HOOK_MS (default 50) on a new connection, as the installed hook command sends it, for
# PROBE_SECS. Prints how long the back-fill took (its own summary line), the longest wait of the hook
# calls under way during it and of the others, the load generator's figures for all the hook calls
# (p50/p99/max as the caller sees them), the back-fill's holds of the main lock
# over 1 ms ("spec_backfill": count, median, p99, longest) beside the longest holders, the lock waits
# logged meanwhile, the bytes the program wrote, and the disk's own 4 KiB fdatasync beside it all.
#
#   bench/spec_backfill_waiters.sh BUILD_DIR [TASKS] [PROBE_SECS]
# Environment: CORES (default 0,1) for the program, LOAD_CORES (default the same), HLOAD (the load
# generator built from tools/hload.cpp), LEDGER (default 200000), HOOK_MS.
#
# Where it stands at 40,000 tasks, the program on two cores of a shared machine and the load
# generator on two others, three runs each interleaved with the build before (which went through a
# project in one transaction under one hold), the disk's own 4 KiB fdatasync p99 9-24 ms: the
# back-fill's holds median 9.5-13 ms, longest 37-44 ms (82 steps of at most 500 rows), was one hold
# of 929-1,190 ms; the hook recorder's longest wait for the lock meanwhile 25-37 ms, was 405-526
# ms; the longest hook call under way during the back-fill 38-49 ms, was 430-559 ms. The back-fill
# takes 1.6-1.7 s, was 0.9-1.2 s: each step's commit is synced once the lock is let go, and the
# requests and the search-index merger go between the steps. The program wrote 220 MiB by the end,
# 207 before: the index takes a segment a step, which its merger folds together later. With the
# disk stalling (its own p99 147 ms, 466 ms once) a hook call took up to 1.5 s while the lock's
# waits stayed at 21-28 ms: a call's answer waits for the sync of the log, and that sync then also
# writes the step before it. A kill -9 after 38 steps left the project unmarked, its entries whole
# and none twice; the next start marked it with exactly one entry per live row, each as its row
# gives it.
set -euo pipefail

build=${1:?build folder with kestrune}
tasks=${2:-40000}
probe_secs=${3:-15}
ledger=${LEDGER:-200000}
cores=${CORES:-0,1}
load_cores=${LOAD_CORES:-$cores}
hload=${HLOAD:-hload}
hook_ms=${HOOK_MS:-50}
hooks=

source "$(dirname "$0")/isolated_program.sh" spec-backfill
source "$(dirname "$0")/plan_seed.sh"
trap 'kill "$pid" 2>/dev/null || true; kill "$hooks" 2>/dev/null || true; wait 2>/dev/null || true; rm -rf "$work"' EXIT
export KESTRUNE_DB_LOCK_WARN_MS=1
git -C "$work/repo" init -q
seed_big_plan "$tasks" "$ledger"
sqlite3 "$db" "INSERT INTO repo_connection (project_id, path) VALUES ('P', '$work/repo');"

# The summary lines so far: the first start's (no project yet) comes before this start's.
summaries() { grep -rh '"spec backfill: [0-9]' "$XDG_STATE_HOME" 2>/dev/null || true; }
earlier=$(summaries | wc -l)
summary() { summaries | sed -n "$((earlier + 1))p"; }
# Not `start`: the hook calls begin the moment health answers, the back-fill being the start's last step.
taskset -c "$cores" "$build/kestrune" --headless >"$work/out.log" 2>"$work/err.log" &
pid=$!
for _ in $(seq 3000); do
    grep -q '"port"' "$HOME/.kestrune/manifest.json" 2>/dev/null &&
        [ "$(curl -s -o /dev/null -w '%{http_code}' "http://127.0.0.1:$(port)/api/v1/health")" = 200 ] && break
    sleep 0.02
done
token=$(cat "$HOME/.kestrune/local-api.token")
hooks_began=$(date +%s.%N)
start_hook_calls "$hook_ms" "$probe_secs"
probe_disk "$probe_secs" "$work/disk.txt"
[ -z "$(summary)" ] || echo "the back-fill ended before the hook calls began: their figures do not count" >&2
wait "$hooks" "$disk_probe" || true
line=$(summary)
[ -n "$line" ] || { echo "the back-fill did not end within $probe_secs s" >&2; exit 1; }
# The calls under way at some moment of the back-fill (from its summary's time less what it says it
# took) against the others: one client's latencies are in the order the calls were due, HOOK_MS apart.
python3 - "$line" "$hooks_began" "$hook_ms" "$work/hook_ms.txt" "$XDG_STATE_HOME" <<'EOF'
import datetime, glob, json, re, sys
record, began, gap_ms, dump = json.loads(sys.argv[1]), float(sys.argv[2]), float(sys.argv[3]), sys.argv[4]
message = record["fields"]["message"]
at = lambda r: datetime.datetime.fromisoformat(r["timestamp"].replace("Z", "+00:00")).timestamp()
ended = at(record)
took = int(re.search(r"took (\d+) ms", message).group(1)) / 1000
ms = [float(x) for x in open(dump)]
due = [began + k * gap_ms / 1000 for k in range(len(ms))]
overlaps = [t <= ended and t + m / 1000 >= ended - took for m, t in zip(ms, due)]
during = [m for m, o in zip(ms, overlaps) if o]
beside = [m for m, o in zip(ms, overlaps) if not o]
print("backfill:", message)
print(f"hook calls under way during the back-fill: n {len(during)} max_ms {max(during, default=0):.1f}; "
      f"the others: n {len(beside)} max_ms {max(beside, default=0):.1f}")
# The lock's own record of who waited for it meanwhile (waits over 1 ms), each holder's longest.
waits = {}
for name in glob.glob(f"{sys.argv[5]}/**/kestrune.log.*", recursive=True):
    for text in open(name, errors="replace"):
        if "db lock wait too long" not in text: continue
        try: r = json.loads(text)
        except ValueError: continue
        if ended - took <= at(r) <= ended + 0.1:
            holder = r["fields"].get("holder")
            waits[holder] = max(waits.get(holder, 0), int(r["fields"].get("waited_ms", 0)))
print("lock waits during the back-fill:", ", ".join(f"{k} {v} ms" for k, v in sorted(waits.items(), key=lambda w: -w[1])) or "none over 1 ms")
EOF
echo "entries: $(sqlite3 "file:$db?mode=ro" "SELECT COUNT(*) FROM specs_entry WHERE entity_type = 'task'") of tasks, marked $(sqlite3 "file:$db?mode=ro" 'SELECT COUNT(*) FROM spec_backfill_done')"
echo "hook calls: $(cat "$work/hooks.json")"
echo "the program's writes by the end: $(( $(written_bytes) / 1048576 )) MiB handed to files, $(( $(disk_bytes) / 1048576 )) MiB towards the disk"
cat "$work/disk.txt"
lock_holds spec_backfill
[ -n "${KEEP_LOG:-}" ] && cp "$work/err.log" "$KEEP_LOG" || true
