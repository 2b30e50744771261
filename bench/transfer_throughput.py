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
import argparse, os, random, select, signal, sys, threading, time, tty

sys.dont_write_bytecode = True  # running a benchmark leaves no compiled module in the tree
import bench_common as common
from bench_common import End, fmt, joined, median, per

HERE = os.path.dirname(os.path.abspath(__file__))
LINE_RATE = 960  # bytes a second at 9600 bps, 8N1
ACK = 0x06
PERF_EVENTS = "task-clock,raw_syscalls:sys_enter"
FIGURES = ("cpu", "calls", "rss")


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
HELPERS = common.Helpers()


def build_helpers():
    HELPERS.build_shims()
    HELPERS.build_program("pingpong", os.path.join(HERE, "helpers", "pingpong.c"))
    for mode in ("crc", "checksum"):
        HELPERS.make_image(OPT.vandro, mode + ".img", mode == "crc")


# ---------------------------------------------------------------------------- links

class PacedLink:
    """Two pty pairs; a relay copies between their masters at the line rate each way and
    notes when the sender's first byte and the receiver's last byte went through."""

    def __init__(self, directory):
        self.pairs = [os.openpty() for _ in range(2)]
        for m, s in self.pairs:
            tty.setraw(m)
            tty.setraw(s)
        self.sender = End(os.ttyname(self.pairs[0][1]))
        self.receiver = End(os.ttyname(self.pairs[1][1]))
        self.name = None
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


LINKS = {"socat": common.SocatLink, "openpty": common.OpenptyLink, "paced": PacedLink}

# ---------------------------------------------------------------------------- programs


class Meter:
    """perf stat counting a program's CPU time and its system calls, children included."""

    def __init__(self, who, cwd):
        self.stat = os.path.join(cwd, ".perf-" + who)

    def wrap(self, argv):
        return common.perf_argv(self.stat, PERF_EVENTS) + argv

    def read(self):
        cpu, calls = common.perf_counts(self.stat)
        return {"cpu": cpu, "calls": calls}


class Program(common.Peer):
    """A peer (lrzsz or the floor) on stdin and stdout, under perf stat."""

    def __init__(self, who, argv, end, cwd, preload=None):
        super().__init__(who, common.with_preloads(argv, end, HELPERS, preload), end, cwd, Meter(who, cwd))
        self.console = None

    def ready(self):
        time.sleep(0.3)  # perf and the program come up; the program then waits for a request
        return True


class VandroProgram:
    """vandro with its command on the command line and a console pty that the benchmark
    keeps drained."""

    def __init__(self, who, command, end, cwd, image):
        self.who, self.meter = who, Meter(who, cwd)
        self.rss, self.done, self.figures = None, False, {}
        self.batch = command[0] in ("SB", "RB")
        options = ["--nolock", "--patch", image] + command
        self.console = common.Console(self.meter.wrap(common.vandro_argv(OPT.vandro, end, HELPERS, options)), cwd,
                                      end.fd)

    def poll(self):
        self.console.pump()
        if b"[Transfer completed]" in self.console.seen and not self.done:
            self.done = True
            self.rss = self.peak_rss()

    def ready(self):
        return self.console.expect(b"Awaiting name NAK" if self.batch else b"Waiting ready signal", 10)

    def finished(self):
        self.poll()
        return self.done

    def succeeded(self):
        return self.done

    def vandro_pid(self):
        pid = self.console.pid
        try:
            with open(f"/proc/{pid}/task/{pid}/children") as f:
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

    def terminate(self, console):
        """Ends vandro alone, so that perf around it still writes its counts."""
        pid = self.vandro_pid()
        if pid:
            os.kill(pid, signal.SIGTERM)

    def end(self):
        self.console.leave(stop=self.terminate)
        self.figures = dict(self.meter.read(), rss=self.rss)


def records(size):
    return -(-size // 128)


def start(role, spec, end, cwd, mode, size):
    crc = mode == "crc"
    image = HELPERS.path("crc.img" if crc else "checksum.img")
    if spec == "pingpong":
        return Program("floor " + role, [HELPERS.path("pingpong"), role, str(records(size))], end, cwd)
    if spec == "sx":
        return Program("sx", ["sx", "-b", "-q", common.DATA_NAME], end, cwd)
    if spec == "rx":
        return Program("rx", ["rx", "-b", "-q"] + (["-c"] if crc else []) + [common.DATA_NAME], end, cwd,
                       preload=HELPERS.no_purge)
    command = [spec] if spec == "RB" else [spec, common.DATA_NAME]
    return VandroProgram("vandro " + spec, command, end, cwd, image)


PAIRINGS = [("floor", "pingpong", "pingpong"), ("sx -> rx", "sx", "rx"), ("vandro S -> R", "S", "R"),
            ("vandro SB -> RB", "SB", "RB"), ("vandro S -> rx", "S", "rx"), ("sx -> vandro R", "sx", "R")]
if OPT.pairings:
    PAIRINGS = [p for p in PAIRINGS if p[0] in OPT.pairings.split(",") or p[0] == "floor"]


def run_case(pairing, link_kind, mode, data):
    _, send_spec, receive_spec = pairing
    limit = 60 + (len(data) / LINE_RATE * 1.2 if link_kind == "paced" else len(data) / 20_000)
    with common.case_folders(data) as (far, near, linkdir):
        link = LINKS[link_kind](linkdir)
        if link_kind == "paced":
            link.records = records(len(data))
        sender = receiver = None
        try:
            sender = start("send", send_spec, link.sender, far, mode, len(data))
            sender.ready()
            link0 = link.cpu()
            t0 = time.monotonic()
            receiver = start("receive", receive_spec, link.receiver, near, mode, len(data))
            # Woken by either console's output, so that vandro's end is seen as it is printed.
            consoles = [p.console.fd for p in (sender, receiver) if p.console]
            common.run_until(receiver.finished, t0 + limit, sender, 0.002, consoles)
            t1 = time.monotonic()
            common.run_until(sender.finished, time.monotonic() + 10, receiver, 0.01, consoles)
            link1 = link.cpu()
            ok = receiver.succeeded() and sender.succeeded()
            result = {"seconds": t1 - t0}
            if link_kind == "paced" and link.first_forward and link.last_ack:
                result["steady"] = link.last_ack - link.first_forward
                result["first_request"] = (link.first_back or t0) - t0
        finally:
            common.end_case(link, sender, receiver)
        if send_spec != "pingpong":
            path = os.path.join(near, common.DATA_NAME)
            got = open(path, "rb").read() if os.path.exists(path) else b""
            ok = ok and got == common.padded(data)
        result["ok"] = ok
        return common.collect(result, (sender, receiver), FIGURES, link, link0, link1)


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
                times = joined((median([r["seconds"] for r in runs[key + (mib,)]]) for mib in OPT.sizes), ".2f")
                per_record = steady_per_record(runs, *key, small, big)
                ratio = per_record / floor if per_record and floor else None
                top = runs[key + (big,)]
                mid = sorted(top, key=lambda r: r["seconds"])[len(top) // 2]
                who = list(mid["cpu"].keys())[:2]
                cpu = joined((per(median([r["cpu"].get(w) for r in top]), big) for w in who), ".3f")
                calls = joined((per(median([r["calls"].get(w) for r in top]), records(big << 20)) for w in who),
                               ".2f")
                rss = max([v for r in top for v in r["rss"].values() if v] or [0]) or None
                exact = common.verdict(r for mib in OPT.sizes for r in runs[key + (mib,)])
                extra = common.link_note("socat", top, big) if "socat" in mid["cpu"] else ""
                print(f"  {name:16} {times:>15} {fmt(per_record, '7.1f')} {fmt(ratio, '7.2f')}  {cpu:>22}  "
                      f"{calls:>22}  {fmt(rss, '12d')}  {exact}{extra}", flush=True)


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
        cpu = joined((per(r["cpu"][w], len(data) / (1 << 20)) for w in who), ".3f")
        calls = joined((per(r["calls"].get(w), records(len(data))) for w in who), ".1f")
        print(f"  {pairing[0]:16} {r['seconds']:7.2f} s  steady {fmt(share, '.1f')}% of the line rate  "
              f"first request after {fmt(r.get('first_request'), '.2f')} s  CPU s/MiB send / recv {cpu}  "
              f"calls/rec {calls}  {common.verdict([r])}", flush=True)


def main():
    common.require(("sx", "rx", "socat", "perf", "cc"), "apt-get install lrzsz socat linux-perf gcc")
    try:
        build_helpers()
        if OPT.runs and OPT.sizes and OPT.links:
            unpaced()
        if OPT.paced:
            paced()
    finally:
        HELPERS.remove()


main()
