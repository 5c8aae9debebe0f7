#!/usr/bin/python3
"""An SFTP subsystem that stores uploads one byte short.

Usage (as sshd's Subsystem): sftp_short_server.py SFTP_SERVER [ARGS...]

Runs OpenSSH's sftp-server and passes its packets through unchanged, except
that a file opened for writing loses its last byte when it is closed, before
the client hears that the close succeeded: a server that accepted every byte
and kept fewer, as a full or faulty disk behind it could."""
import os, struct, subprocess, sys, threading

SSH_FXP_OPEN, SSH_FXP_CLOSE, SSH_FXP_STATUS, SSH_FXP_HANDLE = 3, 4, 101, 102
SSH_FXF_WRITE = 0x02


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


def main():
    child = subprocess.Popen(sys.argv[1:], stdin=subprocess.PIPE, stdout=subprocess.PIPE, bufsize=0)
    lock = threading.Lock()
    opened = {}   # request id -> path of an open for writing
    handles = {}  # handle -> path
    closing = {}  # request id -> path

    def from_client():
        for raw, body in packets(sys.stdin.buffer):
            kind = body[0]
            with lock:
                if kind == SSH_FXP_OPEN and len(body) >= 9:
                    (rid,) = struct.unpack(">I", body[1:5])
                    path, at = sftp_string(body, 5)
                    (flags,) = struct.unpack(">I", body[at:at + 4])
                    if flags & SSH_FXF_WRITE:
                        opened[rid] = path
                elif kind == SSH_FXP_CLOSE and len(body) >= 9:
                    (rid,) = struct.unpack(">I", body[1:5])
                    handle, _ = sftp_string(body, 5)
                    if handle in handles:
                        closing[rid] = handles.pop(handle)
            child.stdin.write(raw)
        child.stdin.close()

    threading.Thread(target=from_client, daemon=True).start()
    out = sys.stdout.buffer
    for raw, body in packets(child.stdout):
        kind = body[0]
        if len(body) >= 5:
            (rid,) = struct.unpack(">I", body[1:5])
            with lock:
                if kind == SSH_FXP_HANDLE and rid in opened:
                    handle, _ = sftp_string(body, 5)
                    handles[handle] = opened.pop(rid)
                elif kind == SSH_FXP_STATUS:
                    opened.pop(rid, None)
                    path = closing.pop(rid, None)
                    if path is not None:
                        try:
                            p = path.decode()
                            size = os.path.getsize(p)
                            if size > 0:
                                os.truncate(p, size - 1)
                        except OSError:
                            pass
        out.write(raw)
        out.flush()
    child.wait()


if __name__ == "__main__":
    main()
