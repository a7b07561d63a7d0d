#!/usr/bin/env bash
# Whole-process figures for the list file under Wine: builds the benchmark program in its own
# folder (build/bench-wine-list-file) with the cross compiler and runs it: load + age and save
# of 50,000 songs through our code, and the one-call-per-key private-profile way at 250.
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
out="$top/build/bench-wine-list-file"
mkdir -p "$out"
sources=("$top"/model/*.cpp "$top"/persist/*.cpp "$top"/view/*.cpp)
core=()
for s in "${sources[@]}"; do
  case "$s" in *_win32.cpp) ;; *) core+=("$s") ;; esac
done
i686-w64-mingw32-g++-posix -std=c++20 -O2 -DNDEBUG -Wall -Wextra -Werror -DUNICODE -D_UNICODE -DNOMINMAX -I"$top" \
  -static -static-libgcc -static-libstdc++ -o "$out/list_file_wine_bench.exe" \
  "$top/bench/list_file_wine_bench_win32.cpp" "$top/persist/list_file_storage_win32.cpp" \
  "$top/persist/file_io_win32.cpp" \
  "$top/win32/platform_services_win32.cpp" "${core[@]}"
"$top/cmake/wine-run.sh" "$out/list_file_wine_bench.exe" "$@"
