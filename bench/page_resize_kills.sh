#!/usr/bin/env bash
# The first start on a main database of 4 KiB pages, killed (SIGKILL) at KILLS moments spread over
# its conversion, against the real program: LEDGER write-ledger rows (default 200,000) seeded while
# the program is down, with two complete backups of an earlier version 3 and 2 days old beside the
# file. One start untouched times the conversion; then, for each moment, the seeded folder is put
# back, the program is started and killed at that moment, started again until health answers 200,
# and stopped. After each pair the folder must hold every seeded row in a file that passes the
# integrity check, both old backups, no backup of the original (the converted file has been
# checked), and nothing half made (no copy being made, no working backup, no empty backup, no
# journal). Prints one line per kill: when it came, the start's last log line
# before it, the page size after the second start, the rows and what the folder holds beside the
# database.
#
#   bench/page_resize_kills.sh BUILD_DIR [LEDGER] [KILLS]
# Environment: CORES (default 0,1) for the program.
#
# Where it stands at 200,000 rows (89 MB), the program on two cores of a shared machine: 30 kills
# over a start of 3.2 s (the conversion 2.5-3.0 s of it), 10 before the copy began, 15 while it was
# being made or checked (its journal beside it at 6), 3 between the rename and the new file's
# check (the original's backup beside it), 2 after: after each next start every row, a sound file
# of 1 KiB pages, both old backups and nothing else beside it. Before a start let go the backup a
# start cut off before its check had left, the kill at 3.0 s left the original's 89 MB backup
# for good.
set -euo pipefail

build=${1:?build folder with kestrune}
ledger=${2:-200000}
kills=${3:-12}
cores=${CORES:-0,1}

source "$(dirname "$0")/isolated_program.sh" page-resize-kills
trap 'kill -9 "$pid" 2>/dev/null || true; wait 2>/dev/null || true; rm -rf "$work"' EXIT
SEED_PAGE_BYTES=4096 seed_hook_ledger 1 "$ledger"
data=$(dirname "$db")
# Two complete backups an earlier version made before its migrations.
for days in 3 2; do
    old=$data/kestrune.backup-v41-$(( ($(date +%s) - days * 86400) * 1000 )).db
    sqlite3 "$old" "CREATE TABLE t(x); INSERT INTO t VALUES ($days);"
    touch -d "-$days days" "$old"
done
sync
cp -a "$data" "$work/seed"
echo "seeded: $(stat -c %s "$db") bytes of $(sqlite3 "$db" 'PRAGMA page_size') byte pages, $ledger rows"

put_back() { rm -rf "$data"; cp -a "$work/seed" "$data"; sync; }
stop() { kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; }
# What a conversion makes beside the database: its copy, the original's backup name, working files.
conversion_files() { ls "$data" | grep -E 'resize|partial|journal|backup-v' | grep -v '^kestrune\.backup-v41-' | tr '\n' ' ' || true; }
since_start_ms() { echo $(( ($(date +%s%N) - began) / 1000000 )); }

put_back
began=$(date +%s%N)
start
took=$(since_start_ms)
stop
echo "an untouched start: health 200 after $took ms; $(grep -h 'pages resized' "$work/err.log" | head -1)"

failed=0
for i in $(seq 1 "$kills"); do
    put_back
    at=$(( took * i / (kills + 1) ))
    rm -f "$HOME/.kestrune/manifest.json"
    began=$(date +%s%N)
    taskset -c "$cores" "$build/kestrune" --headless >"$work/out.log" 2>"$work/err.log" &
    pid=$!
    while [ "$(since_start_ms)" -lt "$at" ]; do sleep 0.01; done
    kill -9 "$pid"
    wait "$pid" 2>/dev/null || true
    last=$(tail -1 "$work/err.log" | sed -E 's/^[^ ]+ +[A-Z]+ +[^ ]+: //; s/ [a-z_]+=.*//')
    left=$(conversion_files)
    rm -f "$HOME/.kestrune/manifest.json"
    start
    stop
    rows=$(sqlite3 "file:$db?mode=ro" 'SELECT COUNT(*) FROM write_ledger')
    check=$(sqlite3 "file:$db?mode=ro" 'PRAGMA integrity_check')
    page=$(sqlite3 "file:$db?mode=ro" 'PRAGMA page_size')
    after=$(conversion_files)
    olds=$(ls "$data" | grep -c '^kestrune\.backup-v41-' || true)
    others=$(ls "$data" | grep '^kestrune\.backup-v' | grep -vc '^kestrune\.backup-v41-' || true)
    litter=$(find "$data" -maxdepth 1 \( -name '*-resize*' -o -name '*partial*' -o -name '*-journal' -o \( -name 'kestrune.backup-*' -empty \) \) | wc -l)
    verdict=ok
    if [ "$rows" != "$ledger" ] || [ "$check" != ok ] || [ "$olds" != 2 ] || [ "$others" != 0 ] || [ "$litter" != 0 ]; then verdict=FAILED failed=1; fi
    echo "kill at $at ms (last line: ${last:-none}; beside the file: ${left:-nothing}) -> pages $page, rows $rows, check $check, old backups $olds, beside the file: ${after:-nothing} [$verdict]"
done
exit $failed
