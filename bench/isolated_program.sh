# Sourced by the bench scripts that run the real program: an isolated home for it, its start and
# its port, and a first start that makes the main database so a script can seed it while the
# program is down.
#
#   source "$(dirname "$0")/isolated_program.sh" NAME
# sets `work` (a new folder /tmp/kestrune-NAME.XXXXXX holding home, data, state, run, config and
# repo) and points HOME and XDG_* into it. The caller sets `build` (the folder with kestrune) and
# `cores` (taskset's list) before calling `start`, and removes `work` in its own EXIT trap.
#   start         starts the program on `cores` (its pid in `pid`) and returns once health answers,
#                 trying `start_tries` times 0.1 s apart (default 300)
#   port          the port the program's manifest names
#   make_main_db  a first start and stop; sets `db` to the main database's path
#   seed_hook_ledger AGENTS LEDGER
#                 make_main_db, then while the program is down: projects a0 … a(AGENTS-1), each
#                 connected to $work/repo (a new git repository), and LEDGER write-ledger rows
#                 spread over them (2,000 paths, 20 sessions, the last five days), the log emptied;
#                 with SEED_PAGE_BYTES set, the file is then rebuilt with pages of that size (4096:
#                 a database as a version before the small pages made it)
#   start_over_hook_ledger AGENTS LEDGER
#                 seed_hook_ledger, then `start`, and `token` set to the local API's token
#   start_hook_calls HOOK_MS SECS
#                 in the background (its pid in `hooks`): the installed Claude Code recorder's
#                 PostToolUse Write call into project P every HOOK_MS for SECS seconds, each on a new
#                 connection as the hook command makes it, through `hload` on `load_cores` with
#                 `token`; each call's milliseconds into $work/hook_ms.txt, the figures into
#                 $work/hooks.json
#   start_over_ts_module_chain FILES
#                 FILES TypeScript modules in $work/repo (a new git repository), 500 a folder, each
#                 importing the one before, synced to the disk; make_main_db, project P connected
#                 to the repository, then `start`, and `token` set to the local API's token
#   probe_disk SECS OUT
#                 in the background (its pid in `disk_probe`): a 4 KiB write and its fdatasync in
#                 `work` every 25 ms for SECS seconds, their p50/p99/max into OUT, so that a figure's
#                 tail can be told apart from the syncs every writer of the disk waits for
#   written_bytes the bytes the program has handed to files so far (its wchar)
#   disk_bytes    the bytes the program has sent towards the disk so far (its write_bytes: the
#                 page-cache pages its writes dirtied, whole 4 KiB pages however little of each
#                 was written)
#   cpu_seconds   the program's CPU time so far (user and system, in clock ticks of 10 ms)
#   lock_holds [HOLDER...]
#                 from the day logs, the holds of the main lock the program logged (those longer
#                 than KESTRUNE_DB_LOCK_WARN_MS, which the caller sets before `start`): for each
#                 HOLDER its count, median, p99 and longest, then the five longest holders
#   lock_waits [HOLDER...]
#                 the same for the waits for the lock the program logged (those longer than
#                 KESTRUNE_DB_LOCK_WARN_MS), then the five longest waiters

work=$(mktemp -d "/tmp/kestrune-${1:?name of the bench}.XXXXXX")
mkdir -p "$work"/{home,data,state,run,config,repo}
chmod 700 "$work/run"
export HOME=$work/home XDG_DATA_HOME=$work/data XDG_STATE_HOME=$work/state XDG_RUNTIME_DIR=$work/run \
    XDG_CONFIG_HOME=$work/config
pid=

port() { python3 -c "import json,sys;print(json.load(open(sys.argv[1]))['app']['port'])" "$HOME/.kestrune/manifest.json"; }

start() {
    taskset -c "$cores" "$build/kestrune" --headless >"$work/out.log" 2>"$work/err.log" &
    pid=$!
    for _ in $(seq "${start_tries:-300}"); do
        grep -q '"port"' "$HOME/.kestrune/manifest.json" 2>/dev/null && curl -sf "http://127.0.0.1:$(port)/api/v1/health" >/dev/null && return
        sleep 0.1
    done
    echo "the program did not start" >&2
    exit 1
}

start_hook_calls() {
    local body='{"project_id":"P","agent":"claude","event":"PostToolUse","payload":{"session_id":"agent-{A}","cwd":"'"$work/repo"'","hook_event_name":"PostToolUse","tool_name":"Write","tool_use_id":"toolu_{A}_{K}","tool_input":{"file_path":"'"$work/repo"'/src/new/file{K}.ts","content":"export const x = 1;\n"}}}'
    taskset -c "$load_cores" "$hload" --port "$(port)" --clients 1 --rate "$(echo "1000 / $1" | bc -l)" --secs "$2" \
        --newconn --method POST --path /api/v1/internal/hook/tool-use --header "X-Kestrune-Local-Token: $token" \
        --header "Content-Type: application/json" --body "$body" --dump "$work/hook_ms.txt" >"$work/hooks.json" &
    hooks=$!
}

start_over_ts_module_chain() {
    python3 - "$work/repo" "$1" <<'EOF'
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
    # On the disk before the program starts, as a user's repository is long before a first pass:
    # left dirty, the kernel wrote its files back (some 400 MB) in bursts during the run.
    sync
    make_main_db
    sqlite3 "$db" "INSERT INTO project (id, name, goal_statement) VALUES ('P', 'P', '');
                   INSERT INTO repo_connection (project_id, path) VALUES ('P', '$work/repo');"
    start
    token=$(cat "$HOME/.kestrune/local-api.token")
}

make_main_db() {
    start
    kill "$pid"
    wait "$pid" || true
    db=$(find "$XDG_DATA_HOME" -name kestrune.db | head -1)
}

seed_hook_ledger() {
    git -C "$work/repo" init -q
    make_main_db
    python3 - "$db" "$1" "$2" "$work/repo" <<'EOF'
import sqlite3, sys
db, agents, ledger, root = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
c = sqlite3.connect(db)
for a in range(agents):
    c.execute("INSERT INTO project (id, name, goal_statement) VALUES (?, ?, '')", (f"a{a}", f"A{a}"))
    c.execute("INSERT INTO repo_connection (project_id, path) VALUES (?, ?)", (f"a{a}", root))
c.execute("""WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?)
  INSERT INTO write_ledger (id, project_id, session_id, tool, path, blob_oid, kind, ts, worktree_root, path_raw)
  SELECT lower(hex(randomblob(16))), 'a' || (i % ?), 'seed-' || (i % 20), 'Edit', 'src/f' || (i % 2000) || '.ts',
         printf('%040x', i), 'file', strftime('%Y-%m-%dT%H:%M:%fZ', 'now', '-5 days', '+' || (i * 2) || ' seconds'),
         ?, 'src/f' || (i % 2000) || '.ts' FROM n""", (ledger, agents, root))
c.commit()
c.execute("PRAGMA wal_checkpoint(TRUNCATE)")
c.close()
EOF
    if [ -n "${SEED_PAGE_BYTES:-}" ]; then
        sqlite3 "$db" "PRAGMA journal_mode = DELETE; PRAGMA page_size = $SEED_PAGE_BYTES; VACUUM; PRAGMA journal_mode = WAL;" >/dev/null
    fi
}

start_over_hook_ledger() {
    seed_hook_ledger "$@"
    start
    token=$(cat "$HOME/.kestrune/local-api.token")
}

probe_disk() {
    python3 - "$work/disk_probe" "$1" >"$2" <<'EOF' &
import os, sys, time
fd = os.open(sys.argv[1], os.O_WRONLY | os.O_CREAT, 0o600)
ms, end = [], time.monotonic() + float(sys.argv[2])
while time.monotonic() < end:
    os.pwrite(fd, b"x" * 4096, 4096 * (len(ms) % 256))
    start = time.monotonic(); os.fdatasync(fd); ms.append((time.monotonic() - start) * 1000)
    time.sleep(0.025)
ms.sort()
print(f"disk fdatasync of 4 KiB: n {len(ms)} p50_ms {ms[len(ms) // 2]:.2f} p99_ms {ms[int(len(ms) * 0.99)]:.2f} max_ms {ms[-1]:.2f}")
EOF
    disk_probe=$!
}

written_bytes() { awk '$1 == "wchar:" {print $2}' "/proc/$pid/io"; }

disk_bytes() { awk '$1 == "write_bytes:" {print $2}' "/proc/$pid/io"; }

cpu_seconds() {
    python3 -c "import os,sys;f=open(sys.argv[1]).read().rsplit(')',1)[1].split();print((int(f[11])+int(f[12]))/os.sysconf('SC_CLK_TCK'))" "/proc/$pid/stat"
}

lock_holds() { logged_lock_times "db lock held too long" held_ms holds holders "$@"; }

lock_waits() { logged_lock_times "db lock wait too long" waited_ms waits waiters "$@"; }

# logged_lock_times MESSAGE FIELD NOUN HOLDERS_NOUN [HOLDER...]
logged_lock_times() {
    python3 - "$XDG_STATE_HOME" "$@" <<'EOF'
import glob, json, statistics, sys
state, message, field, noun, holders_noun = sys.argv[1:6]
times = {}
for name in glob.glob(f"{state}/**/kestrune.log.*", recursive=True):
    for line in open(name, errors="replace"):
        if message not in line: continue
        try: fields = json.loads(line)["fields"]
        except (ValueError, KeyError): continue
        times.setdefault(fields.get("holder"), []).append(int(fields.get(field, 0)))
for holder in sys.argv[6:]:
    ms = sorted(times.get(holder, []))
    if ms: print(f"{holder}: {noun} {len(ms)} median_ms {statistics.median(ms)} p99_ms {ms[int(len(ms) * 0.99)]} max_ms {ms[-1]}")
    else: print(f"{holder}: no {noun[:-1]} logged")
others = sorted(((max(v), k) for k, v in times.items()), reverse=True)[:5]
print(f"longest {holders_noun}:", ", ".join(f"{k} {v} ms" for v, k in others))
EOF
}
