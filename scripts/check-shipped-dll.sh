#!/usr/bin/env bash
# The DLL as shipped: no debug sections of its own, a debug link to the debug file beside it,
# that file resolves an address of the DLL to its source line, and no second reader or
# writer of the list file is linked in.
#   check-shipped-dll.sh <dll> <objdump> <nm> <addr2line>
set -euo pipefail
dll="$1" objdump="$2" nm="$3" addr2line="$4"
debug="$dll.debug"
fail() { echo "shipped DLL: $*" >&2; exit 1; }
sections="$("$objdump" -h "$dll")"
grep -q '\.debug_' <<<"$sections" && fail "$dll still holds debug sections"
grep -q '\.gnu_debuglink' <<<"$sections" || fail "$dll has no debug link"
[ -f "$debug" ] || fail "no $debug beside it"
"$objdump" -s -j .gnu_debuglink "$dll" | grep -c 'ml_ranqo.dll.deb' >/dev/null || fail "the link names another file"
# One engine for the list file ships: the parsed document the tests hold it to stays out.
second="$("$nm" -C "$debug" | grep -E ' (IniDocument|KeyIndex)::' | head -n 3 || true)"
[ -z "$second" ] || fail "$dll holds the tests' document parser: $second"
# Nor the tests' walk over a whole text: the DLL writes the list through its one writer.
second="$("$nm" -C "$debug" | grep -E ' writeListFilePass\(' | head -n 1 | cut -c1-120 || true)"
[ -z "$second" ] || fail "$dll holds the tests' second writer: $second"
address="$("$nm" "$debug" | awk '!found && $3 ~ /pluginInit/ && $2 == "T" { print $1; found = 1 }')"
[ -n "$address" ] || fail "the debug file has no symbol for pluginInit"
line="$("$addr2line" -e "$dll" "0x$address")"
case "$line" in
  *lifecycle_win32.cpp:[0-9]*) ;;
  *) fail "address 0x$address resolves to '$line', not to its source" ;;
esac
echo "shipped DLL: $(stat -c %s "$dll") bytes, debug file $(stat -c %s "$debug") bytes, 0x$address -> $line"
