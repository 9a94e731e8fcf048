#!/usr/bin/env bash
# The desktop window's cost against the headless program, measured on a virtual display of its own:
#   first_paint_ms   from the process's start to the dashboard drawn in the window (the page's boot
#                    splash gone and the dashboard's text in place, asked of the page every 20 ms)
#   page_loaded_ms   the window's own "window page loaded" record (elapsed_ms)
#   health_ms        from the start to the first answer of GET /api/v1/health (both shells)
#   rss_mb, pss_mb   resident memory 5 s after the dashboard (window) or the health answer
#                    (headless): the program plus the web engine's processes it started; PSS
#                    shares each library page among the processes that map it, so it is not
#                    counted once per process as RSS counts it
# Usage: bench/window_startup.sh [path/to/kestrune] [runs]   (default build-test/kestrune, 5 runs:
# the page script it asks the window through exists in the test build only)
# Needs Xvfb, dbus-daemon, curl and python3; the MCP server stand-in of a test build is used when
# it is beside the program (stubs/sidecar-stub), so the server's own start is not measured.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
program=$(realpath "${1:-$root/build-test/kestrune}")
runs=${2:-5}
stub="$(dirname "$program")/stubs/sidecar-stub"
work=$(mktemp -d)
bus_pid=""
trap 'kill $(jobs -p) $bus_pid 2>/dev/null || true; rm -rf "$work"' EXIT

exec 3> "$work/display"
Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp >/dev/null 2>&1 &
exec 3>&-
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.05; done
display=":$(head -1 "$work/display")"
dbus-daemon --session --fork --print-address=1 --print-pid=1 > "$work/bus"
bus=$(sed -n 1p "$work/bus")
bus_pid=$(sed -n 2p "$work/bus")

now_ms() { date +%s%3N; }
memory_mb() {  # "RSS PSS" of the process and its web-engine descendants, in MB
  python3 - "$1" <<'PY'
import os, sys
root = int(sys.argv[1]); kids = {}
for pid in filter(str.isdigit, os.listdir('/proc')):
    try:
        ppid = int(open(f'/proc/{pid}/stat').read().rsplit(')', 1)[1].split()[1])
        kids.setdefault(ppid, []).append(int(pid))
    except OSError: pass
rss, pss, todo = 0, 0, [root]
def field(path, name):
    return int([l for l in open(path) if l.startswith(name)][0].split()[1])
while todo:
    pid = todo.pop()
    try:
        name = open(f'/proc/{pid}/comm').read().strip()
        if pid == root or name.startswith('WebKit'):
            rss += field(f'/proc/{pid}/status', 'VmRSS:')
            pss += field(f'/proc/{pid}/smaps_rollup', 'Pss:')
    except (OSError, IndexError): pass
    todo += kids.get(pid, [])
print(f'{rss / 1024:.1f} {pss / 1024:.1f}')
PY
}

run_once() {  # mode: window | headless
  local mode=$1 home="$work/home-$RANDOM"
  mkdir -p "$home/run" && chmod 700 "$home/run"
  local -a env=(HOME="$home" XDG_RUNTIME_DIR="$home/run" PATH=/usr/bin:/bin KESTRUNE_LOG=info
                DBUS_SESSION_BUS_ADDRESS="$bus" KESTRUNE_SHELL_TEST_HOOKS=1)
  [ -x "$stub" ] && env+=(KESTRUNE_SIDECAR_BINARY="$stub")
  local -a args=()
  if [ "$mode" = window ]; then env+=(DISPLAY="$display"); else args=(--headless); fi
  local started; started=$(now_ms)
  env -i "${env[@]}" "$program" "${args[@]}" >/dev/null 2>"$home/stderr" &
  local pid=$!
  local port="" health="" paint=""
  while [ -z "$health" ]; do
    port=$(python3 -c "import json,sys;print(json.load(open(sys.argv[1]))['app']['port'])" "$home/.kestrune/manifest.json" 2>/dev/null || true)
    if [ -n "$port" ] && curl -sf "http://127.0.0.1:$port/api/v1/health" >/dev/null 2>&1; then health=$(( $(now_ms) - started )); fi
    sleep 0.005
  done
  if [ "$mode" = window ]; then
    local secret; secret=$(cat "$home/.kestrune/ipc.token")
    local script='{"script":"return document.getElementById(\"boot-splash\") === null && document.body.innerText.includes(\"Dashboard\");"}'
    while [ -z "$paint" ]; do
      if [ "$(curl -s -X POST -H "X-Kestrune-Ipc: $secret" "http://127.0.0.1:$port/ipc/__shell/page_script" -d "$script")" = true ]; then
        paint=$(( $(now_ms) - started ))
      fi
      sleep 0.02
    done
  fi
  sleep 5
  local memory; memory=$(memory_mb "$pid")
  local loaded; loaded=$(grep -ho '"message":"window page loaded"[^}]*"elapsed_ms":[0-9]*' "$home"/.local/state/kestrune/logs/* 2>/dev/null | grep -o '[0-9]*$' | head -1 || true)
  kill -INT "$pid"; wait "$pid" 2>/dev/null || true
  echo "$mode health_ms=$health first_paint_ms=${paint:--} page_loaded_ms=${loaded:--} rss_mb=${memory% *} pss_mb=${memory#* }"
}

for mode in headless window; do
  for _ in $(seq "$runs"); do run_once "$mode"; done
done
