#!/usr/bin/env python3
"""Terminal-mode throughput: flood 20 MiB of text through a pty line into a terminal
program whose console is a pty drained into a sink, and report bytes per second, the
CPU the program used, and whether every byte reached the console in order. The same
flood goes through vandro (T mode, started with T on its command line) and through
picocom on a fresh pty of the same kind, in the same run. During the flood a key is
typed on the console every 50 ms and the time until it reaches the line is noted; the
peak RSS is read at the end. Afterwards each program sits
idle in terminal mode for five seconds and its CPU is measured. Prints the figures;
asserts nothing.

usage: bench/terminal_flood.py [path/to/vandro] [MiB]
"""
import hashlib, os, pty, select, shutil, signal, sys, time, tty

BINARY = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else
                         os.path.join(os.path.dirname(__file__), "..", "build", "vandro"))
MIB = int(sys.argv[2]) if len(sys.argv) > 2 else 20
TICKS = os.sysconf("SC_CLK_TCK")
PROBE = b"@probe@"
KEY, KEY_EVERY = b"k", 0.05


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICKS


def flood_text(size):
    """Printable lines with CR LF: nothing a terminal filters or changes."""
    lines, n, total = [], 0, 0
    while total < size:
        line = b"%08d the quick brown fox jumps over the lazy dog 0123456789\r\n" % n
        lines.append(line)
        total += len(line)
        n += 1
    return b"".join(lines)[:size]


def drain(fd, seconds):
    got, end = b"", time.time() + seconds
    while time.time() < end:
        r, _, _ = select.select([fd], [], [], max(0.0, end - time.time()))
        if r:
            try:
                got += os.read(fd, 65536)
            except OSError:
                break
    return got


def open_line():
    master, slave = os.openpty()
    tty.setraw(master)
    tty.setraw(slave)
    os.set_blocking(master, False)
    return master, slave, os.ttyname(slave)


def start(argv):
    pid, console = pty.fork()
    if pid == 0:
        os.execvp(argv[0], argv)
    os.set_blocking(console, False)
    return pid, console


def wait_ready(line, console):
    """Sends a probe on the line until the console shows it: the loop is running."""
    seen = b""
    for _ in range(100):
        os.write(line, PROBE)
        seen += drain(console, 0.2)
        if PROBE in seen:
            drain(console, 0.3)  # a second probe may still come through
            return True
    return False


def flood(line, console, data):
    """Writes data to the line while draining the console, and every KEY_EVERY seconds
    types a key on the console and notes when it reaches the line.
    Returns (seconds, screen, key latencies in seconds)."""
    sent, got, view = 0, bytearray(), memoryview(data)
    typed, latencies = [], []
    start_time = time.time()
    next_key = start_time + KEY_EVERY
    deadline = start_time + 300
    while len(got) < len(data) and time.time() < deadline:
        want_write = [line] if sent < len(data) else []
        r, w, _ = select.select([console, line], want_write, [], 0.01)
        now = time.time()
        if now >= next_key and sent < len(data):
            os.write(console, KEY)
            typed.append(now)
            next_key = now + KEY_EVERY
        if w:
            try:
                sent += os.write(line, view[sent:sent + 65536])
            except BlockingIOError:
                pass
        if console in r:
            try:
                got += os.read(console, 1 << 20)
            except OSError:
                break
        if line in r:
            try:
                arrived = os.read(line, 4096).count(KEY)
            except OSError:
                arrived = 0
            for _ in range(arrived):
                if typed:
                    latencies.append(time.time() - typed.pop(0))
    return time.time() - start_time, bytes(got), latencies


def peak_rss_kib(pid):
    try:
        for row in open(f"/proc/{pid}/status"):
            if row.startswith("VmHWM:"):
                return int(row.split()[1])
    except OSError:
        pass
    return None


def measure(label, argv):
    line, slave, name = open_line()
    argv = [a.replace("{line}", name) for a in argv]
    pid, console = start(argv)
    try:
        if not wait_ready(line, console):
            print(f"{label}: did not come up")
            return
        data = flood_text(MIB << 20)
        cpu0 = cpu_seconds(pid)
        seconds, screen, latencies = flood(line, console, data)
        cpu = cpu_seconds(pid) - cpu0
        intact = screen[:len(data)] == data
        digest = "same" if intact else "DIFFERENT (%s vs %s)" % (
            hashlib.sha1(screen[:len(data)]).hexdigest()[:8], hashlib.sha1(data).hexdigest()[:8])
        rate = len(data) / seconds
        print(f"{label}: {len(data)} bytes in {seconds:.2f} s = {rate / (1 << 20):.1f} MiB/s, "
              f"CPU {cpu:.2f} s ({100 * cpu / seconds:.0f}% of one core), "
              f"console got {len(screen)} bytes, content {digest}, peak RSS {peak_rss_kib(pid)} KiB")
        if latencies:
            latencies.sort()
            print(f"{label}: {len(latencies)} keys typed during the flood reached the line after "
                  f"median {1000 * latencies[len(latencies) // 2]:.1f} ms, worst {1000 * latencies[-1]:.1f} ms")
        idle0, t0 = cpu_seconds(pid), time.time()
        drain(console, 5.0)
        idle = cpu_seconds(pid) - idle0
        print(f"{label}: idle in terminal mode {idle:.3f} s CPU in {time.time() - t0:.1f} s")
    finally:
        os.kill(pid, signal.SIGTERM)
        drain(console, 0.2)
        os.waitpid(pid, 0)
        for fd in (console, line, slave):
            os.close(fd)


measure("vandro ", [BINARY, "--line", "{line}", "--nolock", "T"])
if shutil.which("picocom"):
    measure("picocom", ["picocom", "--nolock", "--quiet", "-b", "115200", "{line}"])
else:
    print("picocom: not installed")
