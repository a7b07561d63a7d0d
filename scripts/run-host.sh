#!/usr/bin/env bash
# `make run`: the built DLL inside the reference host under Wine.
# With a display (and not in CI) the host opens for a person, the generated sample files in
# its playlist. Without one, a short scripted session runs on a virtual display: two runs of
# the host play the samples (one file moved to another folder between them), and screenshots
# of the "Ranqo" view (view-full.png the ranked list, view-search.png the list filtered by a
# search typed into it) and the list file it produced are left in build/run.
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

# Waits up to 90 s for a cue file while the host (pid) runs.
wait_for() {
  local cue="$1" pid="$2" waited=0
  while [ ! -f "$cue" ] && [ $waited -lt 900 ] && kill -0 "$pid" 2>/dev/null; do
    sleep 0.1
    waited=$((waited + 1))
  done
  [ -f "$cue" ]
}

scripted() {
  wineserver -p
  # Wine's own services, started now on /dev/null, so they do not hold our output open.
  wine cmd.exe /c exit </dev/null >/dev/null 2>&1 || true
  trap 'wineserver -k >/dev/null 2>&1 || true' EXIT

  # A fresh session every time: the figures below then always mean the same thing.
  rm -rf "$run/music" "$run/data" "$run/ready" "$run/ready-search" "$run/screenshot.png" "$run/view-full.png" \
    "$run/view-search.png"
  rm -f "$run/Plugins/ml_ranqo_list.ini" "$run/Plugins/ml_ranqo_list.ini.bak"
  prepare
  python3 "$top/scripts/make_sample_wavs.py" "$run/music" 5 >/dev/null
  mkdir -p "$run/music/moved"

  echo "run-host: first run, playing $(ls "$run/music"/*.wav | wc -l) files of 5 s..."
  host --playlist-folder "$(winpath "$run/music")" --autoplay --demo 1 </dev/null >/dev/null 2>&1

  mv "$run/music/02 Harbour.wav" "$run/music/moved/02 Harbour.wav"
  echo "run-host: moved '02 Harbour.wav' to music/moved; second run..."
  # The second run stands still for two pictures: the ranked list, then the list filtered by a
  # search that the host types into the view's search box with the keyboard.
  host --play "$(winpath "$run/music/moved/02 Harbour.wav")" --play "$(winpath "$run/music/01 Morning Light.wav")" \
       --autoplay --demo 4 --ready-file "$(winpath "$run/ready")" \
       --demo-search "ight" --search-ready-file "$(winpath "$run/ready-search")" </dev/null >/dev/null 2>&1 &
  local pid=$!
  if wait_for "$run/ready" $pid; then
    sleep 0.5
    import -window root "$run/screenshot.png"
    cp "$run/screenshot.png" "$run/view-full.png"
  else
    echo "run-host: the host never became ready; no screenshot" >&2
  fi
  if wait_for "$run/ready-search" $pid; then
    sleep 0.3
    import -window root "$run/view-search.png"
  else
    echo "run-host: the search never settled; no view-search.png" >&2
  fi
  wait $pid || true

  local list="$run/Plugins/ml_ranqo_list.ini"
  echo "run-host: screenshots: $run/screenshot.png, view-full.png (the ranked list), view-search.png (a typed search)"
  echo "run-host: list file:  $list"
  if [ -f "$list" ]; then
    # The list file is UTF-16; show its totals and songs.
    iconv -f UTF-16 -t UTF-8 "$list" | tr -d '\r' |
      grep -E '^(plays|playtime|total)=|^song[0-9]+(title|path|playcount|rating|playlength)=' || true
  else
    echo "run-host: no list file was written" >&2
    return 1
  fi
  [ -f "$run/screenshot.png" ] && [ -f "$run/view-search.png" ]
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
