"""What the throughput benchmarks share: their links, how a program is started on its end
and measured, vandro on a drained console, the wait for a transfer's end, the figures.

Every function takes what differs between the benchmarks as a parameter; nothing here
reads a benchmark's options.
"""
import contextlib, os, pty, select, shutil, signal, subprocess, sys, tempfile, time, tty

HERE = os.path.dirname(os.path.abspath(__file__))
MASTER_PATH = "/nonexistent/bench-master-line"  # the name master_line.c maps to the master
DATA_NAME = "DATA.BIN"  # the file every case sends


def require(tools, install_hint):
    """Ends the benchmark unless every tool is on PATH."""
    for tool in tools:
        if not shutil.which(tool):
            sys.exit(f"{tool} not found ({install_hint})")


class Helpers:
    """The preload shims, helper programs and vandro images of one run, in a folder of
    their own that remove() takes away."""

    def __init__(self):
        self.dir = tempfile.mkdtemp(prefix="vandro-bench-")
        self.no_purge = self.path("no_purge.so")
        self.master_line = self.path("master_line.so")

    def path(self, name):
        return os.path.join(self.dir, name)

    def build_shims(self):
        for shim in (self.no_purge, self.master_line):
            name = os.path.splitext(os.path.basename(shim))[0]
            subprocess.check_call(["cc", "-O2", "-shared", "-fPIC", "-o", shim,
                                   os.path.join(HERE, "helpers", name + ".c"), "-ldl"])

    def build_program(self, name, source):
        subprocess.check_call(["cc", "-O2", "-o", self.path(name), source])
        return self.path(name)

    def make_image(self, vandro, name, crc):
        """A fresh patch image with CRC on or off, made by the vandro-patch beside vandro."""
        image, patch = self.path(name), os.path.join(os.path.dirname(vandro), "vandro-patch")
        subprocess.check_call([patch, "new", image], stdout=subprocess.DEVNULL)
        subprocess.check_call([patch, "set", image, "crcMode", "on" if crc else "off"], stdout=subprocess.DEVNULL)
        return image

    def remove(self):
        shutil.rmtree(self.dir, ignore_errors=True)


def proc_cpu(pid):
    """User and system CPU seconds of a running process, or None once it is gone."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")
    except OSError:
        return None


# ---------------------------------------------------------------------------- links

class End:
    """One end of a link: a pty slave path, or a master descriptor (path None)."""

    def __init__(self, path=None, fd=None):
        self.path, self.fd = path, fd


def hold_open(paths):
    """Each end held open, so that a program ending never hangs its pty up under the
    last answer still queued."""
    fds = [os.open(p, os.O_RDWR | os.O_NOCTTY) for p in paths]
    for fd in fds:
        tty.setraw(fd)
    return fds


class SocatLink:
    """Two ptys joined by one socat, whose CPU time is counted beside the programs'."""

    def __init__(self, directory):
        a, b = os.path.join(directory, "line-a"), os.path.join(directory, "line-b")
        self.proc = subprocess.Popen(["socat", f"pty,raw,echo=0,link={a}", f"pty,raw,echo=0,link={b}"],
                                     stderr=subprocess.DEVNULL)
        for _ in range(200):
            if os.path.exists(a) and os.path.exists(b):
                break
            time.sleep(0.01)
        self.holders = hold_open([a, b])
        self.sender, self.receiver = End(a), End(b)
        self.name = "socat"

    def cpu(self):
        return proc_cpu(self.proc.pid)

    def close(self):
        self.proc.terminate()
        self.proc.wait()
        for fd in self.holders:
            os.close(fd)


class OpenptyLink:
    """One bare pty pair: the sender on the master, the receiver on the slave."""

    def __init__(self, directory):
        self.master, self.slave = os.openpty()
        tty.setraw(self.master)
        tty.setraw(self.slave)
        self.sender, self.receiver = End(fd=self.master), End(os.ttyname(self.slave))
        self.name = None

    def cpu(self):
        return None

    def close(self):
        os.close(self.master)
        os.close(self.slave)


# ---------------------------------------------------------------------------- measuring

def perf_argv(stat, events):
    """The prefix that runs a program under `perf stat`, its counts written to stat."""
    return ["perf", "stat", "-x,", "-o", stat, "-e", events, "--"]


def perf_counts(path):
    """(CPU seconds, system calls) from a `perf stat -x,` file; None for what it lacks."""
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


# ---------------------------------------------------------------------------- programs

def with_preloads(argv, end, helpers, preload=None):
    """argv with its shims preloaded: `preload` if given, and master_line on a master."""
    shims = [p for p in (preload, helpers.master_line if end.path is None else None) if p]
    return ["env", "LD_PRELOAD=" + " ".join(shims)] + argv if shims else argv


def vandro_argv(vandro, end, helpers, options):
    """vandro on the line `end`, then `options`. On a master it opens a made-up name that
    master_line maps to the inherited descriptor, since vandro opens its line by name."""
    argv = []
    if end.path is None:
        argv += ["env", "LD_PRELOAD=" + helpers.master_line, "BENCH_LINE_PATH=" + MASTER_PATH,
                 f"BENCH_LINE_FD={end.fd}"]
    return argv + [vandro, "--line", end.path or MASTER_PATH] + options


class Peer:
    """A program with its end of the link as stdin and stdout. `meter` wraps its argv
    (perf and the like) and reads the figures once it has ended; the program runs in a
    session of its own, so that ending it ends whatever wraps it too."""

    def __init__(self, who, argv, end, cwd, meter):
        self.who, self.meter, self.figures = who, meter, {}
        fd = end.fd if end.path is None else os.open(end.path, os.O_RDWR | os.O_NOCTTY)
        self.launched = time.monotonic()
        self.proc = subprocess.Popen(meter.wrap(argv), cwd=cwd, stdin=fd, stdout=fd, stderr=subprocess.DEVNULL,
                                     start_new_session=True)
        if end.path is not None:
            os.close(fd)

    def poll(self):
        pass

    def finished(self):
        return self.proc.poll() is not None

    def succeeded(self):
        return self.proc.returncode == 0

    def end(self):
        if self.proc.poll() is None:
            os.killpg(self.proc.pid, signal.SIGKILL)  # the wrappers and the program alike
        self.proc.wait()
        self.figures = self.meter.read()


def kill_session(console):
    """Ends a console's whole session at once: the wrappers and vandro alike."""
    os.killpg(console.pid, signal.SIGKILL)


class Console:
    """A program (vandro, under whatever wraps it) on a console pty that the benchmark
    keeps drained; `seen` holds the console's latest output."""

    KEPT = 8192  # enough of the tail for the texts looked for

    def __init__(self, argv, cwd, inherit=None):
        self.seen = b""
        self.pid, self.fd = pty.fork()
        if self.pid == 0:
            try:
                os.chdir(cwd)
                if inherit is not None:
                    os.set_inheritable(inherit, True)
                os.execvp(argv[0], argv)
            finally:
                os._exit(127)
        os.set_blocking(self.fd, False)

    def pump(self):
        try:
            while True:
                chunk = os.read(self.fd, 65536)
                if not chunk:
                    break
                self.seen = (self.seen + chunk)[-self.KEPT:]
        except (BlockingIOError, OSError):
            pass

    def expect(self, text, limit):
        end = time.monotonic() + limit
        while text not in self.seen and time.monotonic() < end:
            select.select([self.fd], [], [], 0.01)
            self.pump()
        return text in self.seen

    def type(self, text):
        self.seen = b""
        os.write(self.fd, text.encode() + b"\r")

    def at_prompt(self):
        return self.seen.rstrip().endswith(b"COMMAND:")

    def leave(self, stop=kill_session):
        """As a user leaves: CTL-E back to the prompt when not there, then DOS. A program
        still running 3 s later is ended by stop(console) and reaped."""
        self.pump()
        try:
            if not self.at_prompt():
                self.seen = b""
                os.write(self.fd, b"\x05")
                self.expect(b"COMMAND:", 3)
            os.write(self.fd, b"DOS\r")
        except OSError:
            pass
        deadline, reaped = time.monotonic() + 3, False
        while not reaped and time.monotonic() < deadline:
            self.pump()
            reaped = os.waitpid(self.pid, os.WNOHANG)[0] != 0
            time.sleep(0.005)
        if not reaped:
            stop(self)
            os.waitpid(self.pid, 0)
        os.close(self.fd)


# ---------------------------------------------------------------------------- cases

@contextlib.contextmanager
def case_folders(data):
    """(far, near, links): the sender's folder holding DATA_NAME, the receiver's empty
    one, and one for the link's names; all removed afterwards."""
    with tempfile.TemporaryDirectory() as far, tempfile.TemporaryDirectory() as near, \
            tempfile.TemporaryDirectory() as links:
        with open(os.path.join(far, DATA_NAME), "wb") as f:
            f.write(data)
        yield far, near, links


def run_until(finished, deadline, other, step, consoles=()):
    """Polls finished() every `step` seconds until it holds or the monotonic deadline
    passes, keeping the other side drained. A console among `consoles` that has output
    wakes the poll early."""
    while not finished() and time.monotonic() < deadline:
        select.select(consoles, [], [], step)
        other.poll()


def end_case(link, *programs):
    """Ends every program started (None for one that was not) and then the link."""
    for p in programs:
        if p:
            p.end()
    link.close()


def collect(result, programs, names, link, link_before, link_after):
    """Each program's figures in result[name][who], the link's CPU beside their CPU."""
    for name in names:
        result.setdefault(name, {}).update({p.who: p.figures.get(name) for p in programs})
    if link.name and link_before is not None and link_after is not None:
        result["cpu"][link.name] = link_after - link_before
    return result


def padded(data, block=128):
    """data as a receiver that keeps whole blocks writes it: padded with SUB."""
    return data + b"\x1a" * (-len(data) % block)


# ---------------------------------------------------------------------------- figures

def median(values):
    """The median of the values that are there (None left out), or None."""
    values = sorted(v for v in values if v is not None)
    return values[len(values) // 2] if values else None


def per(value, unit):
    return value / unit if value is not None else None


def fmt(value, spec):
    return "-" if value is None else format(value, spec)


def joined(values, spec):
    """Figures side by side, as "send / recv"."""
    return " / ".join(fmt(v, spec) for v in values)


def verdict(results):
    return "exact" if all(r["ok"] for r in results) else "FAILED"


def link_note(name, results, mib):
    """The link's own CPU per MiB, after a row."""
    return f"  ({name} {fmt(per(median([r['cpu'].get(name) for r in results]), mib), '.3f')} s/MiB)"
