#!/usr/bin/env bash
# A Wine prefix for the Windows tests of one run (the CTest fixture "wine"):
#   testing/wine.sh start DIR   a fresh prefix in DIR, its wineserver kept up
#   testing/wine.sh stop DIR    ends the Wine processes of that prefix, removes DIR
# No display is needed. The built-in .NET and HTML engines are switched off,
# so Wine never offers to fetch their installers.
set -euo pipefail

cmd="${1:-}"
dir="${2:-}"
if [ -z "$cmd" ] || [ -z "$dir" ]; then
  echo "usage: $0 start|stop DIR" >&2
  exit 2
fi
export WINEPREFIX="$dir"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY

pid_file="$dir.wineserver.pid"

stop() {
  if [ -d "$dir" ]; then
    # Ends every process of this prefix, and its server; no other prefix's.
    wineserver -k 2> /dev/null || true
  fi
  if [ -f "$pid_file" ]; then
    pid="$(cat "$pid_file")"
    for _ in $(seq 1 100); do
      kill -0 "$pid" 2> /dev/null || break
      sleep 0.1
    done
    if kill -0 "$pid" 2> /dev/null; then kill -KILL "$pid" 2> /dev/null || true; fi
    rm -f "$pid_file"
  fi
  rm -rf "$dir"
}

case "$cmd" in
  start)
    stop  # leftovers of a run that was cut short
    mkdir -p "$dir"
    # A persistent server in the foreground of its own session: every test's
    # Wine process finds it up, and stop knows its pid. Its output goes to
    # files, so nothing holds the test's pipes open.
    setsid wineserver -f -p < /dev/null > "$dir.wineserver.log" 2>&1 &
    echo $! > "$pid_file"
    wineboot -i < /dev/null > "$dir.wineboot.log" 2>&1
    echo "wine prefix ready in $dir"
    ;;
  stop)
    stop
    rm -f "$dir.wineserver.log" "$dir.wineboot.log"
    ;;
  *)
    echo "usage: $0 start|stop DIR" >&2
    exit 2
    ;;
esac
