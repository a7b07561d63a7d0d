#!/usr/bin/env bash
# Installs what the builds and tests need, only when it is missing, and prepares the
# project-local Wine prefix. Safe to run any number of times.
set -euo pipefail

need_root() {
  if [ "$(id -u)" != 0 ]; then
    echo "setup: installing packages needs root (run as root or with sudo)" >&2
    exit 1
  fi
}

# Debian package -> a path or command that proves it is installed (cheap checks first, so a
# warm machine pays nothing). The CJK font is for the session's Japanese title (see the link
# to it below).
missing=()
have_pkg() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'; }

arch_ok=1
dpkg --print-foreign-architectures | grep -qx i386 || arch_ok=0

for p in g++-mingw-w64-i686-posix wine wine32:i386 xvfb xauth imagemagick cmake ninja-build \
         googletest libbenchmark-dev clang libclang-rt-14-dev make python3 fonts-wqy-zenhei; do
  have_pkg "$p" || missing+=("$p")
done

if [ "$arch_ok" = 0 ] || [ "${#missing[@]}" -gt 0 ]; then
  need_root
  export DEBIAN_FRONTEND=noninteractive
  if [ "$arch_ok" = 0 ]; then
    echo "setup: adding the i386 architecture (Wine runs the 32-bit DLL)"
    dpkg --add-architecture i386
  fi
  echo "setup: installing ${missing[*]:-nothing new}"
  apt-get update -q
  apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# The Wine prefix lives in the build folder, never in the user's home.
build_dir="${1:-build}"
prefix="$(cd "$(dirname "$0")/.." && pwd)/$build_dir/wineprefix"
if [ ! -f "$prefix/system.reg" ]; then
  echo "setup: creating the Wine prefix $prefix"
  mkdir -p "$prefix"
  WINEPREFIX="$prefix" WINEARCH=win32 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" \
    wineboot -i >/dev/null 2>&1
  # Without a window manager Wine waits up to two seconds for each visible window to be
  # withdrawn; unmanaged windows need no such wait.
  WINEPREFIX="$prefix" WINEDEBUG=-all wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /t REG_SZ /d N /f >/dev/null 2>&1
  WINEPREFIX="$prefix" wineserver -k || true
fi

# The prefix has no Windows fonts: its dialogs draw in the system's DejaVu Sans, which has no
# CJK glyphs. A font link from that face to WenQuanYi Zen Hei lends them (a link from the
# Windows face names would make WenQuanYi the face itself). Once per prefix.
if [ ! -f "$prefix/.cjk-font-link" ]; then
  WINEPREFIX="$prefix" WINEDEBUG=-all wine reg add \
    'HKLM\Software\Microsoft\Windows NT\CurrentVersion\FontLink\SystemLink' \
    /v 'DejaVu Sans' /t REG_MULTI_SZ /d 'wqy-zenhei.ttc,WenQuanYi Zen Hei' /f >/dev/null 2>&1 &&
    touch "$prefix/.cjk-font-link"
  WINEPREFIX="$prefix" wineserver -k || true
fi
