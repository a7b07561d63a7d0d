#!/usr/bin/env bash
# Checks that the build rebuilds the DLL's resources when any file they are made from
# changes: windres writes no dependency file, so the build graph must name every file of
# res/ as an input of the resource object. Usage: check-resource-deps.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build="$1"
source="$2"
object="$(ninja -C "$build" -t targets all | sed -n 's/^\(.*ml_ranqo\.rc\.res\): .*/\1/p' | head -n 1)"
if [ -z "$object" ]; then
  echo "no resource object for ml_ranqo.rc in $build" >&2
  exit 1
fi
inputs="$(ninja -C "$build" -t query "$object")"
missing=0
for f in "$source"/res/*; do
  case "$f" in *.rc) continue ;; esac
  if ! grep -qxF "    | $f" <<<"$inputs"; then
    echo "the resource object does not depend on $f" >&2
    missing=1
  fi
done
[ "$missing" -eq 0 ] && echo "the resource object depends on every file of res/"
exit "$missing"
