#!/usr/bin/env bash
# A genuine agent session against a flood of made-up ones on the hook intake: one project, 8
# connections posting PostToolUse calls for it as 50 invented sessions as fast as the program
# answers, and 1.5 s before them one session posting 10 calls a second, for SECONDS seconds. Prints
# the flood's rate and how many of its calls were recorded, and how many of the genuine session's
# calls were recorded and counted as dropped.
#
#   bench/hook_session_flood.sh BUILD_DIR [SECONDS]
# Environment: CORES (default 0-3).
#
# On the shared 8-helper machine, 20 s: a flood of 3,064 calls a second, 1,126 of its calls
# recorded; the genuine session 215 of 215 recorded, none dropped (with one bucket for the whole
# project: 45 of 215, 170 dropped, under a flood of 3,491 a second).
set -euo pipefail

build=${1:?build folder with kestrune}
seconds=${2:-20}
cores=${CORES:-0-3}
source "$(dirname "$0")/isolated_program.sh" hook-session-flood
trap 'kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; rm -rf "$work"' EXIT
start_over_hook_ledger 2 0
python3 - "$(port)" "$token" "$work/repo" "$db" "$seconds" <<'PY'
import http.client, json, sys, threading, time, sqlite3
port, token, repo, db, seconds = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4], float(sys.argv[5])
headers = {"X-Kestrune-Local-Token": token, "Content-Type": "application/json"}
def body(session, n):
    return json.dumps({"project_id": "a1", "agent": "claude", "event": "PostToolUse",
        "payload": {"session_id": session, "cwd": repo, "tool_name": "Bash",
                    "tool_input": {"command": f"echo {session} {n}"}, "tool_use_id": f"{session}-{n}"}})
stop = time.time() + 1.5 + seconds
sent = {"flood": 0}
def flood(k):
    c = http.client.HTTPConnection("127.0.0.1", port)
    n = 0
    while time.time() < stop:
        n += 1
        c.request("POST", "/api/v1/internal/hook/tool-use", body(f"fake-{(n * 7 + k) % 50}", n), headers)
        c.getresponse().read()
        sent["flood"] += 1
threads = [threading.Thread(target=flood, args=(k,)) for k in range(8)]
def later():
    time.sleep(1.5)
    for t in threads: t.start()
threading.Thread(target=later).start()
c = http.client.HTTPConnection("127.0.0.1", port)
g = 0
t0 = time.time()
while time.time() < stop:
    g += 1
    c.request("POST", "/api/v1/internal/hook/tool-use", body("genuine", g), headers)
    c.getresponse().read()
    time.sleep(max(0, t0 + g * 0.1 - time.time()))
for t in threads: t.join()
time.sleep(1)
con = sqlite3.connect(db)
rec = con.execute("SELECT count(*) FROM write_ledger WHERE session_id = 'genuine'").fetchone()[0]
fake = con.execute("SELECT count(*) FROM write_ledger WHERE session_id LIKE 'fake-%'").fetchone()[0]
time.sleep(1.5)
drops = con.execute("SELECT dropped FROM hook_call_drop WHERE session_id = 'genuine'").fetchall()
print("genuine drops:", drops)
print(f"flood sent {sent['flood']} in {seconds:.0f} s ({sent['flood']/seconds:.0f}/s), recorded {fake}; genuine sent {g}, recorded {rec}")
PY
