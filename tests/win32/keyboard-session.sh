#!/usr/bin/env bash
# comflash.exe under Wine on Xvfb, driven through the keyboard against
# comflash-sim (tests/display/keyboard_session.py). Called by
# scripts/test-windows.sh with the prefix set up and COM1 mapped to LINK:
#   keyboard-session.sh BUILD-DIR WINE WINESERVER SIM LINK [SHOTS-DIR]
# Where no X server can start it says so in one line and skips.
set -euo pipefail
build=$1 wine=$2 wineserver=$3 sim=$4 link=$5 shots=${6:-}
root=$PWD
started=$(date +%s)
# Wine's own fonts, as Windows has them (Tahoma for the dialogs, Marlett for
# the caption buttons); Debian's Wine finds them in the prefix's Fonts folder.
mkdir -p "$WINEPREFIX/drive_c/windows/Fonts"
cp /usr/share/wine/fonts/*.ttf /usr/share/wine/fonts/*.fon "$WINEPREFIX/drive_c/windows/Fonts/"

work=$(mktemp -d "$root/$build/keys.XXXXXX")
display=
for n in $(seq 161 190); do
  [ -e /tmp/.X11-unix/X$n ] || [ -e /tmp/.X$n-lock ] || { display=:$n; break; }
done
xvfb=
restore() {
  "$wine" reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f >/dev/null 2>&1 || true
  "$wineserver" -k 2>/dev/null || true; "$wineserver" -w 2>/dev/null || true
  if [ -n "$xvfb" ]; then kill "$xvfb" 2>/dev/null || true; wait "$xvfb" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap restore EXIT
if [ -n "$display" ]; then
  Xvfb "$display" -screen 0 800x600x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
  xvfb=$!
  for _ in $(seq 100); do [ -e "/tmp/.X11-unix/X${display#:}" ] && break; kill -0 $xvfb 2>/dev/null || break; sleep 0.05; done
fi
if [ -z "$display" ] || ! [ -e "/tmp/.X11-unix/X${display#:}" ]; then
  echo "== Wine on a real display: SKIPPED, no X server could start (Xvfb: $(tail -n 1 "$work/xvfb.log" 2>/dev/null)) =="
  exit 0
fi

echo "== Wine on a real display $display: comflash.exe through the keyboard =="
# The X11 driver for these runs; no window manager, so Wine draws the frames
# and Alt+F4 is its own close.
"$wine" reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d x11 /f >/dev/null
"$wineserver" -k 2>/dev/null || true; "$wineserver" -w 2>/dev/null || true
"$wineserver" -p 2>>"$root/$build/wineserver.log"
export DISPLAY=$display
"$wine" cmd /c exit  # Wine's background processes up before the first window
status=0
timeout 260 python3 tests/display/keyboard_session.py --app "$wine" "$root/$build/comflash.exe" \
  --sim "$sim" --com1 "$link" --work "$work" --frame wine ${shots:+--shots "$shots"} || status=$?
if [ $status = 124 ]; then echo "the keyboard session did not end within 260 s"; fi
echo "== Wine on a real display: $( [ $status = 0 ] && echo passed || echo FAILED ) in $(( $(date +%s) - started )) s =="
exit $status
