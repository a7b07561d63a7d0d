#!/usr/bin/env bash
# Runs the win32 build's tests under Wine, on a virtual display when there is none, with
# one persistent wineserver so that each test process does not pay Wine's start-up.
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
export WINEPREFIX="$top/build/wineprefix" WINEARCH=win32 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="

inner() {
  wineserver -p
  # Start Wine's own background services now, on /dev/null: started by the first test they
  # would inherit CTest's output pipe and keep it open, and CTest would wait forever.
  wine cmd.exe /c exit </dev/null >/dev/null 2>&1 || true
  status=0
  ctest --test-dir "$top/build/win32" "$@" || status=$?
  wineserver -k || true
  return $status
}

if [ -n "${RANQO_INNER:-}" ]; then
  inner "$@"
elif [ -n "${DISPLAY:-}" ] && [ -z "${CI:-}" ]; then
  inner "$@"
else
  RANQO_INNER=1 xvfb-run -a -s "-screen 0 1280x1024x24" bash "$0" "$@"
fi
