#!/usr/bin/env bash
# The whole plug-in under Wine at 50,000 and 200,000 songs and history rows, and on two
# pathological list files, each figure beside its floor measured in the same run.
#   scripts/bench-wine-plugin.sh [--before OTHER.dll] [--skip-big]
# --before adds a column for another build of the DLL, run on the same generated files.
# --skip-big leaves out the 535 MB list (about 1.1 GB of disk and a few minutes).
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
before="" skipBig=""
while [ $# -gt 0 ]; do
  case "$1" in
    --before) before="$(cd "$(dirname "$2")" && pwd)/$(basename "$2")"; shift 2 ;;
    --skip-big) skipBig=1; shift ;;
    *) echo "usage: $0 [--before OTHER.dll] [--skip-big]" >&2; exit 2 ;;
  esac
done

if [ -z "${RANQO_INNER:-}" ]; then
  (cd "$top" && cmake --preset win32 >/dev/null && cmake --build --preset win32 --target plugin_wine_bench >/dev/null)
  args=(); [ -n "$before" ] && args+=(--before "$before"); [ -n "$skipBig" ] && args+=(--skip-big)
  export RANQO_INNER=1
  if [ -n "${DISPLAY:-}" ] && [ -z "${CI:-}" ]; then exec bash "$0" "${args[@]}"; fi
  exec xvfb-run -a -s "-screen 0 1280x1024x24" bash "$0" "${args[@]}"
fi

export WINEPREFIX="$top/build/wineprefix" WINEARCH=win32 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
bin="$top/build/win32/bin"
after="$bin/ml_ranqo.dll"
work="$top/build/bench-wine-plugin"
rm -rf "$work"; mkdir -p "$work"
wineserver -p
trap 'wineserver -k || true' EXIT
wine cmd.exe /c exit </dev/null >/dev/null 2>&1 || true
win() { winepath -w "$1" 2>/dev/null; }

declare -A R
# scenario name, then the generator's songs, rows and path length (0: usual paths).
generate() {
  mkdir -p "$work/$1"
  wine "$bin/plugin_wine_bench.exe" generate "$(win "$work/$1")" "$2" "$3" "${4:-0}"
}
# Runs one build on a fresh copy of a scenario's files; its figures land in R[column.scenario.key].
# With a fourth argument of 0 the run quits right after its start (no autosave, no merge), so
# that quit saves onto the file the start read; its figures land under scenario "-q".
measure() {
  local column="$1" scenario="$2" dll="$3" autosaves="${4:-3}" copy="$work/run" name="$2"
  [ "$autosaves" = 0 ] && name="$2-q"
  rm -rf "$copy"; cp -r "$work/$scenario" "$copy"
  while IFS='=' read -r key value; do
    R["$column.$name.$key"]="${value%$'\r'}"
  done < <(wine "$bin/plugin_wine_bench.exe" run "$(win "$copy")" "$(win "$dll")" "$autosaves")
  rm -rf "$copy"
}
both() {
  [ -n "$before" ] && measure before "$1" "$before" "${2:-3}"
  measure after "$1" "$after" "${2:-3}"
}

handEdited() {
  mkdir -p "$1/Plugins" "$1/Data"
  {
    printf '[ml_ex]\r\nsortdir=0\r\nsortcol=0\r\nshowsize=1\r\nshowrating=1\r\nplaytime=5000\r\nplays=20\r\n'
    for i in 0 1 2 3 4 5 6 7 8 9; do
      printf 'song%dtlen=12\r\nsong%dtitle=Hand title %d\r\nsong%dplen=16\r\nsong%dpath=C:\\Music\\%02d.mp3\r\n' \
        $i $i $i $i $i $i
      printf 'song%dhash=%d\r\nsong%drating=%d\r\nsong%dold=0\r\nsong%dplaycount=3\r\nsong%dsize=4000\r\n' \
        $i $((1000 + i)) $i $((500 + i)) $i $i $i
      printf 'song%dsonglen=200\r\nsong%dlplayh=30000000\r\nsong%dlplayl=1\r\n' $i $i $i
    done
    printf 'total=2000000000\r\nsong1999999999rating=100\r\nsecs=0\r\n'
  } > "$1/Plugins/ml_ranqo_list.ini"
}

generate s50k 50000 0
generate s50k-h50k 50000 50000
generate s50k-h200k 50000 200000
generate s200k 200000 0
generate s200k-h200k 200000 200000
handEdited "$work/hand"
for s in s50k s50k-h50k s50k-h200k s200k s200k-h200k hand; do both "$s"; done
for s in s50k s200k; do both "$s" 0; done
if [ -z "$skipBig" ]; then
  generate big 409000 0 213
  both big
  rm -rf "$work/big"
fi

get() { echo "${R[$1]:-}"; }
ms() { local v; v="$(get "$1")"; [ -n "$v" ] && printf '%.0f ms' "$v" || printf -- '-'; }
diffms() {
  local a b; a="$(get "$1")"; b="$(get "$2")"
  [ -n "$a" ] && [ -n "$b" ] && awk -v a="$a" -v b="$b" 'BEGIN { printf "+%.0f ms", a - b }' || printf -- '-'
}
perSong() {
  local v; v="$(get "$1")"
  [ -n "$v" ] && awk -v v="$v" -v n="$2" 'BEGIN { printf "%.1f us/song", v * 1000 / n }' || printf -- '-'
}
ratio() {  # a figure as a multiple of its floor
  local a b; a="$(get "$1")"; b="$(get "$2")"
  [ -n "$a" ] && [ -n "$b" ] && awk -v a="$a" -v b="$b" 'BEGIN { printf "%.2fx", a / b }' || printf -- '-'
}
share() {  # a figure as a part of another
  local a b; a="$(get "$1")"; b="$(get "$2")"
  [ -n "$a" ] && [ -n "$b" ] && awk -v a="$a" -v b="$b" 'BEGIN { printf "%.0f%%", 100 * a / b }' || printf -- '-'
}
cell() {  # the figure of one column for a row
  local c="$1" row="$2"
  case "$row" in
    start50) ms "$c.s50k.start_ms" ;;
    add50) diffms "$c.s50k-h50k.start_ms" "$c.s50k.start_ms" ;;
    add200) diffms "$c.s50k-h200k.start_ms" "$c.s50k.start_ms" ;;
    sq200) printf '%s / %s (%s at 200k, %s at 50k)' "$(ms "$c.s200k.start_ms")" "$(ms "$c.s200k.quit_ms")" \
             "$(perSong "$c.s200k.start_ms" 200000)" "$(perSong "$c.s50k.start_ms" 50000)" ;;
    sqh200) printf '%s / %s' "$(ms "$c.s200k-h200k.start_ms")" "$(ms "$c.s200k-h200k.quit_ms")" ;;
    sh50) ms "$c.s50k-h50k.start_ms" ;;
    quit50) ms "$c.s50k.quit_ms" ;;
    asc) printf '%s (file replaced after %s)' "$(ms "$c.s50k.autosave_changed_ms")" "$(ms "$c.s50k.autosave_written_ms")" ;;
    asu) printf '%s (wrote: %s)' "$(ms "$c.s50k.autosave_unchanged_ms")" "$(get "$c.s50k.autosave_unchanged_wrote")" ;;
    asm) printf '%s, then %s at the next turn (file replaced %s after that)' "$(ms "$c.s50k.merge_first_ms")" \
           "$(ms "$c.s50k.merge_second_ms")" "$(ms "$c.s50k.merge_written_ms")" ;;
    peak) printf '+%s MB quit, +%s MB autosave, +%s MB the write after a merge' "$(get "$c.s200k.quit_peak_mb")" \
            "$(get "$c.s200k.autosave_peak_mb")" "$(get "$c.s200k.merge_peak_mb")" ;;
    dll) local f="$before"; [ "$c" = after ] && f="$after"
         printf '%s KB file, +%s MB resident' "$(( $(stat -c %s "$f") / 1024 ))" "$(get "$c.s50k.dll_resident_mb")" ;;
    big) printf 'start %s (+%s MB), quit %s, wrote %s, saved %s songs' "$(ms "$c.big.start_ms")" \
           "$(get "$c.big.start_peak_mb")" "$(ms "$c.big.quit_ms")" "$(get "$c.big.quit_wrote")" "$(get "$c.big.saved_total")" ;;
    hand) printf 'start %s, quit %s, +%s MB' "$(ms "$c.hand.start_ms")" "$(ms "$c.hand.quit_ms")" "$(get "$c.hand.start_peak_mb")" ;;
    q50|q200) local s=s50k-q; [ "$row" = q200 ] && s=s200k-q
         printf 'start %s (%s floor), quit %s (%s floor), quit +%s MB (%s of the file)' \
           "$(ms "$c.$s.start_ms")" "$(ratio "$c.$s.start_ms" "$c.$s.list_floor_ms")" \
           "$(ms "$c.$s.quit_ms")" "$(ratio "$c.$s.quit_ms" "$c.$s.quit_floor_ms")" \
           "$(get "$c.$s.quit_peak_mb")" "$(share "$c.$s.quit_peak_mb" "$c.$s.file_mb")" ;;
  esac
}
floor() {
  case "$1" in
    start50) printf '%s (read the file)' "$(ms after.s50k.list_floor_ms)" ;;
    add50) printf '%s (read and checksum both files)' "$(ms after.s50k-h50k.history_floor_ms)" ;;
    add200) ms after.s50k-h200k.history_floor_ms ;;
    sq200) printf '%s / %s' "$(ms after.s200k.list_floor_ms)" "$(ms after.s200k.quit_floor_ms)" ;;
    quit50) printf '%s (write, flush, replace)' "$(ms after.s50k.quit_floor_ms)" ;;
    peak) printf 'file %s MB' "$(get after.s200k.file_mb)" ;;
    q50|q200) local s=s50k-q; [ "$1" = q200 ] && s=s200k-q
         printf 'read %s, write+flush+replace %s, file %s MB' "$(ms "after.$s.list_floor_ms")" \
           "$(ms "after.$s.quit_floor_ms")" "$(get "after.$s.file_mb")" ;;
    dll) printf '%s KB debug file beside it' "$(( $(stat -c %s "$after.debug" 2>/dev/null || echo 0) / 1024 ))" ;;
    big) printf 'file %s MB, read %s' "$(get after.big.file_mb)" "$(ms after.big.list_floor_ms)" ;;
    *) printf -- '-' ;;
  esac
}
rows=(start50 add50 add200 sq200 sqh200 sh50 quit50 asc asu asm peak q50 q200 dll hand)
[ -z "$skipBig" ] && rows+=(big)
declare -A title=(
  [start50]="start-up, 50,000 songs, no history"
  [add50]="start-up adds for a 50,000-row play history"
  [add200]="start-up adds for a 200,000-row play history"
  [sq200]="start-up / quit, 200,000 songs"
  [sqh200]="start-up / quit, 200,000 songs with a 200,000-row history"
  [sh50]="start-up, 50,000 songs with a 50,000-row history"
  [quit50]="quit, 50,000 songs"
  [asc]="autosave, 50,000 songs, something changed"
  [asu]="autosave, 50,000 songs, nothing changed"
  [asm]="autosave, 50,000 songs, after another host wrote the list (the player's thread)"
  [peak]="peak memory above rest, 200,000 songs"
  [q50]="start, then quit onto the file it read (no autosave between), 50,000 songs"
  [q200]="start, then quit onto the file it read (no autosave between), 200,000 songs"
  [dll]="the DLL"
  [hand]="3 KB hand-edited list, total=2000000000, one key of group 1,999,999,999"
  [big]="a 535 MB list (409,000 songs with long paths)"
)
if [ -n "$before" ]; then
  echo "| Work | Before | After | Floor (same run) |"
  echo "|---|---|---|---|"
else
  echo "| Work | Now | Floor (same run) |"
  echo "|---|---|---|"
fi
for r in "${rows[@]}"; do
  if [ -n "$before" ]; then
    echo "| ${title[$r]} | $(cell before "$r") | $(cell after "$r") | $(floor "$r") |"
  else
    echo "| ${title[$r]} | $(cell after "$r") | $(floor "$r") |"
  fi
done
rm -rf "$work"
