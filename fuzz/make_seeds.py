#!/usr/bin/env python3
"""Writes the seed corpus of every fuzz target into fuzz/corpus/<target>/: a few
inputs each, in the target's own input format (see each *_fuzz.cpp), that reach its
main paths. Run it again after changing a format; commit what it writes."""
import os, struct, subprocess, sys

HERE = os.path.dirname(os.path.abspath(__file__))
SOH, EOT, ACK, NAK, CAN, SUB = 1, 4, 6, 0x15, 0x18, 0x1A


def crc16(data):
    crc = 0
    for c in data:
        crc ^= c << 8
        for _ in range(8):
            crc = ((crc << 1) ^ 0x1021) if crc & 0x8000 else crc << 1
            crc &= 0xFFFF
    return crc


def frame(number, data, crc=True):
    payload = data[:128].ljust(128, bytes([SUB]))
    head = bytes([SOH, number & 0xFF, ~number & 0xFF]) + payload
    if crc:
        c = crc16(payload)
        return head + bytes([c >> 8, c & 0xFF])
    return head + bytes([sum(payload) & 0xFF])


def chunk(data, pause=0, keys=False):
    assert len(data) < 256
    return bytes([(0x80 if keys else 0) | pause, len(data)]) + data


def counted(data):
    return bytes([len(data)]) + data


def word(n):
    return struct.pack("<H", n)


def shipped_image():
    """The shipped image, as the patch tool writes it."""
    tool = os.environ.get("VANDRO_PATCH")
    if tool:
        out = os.path.join(HERE, ".shipped.img")
        subprocess.run([tool, "new", "--force", out], check=True, stdout=subprocess.DEVNULL)
        data = open(out, "rb").read()
        os.remove(out)
        return data
    return None


TEXT = b"The quick brown fox jumps over the lazy dog.\r\n" * 7


def text(length):
    """TEXT's line again and again, cut to `length` bytes."""
    line = TEXT[:46]
    return (line * (length // len(line) + 1))[:length]


def faults(*each):
    """The failing host calls of disk_errors, each (call, nth, how[, short]): the call
    (0 make, 1 write, 2 sync of a file, 3 of a directory, 4 rename), from its nth
    time on (1: the first), how (0 ENOSPC, 1 EIO, 2 EDQUOT; 0x40: that time only;
    0x80: the write goes in part, 1 + 4 * short bytes of it)."""
    out = bytes([len(each)])
    for call, nth, how, *short in each:
        out += bytes([call, nth - 1, how] + short)
    return out
seeds = {
    "xmodem_receive": {
        # A sender repeats EOT until it is acknowledged: the receiver may NAK the first.
        "raw_crc": b"\x00\x00" + chunk(frame(1, TEXT), 8) + chunk(frame(2, TEXT[128:]), 8) + chunk(bytes([EOT]), 8)
                   + chunk(bytes([EOT]), 8),
        "raw_checksum": b"\x00\x00" + chunk(frame(1, TEXT, False), 20) + chunk(bytes([EOT]), 8) + chunk(bytes([EOT]), 8),
        "raw_cancel": b"\x00\x80" + chunk(frame(1, TEXT), 8) + chunk(bytes([CAN, CAN]), 8),
        "sender_clean": b"\x01\x00" + word(len(TEXT)) + TEXT + b"\x00",
        "sender_faults": b"\x01\x40" + word(len(TEXT)) + TEXT + b"\x02" + b"\x61\x10\x03\x00\x9a\x40\xc4abcd\xe1\x00",
        "sender_checksum": b"\x01\x00" + word(200) + TEXT[:200] + b"\x01",
    },
    "batch_receive": {
        "one_file": b"\x01\x00" + bytes([9]) + b"HELLO   TXT" + word(200) + TEXT[:200] + b"\x00",
        "over_existing": b"\x01\x01" + bytes([10]) + b"KEEP    TXT" + word(50) + TEXT[:50]
                         + bytes([4]) + b"NEW  " + word(10) + TEXT[:10] + counted(b"\x06.\x06"),
        # A name of wildcards over files of its type: nothing on the drive may change.
        "wildcard_name": b"\x01\x00" + bytes([10]) + b"????????TXT" + word(20) + b"x" * 20 + b"\x00",
        "raw": b"\x00" + chunk(bytes([ACK]), 8) + b"".join(chunk(bytes([c]), 4) for c in b"A       B  ")
               + chunk(bytes([SUB]), 4) + chunk(bytes([ACK]), 6) + chunk(frame(1, TEXT), 9) + chunk(bytes([EOT]), 8)
               + chunk(bytes([EOT]), 8) + chunk(bytes([ACK, EOT]), 9),
    },
    "file_names": {
        "two_names": b" R FOO.TXT B:BAR.DOC",
        "stars": b"\x00A:*.* C:F*.T*",
        "long": b"\x00S " + b"VERYLONGNAME.TYPE " * 6,
        "drive_only": b"\x00B: ",
    },
    "modem_book": {
        "book": b"# numbers\n555-0123 127.0.0.1:2323 raw\n*70 [::1]:23 telnet # comment\n"
                b"123 bbs.example:23\n456 10.0.0.1 RAW\n",
        "bad": b"555 host:99999\n",
    },
    "modem_commands": {
        "session": b"\x00ATE1Q0V1X4\rATS0?\rATS7=30S8?\rAT&F&D3&C0\rATDT555-0123\r\xfe\x0cATZ\rAT\x08\x08T\rA/",
        "online": b"\x01ATO\rATH0\rATV0E0\rATS2=43\r\xfd\x08at m0 l3\r",
    },
    "modem_remote": {
        "raw_call": b"\x00" + b"\x00" + counted(b"login: ") + b"\x03" + counted(b"guest\r")
                    + b"\x35" + b"\x03" + counted(b"+++") + b"\x35" + b"\x03" + counted(b"ATO\r") + b"\x07",
        "telnet_call": b"\x01" + b"\x00" + counted(bytes([255, 253, 0, 255, 251, 1, 255, 251, 3]) + b"Welcome\xff\xff")
                       + b"\x04" + counted(b"\xffdata") + b"\x06" + b"\x86",
        "telnet_alone": b"\x02" + b"\x00" + counted(bytes([255, 250, 24, 1, 255, 240, 255, 254, 5, 255, 251, 0]))
                        + b"\x01" + counted(b"a\xffb\r\n"),
    },
    "program": {
        "dir": b"\x00" + chunk(b"DIR\r", 5, True) + chunk(b"DIR B:\r", 5, True),
        "terminal": b"\x00" + chunk(b"T CAPT.TXT\r", 5, True) + chunk(b"Hello from the far end\r\n", 10)
                    + chunk(b"typed\r\x05", 10, True) + chunk(b"WRT\r", 10, True),
        "receive": bytes([1]) + chunk(frame(1, TEXT), 8) + chunk(bytes([EOT]), 8) + chunk(bytes([EOT]), 8)
                   + chunk(b"DIR\r", 12, True),
        "settings": b"\x80" + chunk(b"SPD 9600\rTIM\rTCC\rTLF\rSET\rNUM\rM\r", 5, True),
        "erase": b"\x00" + chunk(b"ERA DATA.BIN\rLOG B:\rDIR\r", 5, True),
    },
    # Mode, sizes, then one answer byte each: low three bits 0-2 the right answer, 3 NAK,
    # 4 silence, 5 noise (a count and bytes), 6 a cancel, 7 the right answer and noise;
    # the bits above, the pause before it.
    "xmodem_send": {
        "single_clean": b"\x00" + word(300) + b"\x0a" + b"\x00" * 6,
        "single_faults": b"\x00" + word(400) + b"\x0a" + b"\x03\x04\x00\x05\x02ab\x07\x01z\x63\x00\x03"
                         + b"\x00" * 8,
        # The first start signal as the sender starts (cleared from its input), then its repeat.
        "checksum_repeat": b"\x06" + word(200) + b"\x00\x02" + b"\x00\x00\x03\x00\x00\x00\x00",
        "single_cancel": b"\x00" + word(500) + b"\x0a" + b"\x00\x06\x00",
        "batch_clean": b"\x01\x02" + word(130) + word(0) + word(5) + b"\x0a" + b"\x00" * 120,
        "batch_bad_sum": b"\x05\x00" + word(50) + b"\x00\x01" + b"\x00" * 11 + b"\x03" + b"\x00" * 11
                         + b"\x00" * 8,
    },
    # Mode (low three bits: 0-2 the rest as the lock file's text, 3 our PID, 4 a PID
    # that is gone, 5 init's, 6 a symlink, 7 a directory), a counted device name, the text.
    "lock_file": {
        "stale_text": b"\x00" + counted(b"ttyS0") + b"     12x\n",
        "own_pid": b"\x03" + counted(b""),
        "gone_pid": b"\x04" + counted(b"/dev/null"),
        "live_pid": b"\x05" + counted(b"ttyUSB1"),
        "symlink": b"\x06" + counted(b"ttyS1") + b"         1\n",
        "directory": b"\x07" + counted(b"ttyS2"),
    },
    # argv, its words apart by NUL bytes.
    "platform_options": {
        "line": b"--line\0/dev/ttyS0\0--speed\09600\0--flow=rtscts\0R\0FOO.TXT",
        "drives": b"--drive\0b=/tmp\0--drive=C=.\0--nolock\0--charset=CP437\0DIR",
        "modem": b"--line=modem\0--direct\0--8bit\0--\0--help",
        "bad": b"--speed\0 9600\0--drive\0Q=x",
    },
    # A text as typed after a field name.
    "text_notation": {
        "escapes": b"\\eY\\r\\n\\t\\a\\b\\f\\\\\\\"",
        "hex": b"ATZ\\x0d\\x7F\\xff",
        "plain": b"CONNECT 1200",
        "bad": b"ends in \\",
        "long": b"x" * 40,
    },
    # A count, then each host name (a kind byte: 1 directory, 2 symlink; a length;
    # the name), the delete's pick, the rename's new name, its pick, the make's name.
    "host_names": {
        "plain": b"\x04" + b"\x00" + counted(b"FOO.TXT") + b"\x00" + counted(b"bar.doc")
                 + b"\x00" + counted(b"readme") + b"\x00" + counted(b"LONGNAME.TEXT")
                 + b"\x01" + b"NEW     TXT" + b"\x00" + b"MADE    BIN",
        "twins": b"\x03" + b"\x00" + counted(b"foo.txt") + b"\x00" + counted(b"FOO.TXT")
                 + b"\x00" + counted(b"Foo.Txt") + b"\x00" + b"foo     txt" + b"\x01" + b"FOO     TXT",
        "odd": b"\x05" + b"\x01" + counted(b"DIR.D") + b"\x02" + counted(b"LINK.TXT")
               + b"\x00" + counted(b".hidden") + b"\x00" + counted(b"A.B.C") + b"\x00" + counted(b"\xe9t\xe9.txt")
               + b"\x00" + b"?????????? " + b"\x00" + b"A/B     ../",
    },
    # Mode (bit 0 timed chunks; bits 1-2 the entry: number, library key, list, own
    # text; bit 3 tone; bit 4 8-bit), the redial answers (counted), then per dial a
    # pause and the modem's counted result.
    "dialer": {
        "connect": b"\x00" + counted(b"") + b"\x0c" + counted(b"\r\nCONNECT 2400\r\n"),
        "busy_redial": b"\x02" + counted(b"YC") + b"\x0c" + counted(b"\r\nBUSY\r\n")
                       + b"\x0c" + counted(b"3\r") + b"\x0c" + counted(b"5\r"),
        "list": b"\x14" + counted(b"") + b"\x0a" + counted(b"NO CARRIER\r") + b"\x0a" + counted(b"BUSY\r")
                + b"\x0a" + counted(b"\r\nERROR\r\nhello"),
        # The entry spelt by indices into the dialer target's entry characters: 9,<1-23>R
        "own_entry": b"\x0e" + counted(bytes([9, 12, 16, 1, 13, 2, 3, 17, 18])) + counted(b"NQ") + b"\x0c"
                     + counted(b"\xc2USY\r"),
        "chunks": b"\x01" + chunk(b"0\rDELAYED\r\n1\r", 14) + chunk(b"\x18", 15, True),
    },
    # Mode (bit 0 cp437, bits 1-2: T, E, L, T with a capture), then timed chunks.
    "terminal_charset": {
        "cp437_plain": b"\x01" + chunk(bytes(range(0x80, 0x100)), 5) + chunk(b"\x82\xc9\xcd\xbbhi\r", 6, True),
        "cp437_echo": b"\x03" + chunk(b"box \xda\xc4\xbf\r\n\x1b[1m", 5) + chunk(b"\xe9\r", 6, True)
                      + chunk(b"\x05", 8, True),
        "eight_bit": b"\x04" + chunk("caf\u00e9 \u2500\r\n".encode() + b"\x1b[0m\xff\x00", 5)
                     + chunk(b"typed \xc3\xa9\r", 6, True),
        "capture": b"\x07" + chunk(b"\x19", 3, True) + chunk(b"\xb0\xb1\xb2 captured\r\n", 5)
                   + chunk(b"\x05", 8, True),
    },
    # Mode (low two bits: 0 R, over a file of the name with bit 2, 1 RB, 2 a capture;
    # bits 3-4: 1 a CTL-X, 2 SIGTERM), the pause code of that moment, the transfer
    # buffer's records, the faults, then the scene: for R the data (a length word,
    # the bytes) and the sender's flags (1 checksum, 2 1K blocks); for RB a count and
    # each file's data; for a capture its text's length and a seed.
    "disk_errors": {
        "single_clean": b"\x00\x00\x20" + faults() + word(600) + text(600) + b"\x00",
        "single_disk_full": b"\x00\x00\x04" + faults((1, 2, 0)) + word(2000) + text(2000) + b"\x00",
        "single_sync_eio_over_existing": b"\x04\x00\x20" + faults((2, 1, 1)) + word(300) + text(300) + b"\x02",
        "single_rename_then_signal": b"\x10\x0c\x01" + faults((4, 1, 0x41)) + word(3000) + text(3000) + b"\x01",
        "batch_short_write": b"\x01\x00\x08" + faults((1, 2, 0x80, 0x32), (3, 1, 1)) + b"\x01"
                             + word(2000) + text(2000) + word(100) + text(100),
        "batch_write_eio": b"\x01\x00\x02" + faults((1, 3, 0x41)) + b"\x02"
                           + b"".join(word(n) + text(n) for n in (300, 900, 40)),
        "capture_flush_full": b"\x02\x00\x20" + faults((1, 100, 0)) + word(20000) + b"\x07",
        "capture_dir_sync_cancel": b"\x0a\x0a\x20" + faults((3, 1, 1), (0, 2, 2)) + word(500) + b"\x07",
    },
    # The scene (0 R, 1 RQ, 2 RB, 3 S, 4 SB, 5 a capture, 6 CAL), the signal (0 TERM,
    # 1 HUP, 2 QUIT), its moment in 10 ms steps after the first second, a second
    # signal's pause code (0: none), then the scene's bytes.
    "ending_signals": {
        "receive": b"\x00\x00" + word(300) + b"\x00" + word(9000) + b"\x07\x00",
        "receive_quiet": b"\x01\x01" + word(30) + b"\x0c" + word(5000) + b"\x00\x01",
        "batch_receive": b"\x02\x02" + word(200) + b"\x00" + word(300) + word(5000),
        "send": b"\x03\x00" + word(150) + b"\x00" + b"\x07\x01",
        "batch_send": b"\x04\x01" + word(250) + b"\x0b",
        "capture": b"\x05\x00" + word(400) + b"\x00" + b"\x0a" + counted(b"first line")
                   + b"\x0c" + counted(b"second line") + b"\x10" + counted(b"after the signal"),
        "capture_twice": b"\x05\x01" + word(100) + b"\x03" + b"\x01" + counted(b"x" * 150),
        "dial": b"\x06\x00" + word(500) + b"\x00" + counted(b"Y") + b"\x0c" + counted(b"\r\nBUSY\r\n")
                + b"\x0e" + counted(b""),
    },
}

image = shipped_image()
if image:
    seeds["patch_image"] = {
        "shipped": b"\x00" + image,
        "pokes_menu": b"\x01\x02" + word(0x10D - 0x100) + b"\x01" + word(0x10F - 0x100) + b"\x00"
                      + chunk(b"M\r", 5, True) + chunk(b"T\r", 5, True) + chunk(b"\x1b0x", 10, True),
        "pokes_terminal": b"\x01\x00" + chunk(b"E\r", 5, True) + chunk(b"text\r\n", 8)
                          + chunk(b"\x05", 8, True) + chunk(b"L\r", 8, True),
    }
elif not os.path.isdir(os.path.join(HERE, "corpus", "patch_image")):
    sys.exit("set VANDRO_PATCH to the vandro-patch tool to write the patch_image seeds")

for target, files in seeds.items():
    directory = os.path.join(HERE, "corpus", target)
    os.makedirs(directory, exist_ok=True)
    for name, data in files.items():
        with open(os.path.join(directory, name), "wb") as f:
            f.write(data)
