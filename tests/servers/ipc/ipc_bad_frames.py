#!/usr/bin/python3
"""Bad frames against a running IPC server, framed here on its own (not with
the client library): ipc_bad_frames.py SOCKET SERVER_PID [CAP].

Each case expects either a closed connection without a reply or a reply of
the identifier alone, and the server to go on serving others. Prints one
"ok NAME" or "FAIL NAME: why" line per case; exit status 1 when any failed.
"""

import os
import socket
import struct
import sys
import threading
import time

PATH = sys.argv[1]
PID = int(sys.argv[2])
CAP = int(sys.argv[3]) if len(sys.argv) > 3 else 16
results = []
lock = threading.Lock()


def report(name, ok, why=""):
    with lock:
        results.append(ok)
        print(("ok " + name) if ok else ("FAIL %s: %s" % (name, why)), flush=True)


def u16(n):
    return struct.pack(">H", n)


def payload(ident, values=()):
    out = u16(len(ident)) + ident + u16(len(values))
    for name, value in values:
        if isinstance(value, int):
            out += b"\x01" + u16(len(name)) + name + struct.pack(">q", value)
        else:
            out += b"\x02" + u16(len(name)) + name + struct.pack(">I", len(value)) + value
    return out


def frame(data):
    return struct.pack(">I", len(data)) + data


def connect():
    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    s.settimeout(30)
    s.connect(PATH)
    return s


def read_reply(s, timeout=30):
    """The reply as (identifier, [names]), or None when the server closed."""
    s.settimeout(timeout)
    data = b""
    try:
        while len(data) < 4:
            chunk = s.recv(4 - len(data))
            if not chunk:
                return None
            data += chunk
        want = struct.unpack(">I", data)[0]
        body = b""
        while len(body) < want:
            chunk = s.recv(want - len(body))
            if not chunk:
                return None
            body += chunk
    except (ConnectionResetError, BrokenPipeError, socket.timeout):
        return None
    n = struct.unpack(">H", body[:2])[0]
    ident = body[2:2 + n]
    pos = 2 + n
    count = struct.unpack(">H", body[pos:pos + 2])[0]
    pos += 2
    names = []
    for _ in range(count):
        kind = body[pos]
        ln = struct.unpack(">H", body[pos + 1:pos + 3])[0]
        names.append(body[pos + 3:pos + 3 + ln].decode())
        pos += 3 + ln
        if kind == 1:
            pos += 8
        else:
            pos += 4 + struct.unpack(">I", body[pos:pos + 4])[0]
    return ident.decode(), names


def closed_without_reply(s, timeout=30):
    s.settimeout(timeout)
    try:
        return s.recv(1) == b""
    except (ConnectionResetError, BrokenPipeError):
        return True
    except socket.timeout:
        return False


def send_quietly(s, data):
    try:
        s.sendall(data)
    except (BrokenPipeError, ConnectionResetError):
        pass


def served(kind=b"2"):
    s = connect()
    s.sendall(frame(payload(kind)))
    r = read_reply(s)
    s.close()
    return r


def rss_kib():
    with open("/proc/%d/status" % PID) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def case_closed(name, data):
    s = connect()
    send_quietly(s, data)
    ok = closed_without_reply(s)
    s.close()
    report(name, ok, "the connection stayed open or a reply came")


def half_frame_then_silence():
    s = connect()
    s.sendall(struct.pack(">I", 100) + b"\x00" * 10)
    start = time.monotonic()
    ok = closed_without_reply(s, timeout=40)
    took = time.monotonic() - start
    s.close()
    report("half frame then silence", ok and 8 <= took <= 30, "closed after %.1f s" % took)


rss_before = rss_kib()
r = served(b"2")
report("identifier alone", r == ("2", []), repr(r))

silent = threading.Thread(target=half_frame_then_silence)
silent.start()

big = payload(b"1", [(b"JSON", b"x" * (1024 * 1024))])
case_closed("frame over 1 MiB", frame(big))
case_closed("garbage", struct.pack(">I", 12) + b"\xff" * 12)
case_closed("length of a value past the frame",
            frame(u16(2) + b"18" + u16(1) + b"\x02" + u16(4) + b"JSON" + struct.pack(">I", 1000) + b"{}"))
case_closed("bytes after the last value", frame(payload(b"5") + b"abc"))
case_closed("unknown value type", frame(u16(1) + b"7" + u16(1) + b"\x09" + u16(1) + b"x"))

s = connect()
s.sendall(struct.pack(">I", 100) + b"\x01" * 10)
s.close()
r = served(b"5")
report("client gone mid-frame, others served", r is not None and r[0] == "5" and "JSON" in r[1], repr(r))

# Many clients at once: at most CAP (less the silent one) are served, the
# rest are closed; all of them gone, a new client is served.
clients = []
for _ in range(100):
    try:
        clients.append(connect())
    except OSError:
        pass
answered = 0
for c in clients:
    send_quietly(c, frame(payload(b"2")))
for c in clients:
    if read_reply(c, timeout=10) is not None:
        answered += 1
for c in clients:
    c.close()
report("100 clients, cap %d" % CAP, 1 <= answered <= CAP, "%d answered" % answered)
ok = False
deadline = time.monotonic() + 30
while not ok and time.monotonic() < deadline:
    r = served(b"5")
    ok = r is not None and r[0] == "5"
    if not ok:
        time.sleep(0.05)
report("served again after the crowd left", ok, "")

silent.join()
grown = rss_kib() - rss_before
report("memory bounded", grown < 48 * 1024, "grew by %d KiB" % grown)
r = served(b"1")
report("still serving", r is not None and r[0] == "1" and "JSON" in r[1], repr(r))
# A case that ended without a verdict (an exception in its thread) fails too.
CASES = 12
if len(results) != CASES:
    print("FAIL %d of %d cases gave a verdict" % (len(results), CASES), flush=True)
sys.exit(0 if all(results) and len(results) == CASES else 1)
