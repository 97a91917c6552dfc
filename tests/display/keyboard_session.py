#!/usr/bin/env python3
"""The window on a real X server, driven through the keyboard as a person would.

Run by scripts/test-display.sh (Qt on xcb, with a window manager) and by
scripts/test-windows.sh (comflash.exe under Wine), with DISPLAY set:

  keyboard_session.py --app CMD... --sim PATH --com1 LINK --work DIR [--com2 LINK] [--shots DIR]

CMD is how comflash starts (the binary, or wine and the exe); COM1 of the
program reaches LINK, which this script points at each simulator's pty. It
checks, against comflash-sim:
  * a language picked with the arrow keys, Tab to Load, Space on it;
  * during a transfer Esc, Enter, Space on Done (the focus is there), Alt+F4
    and a click on the close box each bring the exit question;
    Enter, Esc, Alt+N and N keep the run going; two Enters 12 ms and 300 ms
    apart never leave;
  * with --com2 (COM2 of the program reaches that LINK): a device coming and
    going on COM 2 during the transfer changes nothing of the run;
  * a second run in the same window against a simulator of another profile on a
    new pty receives what its own appliance needs;
  * Y and Alt+Y leave a run: the program ends, and nothing more reaches the
    appliance;
  * under /F the operator's close (the close box, Alt+F4) asks too; a question
    left open never holds the program once the run has ended by itself; with
    Wine, another program's polite close (taskkill without /F, a bare
    WM_CLOSE) stops the run: exit 10, nothing more sent;
  * the question has a close and nothing to minimise or maximise.
Prints one line per check and ends with status 1 if any failed.
"""
import argparse
import json
import os
import signal
import subprocess
import sys
import time

TITLE = "^Firmware Update Utility"
failures = []
started_processes = []  # ended, if still running, when the session ends


def check(ok, what):
    print(("ok      " if ok else "FAILED  ") + what, flush=True)
    if not ok:
        failures.append(what)
    return ok


def wait_until(predicate, timeout, step=0.05):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        if predicate():
            return True
        time.sleep(step)
    return predicate()


def xdotool(*args):
    result = subprocess.run(["xdotool", *args], capture_output=True, text=True)
    return result.stdout.split()


def windows():
    """The program's visible top-level windows: the main window, and the question while it is open."""
    return xdotool("search", "--onlyvisible", "--name", TITLE)


def key(*keys, delay=60):
    subprocess.run(["xdotool", "key", "--delay", str(delay), *keys], check=True)
    time.sleep(0.15)


def lines(path):
    try:
        with open(path) as f:
            return sum(1 for _ in f)
    except FileNotFoundError:
        return 0


class Simulator:
    def __init__(self, args, work, name, profile, images, link):
        self.report = os.path.join(work, name + "-report.json")
        self.stamps = os.path.join(work, name + "-blocks.txt")
        self.images = images
        expect = []
        for kind, path in images.items():
            expect += ["--expect", f"{kind}={path}"]
        self.out = open(os.path.join(work, name + ".out"), "w+")
        # Three reboots asked for: the simulator stays up after a run's two,
        # until the script has pointed COM1 elsewhere and ends it.
        self.process = subprocess.Popen(
            [args.sim, "--profile", profile, "--baud", "115200", "--reboots", "3", "--idle-exit", "60",
             "--report", self.report, "--timestamps", self.stamps, *expect], stdout=self.out)
        started_processes.append(self.process)
        pty = None
        for _ in range(100):
            self.out.seek(0)
            first = self.out.readline()
            if first.startswith("pty: "):
                pty = first[5:].strip()
                break
            time.sleep(0.05)
        if pty is None:
            raise SystemExit("comflash-sim did not start")
        # COM1 of the program now reaches this simulator (one atomic rename).
        temporary = link + ".new"
        if os.path.lexists(temporary):
            os.unlink(temporary)
        os.symlink(pty, temporary)
        os.replace(temporary, link)

    def blocks(self):
        return lines(self.stamps)

    def finish(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
        self.process.wait(timeout=20)
        with open(self.report) as f:
            return json.load(f)


def make_images(work, profile, language, app_size, tag):
    out = os.path.join(work, "images-" + tag)
    listing = subprocess.run(
        [sys.executable, os.path.join(ROOT, "scripts", "make-sample-images.py"), "--profile", profile,
         "--language", language, "--out", out, "--app-size", str(app_size), "--settings-size", "4096",
         "--graphics-size", "4096", "--subsystem-size", "4096", "--seed", tag],
        check=True, capture_output=True, text=True).stdout
    images = {}
    for line in listing.splitlines():
        kind, name, _ = line.split()
        images[kind] = os.path.join(out, name)
    return images


def install(images, run_dir):
    for path in images.values():
        target = os.path.join(run_dir, os.path.basename(path))
        with open(path, "rb") as src, open(target, "wb") as dst:
            dst.write(src.read())


def all_received(report, what):
    received = {image["kind"]: image for image in report.get("images", [])}
    for kind in ("app", "settings", "graphics", "subsystem"):
        check(received.get(kind, {}).get("matches_expected") is True, f"{what}: {kind} image received whole")
    check(report.get("reboots") == 2, f"{what}: the appliance was rebooted twice ({report.get('reboots')})")


class Program:
    def __init__(self, args, run_dir, env, switches=("/D",)):
        self.log = open(os.path.join(run_dir, "stderr.txt"), "w")
        self.run_dir = run_dir
        self.process = subprocess.Popen([*args.app, *switches], cwd=run_dir, env=env, stdout=self.log,
                                        stderr=subprocess.STDOUT)
        started_processes.append(self.process)
        if not wait_until(lambda: len(windows()) == 1, 30):
            raise SystemExit("the comflash window did not show")
        self.window = windows()[0]
        time.sleep(0.5)  # mapped and given the focus by the window manager (or by Wine)

    def alive(self):
        return self.process.poll() is None

    def trace(self):
        try:
            with open(os.path.join(self.run_dir, "KovDbg.txt"), "rb") as f:
                return f.read()
        except FileNotFoundError:
            return b""

    def ended_within(self, seconds):
        try:
            self.process.wait(timeout=seconds)
            return True
        except subprocess.TimeoutExpired:
            return False

    def stop(self):
        if self.alive():
            self.process.kill()
            self.process.wait()


def shoot(shots, name, program):
    """The program's windows as they are on the screen, frames included, cropped from the root."""
    if not shots:
        return
    boxes = [geometry(window) for window in windows()]
    if not boxes:
        return
    # Room for the frames the window manager (or Wine) draws around the client
    # areas; the empty screen around them is trimmed off.
    left = max(0, min(x for x, _, _, _ in boxes) - 40)
    top = max(0, min(y for _, y, _, _ in boxes) - 60)
    right = max(x + w for x, _, w, _ in boxes) + 40
    bottom = max(y + h for _, y, _, h in boxes) + 40
    path = os.path.join(shots, name + ".png")
    subprocess.run(["import", "-window", "root", "-crop", f"{right - left}x{bottom - top}+{left}+{top}", "+repage",
                    "-trim", "+repage", path], check=True)
    print(f"picture {path}", flush=True)


def geometry(window):
    text = subprocess.run(["xdotool", "getwindowgeometry", "--shell", window], capture_output=True, text=True).stdout
    values = dict(line.split("=", 1) for line in text.split())
    return int(values["X"]), int(values["Y"]), int(values["WIDTH"]), int(values["HEIGHT"])


def click_close_box(program, frame):
    """A click on the title bar's close box: the window manager's frame sits
    around the client area; Wine without one draws it inside its window."""
    x, y, width, _ = geometry(program.window)
    if frame == "wm":
        at = (x + width - 11, y - 31)
    else:
        at = (x + width - 13, y + 12)
    subprocess.run(["xdotool", "mousemove", str(at[0]), str(at[1]), "click", "1"], check=True)
    subprocess.run(["xdotool", "mousemove", "0", "0"], check=True)
    time.sleep(0.15)


def question_open():
    return len(windows()) == 2


def keeps_going(program, sim, bring, answer, frame):
    before = sim.blocks()
    if bring == "close box":
        click_close_box(program, frame)
    else:
        key(bring)
    asked = wait_until(question_open, 5)
    check(asked, f"{bring} during the transfer brings the exit question")
    if not asked:
        return
    key(*answer.split())
    closed = wait_until(lambda: len(windows()) == 1, 5)
    check(closed and program.alive(), f"{answer} on the question keeps the program")
    check(wait_until(lambda: sim.blocks() > before, 5), f"after {answer} the transfer goes on")


def device_comes_and_goes(com2, work, sim):
    device = os.path.join(work, "com2-device")
    open(device, "w").close()
    before = sim.blocks()
    os.symlink(device, com2)
    time.sleep(1.5)  # the program's poll (COM 1 leads to a pty) looks every 500 ms
    os.unlink(com2)
    time.sleep(1.5)
    check(sim.blocks() > before, "a device coming and going on COM 2 leaves the transfer going")


def first_run(args, env, work, link):
    run_dir = os.path.join(work, "run-1-2")
    os.makedirs(run_dir)
    images = make_images(work, "default", "french", 196608, "1")
    install(images, run_dir)
    sim = Simulator(args, work, "sim1", "default", images, link)
    program = Program(args, run_dir, env)
    shoot(args.shots, "idle", program)
    # The focus starts on the selected language (English); Down picks French,
    # Tab goes on to Load and Space presses it.
    key("Down", "Tab", "space")
    started = wait_until(lambda: sim.blocks() > 20, 30)
    check(started, "French by the arrow keys, Tab to Load and Space start the run")
    if not started:
        program.stop()
        sim.finish()
        return
    shoot(args.shots, "transfer", program)
    if args.com2:
        device_comes_and_goes(args.com2, work, sim)
    key("Escape")
    if wait_until(question_open, 5):
        shoot(args.shots, "question", program)
        key("n")
        wait_until(lambda: len(windows()) == 1, 5)
    # Load disabled itself: the focus is on Done, so Space presses Done.
    for bring, answer in (("Escape", "Return"), ("Return", "Escape"), ("space", "alt+n"), ("alt+F4", "n"),
                          ("close box", "Return")):
        keeps_going(program, sim, bring, answer, args.frame)
    for gap in (12, 300):
        key("Return", "Return", delay=gap)
        time.sleep(0.5)
        check(program.alive(), f"two Enters {gap} ms apart do not leave")
        if question_open():
            key("Escape")
            wait_until(lambda: len(windows()) == 1, 5)
    done = wait_until(lambda: b"Update Complete" in program.trace(), 60)
    check(done and program.alive(), "run 1 completes and the window stays")

    # Run 2 in the same window, against another appliance on a new pty.
    second = make_images(work, "family7", "french", 8192, "2")
    install(second, run_dir)
    sim2 = Simulator(args, work, "sim2", "family7", second, link)
    all_received(sim.finish(), "run 1")
    # The run's end gave the focus back to Load.
    key("space")
    done = wait_until(lambda: program.trace().count(b"Update Complete") >= 2, 60)
    check(done, "run 2, started with Space on Load, completes")
    all_received(sim2.finish(), "run 2 (another profile, a new pty)")
    key("Escape")
    check(program.ended_within(10), "Esc with no run in progress ends the program")
    check(program.process.returncode == 0, f"exit status 0 ({program.process.returncode})")


def leaving_run(args, env, work, link, answer, number):
    run_dir = os.path.join(work, f"run-{number}")
    os.makedirs(run_dir)
    images = make_images(work, "default", "english", 65536, str(number))
    install(images, run_dir)
    sim = Simulator(args, work, f"sim{number}", "default", images, link)
    program = Program(args, run_dir, env)
    key("Tab", "space")
    if not check(wait_until(lambda: sim.blocks() > 10, 30), f"run {number}: Tab and Space start the run"):
        program.stop()
        sim.finish()
        return
    key("Escape")
    check(wait_until(question_open, 5), f"run {number}: Esc brings the question")
    key(answer)
    left = program.ended_within(10)
    check(left and program.process.returncode == 0, f"{answer} on the question leaves the run, exit status 0")
    program.stop()
    after = sim.blocks()
    time.sleep(0.5)
    check(sim.blocks() == after, f"after {answer} nothing more reaches the appliance")
    report = sim.finish()
    received = {image["kind"]: image for image in report.get("images", [])}
    check(received.get("app", {}).get("matches_expected") is not True and report.get("reboots") == 0,
          f"after {answer} the image stays unfinished and no reboot is asked for")


def question_buttons_ok(program):
    """The question's frame draws no minimise or maximise button: its Motif hints
    ask for decorations without them (the window manager draws what they say)."""
    question = [window for window in windows() if window != program.window]
    if not question:
        return False
    text = subprocess.run(["xprop", "-id", question[0], "_MOTIF_WM_HINTS"], capture_output=True, text=True).stdout
    print("        " + text.strip(), flush=True)
    try:
        fields = [int(value.strip(), 0) for value in text.split("=", 1)[1].split(",")]
    except (IndexError, ValueError):
        return False
    decorations_given = len(fields) >= 3 and fields[0] & 0x2
    minimise, maximise = 0x20, 0x40
    return bool(decorations_given) and not fields[2] & (minimise | maximise)


def manufacturing_closes(args, env, work, link, number):
    """Under /F: the close box asks, No goes on; Alt+F4 asks and is left open: the run's end ends the program."""
    run_dir = os.path.join(work, f"run-{number}")
    os.makedirs(run_dir)
    images = make_images(work, "default", "english", 98304, str(number))
    install(images, run_dir)
    sim = Simulator(args, work, f"sim{number}", "default", images, link)
    program = Program(args, run_dir, env, ("/F",))
    if not check(wait_until(lambda: sim.blocks() > 10, 30), f"run {number}: /F starts by itself"):
        program.stop()
        sim.finish()
        return
    click_close_box(program, args.frame)
    check(wait_until(question_open, 5), f"run {number}: under /F the close box brings the exit question")
    if args.frame == "wm" and question_open():
        check(question_buttons_ok(program), "the question can be closed, not minimised or maximised")
    key("n")
    check(wait_until(lambda: len(windows()) == 1, 5) and program.alive(), f"run {number}: N keeps the /F run")
    before = sim.blocks()
    check(wait_until(lambda: sim.blocks() > before, 5), f"run {number}: after N the transfer goes on")
    key("alt+F4")
    check(wait_until(question_open, 5), f"run {number}: under /F Alt+F4 brings the exit question")
    # Nobody answers: the run ends by itself and so does the program.
    ended = program.ended_within(90)
    check(ended and program.process.returncode == 0,
          f"run {number}: a question left open does not hold the program after the run (exit {program.process.returncode})")
    program.stop()
    mfglog = open(os.path.join(run_dir, "MfgLog.txt"), "rb").read() if os.path.exists(
        os.path.join(run_dir, "MfgLog.txt")) else b""
    check(mfglog == b"Pass 0\r\n", f"run {number}: MfgLog.txt says Pass 0 ({mfglog!r})")
    all_received(sim.finish(), f"run {number}")


def polite_close(args, env, work, link, number):
    """Under /F, another program's WM_CLOSE (taskkill without /F) stops the run: 10, nothing more sent."""
    run_dir = os.path.join(work, f"run-{number}")
    os.makedirs(run_dir)
    images = make_images(work, "default", "english", 196608, str(number))
    install(images, run_dir)
    sim = Simulator(args, work, f"sim{number}", "default", images, link)
    program = Program(args, run_dir, env, ("/F",))
    if not check(wait_until(lambda: sim.blocks() > 10, 30), f"run {number}: /F starts by itself"):
        program.stop()
        sim.finish()
        return
    subprocess.run([args.app[0], "taskkill", "/IM", os.path.basename(args.app[-1])], capture_output=True, env=env)
    at_close = sim.blocks()
    ended = program.ended_within(30)
    check(ended and program.process.returncode == 10,
          f"run {number}: taskkill without /F stops the /F run, exit 10 ({program.process.returncode})")
    program.stop()
    time.sleep(0.5)
    check(sim.blocks() - at_close <= 2, f"run {number}: nothing more reaches the appliance after the close")
    report = sim.finish()
    check(report.get("reboots") == 0, f"run {number}: no reboot after the close")


ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--app", nargs="+", required=True)
    parser.add_argument("--sim", required=True)
    parser.add_argument("--com1", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--com2")
    parser.add_argument("--shots")
    parser.add_argument("--frame", choices=("wm", "wine"), default="wm", help="who draws the title bar")
    args = parser.parse_args()
    env = dict(os.environ, LANG="C", LC_ALL="C")
    env.pop("QT_QPA_PLATFORM", None)
    if args.shots:
        os.makedirs(args.shots, exist_ok=True)
    # The pointer in a corner: no tooltip, no hover in the pictures or the keys' way.
    subprocess.run(["xdotool", "mousemove", "0", "0"], check=False)
    started = time.monotonic()
    try:
        first_run(args, env, args.work, args.com1)
        for number, answer in ((3, "y"), (4, "alt+y")):
            leaving_run(args, env, args.work, args.com1, answer, number)
        manufacturing_closes(args, env, args.work, args.com1, 5)
        if args.frame == "wine":
            polite_close(args, env, args.work, args.com1, 6)
    finally:
        for process in started_processes:
            if process.poll() is None:
                process.kill()
                process.wait()
    print(f"keyboard session: {len(failures)} failed, {time.monotonic() - started:.0f} s", flush=True)
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
