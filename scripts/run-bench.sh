#!/usr/bin/env bash
# Runs every native benchmark of the optimised build, then the whole-process figures under
# Wine where a benchmark script for them exists.
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
for b in "$top"/build/bench/bench/*_bench; do
  [ -x "$b" ] || continue
  echo "== $(basename "$b")"
  "$b" "$@"
done
for s in "$top"/scripts/bench-wine-*.sh; do
  [ -f "$s" ] || continue
  echo "== $(basename "$s")"
  bash "$s"
done
