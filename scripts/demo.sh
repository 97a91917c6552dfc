#!/usr/bin/env bash
# Full update run of comflash against the appliance simulator, headless, in manufacturing
# and debug mode, with random sample images. Prints the manufacturing log line, the
# simulator's summary and whether every image arrived intact; leaves the debug trace in
# ./comflash-demo-KovDbg.txt.
set -euo pipefail
start_dir=$PWD
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
profile=default
build="${COMFLASH_BUILD_DIR:-build}"  # another build directory may be named here

bash scripts/install-deps.sh
cmake -S . -B "$build" >/dev/null
build="$(cd "$build" && pwd)"
echo "building in $build (log: $build/demo-build.log) ..."
if ! cmake --build "$build" -j"$(nproc)" >"$build/demo-build.log" 2>&1; then
  tail -n 20 "$build/demo-build.log" >&2
  echo "demo: the full build failed; building the simulator alone" >&2
  cmake --build "$build" -j"$(nproc)" --target comflash-sim >>"$build/demo-build.log" 2>&1 || true
fi
if [ ! -x "$build/comflash-sim" ]; then
  echo "demo: $build/comflash-sim was not built" >&2
  exit 2
fi
if [ ! -x "$build/comflash" ]; then
  echo "demo: the comflash utility is not built yet ($build/comflash is missing), so there is" >&2
  echo "      nothing to run against the simulator. $build/comflash-sim is ready for use by hand." >&2
  exit 2
fi

work="$(mktemp -d "${TMPDIR:-/tmp}/comflash-demo.XXXXXX")"
sim_pid=""
cleanup() {
  if [ -n "$sim_pid" ] && kill -0 "$sim_pid" 2>/dev/null; then kill "$sim_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

python3 scripts/make-sample-images.py --profile "$profile" --language english --out "$work" >"$work/images.txt"
expect_args=()
while read -r kind name size; do
  expect_args+=(--expect "$kind=$work/$name")
  echo "sample image: $kind $name ($size bytes)"
done <"$work/images.txt"

"$build/comflash-sim" --profile "$profile" --baud 115200 "${expect_args[@]}" \
  --report "$work/report.json" --save-dir "$work/received" --idle-exit 30 >"$work/sim.out" &
sim_pid=$!
pty=""
for _ in $(seq 1 100); do
  pty="$(sed -n 's/^pty: //p' "$work/sim.out" | head -n 1)"
  [ -n "$pty" ] && break
  kill -0 "$sim_pid" 2>/dev/null || break
  sleep 0.1
done
if [ -z "$pty" ]; then
  echo "demo: the simulator did not start" >&2
  exit 1
fi
echo "simulator on $pty; running the utility (a full update at 115200 baud takes a minute or two) ..."

status=0
mkdir -m 700 "$work/xdg"
(cd "$work" && LANG=C LC_ALL=C QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR="$work/xdg" COMFLASH_COM1="$pty" \
   timeout 900 "$build/comflash" /F /D) || status=$?
[ "$status" -eq 0 ] || echo "demo: the utility ended with status $status"

# The simulator ends by itself after the two reboot requests, or 30 s after the last byte.
sim_status=0
wait "$sim_pid" || sim_status=$?
sim_pid=""

echo
echo "== manufacturing log (MfgLog.txt) =="
if [ -f "$work/MfgLog.txt" ]; then
  mfg_line="$(tail -n 1 "$work/MfgLog.txt" | tr -d '\r')"
  echo "$mfg_line"
  case "$mfg_line" in Pass*) ;; *) status=1 ;; esac
else
  echo "(no MfgLog.txt written)"; status=1
fi
echo
echo "== simulator summary =="
sed '/^pty: /d' "$work/sim.out"
[ "$sim_status" -eq 0 ] || { echo "demo: the simulator ended with status $sim_status"; status=1; }
echo
echo "== received images =="
while read -r kind name size; do
  if [ ! -f "$work/received/$kind.bin" ]; then
    echo "$kind $name: NOT received"; status=1
  elif cmp -s "$work/received/$kind.bin" "$work/$name"; then
    echo "$kind $name: received image equals the file ($size bytes)"
  else
    echo "$kind $name: received image DIFFERS from the file"; status=1
  fi
done <"$work/images.txt"

echo
if [ -f "$work/KovDbg.txt" ]; then
  cp "$work/KovDbg.txt" "$start_dir/comflash-demo-KovDbg.txt"
  echo "debug trace: $start_dir/comflash-demo-KovDbg.txt"
else
  echo "(no KovDbg.txt written)"
fi
exit "$status"
