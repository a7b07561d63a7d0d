#!/usr/bin/env bash
# Runs a Windows program under Wine in the project's own prefix (never the user's).
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
export WINEPREFIX="${RANQO_WINEPREFIX:-$here/../build/wineprefix}"
export WINEARCH=win32
export WINEDEBUG="${WINEDEBUG:--all}"
# The prefix cannot download its .NET and HTML engines here; do not let Wine offer them.
export WINEDLLOVERRIDES="mscoree,mshtml="
exec wine "$@"
