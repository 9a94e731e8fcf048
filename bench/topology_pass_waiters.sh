#!/usr/bin/env bash
# A first topology pass of a large repository against the real program, and what the other lock
# takers wait meanwhile: FILES TypeScript modules (each importing the one before), a rebuild asked
# for over the API, and the page's project list asked every 50 ms on a new connection until the
# pass's run is finished. Prints the load generator's figures for the list (p50/p99/max as the
# page sees it, over PROBE_SECS from the rebuild's start), how long the pass took, and the pass's
# holds of the main lock over 5 ms ("topology_sink::apply": count, median, p99, longest) beside
# the longest holders.
#
#   bench/topology_pass_waiters.sh BUILD_DIR [FILES] [PROBE_SECS]
# Environment: CORES (default 0,1) for the program, LOAD_CORES (default the same), HLOAD (the load
# generator built from tools/hload.cpp).
#
# Where it stands at 100,000 files, the program on two cores of a shared machine (other tests and
# builds on its other cores): the pass 25.4-26.4 s, its batches' holds median 18-19 ms, p99 24-25
# ms, longest 35-44 ms (three runs). Before each kind of row was batched by the pages it touches,
# 300 rows a batch with each commit synced under the lock: the pass 24.2-33.2 s, holds median 27-31
# ms, p99 63-240 ms, longest 69-653 ms (five runs), an edge batch writing some 2,400 pages of 1 KiB
# to the log at its commit. Batches left wholly unsynced made the pass 19-21 s, but their log was
# then synced under the lock by the checkpointer's catch-up (167-212 ms against 45-123 ms).
set -euo pipefail

build=${1:?build folder with kestrune}
files=${2:-25000}
probe_secs=${3:-60}
cores=${CORES:-0,1}
load_cores=${LOAD_CORES:-$cores}
hload=${HLOAD:-hload}

source "$(dirname "$0")/isolated_program.sh" topology
trap 'kill "$pid" 2>/dev/null || true; kill "$probe" 2>/dev/null || true; wait 2>/dev/null || true; rm -rf "$work"' EXIT
export KESTRUNE_DB_LOCK_WARN_MS=5
python3 - "$work/repo" "$files" <<'EOF'
import os, sys
root, files = sys.argv[1], int(sys.argv[2])
for i in range(files):
    folder = os.path.join(root, "src", f"m{i // 500}")
    os.makedirs(folder, exist_ok=True)
    before = f"../m{(i - 1) // 500}/f{i - 1}" if i else None
    with open(os.path.join(folder, f"f{i}.ts"), "w") as f:
        if before: f.write(f'import {{ v{i - 1} }} from "{before}";\n')
        f.write(f"export const v{i} = {i};\n")
EOF
git -C "$work/repo" init -q

make_main_db
sqlite3 "$db" "INSERT INTO project (id, name, goal_statement) VALUES ('P', 'P', '');
               INSERT INTO repo_connection (project_id, path) VALUES ('P', '$work/repo');"
start
token=$(cat "$HOME/.kestrune/local-api.token")
api="http://127.0.0.1:$(port)/api/v1/internal"
taskset -c "$load_cores" "$hload" --port "$(port)" --clients 1 --rate 20 --secs "$probe_secs" --newconn \
    --path /api/v1/internal/projects --header "X-Kestrune-Local-Token: $token" >"$work/probe.json" &
probe=$!
began=$(date +%s.%N)
curl -sf -X POST -H "X-Kestrune-Local-Token: $token" "$api/project/P/topology/rebuild" >/dev/null
until [ "$(sqlite3 "file:$db?mode=ro" "SELECT COUNT(*) FROM topology_extraction_run WHERE finished_at IS NOT NULL" 2>/dev/null || echo 0)" -gt 0 ]; do
    sleep 0.2
done
ended=$(date +%s.%N)
wait "$probe" || true
echo "pass_seconds $(echo "$ended - $began" | bc)"
echo "nodes $(sqlite3 "file:$db?mode=ro" 'SELECT COUNT(*) FROM topology_node')"
grep -h "db lock wait too long" "$work/err.log" | tail -3 || true
cat "$work/probe.json"
lock_holds topology_sink::apply
[ -n "${KEEP_LOG:-}" ] && cp "$work/err.log" "$KEEP_LOG" || true
