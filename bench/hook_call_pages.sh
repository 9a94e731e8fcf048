#!/usr/bin/env bash
# The pages one hook call adds to the main database's log, counted from the log itself: AGENTS
# projects over a write ledger seeded with LEDGER rows; each agent's session is made by two calls
# first, the log is emptied, then CALLS PostToolUse Write calls of the installed Claude Code
# recorder's shape go one after another (a new file each, a new connection each, the agents in
# turn), so each call is one commit of its own. Prints the frames and commits in the log, the frames
# per call, and how many frames each table or index took, then the program's CPU per call.
#
# The count is exact only while the log does not start over during the calls: keep CALLS × the
# pages of a call under the checkpoint threshold (1,000 pages); the commits line shows it (a log
# that started over holds fewer commits than CALLS).
#
#   bench/hook_call_pages.sh BUILD_DIR [CALLS] [AGENTS] [LEDGER]
# Environment: CORES (default 0,1).
#
# At 32 calls, 32 agents, 200,000 rows: 13.3 frames a call (was 14.4 before the touches' (project,
# path, time) index went; a call whose file has a blob also skips the ledger's dropped (project,
# path, work tree, time) index). Each call's ledger row enters its table, its id index, the
# (project, session, time), (project, time) and (project, path, time) indexes and the per-path
# table; its touch enters its table, its id index, (session, time) and (project, time); and the
# session's row: one page each, a few more at a split.
set -euo pipefail

build=${1:?build folder with kestrune}
calls=${2:-32}
agents=${3:-32}
ledger=${4:-200000}
cores=${CORES:-0,1}

source "$(dirname "$0")/isolated_program.sh" hook-pages
trap 'kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; rm -rf "$work"' EXIT
start_over_hook_ledger "$agents" "$ledger"

call() { # AGENT TAG K
    local body="{\"project_id\":\"a$1\",\"agent\":\"claude\",\"event\":\"PostToolUse\",\"payload\":{\"session_id\":\"agent-$1\",\"cwd\":\"$work/repo\",\"hook_event_name\":\"PostToolUse\",\"tool_name\":\"Write\",\"tool_use_id\":\"toolu_$2_$1_$3\",\"tool_input\":{\"file_path\":\"$work/repo/src/new$1/$2file$3.ts\",\"content\":\"export const x = 1;\\n\"}}}"
    curl -sf -o /dev/null -X POST "http://127.0.0.1:$(port)/api/v1/internal/hook/tool-use" \
        -H "X-Kestrune-Local-Token: $token" -H 'Content-Type: application/json' --data-binary "$body"
}

for a in $(seq 0 $((agents - 1))); do call "$a" warm 1; call "$a" warm 2; done
sqlite3 "$db" "PRAGMA busy_timeout = 5000; PRAGMA wal_checkpoint(TRUNCATE);" >/dev/null
before=$(cpu_seconds)
for i in $(seq 0 $((calls - 1))); do call $((i % agents)) measured "$i"; done
after=$(cpu_seconds)

python3 - "$db" "$calls" "$before" "$after" <<'EOF'
import collections, sqlite3, struct, sys
db, calls, before, after = sys.argv[1], int(sys.argv[2]), float(sys.argv[3]), float(sys.argv[4])
log = open(db + "-wal", "rb").read()
frames, commits = [], 0
if len(log) >= 32:
    page_size, salt = struct.unpack(">I", log[8:12])[0], log[16:24]
    at = 32
    while at + 24 + page_size <= len(log) and log[at + 8:at + 16] == salt:
        page, size_after = struct.unpack(">II", log[at:at + 8])
        frames.append(page)
        commits += size_after != 0
        at += 24 + page_size
c = sqlite3.connect(f"file:{db}?mode=ro", uri=True)
owner = dict(c.execute("SELECT pageno, name FROM dbstat"))
print(f"frames {len(frames)} commits {commits} calls {calls} frames_per_call {len(frames) / calls:.2f}")
for name, n in collections.Counter(owner.get(p, "?") for p in frames).most_common():
    print(f"  {n:6d} {name}")
print(f"cpu_ms_per_call {1000 * (after - before) / calls:.2f} (clock ticks of 10 ms: coarse below a few hundred calls)")
EOF
