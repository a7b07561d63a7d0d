#!/usr/bin/env bash
# `make run`: the built DLL inside the reference host under Wine.
# With a display (and not in CI) the host opens for a person, the generated sample files in
# its playlist. Without one, one whole session runs on a virtual display, driven with real
# input (tests/session): numbered screenshots of its steps (NN-name.png; the key one also as
# screenshot.png, the ranked list as view-full.png, the typed search as view-search.png, the
# view sorted by a column header as view-sorted.png), the ranking it exported (ranking.m3u8)
# and the list file it produced are left in build/run.
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
# Overridable for a build in another folder.
bin="${RANQO_BIN:-$top/build/win32/bin}"
run="${RANQO_RUN:-$top/build/run}"
export WINEPREFIX="$top/build/wineprefix" WINEARCH=win32 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="

for f in ml_ranqo.dll ranqo_host.exe; do
  [ -f "$bin/$f" ] || { echo "run-host: $bin/$f is missing; build with 'make win32' first" >&2; exit 1; }
done

# Wine reads Unix paths through its Z: drive.
winpath() { local p="$1"; printf 'Z:%s' "${p//\//\\}"; }

host() {
  "$top/cmake/wine-run.sh" "$bin/ranqo_host.exe" --plugins "$(winpath "$run/Plugins")" --data "$(winpath "$run/data")" "$@"
}

prepare() {
  mkdir -p "$run/Plugins" "$run/data"
  cp "$bin/ml_ranqo.dll" "$run/Plugins/"
}

scripted() {
  wineserver -p
  # Wine's own services, started now on /dev/null, so they do not hold our output open.
  wine cmd.exe /c exit </dev/null >/dev/null 2>&1 || true
  trap 'wineserver -k >/dev/null 2>&1 || true' EXIT

  # A fresh session every time: the figures below then always mean the same thing.
  # The songs live where a user keeps music, inside the prefix, so the pictures show no build
  # folder of this machine.
  rm -rf "$run/music" "$run/data" "$run/cues" "$WINEPREFIX/drive_c/Music"
  rm -f "$run"/[0-9][0-9]-*.png "$run/screenshot.png" "$run/view-full.png" "$run/view-search.png" "$run/view-sorted.png"
  rm -f "$run/session.log" "$run/ranking.m3u8"
  rm -f "$run/Plugins/ml_ranqo_list.ini" "$run/Plugins/ml_ranqo_list.ini.bak"
  mkdir -p "$run/cues" "$run/Plugins"

  echo "run-host: one whole session (about a minute): an earlier run plays a Greek and a Japanese"
  echo "run-host: song; then three files play, a search is typed, a song cleared, two enqueued by the"
  echo "run-host: context menu, one dragged to the playlist, one double-clicked, the view sorted by"
  echo "run-host: a header click and back, a song cleared with Delete and undone with Ctrl+Z, the"
  echo "run-host: ranking exported from the tree item's menu; then a restart."
  "$top/cmake/wine-run.sh" "$bin/ranqo_session.exe" "$(winpath "$run")" "$(winpath "$bin/ml_ranqo.dll")" \
    "$(winpath "$run/cues")" 'C:\Music' </dev/null >"$run/session.log" 2>&1 &
  local pid=$! status=0
  # Each step worth a picture leaves a cue and waits until its screenshot is taken.
  while kill -0 $pid 2>/dev/null; do
    for cue in "$run"/cues/*.ready; do
      [ -e "$cue" ] || continue
      local base="${cue%.ready}"
      [ -e "$base.done" ] && continue
      import -window root "$run/$(basename "$base").png"
      touch "$base.done"
    done
    sleep 0.1
  done
  wait $pid || status=$?
  cat "$run/session.log"
  # The key picture: two songs selected and the context menu offering Enqueue.
  [ -f "$run/07-menu-enqueue.png" ] && cp "$run/07-menu-enqueue.png" "$run/screenshot.png"
  # The view's own pictures: the ranked list once the files played, and a typed search.
  [ -f "$run/03-played.png" ] && cp "$run/03-played.png" "$run/view-full.png"
  [ -f "$run/04-search.png" ] && cp "$run/04-search.png" "$run/view-search.png"
  for sorted in "$run"/[0-9][0-9]-sorted.png; do [ -f "$sorted" ] && cp "$sorted" "$run/view-sorted.png"; done
  # The ranking the session exported beside its music.
  [ -f "$WINEPREFIX/drive_c/Music/Ranqo ranking.m3u8" ] && cp "$WINEPREFIX/drive_c/Music/Ranqo ranking.m3u8" "$run/ranking.m3u8"

  local list="$run/Plugins/ml_ranqo_list.ini"
  echo "run-host: screenshots: $(cd "$run" && ls [0-9][0-9]-*.png 2>/dev/null | tr '\n' ' ')(in $run)"
  echo "run-host: list file:  $list"
  if [ -f "$list" ]; then
    # The list file is UTF-16; show its totals and songs.
    iconv -f UTF-16 -t UTF-8 "$list" | tr -d '\r' |
      grep -E '^(plays|playtime|total)=|^song[0-9]+(title|path|playcount|rating|playlength)=' || true
  else
    echo "run-host: no list file was written" >&2
    return 1
  fi
  [ $status -eq 0 ] && [ -f "$run/screenshot.png" ]
}

if [ -n "${RANQO_INNER:-}" ]; then
  scripted
elif [ -n "${DISPLAY:-}" ] && [ -z "${CI:-}" ]; then
  prepare
  [ -d "$run/music" ] || python3 "$top/scripts/make_sample_wavs.py" "$run/music" 5 >/dev/null
  echo "run-host: playlist from $run/music; Player > Play starts it, File > Open folder adds more"
  host --playlist-folder "$(winpath "$run/music")"
else
  RANQO_INNER=1 exec xvfb-run -a -s "-screen 0 1280x1024x24" bash "$0" "$@"
fi
