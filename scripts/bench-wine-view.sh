#!/usr/bin/env bash
# The view under Wine: its rebuild (no search text, then a two-token search) and a playing
# second with a climb, on 1,000 and 50,000 generated songs, each beside its floor.
#   scripts/bench-wine-view.sh [songs...]
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
if [ -z "${RANQO_INNER:-}" ]; then
  (cd "$top" && cmake --preset win32 >/dev/null && cmake --build --preset win32 --target view_wine_bench >/dev/null)
  export RANQO_INNER=1
  if [ -n "${DISPLAY:-}" ] && [ -z "${CI:-}" ]; then exec bash "$0" "$@"; fi
  exec xvfb-run -a -s "-screen 0 1280x1024x24" bash "$0" "$@"
fi
export WINEPREFIX="$top/build/wineprefix" WINEARCH=win32 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
wineserver -p
trap 'wineserver -k || true' EXIT
wine cmd.exe /c exit </dev/null >/dev/null 2>&1 || true
sizes=("$@")
[ ${#sizes[@]} -eq 0 ] && sizes=(1000 50000)
for n in "${sizes[@]}"; do
  echo "-- $n songs"
  wine "$top/build/win32/bin/view_wine_bench.exe" "$n" 15 | tr -d '\r'
done
