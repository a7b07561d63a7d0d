#!/usr/bin/env bash
# The row actions under Wine, whole: Enqueue and Clear from list with 25,000 of 50,000 rows
# selected (and 2,500 of 5,000, for the growth), each beside its floor; three runs per size.
#   scripts/bench-wine-row-actions.sh [songs...]
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
if [ -z "${RANQO_INNER:-}" ]; then
  (cd "$top" && cmake --preset win32 >/dev/null && cmake --build --preset win32 --target row_actions_wine_bench >/dev/null)
  export RANQO_INNER=1
  if [ -n "${DISPLAY:-}" ] && [ -z "${CI:-}" ]; then exec bash "$0" "$@"; fi
  exec xvfb-run -a -s "-screen 0 1280x1024x24" bash "$0" "$@"
fi
export WINEPREFIX="$top/build/wineprefix" WINEARCH=win32 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
wineserver -p
trap 'wineserver -k || true' EXIT
wine cmd.exe /c exit </dev/null >/dev/null 2>&1 || true
sizes=("$@")
[ ${#sizes[@]} -eq 0 ] && sizes=(5000 50000)
for n in "${sizes[@]}"; do
  for run in 1 2 3; do
    echo "-- $n songs, run $run"
    wine "$top/build/win32/bin/row_actions_wine_bench.exe" "$n" | tr -d '\r'
  done
done
