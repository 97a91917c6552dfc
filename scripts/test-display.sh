#!/usr/bin/env bash
# The shipped comflash on a real X server (Xvfb, with the openbox window
# manager), driven through the keyboard with xdotool against comflash-sim:
# tests/display/keyboard_session.py says what is checked.
#   scripts/test-display.sh [BUILD-DIR] [--shots DIR]
# BUILD-DIR (default build) holds comflash and comflash-sim. --shots writes
# the README's pictures (idle, transfer, question) into DIR.
# Where no X server can start it says so in one line and skips.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build=$root/build shots=
while [ $# -gt 0 ]; do
  case $1 in
    --shots) shots=$(mkdir -p "$2" && cd "$2" && pwd); shift ;;
    *) build=$(cd "$1" && pwd) ;;
  esac
  shift
done
cd "$root"
for program in comflash comflash-sim; do
  [ -x "$build/$program" ] || { echo "test-display: $build/$program is not built" >&2; exit 1; }
done
bash scripts/install-deps.sh xvfb xauth openbox xdotool x11-utils imagemagick python3
started=$(date +%s)

work=$(mktemp -d "${TMPDIR:-/tmp}/comflash-display.XXXXXX")
xvfb= wm=
cleanup() {
  if [ -n "$wm" ]; then kill "$wm" 2>/dev/null || true; fi
  if [ -n "$xvfb" ]; then kill "$xvfb" 2>/dev/null || true; fi
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

display=
for n in $(seq 130 160); do
  [ -e /tmp/.X11-unix/X$n ] || [ -e /tmp/.X$n-lock ] || { display=:$n; break; }
done
if [ -n "$display" ]; then
  Xvfb "$display" -screen 0 800x600x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
  xvfb=$!
  for _ in $(seq 100); do [ -e "/tmp/.X11-unix/X${display#:}" ] && break; kill -0 $xvfb 2>/dev/null || break; sleep 0.05; done
fi
if [ -z "$display" ] || ! [ -e "/tmp/.X11-unix/X${display#:}" ]; then
  echo "== real display: SKIPPED, no X server could start (Xvfb: $(tail -n 1 "$work/xvfb.log" 2>/dev/null)) =="
  exit 0
fi
export DISPLAY=$display
openbox >"$work/openbox.log" 2>&1 &
wm=$!
sleep 0.5  # openbox takes over the screen
kill -0 $wm 2>/dev/null || { echo "openbox did not start: $(tail -n 1 "$work/openbox.log")" >&2; exit 1; }

mkdir -m 700 "$work/runtime"
status=0
# Every text of the window against its control, with the fonts of the X
# server's platform, at 100, 125, 150 and 200 %.
if [ -x "$build/tests/qt/text_fit_test" ]; then
  echo "== real display $display: no text of the window cut (xcb) =="
  for scale in 1 1.25 1.5 2; do
    XDG_RUNTIME_DIR=$work/runtime QT_QPA_PLATFORM=xcb QT_SCALE_FACTOR=$scale timeout 30 \
      "$build/tests/qt/text_fit_test" --gtest_brief=1 >"$work/text-fit.log" 2>&1 \
      || { status=1; echo "at scale $scale:"; grep -E "cuts|Failure" "$work/text-fit.log" | head -n 20; }
  done
  if [ $status = 0 ]; then echo "every text fits at 1, 1.25, 1.5 and 2"; fi
fi

# The port buttons follow a link that comes and goes, on the real display.
if [ -x "$build/tests/qt/update_window_test" ]; then
  echo "== real display $display: a link appearing enables COM 2, its removal disables it (xcb) =="
  XDG_RUNTIME_DIR=$work/runtime QT_QPA_PLATFORM=xcb timeout 60 "$build/tests/qt/update_window_test" \
    --gtest_brief=1 --gtest_filter='*PortButtonsFollow*' >"$work/port-buttons.log" 2>&1 \
    && echo "COM 2 followed its link" || { status=1; grep -E "Failure|FAILED|Which is|Expected" "$work/port-buttons.log" | head -n 20; }
fi

echo "== real display $display: comflash (Qt on xcb, openbox) through the keyboard =="
XDG_RUNTIME_DIR=$work/runtime COMFLASH_COM1=$work/com1 COMFLASH_COM2=$work/com2 timeout 200 python3 tests/display/keyboard_session.py \
  --app "$build/comflash" --sim "$build/comflash-sim" --com1 "$work/com1" --com2 "$work/com2" --work "$work" \
  ${shots:+--shots "$shots"} || session=$?
if [ "${session:-0}" = 124 ]; then echo "the keyboard session did not end within 200 s"; fi
[ "${session:-0}" = 0 ] || status=1
echo "== real display: $( [ $status = 0 ] && echo passed || echo FAILED ) in $(( $(date +%s) - started )) s =="
exit $status
