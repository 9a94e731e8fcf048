#!/usr/bin/env bash
# The first start on a main database of 4 KiB pages, as a version before the small pages left it,
# against the real program: LEDGER write-ledger rows (default 869,468, about 540 MB) seeded while the
# program is down, then one start, sampled every 100 ms until health answers and the conversion's
# log line is written. Beside the start an agent's hook call every 100 ms from the first moment, made
# as the hook command makes it (the port and the token read from their files at each call, a 4 s
# request time-out, a refused or timed-out call given up); after health answers, the calls the
# program stored are counted. Prints the file's size before, how long the conversion took, when
# health first answered at all (its 503 while starting or converting) and when it answered 200, the
# hook calls made, answered and stored, the data folder's largest size on disk meanwhile (hard
# links counted once) and its size after, with the backups left beside the database.
#
#   bench/page_resize_start.sh BUILD_DIR [LEDGER]
# Environment: CORES (default 0,1) for the program.
#
# Where it stands at 1,225,000 rows (541 MB), the program on two cores of a machine at a load of
# 20-28 on its 15 cores, the build before (listening only once the database was open) run just
# before it: health answering (503, converting, with the copy's progress) 0.28 s after the start,
# was 35.2 s; a hook call every 100 ms from the first moment: 248 of 248 stored (all answered 202
# and queued, stored by 27.5 s, the queue passed on at the hook routes' pace), was 14 of 346 (332
# refused or finding no port); the conversion 22.5 s, 200 from health after 24.3 s (the build
# before 32.2 and 35.2 s: the machine's load, not the change; another pair gave 40.3 s against
# 25.2 s); the data folder at most 1,041 MiB and 529 MiB after, no backup left. At 200,000 rows
# (89 MB): 43 of 43 stored against 14 of 44.
set -euo pipefail

build=${1:?build folder with kestrune}
ledger=${2:-869468}
cores=${CORES:-0,1}

source "$(dirname "$0")/isolated_program.sh" page-resize
trap 'touch "$work/hooks-stop" 2>/dev/null; kill "$pid" 2>/dev/null || true; wait 2>/dev/null || true; rm -rf "$work"' EXIT
SEED_PAGE_BYTES=4096 seed_hook_ledger 1 "$ledger"
data=$(dirname "$db")
echo "seeded: $(stat -c %s "$db") bytes of $(sqlite3 "$db" 'PRAGMA page_size') byte pages"

folder_kib() { du -sk "$data" 2>/dev/null | cut -f1; }
hooks=$work/hooks
# One hook call as the recorder command makes it: nothing without a manifest naming a port.
hook_call() {
    local at=$1 p tok
    p=$(port 2>/dev/null) || p=
    tok=$(cat "$HOME/.kestrune/local-api.token" 2>/dev/null) || tok=
    if [ -z "$p" ] || [ -z "$tok" ]; then echo "$at none" >>"$hooks"; return; fi
    body='{"project_id":"a0","agent":"claude","event":"PostToolUse","payload":{"session_id":"start-'$at'","cwd":"'"$work/repo"'","hook_event_name":"PostToolUse","tool_name":"Write","tool_input":{"file_path":"'"$work/repo"'/src/start'$at'.ts"}}}'
    echo "$at $(curl -s -o /dev/null -w '%{http_code}' -m 4 -X POST -H "X-Kestrune-Local-Token: $tok" \
        -H 'Content-Type: application/json' --data "$body" "http://127.0.0.1:$p/api/v1/internal/hook/tool-use")" >>"$hooks"
}
began=$(date +%s%N)
taskset -c "$cores" "$build/kestrune" --headless >"$work/out.log" 2>"$work/err.log" &
pid=$!
( n=0; while [ ! -e "$work/hooks-stop" ]; do n=$((n + 1)); hook_call "$n" & sleep 0.1; done; wait ) &
sender=$!
since_ms() { echo $(( ($(date +%s%N) - began) / 1000000 )); }
peak=0 answered_ms= first_ms= converting=
while :; do
    now=$(folder_kib)
    [ "${now:-0}" -gt "$peak" ] && peak=$now
    if grep -q '"port"' "$HOME/.kestrune/manifest.json" 2>/dev/null; then
        code=$(curl -s -o "$work/health" -w '%{http_code}' -m 1 "http://127.0.0.1:$(port)/api/v1/health" || true)
        [ -z "$first_ms" ] && [ "$code" != 000 ] && first_ms=$(since_ms)
        grep -q converting "$work/health" 2>/dev/null && converting=$(cat "$work/health")
        [ "$code" = 200 ] && answered_ms=$(since_ms)
    fi
    [ -n "$answered_ms" ] && break
    kill -0 "$pid" 2>/dev/null || { echo "the program ended" >&2; cat "$work/err.log" >&2; exit 1; }
    sleep 0.1
done
# Ten calls more after the start (the sender's own record of them), then every answer is in (each
# call gives up after 4 s).
after_start=$(( $(wc -l <"$hooks" 2>/dev/null || echo 0) + 10 ))
while [ "$(wc -l <"$hooks" 2>/dev/null || echo 0)" -lt "$after_start" ]; do sleep 0.1; done
touch "$work/hooks-stop"
wait "$sender" 2>/dev/null || true
made=$(wc -l <"$hooks")
answered=$(awk '$2 ~ /^2/' "$hooks" | wc -l)
# The calls queued during the start are passed on at the hook routes' pace: counted once every
# answered call is stored, or once the count has stood still for 3 s.
stored_count() { sqlite3 "file:$db?mode=ro" "SELECT COUNT(*) FROM agent_session WHERE id LIKE 'start-%'"; }
stored=$(stored_count) still=0
while [ "$stored" -lt "$answered" ] && [ "$still" -lt 6 ]; do
    sleep 0.5
    now=$(stored_count)
    if [ "$now" = "$stored" ]; then still=$((still + 1)); else still=0 stored=$now; fi
done
recorded_ms=$(since_ms)
resized=$(grep -h 'pages resized\|keeps its pages' "$work/err.log" | head -1 || true)
echo "conversion: ${resized:-no line logged}"
echo "health first answered ${first_ms:-never} ms after the start, 200 after ${answered_ms} ms"
echo "health while converting (last seen): ${converting:-never said}"
echo "hook calls: $made made, $answered answered 2xx ($(awk '$2 == 202' "$hooks" | wc -l) of them 202 queued), $(awk '$2 == "000" || $2 == "none"' "$hooks" | wc -l) refused or without a port, $stored stored (counted ${recorded_ms} ms after the start)"
echo "data folder: largest $(( peak / 1024 )) MiB on disk during the start, $(( $(folder_kib) / 1024 )) MiB after"
echo "page size now: $(sqlite3 "file:$db?mode=ro" 'PRAGMA page_size'), backups left: $(ls "$data" | grep -c '\.backup-v' || true)"
