#!/usr/bin/env bash
# Builds comflash.exe with mingw-w64 and proves it under Wine:
#   1. the Windows test suite (portable tests + Win32 backend tests) with ctest;
#   2. end to end: `comflash.exe /F /D --report=...` against comflash-sim on a pty,
#      four images; then /? and --help, and a port that cannot be opened (exit 1);
#      a station of two ports; one update through ser2net (rfc2217://127.0.0.1:PORT);
#      the package's own trial from the unpacked zip: comflash-sim.exe --listen and
#      comflash.exe /F --port=socket://, both Windows programs;
#   3. the window on Xvfb through the keyboard, against comflash-sim
#      (tests/win32/keyboard-session.sh; skipped, saying so, without an X server);
#   4. with --screenshot: the native window under Xvfb -> docs/window-win32.png.
# No X server is needed for 1 and 2 (Wine's null graphics driver).
#
# Wine facts handled here: COM1 is mapped to the simulator's pty in the prefix's
# registry (never the machine's /dev/ttyS0, the system console here), COM2..COM4
# are reserved so that no real port lands on them, and the mapping is checked
# before anything opens a port; a preloaded library answers the modem-line
# ioctls on ptys (so WaitCommEvent blocks) and refuses any open of a ttyS device.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
jobs=$(nproc)
build=${COMFLASH_WIN_BUILD:-build-win}
host=$build/host
screenshot=0 shots=
while [ $# -gt 0 ]; do
  case $1 in
    --screenshot) screenshot=1 ;;
    --shots) shots=$(mkdir -p "$2" && cd "$2" && pwd); shift ;;  # the README's pictures of the keyboard session
    *) echo "usage: $0 [--screenshot] [--shots DIR]" >&2; exit 2 ;;
  esac
  shift
done
started=$(date +%s)

# --- tools ---------------------------------------------------------------
packages=(cmake make g++ python3 g++-mingw-w64-x86-64-posix wine wine64 googletest ser2net unzip)
# The display stage: an X server, keys and pictures, and Wine's own fonts
# (the caption buttons' Marlett, the dialog font Tahoma).
packages+=(xvfb xauth xdotool imagemagick fonts-wine)
bash scripts/install-deps.sh "${packages[@]}"
wine=/usr/lib/wine/wine64
[ -x $wine ] || wine=$(command -v wine64 || command -v wine)
wineserver=/usr/lib/wine/wineserver64
[ -x $wineserver ] || wineserver=$(command -v wineserver)

# --- builds --------------------------------------------------------------
echo "== host side: comflash-sim and the pty preload library =="
cmake -S . -B "$host" -DCOMFLASH_WERROR=ON -DCOMFLASH_WITH_QT=OFF -DCOMFLASH_WITH_TESTS=OFF >/dev/null
cmake --build "$host" -j"$jobs" --target comflash-sim
cc -shared -fPIC -O2 -Wall -o "$host/wine_pty_modem.so" tests/win32/wine_pty_modem.c -ldl

echo "== cross build: comflash.exe and the Windows tests =="
com1_link=$root/$build/wine-com1   # the simulator's --link points it at its pty
# The engine runs and the fault campaign start this comflash-sim (Wine runs
# Unix programs) and reach it through COM1.
cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCOMFLASH_WITH_TESTS=ON -DCOMFLASH_WERROR=ON -DCOMFLASH_HOST_SIM="$root/$host/comflash-sim" -DCOMFLASH_WINE_COM1_LINK="$com1_link" >/dev/null
cmake --build "$build" -j"$jobs"
if x86_64-w64-mingw32-objdump -p "$build/comflash.exe" | grep 'DLL Name' | grep -Eiv \
    'kernel32|user32|gdi32|comctl32|advapi32|msvcrt|shell32|ole32|api-ms-win|ucrtbase|winmm|imm32|comdlg32|ws2_32'; then
  echo "comflash.exe depends on a DLL that Windows does not ship" >&2; exit 1
fi

# --- the Wine prefix -------------------------------------------------------
export WINEPREFIX=$root/$build/wine-prefix
export WINEDEBUG=-all WINEARCH=win64 WINEDLLOVERRIDES="mscoree,mshtml=" LANG=en_US.UTF-8
export LD_PRELOAD=$root/$host/wine_pty_modem.so
unset DISPLAY

stop_wine() { "$wineserver" -k 2>/dev/null || true; "$wineserver" -w 2>/dev/null || true; }
# Our own wineserver, so that what it prints (an object dump when it ends)
# goes to a file of the build rather than into the CI log.
start_wine() { "$wineserver" -p 2>>"$root/$build/wineserver.log"; }
trap stop_wine EXIT

reg_add() { "$wine" reg add "$1" /v "$2" /d "$3" /f >/dev/null; }

echo "== Wine prefix $WINEPREFIX =="
stop_wine
: >"$root/$build/wineserver.log"
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  "$wine" wineboot -i >/dev/null 2>>"$root/$build/wineserver.log" || true
  stop_wine
fi
[ -f "$WINEPREFIX/system.reg" ] || { echo "Wine could not create its prefix" >&2; exit 1; }
start_wine
reg_add 'HKCU\Software\Wine\Drivers' Graphics null
reg_add 'HKCU\Software\Wine\X11 Driver' Managed N
reg_add 'HKLM\Software\Wine\Ports' COM1 "$com1_link"
for n in 2 3 4; do reg_add 'HKLM\Software\Wine\Ports' "COM$n" ""; done
stop_wine
start_wine
# The port mapping is applied when Wine starts again; this start also leaves
# Wine's background processes running before ctest, so they do not hold its pipe.
"$wine" cmd /c exit

check_ports() {
  local target
  target=$(readlink "$WINEPREFIX/dosdevices/com1" || true)
  if [ "$target" != "$com1_link" ]; then
    echo "COM1 of the prefix is '$target', not $com1_link: refusing to go on" >&2; exit 1
  fi
  for n in 1 2 3 4; do
    target=$(readlink -f "$WINEPREFIX/dosdevices/com$n" 2>/dev/null || true)
    case $target in
      /dev/ttyS*|/dev/console|/dev/tty[0-9]*)
        echo "COM$n of the prefix reaches $target: refusing to go on" >&2; exit 1 ;;
    esac
  done
}
check_ports

# --- 1. the Windows test suite -------------------------------------------------
echo "== Windows tests under Wine =="
ctest --test-dir "$build" --output-on-failure -j"$jobs"

# --- 2. end to end ---------------------------------------------------------------
# An FTDI adapter behind COM1 as Windows keeps it (its instance key, its
# Device Parameters with the latency timer): --list-ports and the record read it.
ftdi='HKLM\System\CurrentControlSet\Enum\FTDIBUS\VID_0403+PID_6001+A50285BIA\0000'
reg_add "$ftdi" FriendlyName 'USB Serial Port (COM1)'
reg_add "$ftdi" Service FTDIBUS
reg_add "$ftdi\Device Parameters" PortName COM1
"$wine" reg add "$ftdi\Device Parameters" /v LatencyTimer /t REG_DWORD /d 16 /f >/dev/null
echo "== end to end: comflash.exe /F /D against comflash-sim =="
work=$(mktemp -d "$root/$build/e2e.XXXXXX")
mapfile -t names < <("$wine" "$build/tests/win32/catalogue_names.exe" 3 2 0 | tr -d '\r')
[ ${#names[@]} = 4 ] || { echo "catalogue_names gave ${#names[@]} names" >&2; exit 1; }
python3 - "$work" "${names[@]}" <<'EOF'
import os, random, sys
work, names = sys.argv[1], sys.argv[2:]
rng = random.Random(20261218)
# Sizes: not whole blocks, so the last partial block is exercised too.
for name, size in zip(names, (70000, 4000, 33333, 9001)):
    data = bytearray(rng.getrandbits(8) for _ in range(size))
    if name == names[0]:
        data[12:15] = b"\x09\x09\x09"  # not the simulator's version 2.0.7: an update is due
    open(os.path.join(work, name), "wb").write(data)
EOF
rm -f "$com1_link"
"$host/comflash-sim" --link "$com1_link" --idle-exit 60 --report "$work/report.json" \
  --expect "app=$work/${names[0]}" --expect "settings=$work/${names[1]}" \
  --expect "graphics=$work/${names[2]}" --expect "subsystem=$work/${names[3]}" >"$work/sim.out" &
sim=$!
for _ in $(seq 100); do [ -L "$com1_link" ] && break; sleep 0.1; done
[ -L "$com1_link" ] || { echo "comflash-sim made no pty link" >&2; kill $sim; exit 1; }
check_ports
case $(readlink -f "$WINEPREFIX/dosdevices/com1") in
  /dev/pts/*) ;;
  *) echo "COM1 does not reach a pty" >&2; kill $sim; exit 1 ;;
esac
run_started=$(date +%s%N)
status=0
(cd "$work" && COMFLASH_DEBUG=1 COMFLASH_MODEM_LOG="$work/modem.txt" \
   timeout 300 "$wine" "$root/$build/comflash.exe" /F /D --report=run.jsonl 2>"$work/debug.txt") || status=$?
run_ended=$(date +%s%N)
sim_status=0
timeout 90 tail --pid=$sim -f /dev/null || { kill $sim 2>/dev/null || true; }
wait $sim || sim_status=$?
python3 - "$work" "$status" "$sim_status" "${names[@]}" <<'EOF'
import json, os, sys
work, status, sim_status, names = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4:]
failures = []
def check(ok, what):
    if not ok: failures.append(what)
def read(name):
    path = os.path.join(work, name)
    return open(path, "rb").read() if os.path.exists(path) else None
check(status == 0, f"comflash.exe ended with status {status}")
check(sim_status == 0, f"comflash-sim ended with status {sim_status}")
report = json.load(open(os.path.join(work, "report.json"))) if os.path.exists(os.path.join(work, "report.json")) else {}
images = {image["kind"]: image for image in report.get("images", [])}
for kind in ("app", "settings", "graphics", "subsystem"):
    check(images.get(kind, {}).get("matches_expected") is True, f"{kind} image not received intact")
check(report.get("reboots") == 2, f"reboots: {report.get('reboots')}")
check(read("MfgLog.txt") == b"Pass 0\r\n", f"MfgLog.txt is {read('MfgLog.txt')!r}")
trace = read("KovDbg.txt") or b""
for line in (b"\r\nStart Time: ", b"COM Selected\t\t\t\t\t- COM1\r\n",
             b"Loading Application File\t\t\t- " + names[0].encode() + b"\r\n",
             b"Loading Graphics Chip File\t\t\t- " + names[2].encode() + b"\r\n",
             b"Loading SubSystem File\t\t\t\t- " + names[3].encode() + b"\r\n",
             b"Update Complete\r\n"):
    check(line in trace, f"KovDbg.txt lacks {line!r}")
debug = read("debug.txt") or b""
debug = debug.replace(b"\r\n", b"\n")  # stderr is a text stream on Windows
check(b"Port Opened\n" in debug and b"Port Closed\n" in debug, "debug output lacks the port messages")
check(b"Terminate Thread" not in debug, "a receive thread had to be ended by force")
timers = [line for line in debug.split(b"\n") if line.startswith(b"timer: ")]
check(len(timers) == 1, f"the debug output names the timer {len(timers)} times")
if timers:
    print("timed waits under Wine: " + timers[0].decode())
# The run report: one JSON line whose hashes are those of the files the appliance
# received intact (its own hash covers the padded last block).
lines = (read("run.jsonl") or b"").decode().splitlines()
check(len(lines) == 1, f"run.jsonl holds {len(lines)} lines")
if len(lines) == 1:
    run = json.loads(lines[0])
    check(run.get("exit_status") == 0 and run.get("mfglog") == "Pass 0", f"run report: {lines[0]}")
    kinds = {"application": "app", "settings": "settings", "graphics_chip": "graphics", "subsystem": "subsystem"}
    for image in run.get("images", []):
        got = images.get(kinds[image["kind"]], {}).get("expected_sha256")
        check(image.get("outcome") == "sent" and image.get("sha256") == got, f"run report image {image}")
    adapter = run.get("adapter") or {}
    check(adapter.get("latency_timer_ms") == 16 and adapter.get("driver") == "FTDIBUS" and
          adapter.get("vendor_id") == "0403", f"run report adapter: {adapter}")
# The identification raises DTR and RTS; every close lowers them again.
modem = (read("modem.txt") or b"").decode().split("\n")
modem = [line for line in modem if line]
check("DTR=1 RTS=1" in modem, f"DTR and RTS were never raised together: {modem}")
check(modem[-1:] == ["DTR=0 RTS=0"], f"DTR and RTS not lowered at the end: {modem}")
if failures:
    print("end-to-end run FAILED:\n  " + "\n  ".join(failures))
    print("(work directory: " + work + ")")
    sys.exit(1)
print("end-to-end run passed: four images identical, MfgLog.txt Pass 0, trace complete, DTR/RTS raised and lowered")
EOF
echo "comflash.exe run took $(( (run_ended - run_started) / 1000000 )) ms"

"$wine" "$build/comflash.exe" --list-ports >"$work/ports.txt" 2>/dev/null
grep -q 'USB Serial Port (COM1) (FTDIBUS, USB 0403:6001, serial A50285BIA, latency timer 16 ms)' "$work/ports.txt" ||
  { echo "--list-ports does not show the FTDI adapter's latency timer:" >&2; cat "$work/ports.txt" >&2; exit 1; }
echo "--list-ports and the run report show the FTDI adapter's latency timer (16 ms)"

echo "== /?, --help and a port that cannot be opened =="
"$wine" "$build/comflash.exe" '/?' >"$work/slash.txt" 2>/dev/null
"$wine" "$build/comflash.exe" --help >"$work/help.txt" 2>/dev/null
grep -q '^Usage: comflash' "$work/help.txt" || { echo "--help printed no usage" >&2; exit 1; }
cmp -s "$work/help.txt" "$work/slash.txt" || { echo "/? is not --help" >&2; exit 1; }
if grep -E 'COMFLASH_COM|QT_QPA_PLATFORM' "$work/help.txt"; then
  echo "the Windows --help names what the Windows build never reads" >&2; exit 1
fi
# COM2 is reserved with no device in the prefix: nothing can open it.
rm -f "$work/MfgLog.txt"
status=0
(cd "$work" && timeout 120 "$wine" "$root/$build/comflash.exe" /F --port=COM2 --report=fail.jsonl 2>/dev/null) ||
  status=$?
[ "$status" = 1 ] || { echo "a port that cannot be opened ended with $status, not 1" >&2; exit 1; }
python3 - "$work" <<'EOF'
import json, os, sys
run = json.loads(open(os.path.join(sys.argv[1], "fail.jsonl")).read())
if not (run["exit_status"] == 1 and run["port_not_opened"] and run["mfglog"] == "Fail 3"):
    sys.exit(f"the report of a port not opened: {run}")
EOF
tr -d '\r' <"$work/MfgLog.txt" | grep -qx 'Fail 3' || { echo "MfgLog.txt is not Fail 3" >&2; exit 1; }
echo "/? is --help, the Windows help names only what it reads, a port not opened is exit 1"
rm -rf "$work"

# --- 2b. a station of two ports ------------------------------------------------
# COM2 of the prefix reaches a second simulator for this step only; the test
# suite above relies on COM2 having no device, so it is reserved again after.
echo "== station: comflash.exe /F --port=COM1 --port=COM2 against two simulators =="
com2_link=$root/$build/wine-com2
set_com2() { stop_wine; start_wine; reg_add 'HKLM\Software\Wine\Ports' COM2 "$1"; stop_wine; start_wine; "$wine" cmd /c exit; }
set_com2 "$com2_link"
target=$(readlink "$WINEPREFIX/dosdevices/com2" || true)
if [ "$target" != "$com2_link" ]; then
  echo "== station skipped: the prefix maps COM2 to '$target', not $com2_link ==" >&2
else
  work=$(mktemp -d "$root/$build/station.XXXXXX")
  python3 - "$work" "${names[0]}" <<'EOF2'
import os, random, sys
data = bytearray(random.Random(20270103).getrandbits(8) for _ in range(40000))
data[12:15] = b"\x09\x09\x09"
open(os.path.join(sys.argv[1], sys.argv[2]), "wb").write(data)
EOF2
  sims=()
  for n in 1 2; do
    link=$com1_link; [ $n = 2 ] && link=$com2_link
    rm -f "$link"
    mkdir -p "$work/sim$n"
    "$host/comflash-sim" --link "$link" --idle-exit 60 --report "$work/sim$n/report.json" \
      --expect "app=$work/${names[0]}" >"$work/sim$n/out.txt" &
    sims+=($!)
    for _ in $(seq 100); do [ -L "$link" ] && break; sleep 0.1; done
    [ -L "$link" ] || { echo "comflash-sim made no pty link $link" >&2; kill "${sims[@]}"; exit 1; }
  done
  check_ports
  for n in 1 2; do
    case $(readlink -f "$WINEPREFIX/dosdevices/com$n") in
      /dev/pts/*) ;;
      *) echo "COM$n does not reach a pty" >&2; kill "${sims[@]}"; exit 1 ;;
    esac
  done
  status=0
  (cd "$work" && timeout 300 "$wine" "$root/$build/comflash.exe" /F --port=COM1 --port=COM2 2>"$work/said.txt") || status=$?
  for sim in "${sims[@]}"; do
    timeout 90 tail --pid="$sim" -f /dev/null || { kill "$sim" 2>/dev/null || true; }
    wait "$sim" || true
  done
  python3 - "$work" "$status" <<'EOF2'
import json, os, sys
work, status = sys.argv[1], int(sys.argv[2])
failures = []
def check(ok, what):
    if not ok: failures.append(what)
def read(name):
    path = os.path.join(work, name)
    return open(path, "rb").read() if os.path.exists(path) else None
said = (read("said.txt") or b"").replace(b"\r\n", b"\n").decode("latin-1")
check(status == 0, f"comflash.exe ended with status {status}")
for n in (1, 2):
    unit = f"COM{n}"
    check(read(f"MfgLog-{unit}.txt") == b"Pass 0\r\n", f"MfgLog-{unit}.txt is {read(f'MfgLog-{unit}.txt')!r}")
    path = os.path.join(work, f"sim{n}", "report.json")
    report = json.load(open(path)) if os.path.exists(path) else {}
    images = {image["kind"]: image for image in report.get("images", [])}
    check(images.get("app", {}).get("matches_expected") is True, f"{unit}: app image not received intact")
    check(report.get("reboots") == 2, f"{unit}: reboots: {report.get('reboots')}")
    check(f"comflash: {unit}: update complete, exit 0" in said, f"no end line for {unit}")
check(read("MfgLog.txt") is None, "a MfgLog.txt was written")
check("station of 2 units: 2 passed, 0 did not, exit 0" in said, "no summary line")
if failures:
    print("station run FAILED:\n  " + "\n  ".join(failures) + "\n" + said)
    print("(work directory: " + work + ")")
    sys.exit(1)
print("station run passed: two units at once on COM1 and COM2, both images identical, both logs Pass 0")
EOF2
  rm -rf "$work"

  # A polite close of the station (taskkill without /F: WM_CLOSE to the
  # process's windows) stops it as a single /F run stops: 10, nothing more sent.
  echo "== station: taskkill without /F during comflash.exe /F --port=COM1 --port=COM2 =="
  work=$(mktemp -d "$root/$build/station-close.XXXXXX")
  python3 - "$work" "${names[0]}" <<'EOF2'
import os, random, sys
data = bytearray(random.Random(20270104).getrandbits(8) for _ in range(150000))
data[12:15] = b"\x09\x09\x09"
open(os.path.join(sys.argv[1], sys.argv[2]), "wb").write(data)
EOF2
  sims=()
  for n in 1 2; do
    link=$com1_link; [ $n = 2 ] && link=$com2_link
    rm -f "$link"
    mkdir -p "$work/sim$n"
    "$host/comflash-sim" --link "$link" --idle-exit 20 --report "$work/sim$n/report.json" \
      --timestamps "$work/sim$n/times.txt" --expect "app=$work/${names[0]}" >"$work/sim$n/out.txt" &
    sims+=($!)
    for _ in $(seq 100); do [ -L "$link" ] && break; sleep 0.1; done
    [ -L "$link" ] || { echo "comflash-sim made no pty link $link" >&2; kill "${sims[@]}"; exit 1; }
  done
  check_ports
  (cd "$work" && exec timeout 300 "$wine" "$root/$build/comflash.exe" /F --port=COM1 --port=COM2 2>"$work/said.txt") &
  program=$!
  for n in 1 2; do
    for _ in $(seq 600); do grep -q '^app 20 ' "$work/sim$n/times.txt" 2>/dev/null && break; sleep 0.1; done
    grep -q '^app 20 ' "$work/sim$n/times.txt" ||
      { echo "unit COM$n never reached block 20" >&2; kill "${sims[@]}" $program; exit 1; }
  done
  "$wine" taskkill /IM comflash.exe >/dev/null 2>&1 || true
  at_close1=$(grep -c '^app ' "$work/sim1/times.txt" || true)
  at_close2=$(grep -c '^app ' "$work/sim2/times.txt" || true)
  status=0
  wait $program || status=$?
  for sim in "${sims[@]}"; do
    timeout 60 tail --pid="$sim" -f /dev/null || { kill "$sim" 2>/dev/null || true; }
    wait "$sim" || true
  done
  python3 - "$work" "$status" "$at_close1" "$at_close2" <<'EOF2'
import json, os, sys
work, status = sys.argv[1], int(sys.argv[2])
at_close = {1: int(sys.argv[3]), 2: int(sys.argv[4])}
failures = []
def check(ok, what):
    if not ok: failures.append(what)
check(status == 10, f"comflash.exe ended with status {status}, not 10")
for n in (1, 2):
    unit = f"COM{n}"
    check(not os.path.exists(os.path.join(work, f"MfgLog-{unit}.txt")), f"MfgLog-{unit}.txt was written")
    path = os.path.join(work, f"sim{n}", "report.json")
    report = json.load(open(path)) if os.path.exists(path) else {}
    app = next((image for image in report.get("images", []) if image["kind"] == "app"), {})
    check(app.get("matches_expected") is False, f"{unit}: the image was completed after the close")
    check(report.get("reboots") == 0, f"{unit}: reboot requests after the close: {report.get('reboots')}")
    at_end = sum(1 for line in open(os.path.join(work, f"sim{n}", "times.txt")) if line.startswith("app "))
    # At most the block on its way when the close came.
    check(at_end - at_close[n] <= 2, f"{unit}: {at_end - at_close[n]} blocks arrived after the close")
if failures:
    said = open(os.path.join(work, "said.txt"), "rb").read().decode("latin-1")
    print("station close FAILED:\n  " + "\n  ".join(failures) + "\n" + said)
    print("(work directory: " + work + ")")
    sys.exit(1)
print("station close passed: exit 10, no unit's log, nothing more sent to either appliance, no reboot")
EOF2
  rm -rf "$work"
fi
set_com2 ""
check_ports

# --- 2c. through a port server ----------------------------------------------------
# ser2net (its own config, in the foreground, on 127.0.0.1) serves the
# simulator's pty over RFC 2217; comflash.exe reaches it through Winsock.
echo "== port server: comflash.exe /F --port=rfc2217://127.0.0.1:PORT through ser2net =="
work=$(mktemp -d "$root/$build/ser2net.XXXXXX")
python3 - "$work" "${names[@]}" <<'EOF2'
import os, random, sys
work, names = sys.argv[1], sys.argv[2:]
rng = random.Random(20270104)
for name, size in zip(names, (50000, 4000, 20000, 9001)):
    data = bytearray(rng.getrandbits(8) for _ in range(size))
    data[-300:] = b"\xff" * 300  # padded as real images are: 0xFF must cross Telnet doubled
    if name == names[0]:
        data[12:15] = b"\x09\x09\x09"
    open(os.path.join(work, name), "wb").write(data)
EOF2
"$host/comflash-sim" --idle-exit 60 --report "$work/report.json" \
  --expect "app=$work/${names[0]}" --expect "settings=$work/${names[1]}" \
  --expect "graphics=$work/${names[2]}" --expect "subsystem=$work/${names[3]}" >"$work/sim.out" &
sim=$!
for _ in $(seq 100); do grep -q '^pty: ' "$work/sim.out" 2>/dev/null && break; sleep 0.1; done
pty=$(sed -n 's/^pty: //p' "$work/sim.out" | head -1)
case $pty in /dev/pts/*) ;; *) echo "comflash-sim gave no pty" >&2; kill $sim; exit 1 ;; esac
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
cat >"$work/ser2net.yaml" <<EOF2
connection: &wine
  accepter: telnet(rfc2217),tcp,127.0.0.1,$port
  connector: serialdev(nouucplock=true),$pty,115200n81,local,nobreak
  options:
    chardelay: false
EOF2
ser2net=$(command -v ser2net || echo /usr/sbin/ser2net)
"$ser2net" -n -d -u -c "$work/ser2net.yaml" -P "$work/ser2net.pid" >"$work/ser2net.out" 2>&1 &
server=$!
for _ in $(seq 100); do python3 -c "import socket; socket.create_connection(('127.0.0.1', $port), 1).close()" 2>/dev/null && break; sleep 0.1; done
status=0
(cd "$work" && timeout 300 "$wine" "$root/$build/comflash.exe" /F "--port=rfc2217://127.0.0.1:$port" \
   2>"$work/said.txt") || status=$?
timeout 90 tail --pid=$sim -f /dev/null || { kill $sim 2>/dev/null || true; }
wait $sim || true
kill $server 2>/dev/null || true
wait $server 2>/dev/null || true
python3 - "$work" "$status" "${names[@]}" <<'EOF2'
import hashlib, json, os, sys
work, status, names = sys.argv[1], int(sys.argv[2]), sys.argv[3:]
failures = []
def check(ok, what):
    if not ok: failures.append(what)
path = os.path.join(work, "report.json")
report = json.load(open(path)) if os.path.exists(path) else {}
images = {image["kind"]: image for image in report.get("images", [])}
check(status == 0, f"comflash.exe ended with status {status}")
# The simulator compares what it received with the file, whose SHA-256 it gives.
for kind, name in zip(("app", "settings", "graphics", "subsystem"), names):
    image = images.get(kind, {})
    digest = hashlib.sha256(open(os.path.join(work, name), "rb").read()).hexdigest()
    check(image.get("matches_expected") is True and image.get("expected_sha256") == digest,
          f"{kind} image not received intact")
log = os.path.join(work, "MfgLog.txt")
check(os.path.exists(log) and open(log, "rb").read() == b"Pass 0\r\n", "MfgLog.txt is not Pass 0")
if failures:
    said = open(os.path.join(work, "said.txt"), "rb").read().decode("latin-1")
    print("port server run FAILED:\n  " + "\n  ".join(failures) + "\n" + said)
    print("(work directory: " + work + ")")
    sys.exit(1)
print("port server run passed: four images identical through ser2net over RFC 2217, MfgLog.txt Pass 0")
EOF2
rm -rf "$work"

# --- a COM1 that opens but is no serial port ----------------------------------------
# With the simulator gone, the prefix's COM1 maps to a link that is not there:
# Wine opens the name, but the port takes no line settings.
echo "== COM1 mapped to a missing target =="
rm -f "$com1_link"
check_ports
work=$(mktemp -d "$root/$build/missing.XXXXXX")
status=0
(cd "$work" && timeout 120 "$wine" "$root/$build/comflash.exe" /F 2>"$work/stderr.txt") || status=$?
if ! tr -d '\r' <"$work/stderr.txt" | grep -Eq '^comflash: cannot open COM1 \(\\\\\.\\COM1\): not a serial port \(error [0-9]+\)$'; then
  echo "no 'not a serial port' line for COM1 (status $status):" >&2; cat "$work/stderr.txt" >&2; exit 1
fi
echo "COM1 without a serial port behind it: $(tr -d '\r' <"$work/stderr.txt" | grep 'not a serial port' | head -1) (status $status)"
rm -rf "$work"

# --- 2b. a close message during /F ------------------------------------------------
# taskkill without /F posts WM_CLOSE to the program's windows, as a polite
# close does: under /F nobody can answer a question, so the run must stop
# where it stands and the program end with 10, sending nothing more.
echo "== close message: taskkill during comflash.exe /F =="
work=$(mktemp -d "$root/$build/close.XXXXXX")
python3 - "$work" "${names[0]}" <<'EOF'
import os, random, sys
rng = random.Random(20270103)
data = bytearray(rng.getrandbits(8) for _ in range(70000))
data[12:15] = b"\x09\x09\x09"
open(os.path.join(sys.argv[1], sys.argv[2]), "wb").write(data)
EOF
rm -f "$com1_link"
"$host/comflash-sim" --link "$com1_link" --idle-exit 20 --report "$work/report.json" \
  --timestamps "$work/times.txt" --expect "app=$work/${names[0]}" >"$work/sim.out" &
sim=$!
for _ in $(seq 100); do [ -L "$com1_link" ] && break; sleep 0.1; done
[ -L "$com1_link" ] || { echo "comflash-sim made no pty link" >&2; kill $sim; exit 1; }
check_ports
(cd "$work" && exec timeout 300 "$wine" "$root/$build/comflash.exe" /F 2>"$work/stderr.txt") &
program=$!
for _ in $(seq 600); do grep -q '^app 20 ' "$work/times.txt" 2>/dev/null && break; sleep 0.1; done
grep -q '^app 20 ' "$work/times.txt" || { echo "the transfer never reached block 20" >&2; kill $sim $program; exit 1; }
"$wine" taskkill /IM comflash.exe >/dev/null 2>&1 || true
blocks_at_close=$(grep -c '^app ' "$work/times.txt")
status=0
wait $program || status=$?
sim_status=0
timeout 60 tail --pid=$sim -f /dev/null || { kill $sim 2>/dev/null || true; }
wait $sim || sim_status=$?
blocks_at_end=$(grep -c '^app ' "$work/times.txt")
python3 - "$work" "$status" "$blocks_at_close" "$blocks_at_end" <<'EOF'
import json, os, sys
work, status, at_close, at_end = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
failures = []
def check(ok, what):
    if not ok: failures.append(what)
check(status == 10, f"comflash.exe ended with status {status}, not 10")
check(not os.path.exists(os.path.join(work, "MfgLog.txt")), "MfgLog.txt was written")
path = os.path.join(work, "report.json")
report = json.load(open(path)) if os.path.exists(path) else {}
app = next((image for image in report.get("images", []) if image["kind"] == "app"), {})
check(app.get("matches_expected") is False, "the image was completed after the close")
check(report.get("reboots") == 0, f"reboot requests after the close: {report.get('reboots')}")
# At most the block on its way when the close came.
check(at_end - at_close <= 2, f"{at_end - at_close} blocks arrived after the close")
if failures:
    print("close message FAILED:\n  " + "\n  ".join(failures))
    print("(work directory: " + work + ")")
    sys.exit(1)
print(f"close message passed: exit 10, no MfgLog.txt, {at_end - at_close} blocks after the close, no reboot")
EOF
rm -rf "$work"

# --- 2c. the package's own trial ------------------------------------------------------
# The zip as scripts/package.sh makes it, unpacked: comflash-sim.exe plays the appliance on a
# TCP port of 127.0.0.1 (a free one) and comflash.exe updates it through socket://, both
# Windows programs, as README.txt tells a newcomer (unpaced here, to be quick).
echo "== package trial: comflash-sim.exe --listen and comflash.exe /F --port=socket:// from the zip =="
rm -rf "$build/cpack"
(cd "$build" && cpack -G ZIP -B "$root/$build/cpack" >/dev/null)
work=$(mktemp -d "$root/$build/trial.XXXXXX")
unzip -q "$build"/cpack/comflash-*-win64.zip -d "$work/unpacked"
package=$(echo "$work"/unpacked/comflash-*-win64)
for f in comflash.exe comflash-sim.exe README.txt; do
  [ -f "$package/$f" ] || { echo "the zip holds no $f" >&2; exit 1; }
done
for line in 'comflash-sim --make-images .' 'comflash-sim --listen=127.0.0.1:5000' \
            'comflash /F --port=socket://127.0.0.1:5000'; do
  tr -d '\r' <"$package/README.txt" | grep -qxF "    $line" || { echo "README.txt lacks '$line'" >&2; exit 1; }
done
mkdir "$work/run"
(cd "$work/run" && "$wine" "$package/comflash-sim.exe" --make-images . 2>/dev/null) | tr -d '\r' >"$work/images.txt"
[ "$(wc -l <"$work/images.txt")" = 4 ] || { echo "comflash-sim.exe --make-images wrote $(wc -l <"$work/images.txt") images" >&2; exit 1; }
expects=()
while read -r kind file _; do expects+=(--expect "$kind=$file"); done <"$work/images.txt"
(cd "$work/run" && exec "$wine" "$package/comflash-sim.exe" --listen=127.0.0.1:0 --baud 0 --idle-exit 60 \
   --report report.json "${expects[@]}" >"$work/sim.out" 2>"$work/sim.err") &
sim=$!
port=
for _ in $(seq 300); do
  port=$(tr -d '\r' <"$work/sim.out" | sed -n 's/^listening: 127\.0\.0\.1:\([0-9]*\)$/\1/p')
  [ -n "$port" ] && break
  kill -0 $sim 2>/dev/null || break
  sleep 0.1
done
[ -n "$port" ] || { echo "comflash-sim.exe did not listen:" >&2; cat "$work/sim.out" "$work/sim.err" >&2; kill $sim 2>/dev/null; exit 1; }
status=0
(cd "$work/run" && timeout 300 "$wine" "$package/comflash.exe" /F --port="socket://127.0.0.1:$port" 2>"$work/said.txt") ||
  status=$?
sim_status=0
timeout 90 tail --pid=$sim -f /dev/null || { kill $sim 2>/dev/null || true; }
wait $sim || sim_status=$?
python3 - "$work" "$status" "$sim_status" "$port" <<'EOF2'
import json, os, sys
work, status, sim_status, port = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
failures = []
def check(ok, what):
    if not ok: failures.append(what)
run = os.path.join(work, "run")
check(status == 0, f"comflash.exe ended with status {status}")
check(sim_status == 0, f"comflash-sim.exe ended with status {sim_status}")
mfg = open(os.path.join(run, "MfgLog.txt"), "rb").read() if os.path.exists(os.path.join(run, "MfgLog.txt")) else None
check(mfg == b"Pass 0\r\n", f"MfgLog.txt is {mfg!r}")
path = os.path.join(run, "report.json")
report = json.load(open(path)) if os.path.exists(path) else {}
images = {image["kind"]: image for image in report.get("images", [])}
for kind in ("app", "settings", "graphics", "subsystem"):
    check(images.get(kind, {}).get("matches_expected") is True, f"{kind} image not received intact")
check(report.get("reboots") == 2, f"reboots: {report.get('reboots')}")
line = report.get("line", {})
check(line.get("type") == "tcp" and line.get("address") == f"127.0.0.1:{port}", f"line: {line}")
if failures:
    print("package trial FAILED:\n  " + "\n  ".join(failures))
    print("(work directory: " + work + ")")
    sys.exit(1)
print(f"package trial passed: comflash-sim.exe on 127.0.0.1:{port}, comflash.exe through socket://, four images identical, Pass 0")
EOF2
rm -rf "$work" "$build/cpack"

# --- 3. the keyboard on a real display ---------------------------------------------
check_ports
bash tests/win32/keyboard-session.sh "$build" "$wine" "$wineserver" "$root/$host/comflash-sim" "$com1_link" \
  ${shots:+"$shots"}
rm -f "$com1_link"  # it named the session's last simulator
start_wine

# --- 4. the screenshot ----------------------------------------------------------
if [ $screenshot = 1 ]; then
  bash tests/win32/take-screenshot.sh "$build" "$wine" "$wineserver"
fi

stop_wine
trap - EXIT
echo "== Windows: all passed in $(( $(date +%s) - started )) s =="
