#!/usr/bin/env python3
"""ZMODEM, YMODEM and XMODEM-1K throughput of lrzsz and of vandro, in one run.

Links (a fresh one for every case; each program on its own end, nothing else between):
  socat    two ptys joined by one `socat pty,raw,echo=0 pty,raw,echo=0`
  openpty  one bare pty pair: the sender on the master, the receiver on the slave; the
           program on the master runs with helpers/master_line.c, which drops its
           termios changes (through a master they would set up the slave, the other
           program's end; on a serial line each program sets up its own port only)
  delay    two ptys joined by delay_relay (bench/delay_relay.cpp), --delay-ms each way
           (10 ms: a 20 ms round trip), no bandwidth limit

Pairings, sender first: the lrzsz pairs `sz`->`rz`, `sb -k`->`rb`, `sb`->`rb` and
`sx -k`->`rx`, then the vandro cases of VANDRO_CASES (a command typed at the prompt on
one side, lrzsz or vandro on the other). A vandro case runs only when vandro's help
pages name every command it types (a command not built yet is left out and said so).
vandro runs as a user runs it: `--line DEVICE --direct`, the commands typed on its
console (a pty the benchmark drains). Each case's time runs from the receiver's start
(for vandro, its command typed) to the receiver's end (lrzsz exiting, vandro's
"[Transfer completed]"); the sender is started first and has asked or is waiting.

All cases interleaved, --runs times (default 3), medians shown, 1 and 16 MiB. The ratio
compares a vandro case with the lrzsz pair of its protocol on the same link and size.
CPU per MiB of every process at the largest size: `perf stat -e task-clock` when perf is
there, else the getrusage of the program (user + system); peak RSS from the program's
own getrusage (a small C helper runs each program and reports it, so perf's memory is
not counted). Every received file is compared with the one sent.

The paced run: the delay relay passing 11,520 bytes a second each way (115200 bps, 8N1)
on top of its delay, one run of each ZMODEM pairing (and `sb -k`->`rb` beside it) at two
sizes; the steady data rate is the difference of the sizes over the difference of the
times (start-up and end drop out), as a share of the line rate.

A case whose estimated time (stop-and-wait blocks times the round trip) exceeds
--max-case-seconds is skipped and listed: `sb`->`rb` moves 16 MiB in 128-byte blocks,
which at a 20 ms round trip is most of an hour a run.

Prints figures, asserts nothing.

usage: bench/protocol_throughput.py [--quick] [--vandro PATH] [--relay PATH]
         [--sizes MiB,MiB] [--runs N] [--links socat,openpty,delay] [--delay-ms MS]
         [--paced KiB,KiB|0] [--pairings NAME,...] [--max-case-seconds S]
  --quick: 1 MiB only, one run, paced 64 and 256 KiB (about ten minutes)
"""
import argparse, os, random, shutil, subprocess, sys, tempfile, time, tty

sys.dont_write_bytecode = True  # running a benchmark leaves no compiled module in the tree
import bench_common as common
from bench_common import End, fmt, joined, median, per

HERE = os.path.dirname(os.path.abspath(__file__))
PACED_RATE = 11520  # bytes a second at 115200 bps, 8N1
HAVE_PERF = shutil.which("perf") is not None
FIGURES = ("cpu", "rss")

# Runs a program and writes its user and system CPU seconds and its peak RSS (KiB) to
# the file named first, so that whatever runs around it is not counted.
RUSAGE_RUN_C = r"""
#include <stdio.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
int main(int argc, char **argv) {
    if (argc < 3) return 2;
    pid_t pid = fork();
    if (pid == 0) { execvp(argv[2], argv + 2); _exit(127); }
    int status = 0;
    struct rusage use;
    if (wait4(pid, &status, 0, &use) < 0) return 2;
    FILE *out = fopen(argv[1], "w");
    if (out) {
        fprintf(out, "%f %ld\n", use.ru_utime.tv_sec + use.ru_utime.tv_usec / 1e6 +
                use.ru_stime.tv_sec + use.ru_stime.tv_usec / 1e6, use.ru_maxrss);
        fclose(out);
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
"""


def parse_args():
    a = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    a.add_argument("--vandro", default=os.path.join(HERE, "..", "build", "vandro"))
    a.add_argument("--relay", help="delay_relay (default: tests/e2e/delay_relay beside vandro)")
    a.add_argument("--quick", action="store_true")
    a.add_argument("--sizes")
    a.add_argument("--runs", type=int)
    a.add_argument("--links", default="socat,openpty,delay")
    a.add_argument("--delay-ms", type=float, default=10.0)
    a.add_argument("--paced")
    a.add_argument("--pairings", help="comma-separated names, default all")
    a.add_argument("--max-case-seconds", type=float, default=900)
    o = a.parse_args()
    o.vandro = os.path.abspath(o.vandro)
    o.relay = os.path.abspath(o.relay or os.path.join(os.path.dirname(o.vandro), "tests", "e2e", "delay_relay"))
    o.sizes = [int(s) for s in (o.sizes or ("1" if o.quick else "1,16")).split(",")]
    o.runs = o.runs if o.runs is not None else (1 if o.quick else 3)
    o.links = [l for l in o.links.split(",") if l]
    o.paced = [int(s) for s in (o.paced or ("64,256" if o.quick else "256,1024")).split(",") if int(s) > 0]
    return o


OPT = parse_args()
HELPERS = common.Helpers()


def build_helpers():
    HELPERS.build_shims()
    source = HELPERS.path("rusage_run.c")
    with open(source, "w") as f:
        f.write(RUSAGE_RUN_C)
    HELPERS.build_program("rusage_run", source)
    HELPERS.make_image(OPT.vandro, "crc.img", True)


# ---------------------------------------------------------------------------- links

class DelayLink:
    def __init__(self, directory, pace=None):
        argv = [OPT.relay, str(OPT.delay_ms)] + ([str(pace)] if pace else [])
        self.proc = subprocess.Popen(argv, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        a = self.proc.stdout.readline().decode().strip()
        b = self.proc.stdout.readline().decode().strip()
        self.holders = common.hold_open([a, b])
        self.sender, self.receiver = End(a), End(b)
        self.name = "relay"

    def cpu(self):
        return common.proc_cpu(self.proc.pid)

    def close(self):
        self.proc.stdin.close()
        try:
            self.proc.wait(5)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        for fd in self.holders:
            os.close(fd)


# The links without a relay of their own; "delay" is a DelayLink, paced or not.
LINKS = {"socat": common.SocatLink, "openpty": common.OpenptyLink}

# ---------------------------------------------------------------------------- programs


class Meter:
    """perf stat's task-clock when perf is there, else the rusage helper's CPU time; the
    peak RSS always from the rusage helper, so perf's memory is not counted."""

    def __init__(self, who, cwd):
        name = who.replace(" ", "_")
        self.stat, self.use = os.path.join(cwd, ".perf-" + name), os.path.join(cwd, ".use-" + name)

    def wrap(self, argv):
        prefix = common.perf_argv(self.stat, "task-clock") if HAVE_PERF else []
        return prefix + [HELPERS.path("rusage_run"), self.use] + argv

    def read(self):
        cpu = rss = None
        try:
            with open(self.use) as f:
                seconds, rss = f.read().split()
                cpu, rss = float(seconds), int(rss)
        except (OSError, ValueError):
            pass
        if HAVE_PERF:
            perf_cpu, _ = common.perf_counts(self.stat)
            cpu = perf_cpu if perf_cpu is not None else cpu
        return {"cpu": cpu, "rss": rss}


class Peer(common.Peer):
    """An lrzsz program on stdin and stdout."""

    def __init__(self, who, argv, end, cwd, preload=None):
        super().__init__(who, common.with_preloads(argv, end, HELPERS, preload), end, cwd, Meter(who, cwd))

    def begin(self):
        """When the program's part began: its launch."""
        return self.launched


def vandro_argv(end):
    return common.vandro_argv(OPT.vandro, end, HELPERS, ["--direct", "--nolock", "--patch", HELPERS.path("crc.img")])


class Vandro:
    """vandro with its commands typed at the prompt, the last one starting the transfer."""

    def __init__(self, who, commands, end, cwd):
        self.who, self.commands, self.done = who, commands, False
        self.meter, self.figures = Meter(who, cwd), {}
        self.console = common.Console(self.meter.wrap(vandro_argv(end)), cwd, end.fd)

    def begin(self):
        """When the program's part began: its last command typed."""
        if self.console.expect(b"COMMAND:", 10):
            for command in self.commands[:-1]:
                self.console.type(command)
                self.console.expect(b"COMMAND:", 5)
            self.console.type(self.commands[-1])
        return time.monotonic()

    def poll(self):
        self.console.pump()
        if b"[Transfer completed]" in self.console.seen:
            self.done = True

    def finished(self):
        self.poll()
        return self.done

    def succeeded(self):
        return self.done

    def end(self):
        self.console.leave()
        self.figures = self.meter.read()


# ---------------------------------------------------------------------------- cases

# lrzsz sides: the program's words. Every lrzsz program runs with its purges neutralised
# (bench/README.md): on a pty the receivers' discard after an acknowledgement races the
# sender's next block, and sz's flush of both queues after it writes its "OO" throws the
# "OO" away before rz has read it, so that rz waits out three 10-second time-outs.
LRZSZ = {
    "sz": ["sz", "-q", common.DATA_NAME],
    "rz": ["rz", "-q"],
    "sb -k": ["sb", "-k", "-q", common.DATA_NAME],
    "sb": ["sb", "-q", common.DATA_NAME],
    "rb": ["rb", "-q"],
    "sx -k": ["sx", "-k", "-b", "-q", common.DATA_NAME],
    "rx": ["rx", "-b", "-q", "-c", common.DATA_NAME],
}
# The block a stop-and-wait pairing waits on each time (0: streaming), for the estimate.
BLOCK = {"zmodem": 0, "ymodem-1k": 1024, "ymodem": 128, "xmodem-1k": 1024}

# name, protocol, sender, receiver: a side is ("lrzsz", key of LRZSZ) or ("vandro", [commands]).
LRZSZ_PAIRS = [
    ("sz -> rz", "zmodem", ("lrzsz", "sz"), ("lrzsz", "rz")),
    ("sb -k -> rb", "ymodem-1k", ("lrzsz", "sb -k"), ("lrzsz", "rb")),
    ("sb -> rb", "ymodem", ("lrzsz", "sb"), ("lrzsz", "rb")),
    ("sx -k -> rx", "xmodem-1k", ("lrzsz", "sx -k"), ("lrzsz", "rx")),
]
# The pairing each protocol's vandro cases are compared with.
BASELINE = {"zmodem": "sz -> rz", "ymodem-1k": "sb -k -> rb", "xmodem-1k": "sx -k -> rx"}
VANDRO_CASES = [
    ("vandro ZMS -> rz", "zmodem", ("vandro", ["ZMS DATA.BIN"]), ("lrzsz", "rz")),
    ("sz -> vandro ZMR", "zmodem", ("lrzsz", "sz"), ("vandro", ["ZMR"])),
    ("vandro ZMS -> ZMR", "zmodem", ("vandro", ["ZMS DATA.BIN"]), ("vandro", ["ZMR"])),
    ("vandro YMS -> rb", "ymodem-1k", ("vandro", ["YMS DATA.BIN"]), ("lrzsz", "rb")),
    ("sb -k -> vandro YMR", "ymodem-1k", ("lrzsz", "sb -k"), ("vandro", ["YMR"])),
    ("vandro YMS -> YMR", "ymodem-1k", ("vandro", ["YMS DATA.BIN"]), ("vandro", ["YMR"])),
    ("vandro T1K S -> rx", "xmodem-1k", ("vandro", ["T1K", "S DATA.BIN"]), ("lrzsz", "rx")),
    ("sx -k -> vandro R", "xmodem-1k", ("lrzsz", "sx -k"), ("vandro", ["R DATA.BIN"])),
    ("vandro T1K S -> R", "xmodem-1k", ("vandro", ["T1K", "S DATA.BIN"]), ("vandro", ["R DATA.BIN"])),
]
# The single-letter commands are there in every build; the others only once built.
ALWAYS_THERE = {"R", "S"}


def help_text():
    """Every help page, read as a user pages through them (M, then a key a page)."""
    master, slave = os.openpty()
    tty.setraw(master)
    with tempfile.TemporaryDirectory() as cwd:
        console = common.Console(vandro_argv(End(os.ttyname(slave))), cwd)
        text = b""
        if console.expect(b"COMMAND:", 10):
            console.type("M")
            for _ in range(6):
                found = console.expect(b"HIT any KEY", 3)
                text += console.seen
                if not found:
                    break
                console.seen = b""
                os.write(console.fd, b" ")
        console.leave()
    os.close(master)
    os.close(slave)
    return text.decode("latin-1")


def known_commands(text):
    words = set()
    for line in text.splitlines():
        for word in line.replace("-", " ").split():
            if len(word) == 3 and word.isalnum() and word.upper() == word:
                words.add(word)
    return words


def runnable_vandro_cases():
    words = known_commands(help_text())
    cases, missing = [], []
    for case in VANDRO_CASES:
        needed = {c.split()[0] for side in case[2:] if side[0] == "vandro" for c in side[1]} - ALWAYS_THERE
        absent = sorted(needed - words)
        (missing if absent else cases).append((case, absent))
    return [c for c, _ in cases], [(c[0], a) for c, a in missing]


def start_side(side, role, end, cwd):
    kind, what = side
    if kind == "vandro":
        return Vandro(f"vandro {role}", what, end, cwd)
    return Peer(what, LRZSZ[what], end, cwd, HELPERS.no_purge)


def estimate(protocol, size, link):
    """Seconds a case should take: stop-and-wait blocks pay the round trip each."""
    block = BLOCK[protocol]
    if link == "delay" and block:
        return size / block * (2 * OPT.delay_ms / 1000 + 0.001)
    return size / 5e6


def received_file(directory):
    for name in os.listdir(directory):
        if name.lower() == common.DATA_NAME.lower():
            with open(os.path.join(directory, name), "rb") as f:
                return f.read()
    return b""


def run_case(case, link_kind, data, pace=None):
    _, protocol, send_side, receive_side = case
    limit = 60 + 3 * estimate(protocol, len(data), link_kind) + (len(data) / pace * 1.5 if pace else 0)
    with common.case_folders(data) as (far, near, linkdir):
        link = DelayLink(linkdir, pace) if link_kind == "delay" else LINKS[link_kind](linkdir)
        sender = receiver = None
        try:
            sender = start_side(send_side, "send", link.sender, far)
            sender.begin()
            time.sleep(0.3)  # the sender comes up (perf, the program) and asks or waits
            link0 = link.cpu()
            receiver = start_side(receive_side, "receive", link.receiver, near)
            t0 = receiver.begin()
            common.run_until(receiver.finished, t0 + limit, sender, 0.002)
            t1 = time.monotonic()
            common.run_until(sender.finished, time.monotonic() + 10, receiver, 0.01)
            link1 = link.cpu()
            ok = receiver.succeeded() and sender.succeeded()
        finally:
            common.end_case(link, sender, receiver)
        got = received_file(near)
        ok = ok and (got == data or got == common.padded(data))
        return common.collect({"seconds": t1 - t0, "ok": ok}, (sender, receiver), FIGURES, link, link0, link1)


# ---------------------------------------------------------------------------- report


def unpaced(cases):
    rng = random.Random(1)
    datas = {mib: rng.randbytes(mib << 20) for mib in OPT.sizes}
    plan = [(link, case, mib) for link in OPT.links for case in cases for mib in OPT.sizes]
    skipped = [(l, c[0], m) for l, c, m in plan if estimate(c[1], m << 20, l) > OPT.max_case_seconds]
    plan = [p for p in plan if (p[0], p[1][0], p[2]) not in skipped]
    runs = {}
    started = time.monotonic()
    for run in range(OPT.runs):
        for done, (link, case, mib) in enumerate(plan, 1):
            r = run_case(case, link, datas[mib])
            runs.setdefault((link, case[0], mib), []).append(r)
            if not r["ok"]:
                print(f"  run {run + 1}: {case[0]} on {link}, {mib} MiB FAILED", flush=True)
            print(f"\r  run {run + 1}/{OPT.runs}: {done}/{len(plan)} cases, {time.monotonic() - started:.0f} s",
                  end="", file=sys.stderr, flush=True)
    print(file=sys.stderr)
    for link in OPT.links:
        print(f"\n{link} link{f' ({OPT.delay_ms:g} ms each way)' if link == 'delay' else ''}, median of "
              f"{OPT.runs}; CPU per MiB of each process and its peak RSS")
        print(f"  {'pairing':22} {'size':>5} {'time s':>8} {'MiB/s':>7} {'x lrzsz':>7}  "
              f"{'CPU s/MiB send / recv':>22}  {'RSS KiB send / recv':>20}  files")
        for case in cases:
            for mib in OPT.sizes:
                key = (link, case[0], mib)
                if key not in runs:
                    continue
                t = median([r["seconds"] for r in runs[key]])
                base = runs.get((link, BASELINE.get(case[1], ""), mib))
                ratio = t / median([r["seconds"] for r in base]) if base and case[0] not in BASELINE.values() \
                    else None
                top = runs[key]
                who = list(top[0]["cpu"].keys())
                cpu = joined((per(median([r["cpu"].get(w) for r in top]), mib) for w in who[:2]), ".3f")
                rss = joined((max([r["rss"].get(w) or 0 for r in top]) or None for w in who[:2]), "d")
                extra = common.link_note(who[2], top, mib) if len(who) > 2 else ""
                print(f"  {case[0]:22} {mib:>4}M {fmt(t, '8.2f')} {fmt(mib / t if t else None, '7.2f')} "
                      f"{fmt(ratio, '7.2f')}  {cpu:>22}  {rss:>20}  {common.verdict(top)}{extra}", flush=True)
    if skipped:
        print("\nskipped (estimated over --max-case-seconds):")
        for link, name, mib in skipped:
            print(f"  {name} on {link}, {mib} MiB")


def paced(cases):
    sizes = sorted(OPT.paced)
    datas = {kib: random.Random(2).randbytes(kib << 10) for kib in sizes}
    chosen = [c for c in cases if c[1] == "zmodem" or c[0] == "sb -k -> rb"]
    print(f"\npaced at {PACED_RATE} bytes/s (115200 bps) each way, {OPT.delay_ms:g} ms each way, "
          f"{' and '.join(f'{k} KiB' for k in sizes)}, one run each")
    for case in chosen:
        results = {kib: run_case(case, "delay", datas[kib], PACED_RATE) for kib in sizes}
        times = joined((results[k]["seconds"] for k in sizes), ".2f")
        share = None
        if len(sizes) > 1:
            dt = results[sizes[-1]]["seconds"] - results[sizes[0]]["seconds"]
            share = 100 * ((sizes[-1] - sizes[0]) << 10) / dt / PACED_RATE if dt > 0 else None
        else:
            share = 100 * (sizes[0] << 10) / results[sizes[0]]["seconds"] / PACED_RATE
        r = results[sizes[-1]]
        who = list(r["cpu"].keys())
        cpu = joined((per(r["cpu"][w], sizes[-1] / 1024) for w in who[:2]), ".3f")
        print(f"  {case[0]:22} {times:>15} s  steady {fmt(share, '.1f')}% of the line rate  "
              f"CPU s/MiB send / recv {cpu}  {common.verdict(results.values())}", flush=True)


def main():
    common.require(("sz", "rz", "sb", "rb", "sx", "rx", "socat", "cc"), "apt-get install lrzsz socat gcc")
    for path in (OPT.vandro, OPT.relay):
        if not os.access(path, os.X_OK):
            sys.exit(f"{path} not found (build vandro, vandro-patch and delay_relay)")
    try:
        build_helpers()
        vandro_cases, missing = runnable_vandro_cases()
        for name, absent in missing:
            print(f"  {name}: left out, vandro does not know {', '.join(absent)} yet")
        names = OPT.pairings.split(",") if OPT.pairings else None
        cases = [c for c in LRZSZ_PAIRS + vandro_cases if not names or c[0] in names]
        if OPT.runs and OPT.sizes and OPT.links:
            unpaced(cases)
        if OPT.paced:
            paced(cases)
    finally:
        HELPERS.remove()


main()
