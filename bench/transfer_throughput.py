#!/usr/bin/env python3
"""XMODEM throughput of vandro beside lrzsz, in one run on the same kind of pty pair:
  vandro S  -> rx -c      (vandro sends)
  sx        -> vandro R   (vandro receives)
  sx        -> rx -c      (lrzsz alone, the reference)
for 1 MiB and 16 MiB of random bytes, unthrottled (the pty as fast as it goes) and,
for a smaller file, through a relay that paces each direction at 9600 bps (960 bytes a
second, as an 8N1 line). Reports the time, the throughput, the ratio to lrzsz alone,
the CPU per MiB of each process, and on the paced line the data rate as a share of the
line rate (the protocol's ceiling is 128 of every 134 bytes, 95.5%). Every received file
is compared. Each unthrottled case runs RUNS times (environment, default 3),
interleaved, and the median is shown. Prints the figures; asserts nothing.

usage: bench/transfer_throughput.py [path/to/vandro] [MiB,MiB,...|-] [paced KiB|0]
"""
import os, pty, random, resource, select, shutil, signal, socket, subprocess, sys, tempfile, threading, time, tty

if len(sys.argv) > 2 and sys.argv[1] == "--wrap":
    # Runs a command and writes the CPU seconds it used to a file: lrzsz's own CPU,
    # without socat's.
    child = os.fork()
    if child == 0:
        os.execvp(sys.argv[3], sys.argv[3:])
    _, status, usage = os.wait4(child, 0)
    with open(sys.argv[2], "w") as f:
        f.write(str(usage.ru_utime + usage.ru_stime))
    sys.exit(os.waitstatus_to_exitcode(status))

BINARY = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else
                         os.path.join(os.path.dirname(__file__), "..", "build", "vandro"))
SIZES_MIB = [int(s) for s in (sys.argv[2] if len(sys.argv) > 2 else "1,16").split(",") if s not in ("", "-")]
PACED_KIB = int(sys.argv[3]) if len(sys.argv) > 3 else 64  # 0: no paced run
LINE_RATE = 960  # bytes per second at 9600 bps, 8N1
RUNS = int(os.environ.get("RUNS", "3"))
TICKS = os.sysconf("SC_CLK_TCK")


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICKS


def padded(data):
    return data + b"\x1a" * (-len(data) % 128)


def open_line():
    master, slave = os.openpty()
    tty.setraw(master)
    tty.setraw(slave)
    return master, slave, os.ttyname(slave)


class Pacer(threading.Thread):
    """Copies src to dst at LINE_RATE bytes a second, as a serial line would deliver."""

    def __init__(self, src, dst, stop):
        super().__init__(daemon=True)
        self.src, self.dst, self.stop = src, dst, stop

    def run(self):
        free_at = time.monotonic()
        while not self.stop.is_set():
            r, _, _ = select.select([self.src], [], [], 0.1)
            if not r:
                continue
            try:
                chunk = os.read(self.src, 4096)
            except OSError:
                return
            if not chunk:
                return
            free_at = max(free_at, time.monotonic())
            sent = 0
            while sent < len(chunk):
                now = time.monotonic()
                due = min(len(chunk), int((now - free_at) * LINE_RATE))
                if due > sent:
                    try:
                        os.write(self.dst, chunk[sent:due])
                    except OSError:
                        return
                    sent = due
                else:
                    time.sleep(0.001)
            free_at += len(chunk) / LINE_RATE


class Lrzsz:
    """sx or rx on a socketpair behind one end of the pty pair: socat relays it
    straight, or the pacers do at the line rate. (On the pty itself lrzsz changes
    terminal modes that the two ends share, and loses its last ACK when it exits.)"""

    def __init__(self, argv, cwd, fd, paced):
        self.stop = threading.Event()
        self.cpu_file = os.path.join(cwd, ".cpu")
        wrapped = [sys.executable, os.path.abspath(__file__), "--wrap", self.cpu_file] + argv
        self.sock = None
        if paced:
            ours, theirs = socket.socketpair()
            self.proc = subprocess.Popen(wrapped, cwd=cwd, stdin=theirs, stdout=theirs, stderr=subprocess.DEVNULL)
            theirs.close()
            self.sock = ours
            for src, dst in ((ours.fileno(), fd), (fd, ours.fileno())):
                Pacer(src, dst, self.stop).start()
        else:
            self.proc = subprocess.Popen(["socat", "-b65536", f"FD:{fd}", "EXEC:" + " ".join(wrapped)], cwd=cwd,
                                         pass_fds=[fd], stderr=subprocess.DEVNULL)

    def wait(self, limit):
        """True when it ended well; cpu holds its CPU seconds."""
        try:
            self.proc.wait(limit)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        try:
            self.cpu = float(open(self.cpu_file).read())
        except (OSError, ValueError):
            self.cpu = 0.0
        return self.proc.returncode == 0

    def close(self):
        self.stop.set()
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        if self.sock:
            self.sock.close()


class Vandro:
    def __init__(self, cwd, slave_name, command):
        self.pid, self.console = pty.fork()
        if self.pid == 0:
            os.chdir(cwd)
            os.execv(BINARY, [BINARY, "--line", slave_name, "--nolock"] + command)
        self.seen = b""

    def expect(self, text, limit):
        end = time.monotonic() + limit
        while text not in self.seen and time.monotonic() < end:
            r, _, _ = select.select([self.console], [], [], 0.05)
            if r:
                try:
                    self.seen += os.read(self.console, 65536)
                except OSError:
                    break
            # Only the tail matters for the next search.
            self.seen = self.seen[-4096:]
        return text in self.seen

    def close(self):
        os.kill(self.pid, signal.SIGTERM)
        os.waitpid(self.pid, 0)
        os.close(self.console)


def run_case(kind, data, paced):
    limit = 60 + len(data) / (LINE_RATE * 0.8 if paced else 200_000)
    with tempfile.TemporaryDirectory() as local, tempfile.TemporaryDirectory() as far:
        master, slave, name = open_line()
        vandro, peers = None, []
        try:
            if kind == "vandro S -> rx -c":
                with open(os.path.join(local, "OUT.BIN"), "wb") as f:
                    f.write(data)
                vandro = Vandro(local, name, ["S", "OUT.BIN"])
                vandro.expect(b"Waiting ready signal", 10)
                t0 = time.monotonic()
                peers.append(Lrzsz(["rx", "-b", "-c", "-q", "RECEIVED.BIN"], far, master, paced))
                done = vandro.expect(b"[Transfer completed]", limit)
                t1 = time.monotonic()
                cpu = {"vandro": cpu_seconds(vandro.pid)}
                done = peers[0].wait(10) and done
                cpu["rx"] = peers[0].cpu
                received = os.path.join(far, "RECEIVED.BIN")
            elif kind == "sx -> vandro R":
                with open(os.path.join(far, "SOURCE.BIN"), "wb") as f:
                    f.write(data)
                vandro = Vandro(local, name, ["R", "IN.BIN"])
                vandro.expect(b"Waiting.....", 10)
                t0 = time.monotonic()
                peers.append(Lrzsz(["sx", "-b", "-q", "SOURCE.BIN"], far, master, paced))
                done = vandro.expect(b"[Transfer completed]", limit)
                t1 = time.monotonic()
                cpu = {"vandro": cpu_seconds(vandro.pid)}
                done = peers[0].wait(10) and done
                cpu["sx"] = peers[0].cpu
                received = os.path.join(local, "IN.BIN")
            else:  # sx -> rx -c, rx on the local end, sx on the far one
                with open(os.path.join(far, "SOURCE.BIN"), "wb") as f:
                    f.write(data)
                t0 = time.monotonic()
                peers.append(Lrzsz(["rx", "-b", "-c", "-q", "RECEIVED.BIN"], local, slave, False))
                peers.append(Lrzsz(["sx", "-b", "-q", "SOURCE.BIN"], far, master, paced))
                done = peers[0].wait(limit)
                t1 = time.monotonic()
                done = peers[1].wait(10) and done
                cpu = {"rx": peers[0].cpu, "sx": peers[1].cpu}
                received = os.path.join(local, "RECEIVED.BIN")
            got = open(received, "rb").read() if done and os.path.exists(received) else b""
        finally:
            if vandro:
                vandro.close()
            for peer in peers:
                peer.close()
            os.close(master)
            os.close(slave)
    return {"seconds": t1 - t0, "ok": done and got == padded(data), "cpu": cpu}


KINDS = ["vandro S -> rx -c", "sx -> vandro R", "sx -> rx -c"]


def report(title, data, paced, repeat):
    """Each case `repeat` times, interleaved; the run of median time is shown."""
    mib = len(data) / (1 << 20)
    print(f"\n{title}: {len(data)} bytes, median of {repeat} runs")
    runs = {kind: [] for kind in KINDS}
    for _ in range(repeat):
        for kind in KINDS:
            runs[kind].append(run_case(kind, data, paced))
    results = {kind: sorted(r, key=lambda x: x["seconds"])[len(r) // 2] for kind, r in runs.items()}
    reference = results["sx -> rx -c"]["seconds"]
    for kind in KINDS:
        r = results[kind]
        rate = len(data) / r["seconds"]
        cpu = ", ".join(f"{who} {seconds / mib:.3f} s" for who, seconds in r["cpu"].items())
        exact = all(x["ok"] for x in runs[kind])
        line = (f"  {kind:18} {r['seconds']:8.2f} s {rate / 1024:9.1f} KiB/s  x{reference / r['seconds']:.2f}"
                f" of lrzsz's speed  CPU per MiB: {cpu}  {'files exact' if exact else 'FAILED'}")
        if paced:
            line += f"  {100 * rate / LINE_RATE:.1f}% of the line rate"
        print(line, flush=True)


def main():
    for tool in ("sx", "rx", "socat"):
        if not shutil.which(tool):
            sys.exit(f"{tool} not found (apt-get install lrzsz socat)")
    rng = random.Random(1)
    for mib in SIZES_MIB:
        report(f"unthrottled pty, {mib} MiB", rng.randbytes(mib << 20), False, RUNS)
    if PACED_KIB:
        # The pacing leaves little to chance: one run each.
        report(f"paced at 9600 bps each way, {PACED_KIB} KiB", rng.randbytes(PACED_KIB << 10), True, 1)


main()
