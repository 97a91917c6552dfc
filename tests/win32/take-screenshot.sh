#!/usr/bin/env bash
# The native window of comflash.exe under Wine on Xvfb -> docs/window-win32.png.
# Called by scripts/test-windows.sh --screenshot with the prefix set up:
#   take-screenshot.sh BUILD-DIR WINE WINESERVER
set -euo pipefail
build=$1 wine=$2 wineserver=$3
root=$PWD
shot=$root/$build/window-win32.bmp
# Without Wine's own fonts the caption buttons show letters (no Marlett) and
# the dialog font is a stand-in with other metrics.
# Debian's Wine does not look in fonts-wine's folder by itself: the prefix's
# Fonts folder is where it finds them.
for font in marlett.ttf tahoma.ttf; do
  [ -f /usr/share/wine/fonts/$font ] || { echo "Wine's $font is missing (apt-get install fonts-wine)" >&2; exit 1; }
done
mkdir -p "$WINEPREFIX/drive_c/windows/Fonts"
cp /usr/share/wine/fonts/*.ttf /usr/share/wine/fonts/*.fon "$WINEPREFIX/drive_c/windows/Fonts/"

display=
for n in $(seq 90 120); do
  [ -e /tmp/.X11-unix/X$n ] || [ -e /tmp/.X$n-lock ] || { display=:$n; break; }
done
[ -n "$display" ] || { echo "no free X display number" >&2; exit 1; }
Xvfb "$display" -screen 0 800x600x24 -nolisten tcp >"$root/$build/xvfb.log" 2>&1 &
xvfb=$!
restore() {
  "$wine" reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f >/dev/null 2>&1 || true
  "$wineserver" -k 2>/dev/null || true; "$wineserver" -w 2>/dev/null || true
  kill "$xvfb" 2>/dev/null || true
  wait "$xvfb" 2>/dev/null || true
}
trap restore EXIT
for _ in $(seq 100); do [ -e "/tmp/.X11-unix/X${display#:}" ] && break; sleep 0.1; done

echo "== screenshot of the native window under Xvfb $display =="
# The X11 driver for this one run; no window manager, so Wine draws the frames.
"$wine" reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d x11 /f >/dev/null
"$wineserver" -k 2>/dev/null || true; "$wineserver" -w 2>/dev/null || true
"$wineserver" -p 2>>"$root/$build/wineserver.log"
export DISPLAY=$display
title=$(sed -n 's/^project(comflash VERSION \([0-9.]*\).*/Firmware Update Utility v\1/p' CMakeLists.txt)
work=$(mktemp -d "$root/$build/shot.XXXXXX")
(cd "$work" && "$wine" "$root/$build/comflash.exe") &
app=$!
status=0
shot_windows=$("$wine" winepath -w "$shot" | tr -d '\r')
"$wine" "$root/$build/tests/win32/capture_window.exe" "$title" "$shot_windows" || status=$?
timeout 60 tail --pid=$app -f /dev/null || kill $app 2>/dev/null || true
wait $app 2>/dev/null || true
rm -rf "$work"
[ $status = 0 ] || { echo "capture failed" >&2; exit 1; }
mkdir -p docs
python3 - "$shot" docs/window-win32.png <<'PY'
import struct, sys, zlib
data = open(sys.argv[1], "rb").read()
offset = struct.unpack_from("<I", data, 10)[0]
width, height, _, bits = struct.unpack_from("<iiHH", data, 18)
assert bits == 32
rows = []
for y in range(abs(height)):
    src = y if height < 0 else abs(height) - 1 - y
    line = data[offset + src * width * 4: offset + (src + 1) * width * 4]
    rows.append(b"\0" + bytes(c for i in range(width) for c in (line[4*i+2], line[4*i+1], line[4*i])))
def chunk(kind, body):
    return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF)
png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, abs(height), 8, 2, 0, 0, 0))
png += chunk(b"IDAT", zlib.compress(b"".join(rows), 9)) + chunk(b"IEND", b"")
open(sys.argv[2], "wb").write(png)
print(f"docs/window-win32.png: {width} x {abs(height)}")
PY
