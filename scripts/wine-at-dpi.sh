#!/usr/bin/env bash
# Runs a Windows program under Wine at another display DPI:
#   wine-at-dpi.sh <dpi> <program> [arguments...]
# Wine reads the DPI (the registry's LogPixels) when a process starts, so a program at 144 DPI
# needs a prefix of its own. It is made once beside the project's prefix, from it: the system
# files hard-linked (Wine only reads them), the registry and the user's folders copied.
set -euo pipefail
dpi="$1"
shift
top="$(cd "$(dirname "$0")/.." && pwd)"
base="$top/build/wineprefix"
prefix="$top/build/wineprefix-$dpi"
export WINEARCH=win32 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
[ -f "$base/system.reg" ] || { echo "wine-at-dpi: no prefix at $base; run make test once" >&2; exit 1; }

if [ ! -f "$prefix/.ranqo-dpi" ]; then
  rm -rf "$prefix"
  mkdir -p "$prefix/drive_c"
  for entry in "$base"/drive_c/*; do
    case "$(basename "$entry")" in
      users) cp -a "$entry" "$prefix/drive_c/" ;;
      *) cp -al "$entry" "$prefix/drive_c/" ;;
    esac
  done
  cp -a "$base/dosdevices" "$base/.update-timestamp" "$base"/*.reg "$prefix/"
  WINEPREFIX="$prefix" wine reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d "$dpi" /f >/dev/null 2>&1
  WINEPREFIX="$prefix" wineserver -w
  touch "$prefix/.ranqo-dpi"
fi

status=0
WINEPREFIX="$prefix" wine "$@" || status=$?
WINEPREFIX="$prefix" wineserver -k >/dev/null 2>&1 || true
exit $status
