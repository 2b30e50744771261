#!/usr/bin/env python3
"""XMODEM throughput of vandro beside lrzsz and beside the floor of the link, in one run.

Links (a fresh one for every case; each program on its own end, nothing else between):
  socat    two ptys joined by one `socat pty,raw,echo=0 pty,raw,echo=0`
  openpty  one bare pty pair: the sender on the master, the receiver on the slave; the
           program on the master runs with helpers/master_line.c, which drops its
           termios changes (through a master they would set up the other program's end)
  paced    two ptys joined by a relay that passes 960 bytes a second each way (9600 bps)

Pairings, sender first:
  floor            bench/helpers/pingpong.c: write 133 bytes, poll, read the 1-byte answer;
                   the other side polls, reads the record, answers (stop-and-wait, no work)
  sx -> rx         lrzsz alone
  vandro S -> R    vandro both sides, single file
  vandro SB -> RB  vandro both sides, batch (the name exchange, then the file)
  vandro S -> rx, sx -> vandro R

rx runs with its input purge neutralised (bench/helpers/no_purge.c, preloaded): see
bench/README.md. vandro on the master of a bare pair opens it through
bench/helpers/master_line.c, which every program on the master runs with. Every process runs under `perf stat`, which counts its CPU
time (task-clock) and its system calls (raw_syscalls:sys_enter), children included.

Each unpaced case runs --runs times (default 3), all cases interleaved; medians are
shown. µs per record is the steady cost: the difference of the median times of the
largest and the smallest size over the difference of their records, so start-up, the
receiver's designed quiet wait before its first request and the end of the transfer
drop out (with one size: the time over the records). The ratio compares it with the
floor on the same link in the same run. CPU per MiB and system calls per record come
from the largest size. Every received file is compared with the one sent.

The paced run is once per pairing: the data rate from the first byte of the first
record to the acknowledgement of the last record, as a share of the line rate (the
protocol's ceiling is 128 of every 134 bytes, 95.5%); apart from it the time from the
receiver's start to its first request (and the end, EOT and its answer, is left out). Prints figures, asserts nothing.

usage: bench/transfer_throughput.py [--quick] [--vandro PATH] [--sizes MiB,MiB]
         [--runs N] [--modes crc,checksum] [--links socat,openpty] [--paced KiB|0]
  --quick: 1 and 4 MiB, CRC only, paced 8 KiB (a few minutes instead of twenty-five or more)
"""
import argparse, os, pty, random, select, shutil, signal, subprocess, sys, tempfile, threading, time, tty

HERE = os.path.dirname(os.path.abspath(__file__))
LINE_RATE = 960  # bytes a second at 9600 bps, 8N1
ACK = 0x06
PERF_EVENTS = "task-clock,raw_syscalls:sys_enter"
MASTER_PATH = "/nonexistent/bench-master-line"  # the name master_line.c maps to the master


def parse_args():
    a = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    a.add_argument("--vandro", default=os.path.join(HERE, "..", "build", "vandro"))
    a.add_argument("--quick", action="store_true")
    a.add_argument("--sizes")
    a.add_argument("--runs", type=int, default=3)
    a.add_argument("--modes")
    a.add_argument("--links", default="socat,openpty")
    a.add_argument("--paced", type=int)
    a.add_argument("--pairings", help="comma-separated names, default all")
    o = a.parse_args()
    o.vandro = os.path.abspath(o.vandro)
    o.sizes = [int(s) for s in (o.sizes or ("1,4" if o.quick else "1,16")).split(",")]
    o.modes = (o.modes or ("crc" if o.quick else "crc,checksum")).split(",")
    o.links = [l for l in o.links.split(",") if l]
    if o.paced is None:
        o.paced = 8 if o.quick else 32
    return o


OPT = parse_args()
BUILD = tempfile.mkdtemp(prefix="vandro-bench-")


def build_helpers():
    src = os.path.join(HERE, "helpers")
    for name in ("no_purge", "master_line"):
        subprocess.check_call(["cc", "-O2", "-shared", "-fPIC", "-o", os.path.join(BUILD, name + ".so"),
                               os.path.join(src, name + ".c"), "-ldl"])
    subprocess.check_call(["cc", "-O2", "-o", os.path.join(BUILD, "pingpong"), os.path.join(src, "pingpong.c")])
    for crc in (True, False):
        image = os.path.join(BUILD, "crc.img" if crc else "checksum.img")
        patch = os.path.join(os.path.dirname(OPT.vandro), "vandro-patch")
        subprocess.check_call([patch, "new", image], stdout=subprocess.DEVNULL)
        subprocess.check_call([patch, "set", image, "crcMode", "on" if crc else "off"], stdout=subprocess.DEVNULL)


def make_raw(fd):
    tty.setraw(fd)


# ---------------------------------------------------------------------------- links

class End:
    """One end of a link: a pty slave path, or a master descriptor (path None)."""

    def __init__(self, path=None, fd=None):
        self.path, self.fd = path, fd


class SocatLink:
    def __init__(self, directory):
        a, b = os.path.join(directory, "line-a"), os.path.join(directory, "line-b")
        self.proc = subprocess.Popen(["socat", f"pty,raw,echo=0,link={a}", f"pty,raw,echo=0,link={b}"],
                                     stderr=subprocess.DEVNULL)
        for _ in range(200):
            if os.path.exists(a) and os.path.exists(b):
                break
            time.sleep(0.01)
        # Held open so that a program ending never closes the last opener of its end
        # (the pty would hang up and lose the last answer still queued).
        self.holders = [os.open(p, os.O_RDWR | os.O_NOCTTY) for p in (a, b)]
        for fd in self.holders:
            make_raw(fd)
        self.sender, self.receiver = End(a), End(b)

    def cpu(self):
        return proc_cpu(self.proc.pid)

    def close(self):
        self.proc.terminate()
        self.proc.wait()
        for fd in self.holders:
            os.close(fd)


class OpenptyLink:
    def __init__(self, directory):
        self.master, self.slave = os.openpty()
        make_raw(self.master)
        make_raw(self.slave)
        self.sender, self.receiver = End(fd=self.master), End(os.ttyname(self.slave))

    def cpu(self):
        return None

    def close(self):
        os.close(self.master)
        os.close(self.slave)


class PacedLink:
    """Two pty pairs; a relay copies between their masters at the line rate each way and
    notes when the sender's first byte and the receiver's last byte went through."""

    def __init__(self, directory):
        self.pairs = [os.openpty() for _ in range(2)]
        for m, s in self.pairs:
            make_raw(m)
            make_raw(s)
        self.sender = End(os.ttyname(self.pairs[0][1]))
        self.receiver = End(os.ttyname(self.pairs[1][1]))
        self.stop = threading.Event()
        self.first_forward = self.last_ack = self.first_back = None
        self.acks, self.records = 0, None  # the sender's records, set by the case
        a, b = self.pairs[0][0], self.pairs[1][0]
        threading.Thread(target=self.pace, args=(a, b, True), daemon=True).start()
        threading.Thread(target=self.pace, args=(b, a, False), daemon=True).start()

    def pace(self, src, dst, forward):
        """Byte k of what was read arrives at start + (k + 1) / LINE_RATE, at the end of
        its frame as from a UART; the relay sleeps until each byte is due."""
        free_at = time.monotonic()
        while not self.stop.is_set():
            r, _, _ = select.select([src], [], [], 0.1)
            if not r:
                continue
            try:
                chunk = os.read(src, 4096)
            except OSError:
                return
            start = max(free_at, time.monotonic())
            sent = 0
            while sent < len(chunk) and not self.stop.is_set():
                now = time.monotonic()
                due = min(len(chunk), int((now - start) * LINE_RATE))
                if due <= sent:
                    time.sleep(max(0.0, start + (sent + 1) / LINE_RATE - now))
                    continue
                try:
                    os.write(dst, chunk[sent:due])
                except OSError:
                    return
                now = time.monotonic()
                if forward and self.first_forward is None:
                    self.first_forward = now
                if not forward:
                    self.first_back = self.first_back or now
                    self.acks += chunk[sent:due].count(ACK)
                    if self.last_ack is None and self.acks >= self.records:
                        self.last_ack = now
                sent = due
            free_at = start + len(chunk) / LINE_RATE

    def cpu(self):
        return None

    def close(self):
        self.stop.set()
        time.sleep(0.15)
        for m, s in self.pairs:
            os.close(m)
            os.close(s)


LINKS = {"socat": SocatLink, "openpty": OpenptyLink, "paced": PacedLink}

# ---------------------------------------------------------------------------- programs


def proc_cpu(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")
    except OSError:
        return None


def perf_counts(path):
    """(CPU seconds, system calls) from a `perf stat -x,` file."""
    cpu = calls = None
    try:
        for line in open(path):
            parts = line.strip().split(",")
            if len(parts) < 3 or not parts[0].replace(".", "").isdigit():
                continue
            if parts[2].startswith("task-clock"):
                cpu = float(parts[0]) / 1000.0
            elif parts[2].startswith("raw_syscalls:sys_enter"):
                calls = int(float(parts[0]))
    except OSError:
        pass
    return cpu, calls


class Program:
    """A peer (lrzsz or the floor) on stdin and stdout, under perf stat."""

    def __init__(self, who, argv, end, cwd, preload=None):
        self.who, self.stat = who, os.path.join(cwd, ".perf-" + who)
        fd = end.fd if end.path is None else os.open(end.path, os.O_RDWR | os.O_NOCTTY)
        prefix = ["perf", "stat", "-x,", "-o", self.stat, "-e", PERF_EVENTS, "--"]
        if end.path is None:
            preload = " ".join(p for p in (preload, os.path.join(BUILD, "master_line.so")) if p)
        if preload:
            prefix += ["env", "LD_PRELOAD=" + preload]
        self.proc = subprocess.Popen(prefix + argv, cwd=cwd, stdin=fd, stdout=fd, stderr=subprocess.DEVNULL)
        if end.path is not None:
            os.close(fd)

    def ready(self):
        time.sleep(0.3)  # perf and the program come up; the program then waits for a request
        return True

    def finished(self):
        return self.proc.poll() is not None

    def succeeded(self):
        return self.proc.returncode == 0

    def end(self):
        if self.proc.poll() is None:
            self.proc.kill()
        self.proc.wait()
        self.cpu, self.calls = perf_counts(self.stat)


class VandroProgram:
    """vandro with a console pty that the benchmark keeps drained."""

    def __init__(self, who, command, end, cwd, image):
        self.who, self.stat = who, os.path.join(cwd, ".perf-" + who)
        self.seen, self.rss, self.done = b"", None, False
        self.batch = command[0] in ("SB", "RB")
        argv = ["perf", "stat", "-x,", "-o", self.stat, "-e", PERF_EVENTS, "--"]
        if end.path is None:
            argv += ["env", "LD_PRELOAD=" + os.path.join(BUILD, "master_line.so"), "BENCH_LINE_PATH=" + MASTER_PATH,
                     f"BENCH_LINE_FD={end.fd}"]
        argv += [OPT.vandro, "--line", end.path or MASTER_PATH, "--nolock", "--patch", image] + command
        self.pid, self.console = pty.fork()
        if self.pid == 0:
            try:
                os.chdir(cwd)
                if end.fd is not None:
                    os.set_inheritable(end.fd, True)
                os.execvp(argv[0], argv)
            finally:
                os._exit(127)
        os.set_blocking(self.console, False)

    def pump(self):
        try:
            while True:
                chunk = os.read(self.console, 65536)
                if not chunk:
                    break
                self.seen = (self.seen + chunk)[-4096:]
        except (BlockingIOError, OSError):
            pass
        if b"[Transfer completed]" in self.seen and not self.done:
            self.done = True
            self.rss = self.peak_rss()

    def expect(self, text, limit):
        end = time.monotonic() + limit
        while text not in self.seen and time.monotonic() < end:
            select.select([self.console], [], [], 0.01)
            self.pump()
        return text in self.seen

    def ready(self):
        return self.expect(b"Awaiting name NAK" if self.batch else b"Waiting ready signal", 10)

    def finished(self):
        self.pump()
        return self.done

    def succeeded(self):
        return self.done

    def vandro_pid(self):
        try:
            with open(f"/proc/{self.pid}/task/{self.pid}/children") as f:
                return int(f.read().split()[0])
        except (OSError, IndexError, ValueError):
            return None

    def peak_rss(self):
        pid = self.vandro_pid()
        try:
            for line in open(f"/proc/{pid}/status"):
                if line.startswith("VmHWM:"):
                    return int(line.split()[1])  # KiB
        except (OSError, TypeError):
            pass
        return None

    def end(self):
        # Leave as a user does: CTL-E for the command prompt, then DOS.
        self.seen = b""
        try:
            os.write(self.console, b"\x05")
            if self.expect(b"COMMAND:", 3):
                os.write(self.console, b"DOS\r")
        except OSError:
            pass
        deadline, reaped = time.monotonic() + 3, False
        while not reaped and time.monotonic() < deadline:
            self.pump()
            reaped = os.waitpid(self.pid, os.WNOHANG)[0] != 0
            time.sleep(0.005)
        if not reaped:
            pid = self.vandro_pid()
            if pid:
                os.kill(pid, signal.SIGTERM)
            os.waitpid(self.pid, 0)
        os.close(self.console)
        self.cpu, self.calls = perf_counts(self.stat)


def records(size):
    return -(-size // 128)


def start(role, spec, end, cwd, mode, size):
    crc = mode == "crc"
    image = os.path.join(BUILD, "crc.img" if crc else "checksum.img")
    if spec == "pingpong":
        return Program("floor " + role, [os.path.join(BUILD, "pingpong"), role,
                                 str(records(size))], end, cwd)
    if spec == "sx":
        return Program("sx", ["sx", "-b", "-q", "DATA.BIN"], end, cwd)
    if spec == "rx":
        return Program("rx", ["rx", "-b", "-q"] + (["-c"] if crc else []) + ["DATA.BIN"], end, cwd,
                       preload=os.path.join(BUILD, "no_purge.so"))
    command = [spec] if spec == "RB" else [spec, "DATA.BIN"]
    return VandroProgram("vandro " + spec, command, end, cwd, image)


PAIRINGS = [("floor", "pingpong", "pingpong"), ("sx -> rx", "sx", "rx"), ("vandro S -> R", "S", "R"),
            ("vandro SB -> RB", "SB", "RB"), ("vandro S -> rx", "S", "rx"), ("sx -> vandro R", "sx", "R")]
if OPT.pairings:
    PAIRINGS = [p for p in PAIRINGS if p[0] in OPT.pairings.split(",") or p[0] == "floor"]


def run_case(pairing, link_kind, mode, data):
    _, send_spec, receive_spec = pairing
    limit = 60 + (len(data) / LINE_RATE * 1.2 if link_kind == "paced" else len(data) / 20_000)
    with tempfile.TemporaryDirectory() as far, tempfile.TemporaryDirectory() as near, \
            tempfile.TemporaryDirectory() as linkdir:
        with open(os.path.join(far, "DATA.BIN"), "wb") as f:
            f.write(data)
        link = LINKS[link_kind](linkdir)
        if link_kind == "paced":
            link.records = records(len(data))
        sender = receiver = None
        try:
            sender = start("send", send_spec, link.sender, far, mode, len(data))
            sender.ready()
            socat0 = link.cpu()
            t0 = time.monotonic()
            receiver = start("receive", receive_spec, link.receiver, near, mode, len(data))
            consoles = [p.console for p in (sender, receiver) if isinstance(p, VandroProgram)]
            while not receiver.finished() and time.monotonic() - t0 < limit:
                select.select(consoles, [], [], 0.002)
                if isinstance(sender, VandroProgram):
                    sender.pump()
            t1 = time.monotonic()
            settle = time.monotonic() + 10
            while not sender.finished() and time.monotonic() < settle:
                select.select(consoles, [], [], 0.01)
                if isinstance(receiver, VandroProgram):
                    receiver.pump()
            socat = link.cpu()
            ok = receiver.succeeded() and sender.succeeded()
            result = {"seconds": t1 - t0}
            if link_kind == "paced" and link.first_forward and link.last_ack:
                result["steady"] = link.last_ack - link.first_forward
                result["first_request"] = (link.first_back or t0) - t0
        finally:
            for p in (sender, receiver):
                if p:
                    p.end()
            link.close()
        if send_spec != "pingpong":
            path = os.path.join(near, "DATA.BIN")
            got = open(path, "rb").read() if os.path.exists(path) else b""
            ok = ok and got == data + b"\x1a" * (-len(data) % 128)
        result.update(ok=ok, cpu={p.who: p.cpu for p in (sender, receiver)},
                      calls={p.who: p.calls for p in (sender, receiver)},
                      rss={p.who: p.rss for p in (sender, receiver) if isinstance(p, VandroProgram)})
        if socat0 is not None and socat is not None:
            result["cpu"]["socat"] = socat - socat0
        return result


def median(values):
    values = sorted(values)
    return values[len(values) // 2] if values else None


def fmt(value, spec):
    return "-" if value is None else format(value, spec)


def unpaced():
    rng = random.Random(1)
    datas = {mib: rng.randbytes(mib << 20) for mib in OPT.sizes}
    cases = [(link, mode, pairing) for link in OPT.links for mode in OPT.modes for pairing in PAIRINGS
             if not (pairing[0] == "floor" and mode != OPT.modes[0])]
    runs = {}
    total = OPT.runs * len(datas) * len(cases)
    done = 0
    started = time.monotonic()
    for run in range(OPT.runs):
        for mib, data in datas.items():
            for link, mode, pairing in cases:
                r = run_case(pairing, link, mode, data)
                runs.setdefault((link, mode, pairing[0], mib), []).append(r)
                done += 1
                if not r["ok"]:
                    print(f"  run {run + 1}: {pairing[0]} on {link}, {mode}, {mib} MiB FAILED", flush=True)
                print(f"\r  {done}/{total} cases, {time.monotonic() - started:.0f} s", end="", file=sys.stderr,
                      flush=True)
    print(file=sys.stderr)
    small, big = min(OPT.sizes), max(OPT.sizes)
    for link in OPT.links:
        floor = steady_per_record(runs, link, OPT.modes[0], "floor", small, big)
        for mode in OPT.modes:
            print(f"\n{link} link, {mode}, median of {OPT.runs} runs; µs per record from "
                  f"{small} and {big} MiB; CPU per MiB and calls per record at {big} MiB")
            print(f"  {'pairing':16} {'time s':>15} {'µs/rec':>7} {'x floor':>7}  "
                  f"{'CPU s/MiB send / recv':>22}  {'calls/rec send / recv':>22}  peak RSS KiB  files")
            for name, send, receive in PAIRINGS:
                key = (link, OPT.modes[0] if name == "floor" else mode, name)
                times = " / ".join(fmt(median([r["seconds"] for r in runs[key + (mib,)]]), ".2f")
                                   for mib in OPT.sizes)
                per = steady_per_record(runs, *key, small, big)
                ratio = per / floor if per and floor else None
                top = runs[key + (big,)]
                mid = sorted(top, key=lambda r: r["seconds"])[len(top) // 2]
                who = list(mid["cpu"].keys())
                cpu = " / ".join(fmt(median([r["cpu"].get(w) for r in top if r["cpu"].get(w) is not None]) /
                                     big if any(r["cpu"].get(w) is not None for r in top) else None, ".3f")
                                 for w in who[:2])
                calls = " / ".join(fmt(median([r["calls"].get(w) for r in top if r["calls"].get(w)]) /
                                       records(big << 20) if any(r["calls"].get(w) for r in top) else None,
                                       ".2f") for w in who[:2])
                rss = max([v for r in top for v in r["rss"].values() if v] or [0]) or None
                exact = "exact" if all(r["ok"] for mib in OPT.sizes for r in runs[key + (mib,)]) else "FAILED"
                extra = ""
                if "socat" in mid["cpu"]:
                    extra = f"  (socat {fmt(median([r['cpu'].get('socat') for r in top]) / big, '.3f')} s/MiB)"
                print(f"  {name:16} {times:>15} {fmt(per, '7.1f')} {fmt(ratio, '7.2f')}  {cpu:>22}  {calls:>22}"
                      f"  {fmt(rss, '12d')}  {exact}{extra}", flush=True)


def steady_per_record(runs, link, mode, name, small, big):
    t_big = median([r["seconds"] for r in runs[(link, mode, name, big)]])
    if small == big:
        return t_big / records(big << 20) * 1e6
    t_small = median([r["seconds"] for r in runs[(link, mode, name, small)]])
    return (t_big - t_small) / (records(big << 20) - records(small << 20)) * 1e6


def paced():
    data = random.Random(2).randbytes(OPT.paced << 10)
    print(f"\npaced at 9600 bps each way, CRC, {len(data)} bytes, one run each")
    for pairing in PAIRINGS:
        if pairing[0] == "vandro SB -> RB":
            continue
        r = run_case(pairing, "paced", "crc", data)
        steady = r.get("steady")
        share = 100 * len(data) / steady / LINE_RATE if steady else None
        who = list(r["cpu"].keys())
        cpu = " / ".join(fmt(r["cpu"][w] / (len(data) / (1 << 20)) if r["cpu"][w] is not None else None, ".3f")
                         for w in who)
        calls = " / ".join(fmt(r["calls"][w] / records(len(data)) if r["calls"].get(w) else None, ".1f")
                           for w in who)
        print(f"  {pairing[0]:16} {r['seconds']:7.2f} s  steady {fmt(share, '.1f')}% of the line rate  "
              f"first request after {fmt(r.get('first_request'), '.2f')} s  CPU s/MiB send / recv {cpu}  "
              f"calls/rec {calls}  {'exact' if r['ok'] else 'FAILED'}", flush=True)


def main():
    for tool in ("sx", "rx", "socat", "perf", "cc"):
        if not shutil.which(tool):
            sys.exit(f"{tool} not found (apt-get install lrzsz socat linux-perf gcc)")
    build_helpers()
    try:
        if OPT.runs and OPT.sizes and OPT.links:
            unpaced()
        if OPT.paced:
            paced()
    finally:
        shutil.rmtree(BUILD, ignore_errors=True)


main()
