#!/usr/bin/python3
"""An SFTP subsystem that watches what the client asks of the server.

Usage (as sshd's Subsystem): sftp_tap_server.py [--short] [--record FILE] [--slow-flush MS]
    [--cut-reads N] [--hole-at N] [--cap-reads N] [--newline-crlf] SFTP_SERVER [ARGS...]

Runs OpenSSH's sftp-server and passes its packets through unchanged.
--short: a file opened for writing loses its last byte when it is closed,
before the client hears that the close succeeded: a server that accepted
every byte and kept fewer, as a full or faulty disk behind it could.
--record FILE: appends a line per request that names a file (flushed at
once), in the order the server gets them: "open PATH", "close PATH",
"rename FROM TO", "remove PATH", and for an extended request its name and
the paths it names ("fsync@openssh.com PATH" for a flush of an open file).
--slow-flush MS: each flush request waits MS milliseconds before it is
recorded and passed on (a slow disk), holding the session's later requests.
The answers to reads can be changed on their way back:
--cut-reads N: every file read ends at byte N (a read there or later is
told the end of the file, one across N gets the bytes below it): a file
cut short after it was listed, or a server that stops too early.
--hole-at N: the one read that covers byte N is told the end of the file,
the reads after it are answered as they should be (a server gone wrong).
--cap-reads N: no read is answered with more than N bytes (a server with a
short read length of its own, which the protocol allows).
--newline-crlf: the server's version answer also states CR LF as its line
ends (the extension "newline@vandyke.com"), as a Windows server does."""
import os, struct, subprocess, sys, threading, time

SSH_FXP_OPEN, SSH_FXP_CLOSE, SSH_FXP_READ, SSH_FXP_REMOVE, SSH_FXP_RENAME = 3, 4, 5, 13, 18
SSH_FXP_EXTENDED, SSH_FXP_STATUS, SSH_FXP_HANDLE, SSH_FXP_DATA = 200, 101, 102, 103
SSH_FX_EOF = 1
SSH_FXF_WRITE = 0x02
SSH_FXP_VERSION = 2


def read_exact(f, n):
    data = b""
    while len(data) < n:
        chunk = f.read(n - len(data))
        if not chunk:
            return None
        data += chunk
    return data


def packets(f):
    while True:
        head = read_exact(f, 4)
        if head is None:
            return
        (length,) = struct.unpack(">I", head)
        body = read_exact(f, length)
        if body is None:
            return
        yield head + body, body


def sftp_string(body, at):
    (n,) = struct.unpack(">I", body[at:at + 4])
    return body[at + 4:at + 4 + n], at + 4 + n


def packet(kind, rid, payload):
    return struct.pack(">IBI", 5 + len(payload), kind, rid) + payload


def changed_read(body, rid, offset, cut_at, hole_at, cap):
    data, _ = sftp_string(body, 5)
    end_of_file = packet(SSH_FXP_STATUS, rid, struct.pack(">III", SSH_FX_EOF, 3, 0) + b"EOF")
    if cut_at is not None:
        if offset >= cut_at:
            return end_of_file
        data = data[:cut_at - offset]
    if hole_at is not None and offset <= hole_at < offset + len(data):
        return end_of_file
    if cap is not None:
        data = data[:cap]
    return packet(SSH_FXP_DATA, rid, struct.pack(">I", len(data)) + data)


def main():
    args = sys.argv[1:]
    short, record, slow_flush = False, None, 0.0
    cut_at, hole_at, cap = None, None, None
    newline = None
    while args and args[0].startswith("--"):
        if args[0] in ("--cut-reads", "--hole-at", "--cap-reads"):
            n = int(args[1])
            if args[0] == "--cut-reads":
                cut_at = n
            elif args[0] == "--hole-at":
                hole_at = n
            else:
                cap = n
            args = args[2:]
            continue
        if args[0] == "--short":
            short = True
            args = args[1:]
        elif args[0] == "--newline-crlf":
            newline = b"\r\n"
            args = args[1:]
        elif args[0] == "--slow-flush":
            slow_flush = int(args[1]) / 1000.0
            args = args[2:]
        elif args[0] == "--record":
            record = open(args[1], "ab", buffering=0)
            args = args[2:]
        else:
            sys.exit("unknown option " + args[0])
    child = subprocess.Popen(args, stdin=subprocess.PIPE, stdout=subprocess.PIPE, bufsize=0)
    lock = threading.Lock()
    opened = {}   # request id -> (path, for writing) of an open
    handles = {}  # handle -> (path, for writing)
    closing = {}  # request id -> path of a file written and being closed
    cut = {}      # request id -> event set once that file was cut short
    reads = {}    # request id -> offset of a read

    def note(*words):
        if record:
            record.write(b" ".join(words) + b"\n")

    def from_client():
        for raw, body in packets(sys.stdin.buffer):
            kind, rid = body[0], None
            if slow_flush and kind == SSH_FXP_EXTENDED and b"fsync@openssh.com" in body[5:30]:
                time.sleep(slow_flush)
            with lock:
                try:
                    (rid,) = struct.unpack(">I", body[1:5])
                    if kind == SSH_FXP_READ:
                        _, at = sftp_string(body, 5)
                        (reads[rid],) = struct.unpack(">Q", body[at:at + 8])
                    elif kind == SSH_FXP_OPEN:
                        path, at = sftp_string(body, 5)
                        (flags,) = struct.unpack(">I", body[at:at + 4])
                        opened[rid] = (path, bool(flags & SSH_FXF_WRITE))
                        note(b"open", path)
                    elif kind == SSH_FXP_CLOSE:
                        handle, _ = sftp_string(body, 5)
                        path, writing = handles.pop(handle, (b"?", False))
                        if writing:
                            closing[rid] = path
                            if short:
                                cut[rid] = threading.Event()
                        note(b"close", path)
                    elif kind == SSH_FXP_REMOVE:
                        path, _ = sftp_string(body, 5)
                        note(b"remove", path)
                    elif kind == SSH_FXP_RENAME:
                        a, at = sftp_string(body, 5)
                        b, _ = sftp_string(body, at)
                        note(b"rename", a, b)
                    elif kind == SSH_FXP_EXTENDED:
                        name, at = sftp_string(body, 5)
                        if name == b"fsync@openssh.com":
                            handle, _ = sftp_string(body, at)
                            note(name, handles.get(handle, (b"?", False))[0])
                        elif name in (b"posix-rename@openssh.com", b"hardlink@openssh.com"):
                            a, at = sftp_string(body, at)
                            b, _ = sftp_string(body, at)
                            note(name, a, b)
                        else:
                            note(name)
                except (struct.error, IndexError):
                    pass
            child.stdin.write(raw)
            # Requests after a close see the file as it is kept.
            with lock:
                done = cut.get(rid) if kind == SSH_FXP_CLOSE else None
            if done is not None:
                done.wait(30)
        child.stdin.close()

    threading.Thread(target=from_client, daemon=True).start()
    out = sys.stdout.buffer
    for raw, body in packets(child.stdout):
        kind = body[0]
        if kind == SSH_FXP_VERSION and newline is not None:
            name = b"newline@vandyke.com"
            body += struct.pack(">I", len(name)) + name + struct.pack(">I", len(newline)) + newline
            raw = struct.pack(">I", len(body)) + body
        if len(body) >= 5:
            (rid,) = struct.unpack(">I", body[1:5])
            with lock:
                if kind == SSH_FXP_HANDLE and rid in opened:
                    handle, _ = sftp_string(body, 5)
                    handles[handle] = opened.pop(rid)
                elif kind == SSH_FXP_STATUS:
                    opened.pop(rid, None)
                    path = closing.pop(rid, None)
                    if short and path is not None:
                        try:
                            size = os.path.getsize(path)
                            if size > 0:
                                os.truncate(path, size - 1)
                        except OSError:
                            pass
                        cut.pop(rid).set()
            with lock:
                offset = reads.pop(rid, None) if kind in (SSH_FXP_DATA, SSH_FXP_STATUS) else None
            if kind == SSH_FXP_DATA and offset is not None:
                raw = changed_read(body, rid, offset, cut_at, hole_at, cap)
        out.write(raw)
        out.flush()
    child.wait()


if __name__ == "__main__":
    main()
