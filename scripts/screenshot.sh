#!/usr/bin/env bash
# Takes a picture of comflash's window as it opens (offscreen platform, no
# display needed) and writes it to docs/window.png, or to the path given.
# The program saves the picture itself when COMFLASH_SCREENSHOT names a file,
# then closes the window as Done would.
#   scripts/screenshot.sh --win32: the native window of comflash.exe under Wine
#   and Xvfb, with Wine's own fonts -> docs/window-win32.png (runs the Windows
#   tests first, as scripts/test-windows.sh --screenshot).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
if [ "${1:-}" = "--win32" ]; then
  exec bash "$root/scripts/test-windows.sh" --screenshot
fi
out="${1:-$root/docs/window.png}"
build="${COMFLASH_BUILD_DIR:-$root/build}"
case "$build" in /*) ;; *) build="$PWD/$build" ;; esac

if [ ! -x "$build/comflash" ]; then
  cmake -S "$root" -B "$build" >/dev/null
  cmake --build "$build" -j"$(nproc)" --target comflash >/dev/null
fi
mkdir -p "$(dirname "$out")"
out="$(cd "$(dirname "$out")" && pwd)/$(basename "$out")"

work="$(mktemp -d "${TMPDIR:-/tmp}/comflash-shot.XXXXXX")"
trap 'rm -rf "$work"' EXIT
mkdir -m 700 "$work/runtime"
rm -f "$out"
# English, and COM ports that name nothing: no device of this machine is
# touched, and with none found all four buttons stay enabled.
(cd "$work" && env LANG=C LC_ALL=C QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR="$work/runtime" \
   COMFLASH_COM1=/nonexistent/com1 COMFLASH_COM2=/nonexistent/com2 \
   COMFLASH_COM3=/nonexistent/com3 COMFLASH_COM4=/nonexistent/com4 \
   COMFLASH_SCREENSHOT="$out" timeout 60 "$build/comflash")
if [ ! -s "$out" ]; then
  echo "screenshot: no picture was written to $out" >&2
  exit 1
fi
echo "$out"
