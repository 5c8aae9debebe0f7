#!/usr/bin/python3
"""Runs knockd on the loopback interface guarding one port of this test.

Usage: knockd_peer.py WORKDIR --target PORT [--hold]

Picks free ports for the guarded port and for two knock sequences. The
guarded port refuses connections until knockd has seen the open sequence
(TCP, UDP, TCP); from then on it relays each connection to 127.0.0.1:PORT.
The close sequence closes it again. knockd runs its command a moment after
the last knock; with --hold the guarded port always accepts, and a
connection made while it is shut waits up to 10 s for it to open (then it
is relayed) before it is dropped, so a client may connect right after its
knocks. knockd's commands only write to a FIFO
of the work folder that this script reads: nothing outside the test changes.

Prints "READY port=GUARDED open=A,B:udp,C close=D:udp,E" and stays until
killed (SIGTERM)."""
import argparse, os, select, signal, socket, subprocess, sys, threading, time
from peer_ports import free_port


def relay(a, target):
    try:
        b = socket.create_connection(("127.0.0.1", target), 10)
    except OSError:
        a.close()
        return
    socks = [a, b]
    try:
        while True:
            r, _, _ = select.select(socks, [], [], 300)
            if not r:
                break
            for s in r:
                data = s.recv(65536)
                if not data:
                    return
                (b if s is a else a).sendall(data)
    except OSError:
        pass
    finally:
        a.close()
        b.close()


class Gate:
    def __init__(self, port, target, hold=False):
        self.port, self.target, self.listener = port, target, None
        self.lock = threading.Lock()
        self.hold, self.is_open = hold, False
        self.changed = threading.Condition(self.lock)
        if hold:
            self.listen()

    def open(self):
        with self.lock:
            self.is_open = True
            self.changed.notify_all()
            if not self.listener:
                self.listen()

    def listen(self):
        s = socket.socket()
        s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        s.bind(("127.0.0.1", self.port))
        s.listen(16)
        self.listener = s
        threading.Thread(target=self.serve, args=(s,), daemon=True).start()

    def close(self):
        with self.lock:
            self.is_open = False
            if self.listener and not self.hold:
                self.listener.shutdown(socket.SHUT_RDWR)
                self.listener.close()
                self.listener = None

    def serve(self, s):
        while True:
            try:
                c, _ = s.accept()
            except OSError:
                return
            threading.Thread(target=self.admit, args=(c,), daemon=True).start()

    def admit(self, c):
        if not self.hold:
            relay(c, self.target)
            return
        with self.lock:
            self.changed.wait_for(lambda: self.is_open, 10)
            admitted = self.is_open
        if admitted:
            relay(c, self.target)
        else:
            c.close()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("work")
    ap.add_argument("--target", type=int, required=True)
    ap.add_argument("--hold", action="store_true")
    a = ap.parse_args()
    work = os.path.abspath(a.work)
    os.makedirs(work, exist_ok=True)
    guarded = free_port()
    open_seq = "%d,%d:udp,%d" % (free_port(), free_port(socket.SOCK_DGRAM), free_port())
    close_seq = "%d:udp,%d" % (free_port(socket.SOCK_DGRAM), free_port())
    fifo = os.path.join(work, "gate.fifo")
    os.mkfifo(fifo)
    conf = os.path.join(work, "knockd.conf")
    with open(conf, "w") as f:
        f.write("\n".join([
            "[options]",
            "  logfile = %s/knockd.log" % work,
            "  interface = lo",
            "[openGate]",
            "  sequence = %s" % open_seq,
            "  seq_timeout = 20",
            "  tcpflags = syn",
            "  command = /bin/sh -c 'echo open >> %s'" % fifo,
            "[closeGate]",
            "  sequence = %s" % close_seq,
            "  seq_timeout = 20",
            "  tcpflags = syn",
            "  command = /bin/sh -c 'echo close >> %s'" % fifo,
            ""]))
    gate = Gate(guarded, a.target, a.hold)
    fd = os.open(fifo, os.O_RDWR)  # held open for writing too: no EOF between commands
    err = os.path.join(work, "knockd.err")
    proc = subprocess.Popen(["knockd", "-c", conf, "-i", "lo"], stdout=subprocess.DEVNULL,
                            stderr=open(err, "w"), start_new_session=True)

    def stop(*_):
        try:
            os.killpg(proc.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        os._exit(0)
    signal.signal(signal.SIGTERM, stop)
    signal.signal(signal.SIGINT, stop)
    # knockd is ready once it has written its listening line.
    deadline = time.monotonic() + 30
    log = os.path.join(work, "knockd.log")
    while time.monotonic() < deadline:
        if proc.poll() is not None:
            sys.stderr.write(open(err).read())
            sys.exit(1)
        if os.path.exists(log) and "listening" in open(log).read():
            break
        time.sleep(0.05)
    else:
        stop()
    print("READY port=%d open=%s close=%s" % (guarded, open_seq, close_seq), flush=True)
    pending = b""
    while True:
        pending += os.read(fd, 256)
        while b"\n" in pending:
            line, pending = pending.split(b"\n", 1)
            if line.strip() == b"open":
                gate.open()
            elif line.strip() == b"close":
                gate.close()


if __name__ == "__main__":
    main()
