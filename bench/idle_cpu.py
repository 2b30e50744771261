#!/usr/bin/env python3
"""Idle CPU of vandro: start it on a pty console, wait for the prompt, then sample the
process's CPU time (user + system, from /proc/PID/stat) over ten seconds. A second run
sits in terminal mode. Prints the figures; asserts nothing.

usage: bench/idle_cpu.py [path/to/vandro]
"""
import os, pty, sys, time, select, signal, tempfile

BINARY = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "build", "vandro"))
TICKS = os.sysconf("SC_CLK_TCK")

def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICKS

def read_until(fd, text, limit=15.0):
    seen, end = b"", time.time() + limit
    while text not in seen and time.time() < end:
        r, _, _ = select.select([fd], [], [], 0.1)
        if r:
            try:
                seen += os.read(fd, 4096)
            except OSError:
                break
    return seen

def measure(label, keys, wait_for):
    with tempfile.TemporaryDirectory() as d:
        pid, fd = pty.fork()
        if pid == 0:
            os.chdir(d)
            os.execv(BINARY, [BINARY])
        t0 = time.time()
        read_until(fd, b"A>>COMMAND: ")
        startup = time.time() - t0
        if keys:
            os.write(fd, keys)
            read_until(fd, wait_for)
        before, t1 = cpu_seconds(pid), time.time()
        end = t1 + 10
        while time.time() < end:  # keep draining the console without waking the program
            r, _, _ = select.select([fd], [], [], max(0.0, end - time.time()))
            if r:
                try:
                    os.read(fd, 4096)
                except OSError:
                    break
        used, span = cpu_seconds(pid) - before, time.time() - t1
        os.kill(pid, signal.SIGTERM)
        os.waitpid(pid, 0)
        print(f"{label}: {used:.3f} s CPU in {span:.1f} s = {100 * used / span:.2f}% of one core"
              f" (start-up to first prompt {startup:.2f} s)")

measure("idle at the prompt", None, None)
measure("idle in terminal mode", b"T\r", b"T\r\n")
