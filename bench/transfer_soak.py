#!/usr/bin/env python3
"""The transfer soak: many XMODEM transfers through a seeded noisy relay between two
pty pairs (noisy_relay: flipped bits, lost, doubled and inserted bytes, inserted
protocol bytes, lost bursts, line stalls, both directions), and per kind of transfer
how each ended:

  R<sx     vandro R from lrzsz sx (CRC, as vandro asks for it)
  S>rx-c   vandro S to lrzsz rx -c (CRC)
  S>rx     vandro S to lrzsz rx (checksum)
  v>v      vandro S to vandro R
  vb>vb    vandro SB of three files to vandro RB
  ZMR<sz   vandro ZMR from lrzsz sz
  ZMS>rz   vandro ZMS to lrzsz rz
  YMR<sb   vandro YMR from lrzsz sb (YMODEM)
  YMS>rb   vandro YMS to lrzsz rb (YMODEM)

  exact        reported complete, and every byte right (the streaming kinds: and the
               exact size, no padding)
  cancelled    a cancel, and no unfinished file left by vandro (files a batch had
               finished before it stay, and must be exact)
  DAMAGED      reported complete (or left on the disk) with wrong bytes
  LEFT         cancelled, and an unfinished file left under its name (a file never
               started, such as the rest of a batch after a cancel, is absent, not left)
  HUNG         not ended within the limit
  other        ended some other way (the screen's tail goes to the log)
  partial      the streaming receives only: not complete, and the start of the file
               kept under its name with the user told ("Partial file kept"), as an
               interrupted ZMODEM receive keeps it for the sender's resume; a file
               the user was told had been "Transferred" must be exact
  chk-limit    S>rx only: rx took damaged records that a one-byte checksum cannot
               catch: their byte sums unchanged, or a frame shifted by bytes put in on
               the line so that the byte rx read as the checksum (the record's own last
               byte) equals the sum, or any other damage to a record that vandro sent
               whole every time (the relay's trace shows each frame it wrote) and that
               rx's checksum let through (counted apart; not vandro's to prevent); any
               other damaged record is DAMAGED

Notes below the table: rx's partial file after vandro's cancel, apart from the one rx
kept after cancelling the file itself (whose cancel came first is read from the relay's
trace), and a receiving directory that holds a file under another name after the run.

vandro must never show DAMAGED, LEFT or HUNG. Every transfer is one seed: the file,
its size and the faults follow from it, so a bad case is run again with --only SEED.

usage: bench/transfer_soak.py [--count N] [--jobs J] [--seed S] [--kinds K,K] [--only SEED]
                              [--keep] [--build DIR] [--log FILE] [--limit SECONDS]
(NOISY_RELAY_TRACE=FILE makes the relay write every chunk it passes.)
Needs lrzsz and a build with the e2e tests (build/tests/e2e/noisy_relay); use an
unsanitized build.
"""
import argparse, collections, json, multiprocessing, os, pty, random, select, shutil, signal, subprocess, sys
import tempfile, time

HERE = os.path.dirname(os.path.abspath(__file__))
KINDS = ["R<sx", "S>rx-c", "S>rx", "v>v", "vb>vb", "ZMR<sz", "ZMS>rz", "YMR<sb", "YMS>rb"]
# The streaming kinds: vandro's command and the lrzsz peer's, vandro receiving or not.
STREAM_KINDS = {"ZMR<sz": (["ZMR"], ["sz", "DATA.BIN"], True),
                "ZMS>rz": (["ZMS", "DATA.BIN"], ["rz"], False),
                "YMR<sb": (["YMR"], ["sb", "DATA.BIN"], True),
                "YMS>rb": (["YMS", "DATA.BIN"], ["rb"], False)}
OUTCOMES = ["exact", "cancelled", "partial", "DAMAGED", "LEFT", "HUNG", "other", "chk-limit"]
PROMPT = b">>COMMAND: "
COMPLETED = b"[Transfer completed]"
CANCELLED = (b"FILE CANCELLED ++", b"SEND-FILE CANCELLED", b"CANCELLED BY REMOTE ++", b"TRANSFER CANCELLED ++")
BASE_RATES = {"flip": 1 / 3000, "drop": 1 / 6000, "insert": 1 / 6000, "duplicate": 1 / 6000,
              "protocol": 1 / 8000, "burst": 1 / 30000, "stall": 1 / 40000}


def padded(data):
    return data + b"\x1a" * (-len(data) % 128)


def rates_for(rng):
    # Light, normal and heavy lines in turn.
    scale = rng.choice([0.3, 1.0, 3.0])
    return {k: v * scale for k, v in BASE_RATES.items()}


def file_size(rng):
    return rng.choice([1, 127, 128, 129, rng.randint(2, 2048), rng.randint(2048, 24 * 1024), rng.randint(2048, 24 * 1024)])


class Console:
    """vandro with its console on a pty of its own; the screen is read all the time."""

    def __init__(self, args, cwd):
        self.pid, self.fd = pty.fork()
        if self.pid == 0:
            os.chdir(cwd)
            os.environ["TERM"] = "dumb"
            os.execv(args[0], args)
        self.screen = b""

    def pump(self, timeout):
        ready, _, _ = select.select([self.fd], [], [], timeout)
        if ready:
            try:
                self.screen += os.read(self.fd, 65536)
            except OSError:
                pass

    def wait_for(self, text, limit=20):
        deadline = time.monotonic() + limit
        while text not in self.screen and time.monotonic() < deadline:
            self.pump(0.1)

    def ended(self):
        """The transfer's outcome once vandro has finished it (a completed transfer
        goes on into terminal mode, a cancelled one back to the prompt), else None."""
        if COMPLETED in self.screen:
            return "completed"
        if self.screen.rfind(PROMPT) < 0:
            return None
        if any(c in self.screen for c in CANCELLED):
            return "cancelled"
        return "other"

    def close(self):
        try:
            os.kill(self.pid, signal.SIGKILL)
            os.waitpid(self.pid, 0)
        except OSError:
            pass
        os.close(self.fd)


def run_peer(args, device, cwd, log):
    fd = os.open(device, os.O_RDWR | os.O_NOCTTY)
    peer = subprocess.Popen(args, stdin=fd, stdout=fd, stderr=log, cwd=cwd, start_new_session=True)
    os.close(fd)
    return peer


def stop(proc):
    if proc.poll() is None:
        proc.kill()
    proc.wait()


def wait_all(consoles, peers, limit):
    """Pumps every console until each vandro has finished its transfer (or the
    limit); False on the limit. A peer left waiting after a cancel is then given
    its own time-outs (lrzsz gives up within a minute or two) before it is stopped."""
    deadline = time.monotonic() + limit
    while not all(c.ended() for c in consoles):
        if time.monotonic() > deadline:
            return False
        for c in consoles:
            c.pump(0.05)
    grace = time.monotonic() + 120
    while time.monotonic() < grace and any(p.poll() is None for p in peers):
        for c in consoles:
            c.pump(0.05)
    return True


def shifted_past_sum(got, expected):
    """Whether a damaged record is its own bytes shifted by bytes that came in on the
    line (inserted or doubled) so that the checksum rx read was the original's last
    data byte, and that byte equals the sum of what rx took as the record: a frame
    shift a one-byte checksum cannot catch."""
    for extra in (1, 2):
        keep = len(expected) - extra
        check = expected[keep]
        if sum(got) % 256 != check:
            continue
        # got is expected[:keep] with `extra` bytes put in somewhere (not always in
        # one place: a doubled byte and an inserted one may both be there).
        i = j = 0
        put_in = 0
        while i < len(got) and put_in <= extra:
            if j < keep and got[i] == expected[j]:
                i += 1
                j += 1
            else:
                i += 1
                put_in += 1
        if j == keep and put_in == extra:
            return True
    return False


def sent_whole(trace_path, number, record):
    """Whether every frame of record `number` that vandro wrote (the relay's a>b "in"
    chunks, vandro's own bytes before any fault) held the record's bytes and their sum:
    then the damage came on the line, and rx took it because its one-byte checksum
    matched by chance, whatever else the line did to the frame."""
    try:
        lines = open(trace_path).read().splitlines()
    except OSError:
        return False
    stream = bytearray()
    for line in lines:
        parts = line.split()
        if len(parts) > 2 and parts[0] == "a>b" and parts[1] == "in":
            stream += bytes(int(x, 16) for x in parts[2:])
    head = bytes([1, number & 0xFF, 0xFF - (number & 0xFF)])
    frames = 0
    at = stream.find(head)
    while at >= 0:
        frame = stream[at + 3:at + 3 + 129]
        if len(frame) < 129 or frame[:128] != record or frame[128] != sum(record) % 256:
            return False
        frames += 1
        at = stream.find(head, at + 1)
    return frames > 0


def damaged_records(got, expected):
    """(record number, how it is damaged) for every record that differs: "sum" when its
    byte sum is unchanged, "shift" when it is a frame shift whose last byte equals the
    sum, "other" otherwise."""
    if len(got) != len(expected):
        return [(-1, "other")]
    out = []
    for start in range(0, len(expected), 128):
        a, b = got[start:start + 128], expected[start:start + 128]
        if a != b:
            if sum(a) % 256 == sum(b) % 256:
                kind = "sum"
            elif shifted_past_sum(a, b):
                kind = "shift"
            else:
                kind = "other"
            out.append((start // 128 + 1, kind))
    return out


def file_states(files, expected):
    """Each file sent, as the receiver's drive holds it after the run: "exact", "absent"
    or "partial" (there under its name with other bytes)."""
    states = {}
    for name, data in expected.items():
        if name not in files:
            states[name] = "absent"
        else:
            states[name] = "exact" if files[name] == padded(data) else "partial"
    return states


def classify_receive(ending, files, expected):
    """vandro received: `files` maps name -> bytes on its drive after the run."""
    if ending is None:
        return "HUNG"
    states = file_states(files, expected)
    if ending == "completed":
        return "exact" if all(s == "exact" for s in states.values()) else "DAMAGED"
    if ending == "cancelled":
        # A file finished before the cancel stays exact; the one cancelled, and in a
        # batch the ones never started, are absent. Only a file there under its name
        # with other bytes is left behind.
        return "LEFT" if "partial" in states.values() else "cancelled"
    return "other"


def classify_stream_receive(ending, got, data, screen):
    """vandro received by YMODEM or ZMODEM: `got` is DATA.BIN's bytes on its drive after
    the run (None when absent). A whole file is exact; a kept part is the file's start
    and the user was told of it."""
    if ending is None:
        return "HUNG"
    if ending == "completed":
        return "exact" if got == data else "DAMAGED"
    if ending != "cancelled":
        return "other"
    if got is None:
        return "cancelled"
    if b"DATA.BIN Transferred" in screen:
        return "cancelled" if got == data else "DAMAGED"
    if b"Partial file kept: DATA.BIN" in screen:
        return "partial" if data.startswith(got) else "DAMAGED"
    return "LEFT"


def first_cancel(trace_path):
    """Who cancelled first, from the relay's trace: "rx" when rx's own bytes (b>a, as
    they came in) held a CAN before vandro sent its cancel (a chunk of nothing but
    CAN, backspace and blank bytes that holds a CAN, a>b as it came in), "vandro" for
    the other way round, None when neither did."""
    try:
        lines = open(trace_path).read().splitlines()
    except OSError:
        return None
    for line in lines:
        parts = line.split()
        if len(parts) < 3 or parts[1] != "in":
            continue
        chunk = [int(b, 16) for b in parts[2:]]
        if 0x18 not in chunk:
            continue
        if parts[0] == "b>a":
            return "rx"
        if all(b in (0x18, 0x08, 0x20) for b in chunk):
            return "vandro"
    return None


def hidden_left(directory, sent):
    """Names in the receiver's directory other than the files sent: an unfinished
    receive under a temporary name."""
    return sorted(n for n in os.listdir(directory) if n not in sent)


def transfer(job):
    seed, kind, args = job["seed"], job["kind"], job["args"]
    rng = random.Random(seed)
    rates = rates_for(rng)
    top = tempfile.mkdtemp(prefix="vandro-soak-")
    a_dir, b_dir = os.path.join(top, "a"), os.path.join(top, "b")
    os.makedirs(a_dir)
    os.makedirs(b_dir)
    log = open(os.path.join(top, "peer.log"), "wb")
    # The sends to rx trace the relay, to tell whose cancel came first.
    trace = os.path.join(top, "relay.trace")
    relay_env = dict(os.environ, NOISY_RELAY_TRACE=trace) if kind.startswith("S>rx") else None
    relay = subprocess.Popen([args["relay"], str(seed)] + [f"{k}={v}" for k, v in rates.items()],
                             stdin=subprocess.PIPE, stdout=subprocess.PIPE, cwd=top, env=relay_env)
    line_a = relay.stdout.readline().decode().strip()
    line_b = relay.stdout.readline().decode().strip()
    vandro = [args["vandro"], "--nolock", "--patch", args["image"], "--line"]
    consoles, peers = [], []
    result = {"seed": seed, "kind": kind}
    start = time.monotonic()
    try:
        if kind == "vb>vb":
            names = ["ONE.BIN", "TWO.BIN", "THREE.BIN"]
            sent = {n: rng.randbytes(file_size(rng)) for n in names}
        else:
            sent = {"DATA.BIN": rng.randbytes(file_size(rng))}
        stream = STREAM_KINDS.get(kind)
        source_dir = b_dir if kind == "R<sx" or (stream and stream[2]) else a_dir
        for name, data in sent.items():
            with open(os.path.join(source_dir, name), "wb") as f:
                f.write(data)
        result["bytes"] = sum(len(d) for d in sent.values())
        if stream:
            command, peer, _ = stream
            consoles.append(Console(vandro + [line_a, *command], a_dir))
            consoles[0].wait_for(b"To cancel: use CTL-X")
            peers.append(run_peer(peer, line_b, b_dir, log))
        elif kind == "R<sx":
            receiver = Console(vandro + [line_a, "R", "DATA.BIN"], a_dir)
            consoles.append(receiver)
            peers.append(run_peer(["sx", "-b", "DATA.BIN"], line_b, b_dir, log))
        elif kind.startswith("S>rx"):
            sender = Console(vandro + [line_a, "S", "DATA.BIN"], a_dir)
            consoles.append(sender)
            # rx asks at once and then only after its ten-second time-out.
            sender.wait_for(b"Waiting ready signal")
            rx = ["rx", "-b"] + (["-c"] if kind == "S>rx-c" else []) + ["DATA.BIN"]
            peers.append(run_peer(rx, line_b, b_dir, log))
        else:
            receive_word = ["RB"] if kind == "vb>vb" else ["R", "DATA.BIN"]
            receiver = Console(vandro + [line_b, *receive_word], b_dir)
            consoles.append(receiver)
            receiver.wait_for(b"Awaiting file name" if kind == "vb>vb" else b"Waiting")
            send_word = ["SB", "*.BIN"] if kind == "vb>vb" else ["S", "DATA.BIN"]
            consoles.append(Console(vandro + [line_a, *send_word], a_dir))
        ended = wait_all(consoles, peers, args["limit"])
        result["seconds"] = round(time.monotonic() - start, 1)
        endings = [c.ended() for c in consoles]
        result["endings"] = endings
        if not ended and not all(endings):
            result["outcome"] = "HUNG"
        elif stream:
            receive_dir = a_dir if stream[2] else b_dir
            path = os.path.join(receive_dir, "DATA.BIN")
            got = open(path, "rb").read() if os.path.exists(path) else None
            if stream[2]:
                result["outcome"] = classify_stream_receive(endings[0], got, sent["DATA.BIN"], consoles[0].screen)
                result["hidden_left"] = hidden_left(receive_dir, sent)
            elif endings[0] == "completed":
                result["outcome"] = "exact" if got == sent["DATA.BIN"] else "DAMAGED"
            else:
                result["outcome"] = "cancelled" if endings[0] == "cancelled" else "other"
                if got is not None and got != sent["DATA.BIN"]:
                    result["peer_left_partial"] = True
            result["peer_status"] = [p.poll() for p in peers]
        elif kind.startswith("S>rx"):
            got = open(os.path.join(b_dir, "DATA.BIN"), "rb").read() if os.path.exists(os.path.join(b_dir, "DATA.BIN")) else None
            # rx keeps the padding a sender adds.
            right = got is not None and got == padded(sent["DATA.BIN"])
            if endings[0] == "completed":
                result["outcome"] = "exact" if right else "DAMAGED"
                if not right and got is not None:
                    result["damaged_records"] = damaged_records(got, padded(sent["DATA.BIN"]))
                    # Records whose bytes changed but whose sum did not, or that a frame
                    # shift made end in their own sum: what a one-byte checksum cannot
                    # see. Anything else rx should have refused.
                    if kind == "S>rx" and all(
                            k != "other" or (n > 0 and sent_whole(trace, n, padded(sent["DATA.BIN"])[(n - 1) * 128:n * 128]))
                            for n, k in result["damaged_records"]):
                        result["outcome"] = "chk-limit"
            elif endings[0] == "cancelled":
                result["outcome"] = "cancelled"
                # rx keeps what it had when it gives up: after vandro's cancel that is
                # worth a note; after rx refused the file itself it is rx's own doing.
                if got is not None and not right:
                    if first_cancel(trace) == "rx":
                        result["rx_refused_partial"] = True
                    else:
                        result["rx_left_partial"] = True
            else:
                result["outcome"] = "other"
        else:
            receive_dir = b_dir if kind in ("v>v", "vb>vb") else a_dir
            files = {n: open(os.path.join(receive_dir, n), "rb").read()
                     for n in os.listdir(receive_dir) if n in sent and not (receive_dir == source_dir)}
            result["outcome"] = classify_receive(endings[0], files, sent)
            result["files"] = file_states(files, sent)
            if receive_dir != source_dir:
                result["hidden_left"] = hidden_left(receive_dir, sent)
            if kind in ("v>v", "vb>vb"):
                result["sender"] = endings[1]
        if result["outcome"] not in ("exact", "cancelled", "partial", "chk-limit"):
            result["screens"] = [c.screen[-600:].decode("latin-1") for c in consoles]
    finally:
        for c in consoles:
            c.close()
        for p in peers:
            stop(p)
        relay.stdin.close()
        try:
            tail = relay.stdout.read().decode()
            result["faults"] = int(tail.split()[-1]) if tail.strip() else None
        except (ValueError, IndexError):
            result["faults"] = None
        stop(relay)
        log.close()
        if args.get("keep"):
            result["kept"] = top
        else:
            shutil.rmtree(top, ignore_errors=True)
    return result


def make_image(patch_tool, directory):
    image = os.path.join(directory, "soak.img")
    subprocess.run([patch_tool, "new", "--force", image], check=True, stdout=subprocess.DEVNULL)
    # Wait units a quarter of the shipped ones: the pty is far faster than any line
    # those were made for, and a soak of a thousand transfers must end in an hour.
    subprocess.run([patch_tool, "set", image, "clockSpeed", "10"], check=True, stdout=subprocess.DEVNULL)
    return image


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--count", type=int, default=1000)
    parser.add_argument("--jobs", type=int, default=4)
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--kinds", default=",".join(KINDS))
    parser.add_argument("--only", type=int, help="run the one transfer of this seed")
    parser.add_argument("--build", default=os.path.join(HERE, "..", "build"))
    parser.add_argument("--log", default="transfer_soak.jsonl")
    parser.add_argument("--keep", action="store_true", help="keep each transfer's directories (with --only)")
    parser.add_argument("--limit", type=float, default=300, help="seconds before a transfer counts as hung")
    opts = parser.parse_args()
    for tool in ("sx", "rx", "sz", "rz", "sb", "rb"):
        if not shutil.which(tool):
            sys.exit(f"transfer_soak: {tool} (lrzsz) is needed")
    build = os.path.abspath(opts.build)
    workdir = tempfile.mkdtemp(prefix="vandro-soak-image-")
    args = {"vandro": os.path.join(build, "vandro"), "relay": os.path.join(build, "tests", "e2e", "noisy_relay"),
            "image": make_image(os.path.join(build, "vandro-patch"), workdir), "limit": opts.limit,
            "keep": opts.keep}
    kinds = opts.kinds.split(",")
    if opts.only is not None:
        seeds = [opts.only]
    else:
        seeds = [opts.seed * 100000 + i for i in range(opts.count)]
    jobs = [{"seed": s, "kind": kinds[s % len(kinds)], "args": args} for s in seeds]
    table = collections.OrderedDict((k, collections.Counter()) for k in kinds)
    notes = collections.Counter()
    started = time.monotonic()
    with open(opts.log, "w") as log, multiprocessing.Pool(opts.jobs) as pool:
        for done, result in enumerate(pool.imap_unordered(transfer, jobs), 1):
            table[result["kind"]][result["outcome"]] += 1
            if result.get("rx_left_partial"):
                notes["rx left a partial file after vandro's cancel"] += 1
            if result.get("rx_refused_partial"):
                notes["rx cancelled the file itself and kept its partial file"] += 1
            if result.get("hidden_left"):
                notes["vandro left a file under another name in the receiving directory"] += 1
            if result.get("sender") and result["sender"] != "completed" and result["outcome"] == "exact":
                notes["receiver exact, sender ended " + result["sender"]] += 1
            log.write(json.dumps(result) + "\n")
            log.flush()
            if result.get("peer_left_partial"):
                notes[result["kind"] + ": the lrzsz receiver kept a partial file after the cancel"] += 1
            if result["kind"] in STREAM_KINDS and result["outcome"] == "exact" and result.get("peer_status") != [0]:
                notes[result["kind"] + ": vandro complete, the peer ended otherwise"] += 1
            if result["outcome"] not in ("exact", "cancelled", "partial", "chk-limit"):
                print(f"seed {result['seed']} {result['kind']}: {result['outcome']}", flush=True)
            if done % 50 == 0:
                print(f"{done}/{len(jobs)} in {time.monotonic() - started:.0f} s", flush=True)
    shutil.rmtree(workdir, ignore_errors=True)
    print(f"\n{len(jobs)} transfers in {time.monotonic() - started:.0f} s, {opts.jobs} at a time; details in {opts.log}\n")
    print("| kind | " + " | ".join(OUTCOMES) + " | total |")
    print("|---" * (len(OUTCOMES) + 2) + "|")
    for kind, counts in table.items():
        print(f"| {kind} | " + " | ".join(str(counts[o]) for o in OUTCOMES) + f" | {sum(counts.values())} |")
    for note, n in notes.items():
        print(f"{note}: {n}")
    bad = sum(c[o] for c in table.values() for o in ("DAMAGED", "LEFT", "HUNG"))
    sys.exit(1 if bad else 0)


if __name__ == "__main__":
    main()
