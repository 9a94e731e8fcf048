#!/usr/bin/env bash
# A topology rebuild of FILES TypeScript modules against the real program while another connection
# (as an outside writer or a sync engine's would) holds the main database's write lock for HOLD
# seconds: the longest a request on the main lock (the page's phase list, every 50 ms on a new
# connection) waited meanwhile, and whether the pass was stored once the lock went.
#
#   bench/topology_pass_beside_outside_writer.sh BUILD_DIR [FILES] [HOLD_SECS]
# Environment: CORES (default 0,1) for the program.
#
# Where it stands (3,000 files, 8 s held, four runs; two before): the phase list waited 8-18 ms and
# the pass was stored whole (3,000 nodes) once the lock went. Before a pass's turns gave the lock
# back when they met another connection's write lock, the list waited 4,969-4,975 ms behind the
# pass's first turn, which then failed ("database is locked") and stored nothing.
set -euo pipefail
build=${1:?build folder with kestrune}
files=${2:-3000}
hold=${3:-8}
cores=${CORES:-0,1}
source "$(dirname "$0")/isolated_program.sh" outside-writer
trap 'kill "$pid" 2>/dev/null || true; wait 2>/dev/null || true; rm -rf "$work"' EXIT
start_over_ts_module_chain "$files"
api="http://127.0.0.1:$(port)/api/v1/internal"
python3 - "$db" "$hold" "$work/held" <<'PY' &
import sqlite3, sys, time, pathlib
c = sqlite3.connect(sys.argv[1], isolation_level=None)
c.execute("BEGIN IMMEDIATE")
pathlib.Path(sys.argv[3]).touch()
time.sleep(float(sys.argv[2]))
c.execute("ROLLBACK")
PY
writer=$!
until [ -f "$work/held" ]; do sleep 0.05; done
curl -sf -X POST -H "X-Kestrune-Local-Token: $token" "$api/project/P/topology/rebuild" >/dev/null
worst=0
end=$(( $(date +%s) + hold - 1 ))
while [ "$(date +%s)" -lt "$end" ]; do
    ms=$(curl -s -o /dev/null -w '%{time_total}' -H "X-Kestrune-Local-Token: $token" "$api/project/P/phases" | awk '{printf "%d", $1 * 1000}')
    [ "$ms" -gt "$worst" ] && worst=$ms
    sleep 0.05
done
wait "$writer"
echo "phase list's longest wait while the other connection held the lock: $worst ms"
for _ in $(seq 150); do
    [ "$(sqlite3 "file:$db?mode=ro" "SELECT COUNT(*) FROM topology_extraction_run WHERE finished_at IS NOT NULL" 2>/dev/null || echo 0)" -gt 0 ] && break
    sleep 0.2
done
echo "finished runs: $(sqlite3 "file:$db?mode=ro" 'SELECT COUNT(*) FROM topology_extraction_run WHERE finished_at IS NOT NULL')"
echo "visible nodes: $(sqlite3 "file:$db?mode=ro" "SELECT COUNT(*) FROM topology_node_visible WHERE project_id = 'P'")"
grep -h "topology derive_full failed" "$work/err.log" | head -1 || true
