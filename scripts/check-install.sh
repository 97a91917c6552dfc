#!/usr/bin/env bash
# Installs a build into a DESTDIR and checks what a user gets: the installed
# comflash answers --version and runs a short /F update against the installed
# comflash-sim; the EXAMPLES of comflash-sim(1), on a pty and over TCP, each run a whole
# update from an empty folder; the desktop entry validates; the man pages render without a
# warning; lintian finds no error in the .deb made from the build.
#   scripts/check-install.sh [BUILD-DIR]     (default: build)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=${1:-build}
version=$(sed -n 's/^project(comflash VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
work=$(mktemp -d "${TMPDIR:-/tmp}/comflash-install.XXXXXX")
sim_pid=""
cleanup() {
  if [ -n "$sim_pid" ] && kill -0 "$sim_pid" 2>/dev/null; then kill "$sim_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
failures=()
fail() { failures+=("$*"); echo "  FAILED: $*"; }

echo "== install into a DESTDIR =="
dest=$work/dest
DESTDIR=$dest cmake --install "$build" --prefix /usr >"$work/install.log"
for f in bin/comflash bin/comflash-sim share/applications/comflash.desktop \
         share/man/man1/comflash.1.gz share/man/man1/comflash-sim.1.gz \
         share/doc/comflash/README.md share/doc/comflash/copyright \
         share/icons/hicolor/16x16/apps/comflash.png share/icons/hicolor/256x256/apps/comflash.png; do
  [ -e "$dest/usr/$f" ] || fail "not installed: /usr/$f"
done
bin=$dest/usr/bin

echo "== installed comflash --version =="
# No display named: a program that does not know the option says it needs one
# and ends instead of opening its window.
out=$(cd "$work" && env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM timeout 30 "$bin/comflash" --version \
      </dev/null 2>&1) || true
first=$(head -n 1 <<<"$out")
echo "  $first"
case $first in
  "comflash $version"|"comflash $version "*) ;;
  *) fail "--version printed '$first', not 'comflash $version'" ;;
esac

echo "== installed comflash /F against the installed comflash-sim =="
images=$work/run
mkdir -p "$images" "$work/xdg"
chmod 700 "$work/xdg"
python3 scripts/make-sample-images.py --profile default --language english --out "$images" \
  --app-size 2048 --settings-size 256 --graphics-size 512 --subsystem-size 384 >"$work/images.txt"
expect=()
while read -r kind name _; do expect+=(--expect "$kind=$images/$name"); done <"$work/images.txt"
"$bin/comflash-sim" --profile default "${expect[@]}" --report "$work/report.json" --idle-exit 30 \
  >"$work/sim.out" &
sim_pid=$!
pty=""
for _ in $(seq 1 100); do
  pty=$(sed -n 's/^pty: //p' "$work/sim.out" | head -n 1)
  [ -n "$pty" ] && break
  kill -0 "$sim_pid" 2>/dev/null || break
  sleep 0.1
done
if [ -z "$pty" ]; then
  fail "the installed comflash-sim did not start"
else
  status=0
  (cd "$images" && LANG=C LC_ALL=C QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR="$work/xdg" COMFLASH_COM1="$pty" \
     timeout 300 "$bin/comflash" /F </dev/null >"$work/run.out" 2>&1) || status=$?
  sim_status=0
  wait "$sim_pid" || sim_status=$?
  sim_pid=""
  mfg=$(tr -d '\r' <"$images/MfgLog.txt" 2>/dev/null || true)
  echo "  exit status $status, MfgLog.txt: ${mfg:-(none)}"
  [ "$status" = 0 ] || { fail "comflash /F ended with status $status"; cat "$work/run.out"; }
  [ "$mfg" = "Pass 0" ] || fail "MfgLog.txt is '$mfg', not 'Pass 0'"
  [ "$sim_status" = 0 ] || fail "comflash-sim ended with status $sim_status"
  python3 - "$work/report.json" <<'PY' || fail "the simulator did not receive every image intact"
import json, sys
report = json.load(open(sys.argv[1]))
kinds = {image["kind"] for image in report.get("images", []) if image.get("matches_expected") is True}
sys.exit(0 if kinds == {"app", "settings", "graphics", "subsystem"} and report.get("reboots") == 2 else 1)
PY
fi

# The EXAMPLES of comflash-sim(1), each from an empty folder: the trial on a pseudo-terminal,
# then the same over TCP, its port 5000 replaced by a free one of 127.0.0.1.
run_example() {
  local n=$1 name=$2 port=${3:-}
  local example=$work/example-$name commands status=0 mfg
  mkdir -p "$example"
  commands=$(zcat "$dest/usr/share/man/man1/comflash-sim.1.gz" | sed -n '/^\.SH EXAMPLES/,/^\.SH SEE/p' |
             awk -v n="$n" '/^\.nf/ {k++; next} /^\.fi/ && k == n {exit} k == n' | sed 's/\\-/-/g')
  [ -z "$port" ] || commands=$(sed "s/127\.0\.0\.1:5000/127.0.0.1:$port/g" <<<"$commands")
  sed 's/^/  $ /' <<<"$commands"
  [ "$(wc -l <<<"$commands")" = 3 ] || fail "comflash-sim(1) EXAMPLES $n holds not three commands"
  # The simulator the commands start in the background is ended with them, whatever happens.
  (cd "$example" && env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM PATH="$bin:$PATH" LANG=C LC_ALL=C \
     XDG_RUNTIME_DIR="$work/xdg" timeout 300 bash -e -c "trap 'kill \$(jobs -p) 2>/dev/null || true' EXIT
$commands
wait" </dev/null >"$work/example-$name.out" 2>&1) || status=$?
  mfg=$(tr -d '\r' <"$example/MfgLog.txt" 2>/dev/null || true)
  echo "  exit status $status, MfgLog.txt: ${mfg:-(none)}"
  [ "$status" = 0 ] || { fail "the EXAMPLES commands ($name) ended with status $status"; cat "$work/example-$name.out"; }
  [ "$mfg" = "Pass 0" ] || fail "the EXAMPLES run ($name) left MfgLog.txt '$mfg', not 'Pass 0'"
  grep -q 'update complete, exit 0' "$work/example-$name.out" || fail "the EXAMPLES run ($name) did not say update complete"
}
echo "== the EXAMPLES of comflash-sim(1), from an empty folder, with the installed programs =="
run_example 1 pty
echo "== the EXAMPLES of comflash-sim(1) over TCP =="
run_example 2 tcp "$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')"

echo "== desktop-file-validate =="
desktop-file-validate "$dest/usr/share/applications/comflash.desktop" || fail "desktop-file-validate"

echo "== man pages =="
for page in "$dest"/usr/share/man/man1/*.1.gz; do
  warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$page" 2>&1 >"$work/page.txt") || fail "man -l ${page##*/}"
  [ -z "$warnings" ] || fail "man -l ${page##*/} warns: $warnings"
  grep -q '^NAME' "$work/page.txt" || fail "${page##*/} renders no NAME section"
  echo "  ${page##*/}: $(wc -l <"$work/page.txt") lines"
done

echo "== lintian on the .deb =="
(cd "$build" && cpack -G DEB -B "$work/pkg" >"$work/cpack.log" 2>&1) || { cat "$work/cpack.log"; fail "cpack -G DEB"; }
deb=$(ls "$work"/pkg/comflash_*.deb 2>/dev/null | head -n 1)
if [ -n "$deb" ]; then
  lintian "$deb" >"$work/lintian.txt" 2>/dev/null || true
  sed 's/^/  /' "$work/lintian.txt"
  ! grep -q '^E:' "$work/lintian.txt" || fail "lintian reports errors on ${deb##*/}"
  echo "  ${deb##*/}: $(grep -c '^E:' "$work/lintian.txt" || true) errors, $(grep -c '^W:' "$work/lintian.txt" || true) warnings"
else
  fail "no .deb was made"
fi

if [ ${#failures[@]} -gt 0 ]; then
  echo "install checks FAILED:"; printf '  %s\n' "${failures[@]}"
  exit 1
fi
echo "== install checks passed =="
