#!/usr/bin/env python3
"""Transfer benchmark: comflash against comflash-sim, and XMODEM (lrzsz) over
the same kind of paced pty line, with the floor each one could reach.

Called by bench/run after the build; prints a table and writes results.json
and results.md into the output folder. Figures, not pass/fail."""
import argparse
import json
import math
import os
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import time

BLOCK = 128
FULL = 389120                # the whole image buffer: 3,040 blocks
REQUEST_BYTES = 4            # 03 13 hi lo
REPLY_BYTES = 132            # 83 cmd hi lo + 128
PAUSE_MS = 2.0               # before each block reply
XMODEM_PACKET = 132          # SOH n ~n 128 data checksum
XMODEM_ACK = 1
CLK_TCK = os.sysconf("SC_CLK_TCK")


def wire_ms(nbytes, baud):
    return 0.0 if baud == 0 else nbytes * 10 * 1000.0 / baud


def floor_ms(baud, latency_ms=0.0):
    """Least time per block: request and reply on the wire, an adapter's latency
    timer on the request, the pause before the reply. The thread's own wake-up
    latency comes on top; it is what the measured figures show beyond this."""
    return wire_ms(REQUEST_BYTES + REPLY_BYTES, baud) + latency_ms + PAUSE_MS


def target_ms(baud, line_share_ms, latency_ms=0.0):
    """What the figures are held against: 1.03 x (line + pause) at a paced line,
    1.05 x (line + latency + pause) behind a latency timer, 2.5 ms unthrottled."""
    if baud == 0:
        return 2.5
    if latency_ms:
        return 1.05 * (line_share_ms + latency_ms + PAUSE_MS)
    return 1.03 * (line_share_ms + PAUSE_MS)


def xmodem_floor_ms(baud):
    return wire_ms(XMODEM_PACKET + XMODEM_ACK, baud)


def pct(values, q):
    if not values:
        return float("nan")
    v = sorted(values)
    k = (len(v) - 1) * q
    lo, hi = math.floor(k), math.ceil(k)
    return v[lo] + (v[hi] - v[lo]) * (k - lo)


def now_us():
    return time.monotonic_ns() // 1000


def start_line_reader(proc, prefix, timeout=20.0):
    """Reads the child's stdout until a line starting with prefix; returns the rest."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        line = proc.stdout.readline()
        if not line:
            break
        if line.startswith(prefix):
            return line[len(prefix):].strip()
    raise RuntimeError(f"no '{prefix}' line from {proc.args[0]}")


def stop(proc, grace=5.0):
    if proc.poll() is not None:
        return
    proc.send_signal(signal.SIGTERM)
    try:
        proc.wait(grace)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()


# ---------------------------------------------------------------- XMODEM ---

def run_xmodem(tools, baud, image, work):
    d = tempfile.mkdtemp(prefix=f"xm{baud}-", dir=work)
    acks = os.path.join(d, "acks.txt")
    relay = subprocess.Popen([os.path.join(tools, "pace_relay"), "--baud", str(baud), "--ack-log", acks],
                             stdout=subprocess.PIPE, text=True)
    try:
        a = start_line_reader(relay, "a: ")
        b = start_line_reader(relay, "b: ")
        rx = subprocess.Popen(["socat", f"OPEN:{b},raw,echo=0", "EXEC:rx -X -q received.bin"],
                              cwd=d, stderr=subprocess.DEVNULL)
        t0 = now_us()
        with open(a, "r+b", buffering=0) as line:
            sx = subprocess.run(["sx", "-X", "-q", image], stdin=line, stdout=line,
                                stderr=subprocess.DEVNULL, timeout=600)
        t1 = now_us()
        try:
            rx.wait(10)
        except subprocess.TimeoutExpired:
            stop(rx)
    finally:
        stop(relay)
    ok = sx.returncode == 0 and _same(image, os.path.join(d, "received.bin"))
    ack_times = [int(x) for x in open(acks)] if os.path.exists(acks) else []
    blocks = os.path.getsize(image) // BLOCK
    data_acks = ack_times[:blocks]          # the last ACK answers EOT
    gaps = [(y - x) / 1000.0 for x, y in zip(data_acks, data_acks[1:])]
    span = (data_acks[-1] - data_acks[0]) / 1000.0 if len(data_acks) > 1 else float("nan")
    per_block = span / (len(data_acks) - 1) if len(data_acks) > 1 else float("nan")
    fl = xmodem_floor_ms(baud)
    return {
        "what": "XMODEM sx->rx", "baud": baud, "ok": ok, "blocks": len(data_acks),
        "wall_s": (t1 - t0) / 1e6, "transfer_s": span / 1000.0,
        "ms_per_block": per_block, "median_ms": pct(gaps, 0.5), "p95_ms": pct(gaps, 0.95),
        "floor_ms": fl, "ratio": per_block / fl if fl > 0 else None,
    }


def _same(a, b):
    if not os.path.exists(b):
        return False
    with open(a, "rb") as x, open(b, "rb") as y:
        return x.read() == y.read()


# -------------------------------------------------------------- comflash ---

class Sampler:
    """Samples a process's CPU time, per-thread CPU and VmHWM from /proc."""

    def __init__(self, pid, threads=True):
        self.pid = pid
        self.threads = threads   # off where a process has hundreds: reading them all would load the machine
        self.samples = []   # (usec, process cpu seconds, {tid: (name, cpu s)})
        self.hwm_kb = 0
        self.rss = []       # (usec, VmRSS kB)

    def sample(self):
        t = now_us()
        try:
            with open(f"/proc/{self.pid}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
            cpu = (int(fields[11]) + int(fields[12])) / CLK_TCK
            with open(f"/proc/{self.pid}/status") as f:
                for line in f:
                    if line.startswith("VmHWM:"):
                        self.hwm_kb = max(self.hwm_kb, int(line.split()[1]))
                    elif line.startswith("VmRSS:"):
                        self.rss.append((t, int(line.split()[1])))
            threads = {}
            for tid in os.listdir(f"/proc/{self.pid}/task") if self.threads else ():
                try:
                    with open(f"/proc/{self.pid}/task/{tid}/stat") as f:
                        raw = f.read()
                    name = raw[raw.index("(") + 1:raw.rindex(")")]
                    tf = raw.rsplit(")", 1)[1].split()
                    threads[int(tid)] = (name, (int(tf[11]) + int(tf[12])) / CLK_TCK)
                except (FileNotFoundError, ProcessLookupError, ValueError):
                    pass
        except (FileNotFoundError, ProcessLookupError, IndexError):
            return
        self.samples.append((t, cpu, threads))

    def cpu_between(self, t0, t1):
        """Process CPU seconds between two times (nearest samples inside the span)."""
        inside = [s for s in self.samples if t0 <= s[0] <= t1]
        if len(inside) < 2:
            return None, None, {}
        a, b = inside[0], inside[-1]
        per_thread = {}
        for tid, (name, c) in b[2].items():
            before = a[2].get(tid, (name, 0.0))[1]
            per_thread[f"{name}/{tid}"] = c - before
        return b[1] - a[1], (b[0] - a[0]) / 1e6, per_thread

    def busiest(self, window_s=1.0):
        """The most CPU (cores) over any window of about window_s seconds."""
        best, j = None, 0
        for i, (t, c, _) in enumerate(self.samples):
            while j < i and t - self.samples[j][0] > window_s * 1e6:
                j += 1
            if j > 0 and t - self.samples[j - 1][0] >= window_s * 1e6:
                t0, c0 = self.samples[j - 1][0], self.samples[j - 1][1]
                cores = (c - c0) / ((t - t0) / 1e6)
                best = cores if best is None else max(best, cores)
        return best


def holds(pid, path):
    """Whether the process has `path` open (its /proc fd links)."""
    try:
        fds = os.listdir(f"/proc/{pid}/fd")
    except OSError:
        return False
    for fd in fds:
        try:
            if os.readlink(f"/proc/{pid}/fd/{fd}") == path:
                return True
        except OSError:
            pass
    return False


def read_alloc_log(path):
    rows = []
    if not os.path.exists(path):
        return rows
    for line in open(path):
        parts = line.split()
        if len(parts) < 2:
            continue
        threads = {}
        for p in parts[2:]:
            tid, count, name = p.split(":", 2)
            threads[int(tid)] = (name, int(count))
        rows.append((int(parts[0]), int(parts[1]), threads))
    return rows


def allocs_between(rows, t0, t1):
    inside = [r for r in rows if t0 <= r[0] <= t1]
    if len(inside) < 2:
        return None, None, {}
    a, b = inside[0], inside[-1]
    per_thread = {}
    for tid, (name, c) in b[2].items():
        d = c - a[2].get(tid, (name, 0))[1]
        if d:
            per_thread[f"{name}/{tid}"] = d
    return b[1] - a[1], (b[0] - a[0]) / 1e6, per_thread


def make_image(path, size, seed):
    data = bytearray(os.urandom(size)) if size else bytearray()
    # Bytes 12..14 carry the version; keep them unlike the appliance's so that
    # manufacturing mode always downloads.
    if size >= 15:
        data[12:15] = bytes([9, 9, seed & 0xFF])
    with open(path, "wb") as f:
        f.write(data)


def free_port():
    return free_ports(1)[0]


def free_ports(n):
    """n ports free on 127.0.0.1, all different, below the system's ephemeral
    range: a port chosen there could be the one another program's test has just
    closed and connects to again expecting no one (or its own server) there."""
    try:
        low = int(open("/proc/sys/net/ipv4/ip_local_port_range").read().split()[0])
    except (OSError, ValueError, IndexError):
        low = 32768
    import random
    first = random.randrange(10000, max(10001, low - 4 * n - 1000))
    held, port = [], first
    try:
        while len(held) < n and port < low:
            s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            try:
                s.bind(("127.0.0.1", port))
                held.append(s)
            except OSError:
                s.close()
            port += 1
        if len(held) < n:
            raise RuntimeError(f"no {n} free ports from {first} up to {low}")
        return [s.getsockname()[1] for s in held]
    finally:
        for s in held:
            s.close()


def start_ser2net(d, pty, scheme, chardelay):
    """ser2net in the foreground with its own config, serving `pty` on 127.0.0.1; (process, URL)."""
    proc, urls = start_ser2net_many(d, [(pty, scheme)], chardelay)
    return proc, urls[0]


def start_ser2net_many(d, lines, chardelay):
    """One ser2net, its own config, a connection on 127.0.0.1 for each (pty, scheme); (process, URLs)."""
    config = os.path.join(d, "ser2net.yaml")
    urls = []
    ports = free_ports(len(lines))
    with open(config, "w") as f:
        for i, ((pty, scheme), port) in enumerate(zip(lines, ports)):
            accepter = f"telnet(rfc2217),tcp,127.0.0.1,{port}" if scheme == "rfc2217" else f"tcp,127.0.0.1,{port}"
            f.write(f"connection: &bench{i}\n  accepter: {accepter}\n"
                    f"  connector: serialdev(nouucplock=true),{pty},115200n81,local,nobreak\n")
            if not chardelay:
                f.write("  options:\n    chardelay: false\n")
            urls.append(f"{scheme}://127.0.0.1:{port}")
    exe = shutil.which("ser2net") or "/usr/sbin/ser2net"
    proc = subprocess.Popen([exe, "-n", "-d", "-u", "-c", config, "-P", os.path.join(d, "ser2net.pid")],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, cwd=d)
    deadline = time.monotonic() + 10 + 0.1 * len(urls)
    for url in urls:
        port = int(url.rsplit(":", 1)[1])
        while time.monotonic() < deadline:
            try:
                socket.create_connection(("127.0.0.1", port), timeout=1).close()
                break
            except OSError:
                time.sleep(0.05)
    return proc, urls


def run_comflash(b, baud, images, work, label, alloc=False, extra_args=(), latency_ms=0.0, server=None):
    """One manufacturing-mode run of the Qt build against comflash-sim.
    images: list of (kind, file name, size). server: (scheme, chardelay) to
    reach the simulator through ser2net instead of its pty."""
    d = tempfile.mkdtemp(prefix=f"cf-{label}-", dir=work)
    for i, (kind, name, size) in enumerate(images):
        make_image(os.path.join(d, name), size, i)
    ts = os.path.join(d, "timestamps.txt")
    report = os.path.join(d, "report.json")
    sim_args = [b.sim, "--baud", str(baud), "--timestamps", ts, "--report", report, "--idle-exit", "30"]
    for kind, name, size in images:
        sim_args += ["--expect", f"{kind}={os.path.join(d, name)}"]
    sim_args += list(extra_args)
    if latency_ms:
        sim_args += ["--latency", str(latency_ms)]
    sim = subprocess.Popen(sim_args, stdout=subprocess.PIPE, text=True, cwd=d)
    relay = None
    try:
        pty = start_line_reader(sim, "pty: ")
        port = pty
        if server:
            relay, port = start_ser2net(d, pty, server[0], server[1])
        env = dict(os.environ, QT_QPA_PLATFORM="offscreen", COMFLASH_COM1=port)
        env.pop("DISPLAY", None)
        alloc_log = os.path.join(d, "allocs.txt")
        if alloc:
            env["LD_PRELOAD"] = b.alloc_lib
            env["ALLOC_COUNT_LOG"] = alloc_log
        t_start = now_us()
        util = subprocess.Popen([b.comflash, "/F", "--report=record.jsonl"], cwd=d, env=env,
                                stdout=subprocess.DEVNULL, stderr=open(os.path.join(d, "stderr.txt"), "w"))
        sampler = Sampler(util.pid)
        blocks = sum(size // BLOCK for _, _, size in images)
        deadline = time.monotonic() + 60 + blocks * 0.1
        t_sim_end = None
        t_opened = None
        while time.monotonic() < deadline:
            sampler.sample()
            if t_opened is None and not server and holds(util.pid, pty):
                t_opened = now_us()   # the program's start-up is over; its first request follows
            if t_sim_end is None and sim.poll() is not None:
                t_sim_end = now_us()   # it ends on the second reboot request
            if util.poll() is not None:
                break
            time.sleep(0.02)
        t_util_end = now_us()
        hung = util.poll() is None
        stop(util)
        try:
            sim.wait(40)
        except subprocess.TimeoutExpired:
            pass
        if t_sim_end is None and sim.poll() is not None:
            t_sim_end = now_us()
    finally:
        stop(sim)
        if relay:
            stop(relay)
        sim_out = sim.stdout.read() if sim.stdout else ""
    rep = json.load(open(report)) if os.path.exists(report) else {}
    stamps = []
    if os.path.exists(ts):
        for line in open(ts):
            p = line.split()
            if len(p) >= 3:
                stamps.append((p[0], int(p[1]), int(p[2])))
    per_kind = {}
    for kind, block, us in stamps:
        per_kind.setdefault(kind, []).append(us)
    mfg = open(os.path.join(d, "MfgLog.txt"), "rb").read().decode("latin-1") if os.path.exists(os.path.join(d, "MfgLog.txt")) else ""
    alloc_rows = read_alloc_log(alloc_log) if alloc else []
    result = {"label": label, "baud": baud, "dir": d, "hung": hung, "exit": util.returncode,
              "mfglog": mfg.strip().splitlines()[-1] if mfg.strip() else "",
              "whole_run_s": ((t_sim_end or t_util_end) - t_start) / 1e6,
              "program_s": None if hung else (t_util_end - t_start) / 1e6,
              "opened_s": (t_opened - t_start) / 1e6 if t_opened else None,
              "peak_rss_mb": sampler.hwm_kb / 1024.0, "images": [],
              "report_images": rep.get("images", []), "unexpected_bytes": rep.get("unexpected_bytes"),
              "reboots": rep.get("reboots"), "latency_ms": latency_ms,
              "record_latency": read_record_latency(os.path.join(d, "record.jsonl"))}
    fl = floor_ms(baud, latency_ms)
    for kind, name, size in images:
        times = per_kind.get(kind, [])
        if len(times) < 2:
            result["images"].append({"kind": kind, "size": size, "blocks": len(times)})
            continue
        gaps = [(y - x) / 1000.0 for x, y in zip(times, times[1:])]
        span_ms = (times[-1] - times[0]) / 1000.0
        per_block = span_ms / (len(times) - 1)
        cpu, cpu_span, cpu_threads = sampler.cpu_between(times[0], times[-1])
        row = {"kind": kind, "size": size, "blocks": len(times), "transfer_s": span_ms / 1000.0,
               "ms_per_block": per_block, "median_ms": pct(gaps, 0.5), "p95_ms": pct(gaps, 0.95),
               "max_ms": max(gaps), "floor_ms": fl, "ratio": per_block / fl}
        if cpu is not None and cpu_span:
            # The allocation counter's own sampling thread is not the utility's work.
            cpu -= sum(v for k, v in cpu_threads.items() if k.startswith("alloc_sampler/"))
            # CPU over the sampled span inside the transfer, scaled to one block's time
            row["cpu_percent"] = 100.0 * cpu / cpu_span
            row["cpu_ms_per_block"] = cpu / cpu_span * per_block
            row["cpu_threads_ms"] = {k: round(v * 1000.0, 1) for k, v in cpu_threads.items() if v > 0}
        match = [r for r in result["report_images"] if r.get("kind") == kind]
        if match:
            row["matches_expected"] = match[0].get("matches_expected")
            row["resends"] = match[0].get("resends")
        if alloc:
            n, span_s, threads = allocs_between(alloc_rows, times[0], times[-1])
            if n is not None:
                blocks_in = span_s * 1000.0 / per_block
                row["allocs"] = n
                row["allocs_per_block"] = n / max(1.0, blocks_in)
                row["alloc_threads"] = threads
        result["images"].append(row)
    return result


def read_record_latency(path):
    """The run's reply latency as comflash's own record gives it (median, p95, replies, cause)."""
    try:
        with open(path) as f:
            record = json.loads(f.readline())
    except (OSError, ValueError):
        return None
    latency = record.get("reply_latency") or {}
    run = latency.get("run") or {}
    return {"p50_ms": run.get("p50_ms"), "p95_ms": run.get("p95_ms"), "replies": run.get("replies"),
            "late_cause": latency.get("late_cause")}


def run_ideal(b, tools, baud, work):
    """The simulator's own share: an utility that answers every request at once."""
    d = tempfile.mkdtemp(prefix=f"ideal{baud}-", dir=work)
    image = os.path.join(d, "app.bin")
    make_image(image, FULL, 3)
    ts = os.path.join(d, "timestamps.txt")
    sim = subprocess.Popen([b.sim, "--baud", str(baud), "--timestamps", ts, "--expect", f"app={image}",
                            "--idle-exit", "10"], stdout=subprocess.PIPE, text=True, cwd=d)
    try:
        pty = start_line_reader(sim, "pty: ")
        ok = subprocess.run([os.path.join(tools, "ideal_responder"), pty, image], timeout=600).returncode == 0
        sim.wait(20)
    finally:
        stop(sim)
    times = [int(line.split()[2]) for line in open(ts)] if os.path.exists(ts) else []
    gaps = [(y - x) / 1000.0 for x, y in zip(times, times[1:])]
    per_block = (times[-1] - times[0]) / 1000.0 / (len(times) - 1) if len(times) > 1 else float("nan")
    wire = wire_ms(REQUEST_BYTES + REPLY_BYTES, baud)
    return {"what": "ideal responder", "baud": baud, "ok": ok, "blocks": len(times), "ms_per_block": per_block,
            "median_ms": pct(gaps, 0.5), "p95_ms": pct(gaps, 0.95), "wire_ms": wire,
            "latency_ms": per_block - wire}


class Build:
    def __init__(self, build_dir, tools):
        build_dir, tools = os.path.abspath(build_dir), os.path.abspath(tools)
        self.comflash = os.path.join(build_dir, "comflash")
        self.sim = os.path.join(build_dir, "comflash-sim")
        self.alloc_lib = os.path.join(tools, "alloc_count.so")


def discover_names(b, work):
    """Runs the utility once with the debug trace and no image files, and reads
    from the trace which files it looks for (the catalogue's names)."""
    d = tempfile.mkdtemp(prefix="names-", dir=work)
    sim = subprocess.Popen([b.sim, "--baud", "0", "--idle-exit", "30"], stdout=subprocess.PIPE, text=True, cwd=d)
    try:
        pty = start_line_reader(sim, "pty: ")
        env = dict(os.environ, QT_QPA_PLATFORM="offscreen", COMFLASH_COM1=pty)
        subprocess.run([b.comflash, "/F", "/D"], cwd=d, env=env, timeout=120,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    finally:
        stop(sim)
    names = {}
    trace = os.path.join(d, "KovDbg.txt")
    text = open(trace, "rb").read().decode("latin-1") if os.path.exists(trace) else ""
    for line in text.splitlines():
        for key, kind in (("Attempting to find Application File", "app"),
                          ("Attempting to find Graphics Chip File", "graphics"),
                          ("Attempting to find Subsystem File", "subsystem")):
            if line.startswith(key):
                names[kind] = line.rsplit("- ", 1)[1].strip()
    names["settings"] = "3861201.bin"   # first of the fixed settings candidates
    missing = [k for k in ("app", "graphics", "subsystem") if not names.get(k)]
    if missing:
        raise RuntimeError(f"trace names no {missing} image; trace was:\n{text}")
    return names


# --------------------------------------------------------------- station ---

def run_station(b, baud, ports, name, work, server=None):
    """One program updating `ports` appliances at once (comflash /F with one
    --port each; one port is the single run), all from one folder holding the
    full-size application image. server: (scheme, chardelay) to reach each
    simulator through a ser2net of its own."""
    d = tempfile.mkdtemp(prefix=f"station{ports}-{baud}-{server[0] if server else 'pty'}-", dir=work)
    image = os.path.join(d, name)
    make_image(image, FULL, 5)
    sims, relays = [], []
    try:
        for i in range(ports):
            sd = os.path.join(d, f"sim{i}")
            os.mkdir(sd)
            sim = subprocess.Popen([b.sim, "--baud", str(baud), "--timestamps", os.path.join(sd, "timestamps.txt"),
                                    "--report", os.path.join(sd, "report.json"), "--idle-exit", "30",
                                    "--expect", f"app={image}"], stdout=subprocess.PIPE, text=True, cwd=sd)
            port = start_line_reader(sim, "pty: ")
            if server:
                relay, port = start_ser2net(sd, port, server[0], server[1])
                relays.append(relay)
            sims.append((sim, sd, port))
        env = dict(os.environ, QT_QPA_PLATFORM="offscreen")
        env.pop("DISPLAY", None)
        t_start = now_us()
        util = subprocess.Popen([b.comflash, "/F"] + [f"--port={pty}" for _, _, pty in sims], cwd=d, env=env,
                                stdout=subprocess.DEVNULL, stderr=open(os.path.join(d, "stderr.txt"), "w"))
        sampler = Sampler(util.pid)
        deadline = time.monotonic() + 120 + FULL // BLOCK * 0.1
        while time.monotonic() < deadline and util.poll() is None:
            sampler.sample()
            time.sleep(0.05)
        t_end = now_us()
        hung = util.poll() is None
        stop(util)
        for sim, _, _ in sims:
            try:
                sim.wait(40)
            except subprocess.TimeoutExpired:
                pass
    finally:
        for sim, _, _ in sims:
            stop(sim)
        for relay in relays:
            stop(relay)
    per_port, firsts, lasts, identical = [], [], [], 0
    for _, sd, _ in sims:
        ts = os.path.join(sd, "timestamps.txt")
        times = [int(line.split()[2]) for line in open(ts) if line.startswith("app ")] if os.path.exists(ts) else []
        if len(times) > 1:
            per_port.append((times[-1] - times[0]) / 1000.0 / (len(times) - 1))
            firsts.append(times[0])
            lasts.append(times[-1])
        rp = os.path.join(sd, "report.json")
        rep = json.load(open(rp)) if os.path.exists(rp) else {}
        if any(im.get("kind") == "app" and im.get("matches_expected") for im in rep.get("images", [])):
            identical += 1
    result = {"ports": ports, "via": f"{server[0]} via ser2net" if server else "pty", "baud": baud, "hung": hung, "exit": util.returncode, "identical": identical,
              "whole_s": (t_end - t_start) / 1e6, "peak_rss_mb": sampler.hwm_kb / 1024.0,
              "mean_ms_per_block": statistics.mean(per_port) if per_port else None,
              "max_ms_per_block": max(per_port) if per_port else None}
    if firsts and lasts and max(firsts) < min(lasts):
        # CPU while every port transfers, shared out per port and per block.
        cpu, span, _ = sampler.cpu_between(max(firsts), min(lasts))
        if cpu is not None and span:
            result["cpu_percent_per_port"] = 100.0 * cpu / span / ports
            result["cpu_ms_per_block_per_port"] = cpu / span / ports * result["mean_ms_per_block"]
    return result


# --------------------------------------------------------------- fixture ---

def block_times(sd, kind="app"):
    ts = os.path.join(sd, "timestamps.txt")
    return [int(line.split()[2]) for line in open(ts) if line.startswith(kind + " ")] if os.path.exists(ts) else []


def image_identical(sd, kind="app"):
    rp = os.path.join(sd, "report.json")
    try:
        rep = json.load(open(rp))
    except (OSError, ValueError):
        return False
    return any(im.get("kind") == kind and im.get("matches_expected") for im in rep.get("images", []))


class LineReader:
    """Standard error of a child, a line at a time, each stamped (monotonic us) when it came."""

    def __init__(self, stream, keep):
        import queue
        import threading
        self.lines = queue.Queue()
        self.keep = keep

        def pump():
            for line in stream:
                self.keep.write(line)
                self.lines.put((now_us(), line.rstrip("\n")))
            self.lines.put((now_us(), None))
        self.thread = threading.Thread(target=pump, daemon=True)
        self.thread.start()

    def take(self, timeout):
        import queue
        try:
            return self.lines.get(timeout=timeout)
        except queue.Empty:
            return None


# A unit boots again this long after its second reboot request and answers
# identification until it is taken away (its adapter stays in the fixture).
BOOT_AGAIN_MS = "500"


def plug_unit(b, baud, link, sd, image):
    """A unit: a simulator whose pty the slot's link leads to (made or re-pointed
    as udev does)."""
    os.makedirs(sd)
    sim = subprocess.Popen([b.sim, "--baud", str(baud), "--timestamps", os.path.join(sd, "timestamps.txt"),
                            "--report", os.path.join(sd, "report.json"), "--idle-exit", "120",
                            "--boot-again", BOOT_AGAIN_MS, "--expect", f"app={image}"],
                           stdout=subprocess.PIPE, text=True, cwd=sd)
    pty = start_line_reader(sim, "pty: ")
    fresh = link + ".new"
    os.symlink(pty, fresh)
    os.rename(fresh, link)
    return sim, pty, now_us()


def run_fixture(b, baud, slots, units, name, size, work, idle_s):
    """comflash /F --watch with `slots` links, none leading anywhere: the idle
    CPU of empty slots over idle_s, then `units` units through each slot in
    turn (the next plugged once the slot says "remove unit" and waits again)."""
    d = tempfile.mkdtemp(prefix=f"fixture{slots}x{units}-", dir=work)
    image = os.path.join(d, name)
    make_image(image, size, 7)
    links = [os.path.join(d, f"slot{i + 1}") for i in range(slots)]
    env = dict(os.environ, QT_QPA_PLATFORM="offscreen")
    env.pop("DISPLAY", None)
    load_before = os.getloadavg()
    errlog = open(os.path.join(d, "stderr.txt"), "w")
    util = subprocess.Popen([b.comflash, "/F", "--watch"] + [f"--port={link}" for link in links], cwd=d, env=env,
                            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    sampler = Sampler(util.pid)
    reader = LineReader(util.stderr, errlog)
    state = {f"slot{i + 1}": {"index": i, "done": 0, "sim": None, "unit": None} for i in range(slots)}
    finished, running, waiting = [], 0, set()
    idle = {}
    hung = False

    def lines_until(deadline, want=None):
        """Reads lines until `want` says stop or the deadline; samples CPU meanwhile."""
        while time.monotonic() < deadline:
            sampler.sample()
            for st in state.values():
                u = st["unit"]
                # The slot has opened the unit's port: its first request, and the unit's first answer, follow
                # within the wire time of a few bytes.
                if u and "opened" not in u and holds(util.pid, u["pty"]):
                    u["opened"] = now_us()
            got = reader.take(0.02)
            if got is None:
                continue
            t, line = got
            if line is None:
                return False
            yield t, line

    try:
        # Empty slots: every one says "waiting", then nothing should cost anything.
        deadline = time.monotonic() + 20
        for t, line in lines_until(deadline):
            if line.endswith(": waiting"):
                waiting.add(line.rsplit(": ", 1)[0].split()[-1])
                if len(waiting) == slots:
                    break
        time.sleep(2)
        sampler.sample()
        t0 = now_us()
        end = time.monotonic() + idle_s
        while time.monotonic() < end:
            sampler.sample()
            time.sleep(0.5)
        sampler.sample()
        cpu, span, _ = sampler.cpu_between(t0, now_us())
        if cpu is not None and span:
            idle = {"cpu_percent": 100.0 * cpu / span, "span_s": span, "cpu_ms": cpu * 1000.0}
        # Units, each slot in turn; the first of every slot at once.
        units_start = now_us()
        for slot, st in state.items():
            n = st["done"] + 1
            st["sim"], pty, plugged = plug_unit(b, baud, links[st["index"]], os.path.join(d, f"{slot}-unit{n}"), image)
            st["unit"] = {"slot": slot, "unit": n, "dir": os.path.join(d, f"{slot}-unit{n}"), "plugged": plugged,
                          "pty": pty}
            running += 1
        deadline = time.monotonic() + units * (60 + size // BLOCK * 0.05)
        for t, line in lines_until(deadline):
            body = line.split(" ", 1)[1] if line[:1].isdigit() else line
            slot, _, said = body.partition(": ")
            st = state.get(slot)
            if st is None or st["unit"] is None:
                continue
            u = st["unit"]
            if said.startswith("unit found"):
                u["found"] = t
            elif said.endswith("- remove unit"):
                u["passed"] = said.startswith("passed")
                u["said"] = t
                stop(st["sim"])          # the unit and its cable come out
                os.unlink(links[st["index"]])
            elif said == "waiting" and "said" in u:
                finished.append(u)
                st["done"] += 1
                st["unit"] = None
                running -= 1
                if st["done"] < units:
                    n = st["done"] + 1
                    sd = os.path.join(d, f"{slot}-unit{n}")
                    st["sim"], pty, plugged = plug_unit(b, baud, links[st["index"]], sd, image)
                    st["unit"] = {"slot": slot, "unit": n, "dir": sd, "plugged": plugged, "pty": pty}
                    running += 1
                elif running == 0:
                    break
        units_end = now_us()
        sampler.sample()
        cpu_units, span_units, _ = sampler.cpu_between(units_start, units_end)
        util.send_signal(signal.SIGTERM)
        try:
            util.wait(30)
        except subprocess.TimeoutExpired:
            hung = True
    finally:
        stop(util)
        for st in state.values():
            if st["sim"]:
                stop(st["sim"])
        reader.thread.join(5)
        errlog.close()
    rows = []
    for u in finished:
        times = block_times(u["dir"])
        row = {"slot": u["slot"], "unit": u["unit"], "passed": u.get("passed"), "identical": image_identical(u["dir"]),
               "plugged_to_said_s": (u["said"] - u["plugged"]) / 1e6,
               "found_to_said_s": (u["said"] - u["found"]) / 1e6 if "found" in u else None,
               "opened_to_said_s": (u["said"] - u["opened"]) / 1e6 if "opened" in u else None,
               "plugged_to_opened_s": (u["opened"] - u["plugged"]) / 1e6 if "opened" in u else None,
               "plugged_to_found_s": (u["found"] - u["plugged"]) / 1e6 if "found" in u else None}
        if len(times) > 1:
            row["ms_per_block"] = (times[-1] - times[0]) / 1000.0 / (len(times) - 1)
        rows.append(row)
    blocks = sum(len(block_times(u["dir"])) for u in finished)
    result = {"slots": slots, "units_per_slot": units, "baud": baud, "size": size, "units": rows,
              "hung": hung, "exit": util.returncode, "idle": idle, "peak_rss_mb": sampler.hwm_kb / 1024.0,
              "load_before": load_before, "load_after": os.getloadavg(),
              "units_s": (units_end - units_start) / 1e6}
    if cpu_units is not None and span_units:
        result["cpu_percent_units"] = 100.0 * cpu_units / span_units
        result["cpu_ms_per_block"] = cpu_units * 1000.0 / blocks if blocks else None
    return result


def render_fixture(r, single):
    out = ["", f"Fixture: comflash /F --watch, {r['slots']} slots, {r['units_per_slot']} units each in turn, "
               f"{r['size']}-byte application image at {r['baud']}:", ""]
    ref = single.get("program_s") if single else None
    ref_block = single["images"][0].get("ms_per_block") if single and single.get("images") else None
    done = [u for u in r["units"]]
    def stat(key):
        v = [u[key] for u in done if u.get(key) is not None]
        return (statistics.mean(v), max(v)) if v else (None, None)
    rows = (("port first opened (its first answer follows) to \"remove unit\" s", "opened_to_said_s", ref, ".2f"),
            ("plugged (link made) to \"remove unit\" s", "plugged_to_said_s", ref, ".2f"),
            ("\"unit found\" (probe answered) to \"remove unit\" s", "found_to_said_s", ref, ".2f"),
            ("plugged to port opened s", "plugged_to_opened_s", None, ".3f"),
            ("plugged to \"unit found\" s", "plugged_to_found_s", None, ".3f"),
            ("ms/block", "ms_per_block", ref_block, ".3f"))
    out += ["| figure | mean | slowest | single /F run | vs single (mean) | vs single (slowest) |",
            "|---|---|---|---|---|---|"]
    for title, key, one, spec in rows:
        mean, worst = stat(key)
        out.append(f"| {title} | {fmt(mean, spec)} | {fmt(worst, spec)} | {fmt(one, spec) if one else '-'} | "
                   f"{fmt(mean / one if one and mean else None, '.3f')} | "
                   f"{fmt(worst / one if one and worst else None, '.3f')} |")
    out.append("")
    if single and single.get("opened_s") is not None:
        out.append(f"The single /F run opened its port {single['opened_s']:.3f} s after its start (the window's "
                   f"start-up); it ended {fmt(single.get('program_s'))} s after it, exit {single.get('exit')}.")
        out.append("")
    passed = sum(1 for u in done if u.get("passed"))
    identical = sum(1 for u in done if u.get("identical"))
    idle = r.get("idle") or {}
    out.append(f"Units: {len(done)} of {r['slots'] * r['units_per_slot']} ended, {passed} passed, {identical} images "
               f"identical; units phase {fmt(r['units_s'])} s, CPU {fmt(r.get('cpu_percent_units'))} % of a core "
               f"({fmt(r.get('cpu_ms_per_block'), '.3f')} ms a block); idle, {r['slots']} empty slots: "
               f"{fmt(idle.get('cpu_percent'), '.3f')} % of a core over {fmt(idle.get('span_s'), '.1f')} s; "
               f"peak {fmt(r['peak_rss_mb'], '.1f')} MB; exit {'HUNG' if r['hung'] else r['exit']}; "
               f"load {r['load_before'][0]:.1f} before, {r['load_after'][0]:.1f} after.")
    return "\n".join(out)


# ----------------------------------------------------------------- fleet ---

def run_fleet(b, baud, targets, jobs, name, size, work, schemes):
    """comflash /F --targets=FILE --jobs=N: every target a simulator behind one
    ser2net (its own config, 127.0.0.1, chardelay false), the URLs' schemes
    taken from `schemes` in turn."""
    d = tempfile.mkdtemp(prefix=f"fleet{targets}x{jobs}-", dir=work)
    image = os.path.join(d, name)
    make_image(image, size, 9)
    sims, server = [], None
    load_before = os.getloadavg()
    try:
        for i in range(targets):
            sd = os.path.join(d, f"u{i:03d}")
            os.mkdir(sd)
            # No idle exit: a unit of the last wave hears nothing until its turn.
            sim = subprocess.Popen([b.sim, "--baud", str(baud), "--timestamps", os.path.join(sd, "timestamps.txt"),
                                    "--report", os.path.join(sd, "report.json"), "--expect", f"app={image}"],
                                   stdout=subprocess.PIPE, text=True, cwd=sd)
            sims.append((sim, sd, start_line_reader(sim, "pty: "), schemes[i % len(schemes)]))
        server, urls = start_ser2net_many(d, [(pty, scheme) for _, _, pty, scheme in sims], chardelay=False)
        targets_file = os.path.join(d, "targets.txt")
        with open(targets_file, "w") as f:
            for i, url in enumerate(urls):
                f.write(f"{url} u{i:03d}\n")
        env = dict(os.environ, QT_QPA_PLATFORM="offscreen")
        env.pop("DISPLAY", None)
        t_start = now_us()
        util = subprocess.Popen([b.comflash, "/F", f"--targets={targets_file}", f"--jobs={jobs}"], cwd=d, env=env,
                                stdout=subprocess.DEVNULL, stderr=open(os.path.join(d, "stderr.txt"), "w"))
        sampler = Sampler(util.pid, threads=False)
        relay = Sampler(server.pid, threads=False)
        waves = math.ceil(targets / jobs)
        deadline = time.monotonic() + waves * (120 + size // BLOCK * 0.05)
        while time.monotonic() < deadline and util.poll() is None:
            sampler.sample()
            relay.sample()
            time.sleep(0.1)
        t_end = now_us()
        hung = util.poll() is None
        stop(util)
        relay.sample()
    finally:
        for sim, _, _, _ in sims:
            stop(sim, grace=2)
        if server:
            stop(server)
    per_unit, identical, blocks = [], 0, 0
    for _, sd, _, scheme in sims:
        times = block_times(sd)
        blocks += len(times)
        if len(times) > 1:
            per_unit.append(((times[-1] - times[0]) / 1000.0 / (len(times) - 1), scheme))
        identical += image_identical(sd)
    whole = (t_end - t_start) / 1e6
    result = {"targets": targets, "jobs": jobs, "baud": baud, "size": size, "schemes": schemes, "hung": hung,
              "exit": util.returncode, "identical": identical, "whole_s": whole, "waves": waves,
              "peak_rss_mb": sampler.hwm_kb / 1024.0, "load_before": load_before, "load_after": os.getloadavg(),
              "ms_per_block": [round(v, 3) for v, _ in per_unit],
              "mean_ms_per_block": statistics.mean(v for v, _ in per_unit) if per_unit else None,
              "max_ms_per_block": max(v for v, _ in per_unit) if per_unit else None,
              "per_scheme": {sc: statistics.mean(v for v, s2 in per_unit if s2 == sc)
                             for sc in schemes if any(s2 == sc for _, s2 in per_unit)}}
    cpu, span, _ = sampler.cpu_between(t_start, t_end)
    if cpu is not None and span:
        result["cpu_cores_mean"] = cpu / span
        result["cpu_cores_busiest_s"] = sampler.busiest(1.0)
        result["cpu_ms_per_block"] = cpu * 1000.0 / blocks if blocks else None
    cpu, span, _ = relay.cpu_between(t_start, t_end)
    if cpu is not None and span:
        result["ser2net_cores_mean"] = cpu / span
    # Resident memory through the batch: what the program keeps of units that have ended shows in the later waves.
    result["rss_mb_through"] = {}
    for q in (0.25, 0.5, 0.75, 0.95):
        at = t_start + q * (t_end - t_start)
        before = [kb for t, kb in sampler.rss if t <= at]
        if before:
            result["rss_mb_through"][q] = before[-1] / 1024.0
    return result


def render_fleet(r, single):
    ref_block = single["images"][0].get("ms_per_block") if single and single.get("images") else None
    ref_run = single.get("program_s") if single else None
    target_whole = 1.05 * r["waves"] * ref_run if ref_run else None
    budget = 30 + 0.5 * r["jobs"]
    out = ["", f"Fleet: comflash /F --targets=FILE --jobs={r['jobs']}, {r['targets']} targets through one ser2net "
               f"({', '.join(r['schemes'])} in turn, chardelay false), {r['size']}-byte application image at {r['baud']}:",
           "",
           "| figure | measured | single local run | ratio | target |",
           "|---|---|---|---|---|",
           f"| mean ms/block a unit | {fmt(r['mean_ms_per_block'], '.3f')} | {fmt(ref_block, '.3f')} | "
           f"{fmt(r['mean_ms_per_block'] / ref_block if ref_block and r['mean_ms_per_block'] else None, '.3f')} | ≤ 1.05 |",
           f"| slowest unit ms/block | {fmt(r['max_ms_per_block'], '.3f')} | {fmt(ref_block, '.3f')} | "
           f"{fmt(r['max_ms_per_block'] / ref_block if ref_block and r['max_ms_per_block'] else None, '.3f')} | ≤ 1.05 |",
           f"| whole batch s ({r['waves']} waves) | {fmt(r['whole_s'])} | {fmt(ref_run)} | "
           f"{fmt(r['whole_s'] / (r['waves'] * ref_run) if ref_run else None, '.3f')} of {r['waves']} runs | "
           f"≤ {fmt(target_whole)} s |",
           f"| CPU cores, mean over the batch | {fmt(r.get('cpu_cores_mean'), '.3f')} | - | - | ≤ 2 |",
           f"| CPU cores, busiest second | {fmt(r.get('cpu_cores_busiest_s'), '.3f')} | - | - | ≤ 2 |",
           f"| CPU ms/block | {fmt(r.get('cpu_ms_per_block'), '.3f')} | - | - | - |",
           f"| peak MB | {fmt(r['peak_rss_mb'], '.1f')} | - | - | ≤ {budget:.1f} |", ""]
    per_scheme = ", ".join(f"{sc} {v:.3f}" for sc, v in r["per_scheme"].items())
    through = ", ".join(f"{int(q * 100)} % {mb:.1f}" for q, mb in r.get("rss_mb_through", {}).items())
    out.append(f"Resident MB through the batch (share of its time): {through}.")
    out.append(f"Images identical {r['identical']}/{r['targets']}; exit {'HUNG' if r['hung'] else r['exit']}; "
               f"mean ms/block by scheme: {per_scheme}; ser2net {fmt(r.get('ser2net_cores_mean'), '.3f')} cores; "
               f"load {r['load_before'][0]:.1f} before, {r['load_after'][0]:.1f} after.")
    return "\n".join(out)


def render_station(rows):
    out = ["", "Station: one program, N appliances at once, full-size application image each:", "",
           "| ports | via | line | mean ms/block per port | slowest port | vs 1 port | CPU ms/block per port | "
           "CPU % per port | peak MB | budget MB (30 + 0.5 N) | images identical | whole batch s | exit |",
           "|---|---|---|---|---|---|---|---|---|---|---|---|---|"]
    single = {(r["baud"], r.get("via", "pty")): r["mean_ms_per_block"] for r in rows if r["ports"] == 1}
    for r in rows:
        one = single.get((r["baud"], r.get("via", "pty")))
        ratio = r["mean_ms_per_block"] / one if one and r["mean_ms_per_block"] else None
        out.append(f"| {r['ports']} | {r.get('via', 'pty')} | {r['baud'] or 'unthrottled'} | {fmt(r['mean_ms_per_block'], '.3f')} | "
                   f"{fmt(r['max_ms_per_block'], '.3f')} | {fmt(ratio, '.3f')} | "
                   f"{fmt(r.get('cpu_ms_per_block_per_port'), '.3f')} | {fmt(r.get('cpu_percent_per_port'), '.2f')} | "
                   f"{fmt(r['peak_rss_mb'], '.1f')} | {30 + 0.5 * r['ports']:.1f} | {r['identical']}/{r['ports']} | "
                   f"{fmt(r['whole_s'])} | {'HUNG' if r['hung'] else r['exit']} |")
    return "\n".join(out)


def fmt(v, spec=".2f"):
    if v is None or (isinstance(v, float) and math.isnan(v)):
        return "-"
    return format(v, spec)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", required=True)
    ap.add_argument("--tools", required=True)
    ap.add_argument("--out", required=True)
    ap.add_argument("--only", default="floor,line,xmodem,comflash,latency,sizes,four",
                    help="comma list of sections: floor,line,xmodem,comflash,latency,sizes,four,station,portserver,"
                         "netstation,fixture,fleet (the last five only when named)")
    ap.add_argument("--fixture", default="8x3", help="fixture row: SLOTSxUNITS (units through each slot in turn)")
    ap.add_argument("--fixture-idle", type=float, default=20, help="seconds of the empty fixture's idle CPU")
    ap.add_argument("--fleet", default="128x64", help="fleet row: TARGETSxJOBS")
    ap.add_argument("--fleet-schemes", default="rfc2217,socket", help="the targets' URL schemes, taken in turn")
    ap.add_argument("--row-bytes", type=int, default=FULL,
                    help="application image of the fixture and fleet rows (default the full 389120)")
    ap.add_argument("--bauds", default="115200,0")
    ap.add_argument("--sim", help="another comflash-sim to use (e.g. one built with a change)")
    args = ap.parse_args()
    sections = set(args.only.split(","))
    bauds = [int(x) for x in args.bauds.split(",")]
    args.out, args.tools = os.path.abspath(args.out), os.path.abspath(args.tools)
    os.makedirs(args.out, exist_ok=True)
    work = tempfile.mkdtemp(prefix="run-", dir=args.out)
    b = Build(args.build, args.tools)
    if args.sim:
        b.sim = os.path.abspath(args.sim)
    results = {"date": time.strftime("%Y-%m-%d %H:%M UTC", time.gmtime()),
               "machine": machine(), "floor": {}, "line": [], "xmodem": [], "comflash": [], "latency": [], "sizes": [], "four": [], "station": [], "portserver": [],
               "fixture": [], "fleet": [], "single_ref": None}

    for baud in bauds:
        results["floor"][baud] = {"floor_ms": floor_ms(baud),
                                  "xmodem_floor_ms": xmodem_floor_ms(baud),
                                  "floor_full_s": floor_ms(baud) * FULL / BLOCK / 1000.0}
    image = os.path.join(work, "xmodem.bin")
    make_image(image, FULL, 0)
    if "line" in sections:
        for baud in bauds:
            results["line"].append(run_ideal(b, args.tools, baud, work))
            print_progress(results["line"][-1])
    if "xmodem" in sections:
        for baud in bauds:
            results["xmodem"].append(run_xmodem(args.tools, baud, image, work))
            print_progress(results["xmodem"][-1])
    names = None
    if sections & {"comflash", "latency", "sizes", "four", "station", "portserver", "netstation", "fixture", "fleet"}:
        names = discover_names(b, work)
        print(f"# image names from the trace: {names}", flush=True)
    if "comflash" in sections:
        for baud in bauds:
            r = run_comflash(b, baud, [("app", names["app"], FULL)], work, f"full-{baud}", alloc=True)
            results["comflash"].append(r)
            print_progress(r)
    if "latency" in sections:
        for latency in (1, 16):
            r = run_comflash(b, 115200, [("app", names["app"], FULL)], work, f"full-115200-latency{latency}",
                             alloc=True, latency_ms=latency)
            results["latency"].append(r)
            print_progress(r)
    if "sizes" in sections:
        for baud in bauds:
            for size in (12800, 131072):
                r = run_comflash(b, baud, [("app", names["app"], size)], work, f"{size}-{baud}", alloc=True)
                results["sizes"].append(r)
                print_progress(r)
    if "four" in sections:
        for baud in bauds:
            four = [("app", names["app"], FULL), ("settings", names["settings"], 131072),
                    ("graphics", names["graphics"], 131072), ("subsystem", names["subsystem"], 12800)]
            r = run_comflash(b, baud, four, work, f"four-{baud}", alloc=True)
            results["four"].append(r)
            print_progress(r)

    if "portserver" in sections:
        # The local pty and ser2net in front of it, in the same run, at 115200.
        for label, server in (("local-pty", None), ("rfc2217-nodelay", ("rfc2217", False)),
                              ("socket-nodelay", ("socket", False)), ("rfc2217-chardelay", ("rfc2217", True))):
            r = run_comflash(b, 115200, [("app", names["app"], FULL)], work, f"full-115200-{label}",
                             alloc=True, server=server)
            results["portserver"].append(r)
            print_progress(r)

    if "netstation" in sections:
        # 1, 16 and 64 units, each simulator behind a ser2net of its own (RFC 2217, chardelay false).
        for ports in (1, 16, 64):
            r = run_station(b, 115200, ports, names["app"], work, server=("rfc2217", False))
            results["station"].append(r)
            print_progress(r)

    if "station" in sections:
        # 1, 4, 8 and 16 units at 115200 (the --bauds list is for the other sections).
        for ports in (1, 4, 8, 16):
            r = run_station(b, 115200, ports, names["app"], work)
            results["station"].append(r)
            print_progress(r)

    if sections & {"fixture", "fleet"}:
        # The single local /F run both rows are held against, the same image, in the same run.
        # Its simulator boots again as the fixture's do (and ends 5 s after the program's last byte).
        r = run_comflash(b, 115200, [("app", names["app"], args.row_bytes)], work, "single-ref",
                         extra_args=["--boot-again", BOOT_AGAIN_MS, "--idle-exit", "5"])
        results["single_ref"] = r
        print_progress(r)
    if "fixture" in sections:
        slots, units = (int(x) for x in args.fixture.split("x"))
        r = run_fixture(b, 115200, slots, units, names["app"], args.row_bytes, work, args.fixture_idle)
        results["fixture"].append(r)
        print_progress(r)
    if "fleet" in sections:
        targets, jobs = (int(x) for x in args.fleet.split("x"))
        r = run_fleet(b, 115200, targets, jobs, names["app"], args.row_bytes, work, args.fleet_schemes.split(","))
        results["fleet"].append(r)
        print_progress(r)

    table = render(results)
    if results["station"]:
        table += "\n" + render_station(results["station"])
    for r in results["fixture"]:
        table += "\n" + render_fixture(r, results["single_ref"])
    for r in results["fleet"]:
        table += "\n" + render_fleet(r, results["single_ref"])
    print(table)
    with open(os.path.join(args.out, "results.json"), "w") as f:
        json.dump(results, f, indent=1, default=str)
    with open(os.path.join(args.out, "results.md"), "w") as f:
        f.write(table + "\n")


def machine():
    model = "?"
    try:
        for line in open("/proc/cpuinfo"):
            if line.startswith("model name"):
                model = line.split(":", 1)[1].strip()
                break
    except OSError:
        pass
    return {"nproc": os.cpu_count(), "cpu": model, "kernel": os.uname().release}


def print_progress(r):
    print("# " + json.dumps(r, default=str), flush=True)


def render(res):
    out = []
    m = res["machine"]
    out.append(f"Date: {res['date']}; machine: {m['nproc']} cores, {m['cpu']}, Linux {m['kernel']}")
    out.append("")
    out.append("Floor per block = (4 + 132) x 10 / baud + adapter latency + 2 ms pause (+ the thread's wake latency)")
    out.append("")
    out.append("| line | floor ms/block | floor for 3,040 blocks s | XMODEM floor ms/block |")
    out.append("|---|---|---|---|")
    for baud, f in res["floor"].items():
        out.append(f"| {baud or 'unthrottled'} | {f['floor_ms']:.3f} | "
                   f"{f['floor_full_s']:.2f} | {f['xmodem_floor_ms']:.3f} |")
    if res["line"]:
        out.append("")
        out.append("The line's own share (comflash-sim with a utility that answers at once):")
        out.append("")
        out.append("| line | ms/block | median | p95 | wire ms (136 bytes) | simulator latency ms |")
        out.append("|---|---|---|---|---|---|")
        for x in res["line"]:
            out.append(f"| {x['baud'] or 'unthrottled'} | {fmt(x['ms_per_block'], '.3f')} | {fmt(x['median_ms'], '.3f')} | "
                       f"{fmt(x['p95_ms'], '.3f')} | {x['wire_ms']:.3f} | {fmt(x['latency_ms'], '.3f')} |")
    out.append("")
    share = {x["baud"]: x["ms_per_block"] for x in res["line"]}
    out.append("| run | line | image bytes | blocks | transfer s | ms/block | median | p95 | floor | ratio | target | "
               "CPU ms/block | CPU % | allocs/block | peak MB | whole run s | result |")
    out.append("|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|")
    for x in res["xmodem"]:
        out.append(f"| XMODEM sx->rx | {x['baud'] or 'unthrottled'} | {FULL} | {x['blocks']} | {fmt(x['transfer_s'])} | "
                   f"{fmt(x['ms_per_block'], '.3f')} | {fmt(x['median_ms'], '.3f')} | {fmt(x['p95_ms'], '.3f')} | "
                   f"{fmt(x['floor_ms'], '.3f')} | {fmt(x['ratio'], '.3f')} | - | - | - | - | - | {fmt(x['wall_s'])} | "
                   f"{'ok' if x['ok'] else 'FAILED'} |")
    for group in ("comflash", "latency", "sizes", "four", "portserver"):
        for r in res[group]:
            line_share = share.get(r["baud"])
            target = target_ms(r["baud"], line_share, r.get("latency_ms", 0.0)) if line_share is not None else None
            for i, im in enumerate(r["images"]):
                last = i == len(r["images"]) - 1
                out.append(
                    f"| comflash {r['label']} {im['kind']} | {r['baud'] or 'unthrottled'} | {im['size']} | "
                    f"{im.get('blocks', 0)} | {fmt(im.get('transfer_s'))} | {fmt(im.get('ms_per_block'), '.3f')} | "
                    f"{fmt(im.get('median_ms'), '.3f')} | {fmt(im.get('p95_ms'), '.3f')} | "
                    f"{fmt(im.get('floor_ms'), '.3f')} | {fmt(im.get('ratio'), '.3f')} | {fmt(target, '.3f')} | "
                    f"{fmt(im.get('cpu_ms_per_block'), '.3f')} | {fmt(im.get('cpu_percent'), '.2f')} | "
                    f"{fmt(im.get('allocs_per_block'), '.3f')} | "
                    f"{fmt(r['peak_rss_mb'], '.1f') if last else ''} | {fmt(r['whole_run_s']) if last else ''} | "
                    f"{(r['mfglog'] or ('HUNG' if r['hung'] else 'exit %s' % r['exit'])) if last else ''} |")
    rows = [r for group in ("comflash", "latency") for r in res[group] if r.get("record_latency")]
    if rows:
        out.append("")
        out.append("Reply latency as each run's record (--report) gives it, beside the simulator's latency timer:")
        out.append("")
        out.append("| run | simulator --latency ms | bench: ms/block beyond wire and pause | record p50 ms | "
                   "record p95 ms | replies | late cause |")
        out.append("|---|---|---|---|---|---|---|")
        for r in rows:
            rl = r["record_latency"]
            im = r["images"][0] if r["images"] else {}
            beyond = None
            if im.get("ms_per_block") is not None:
                beyond = im["ms_per_block"] - (im["floor_ms"] - r.get("latency_ms", 0.0))
            out.append(f"| comflash {r['label']} | {fmt(r.get('latency_ms'), '.1f')} | {fmt(beyond, '.3f')} | "
                       f"{fmt(rl.get('p50_ms'), '.1f')} | {fmt(rl.get('p95_ms'), '.1f')} | {rl.get('replies')} | "
                       f"{rl.get('late_cause') or '-'} |")
    return "\n".join(out)


if __name__ == "__main__":
    sys.exit(main())
