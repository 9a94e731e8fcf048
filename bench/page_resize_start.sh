#!/usr/bin/env bash
# The first start on a main database of 4 KiB pages, as a version before the small pages left it,
# against the real program: LEDGER write-ledger rows (default 869,468, about 540 MB) seeded while the
# program is down, then one start, sampled every 100 ms until health answers and the conversion's
# log line is written. Prints the file's size before, how long the conversion took and when health
# first answered, the data folder's largest size on disk meanwhile (hard links counted once) and
# its size after, with the backups left beside the database.
#
#   bench/page_resize_start.sh BUILD_DIR [LEDGER]
# Environment: CORES (default 0,1) for the program.
#
# Where it stands at 1,225,000 rows (541 MB), the program on two cores of a machine at a load of
# 14-18 on its 15 cores: the conversion 28.7 s, health 30.9 s after the start, the data folder at
# most 1,041 MiB and 525 MiB after, no backup left (the original kept as a copy beside the new file
# made it 1.6 GB at the peak and 1.1 GB after). At 869,468 rows (384 MB): 16.4 s, 18.0 s, 739 and
# 373 MiB.
set -euo pipefail

build=${1:?build folder with kestrune}
ledger=${2:-869468}
cores=${CORES:-0,1}

source "$(dirname "$0")/isolated_program.sh" page-resize
trap 'kill "$pid" 2>/dev/null || true; wait 2>/dev/null || true; rm -rf "$work"' EXIT
SEED_PAGE_BYTES=4096 seed_hook_ledger 1 "$ledger"
data=$(dirname "$db")
echo "seeded: $(stat -c %s "$db") bytes of $(sqlite3 "$db" 'PRAGMA page_size') byte pages"

folder_kib() { du -sk "$data" 2>/dev/null | cut -f1; }
began=$(date +%s%N)
taskset -c "$cores" "$build/kestrune" --headless >"$work/out.log" 2>"$work/err.log" &
pid=$!
peak=0 answered_ms=
while :; do
    now=$(folder_kib)
    [ "${now:-0}" -gt "$peak" ] && peak=$now
    if [ -z "$answered_ms" ] && grep -q '"port"' "$HOME/.kestrune/manifest.json" 2>/dev/null &&
        curl -sf -m 1 "http://127.0.0.1:$(port)/api/v1/health" >/dev/null; then
        answered_ms=$(( ($(date +%s%N) - began) / 1000000 ))
    fi
    [ -n "$answered_ms" ] && break
    kill -0 "$pid" 2>/dev/null || { echo "the program ended" >&2; cat "$work/err.log" >&2; exit 1; }
    sleep 0.1
done
resized=$(grep -h 'pages resized\|keeps its pages' "$work/err.log" | head -1 || true)
echo "conversion: ${resized:-no line logged}"
echo "health answered ${answered_ms} ms after the start"
echo "data folder: largest $(( peak / 1024 )) MiB on disk during the start, $(( $(folder_kib) / 1024 )) MiB after"
echo "page size now: $(sqlite3 "file:$db?mode=ro" 'PRAGMA page_size'), backups left: $(ls "$data" | grep -c '\.backup-v' || true)"
