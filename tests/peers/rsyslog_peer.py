#!/usr/bin/python3
"""Runs rsyslogd in the foreground on a private configuration.

Usage: rsyslog_peer.py WORKDIR

It reads a Unix datagram socket of the work folder (imuxsock, as /dev/log
is read) and a UDP port on the loopback interface (imudp), and writes each
entry as one line "PRI|TAG|MESSAGE" into WORKDIR/messages (omfile). Control
characters are written as they arrive (rsyslog's own escaping is off), so
a raw line break in a message shows as a second line.

Prints "READY port=UDP socket=SOCKET file=MESSAGES" and stays until killed
(SIGTERM)."""
import os, signal, socket, subprocess, sys, time
from peer_ports import free_port


def main():
    work = os.path.abspath(sys.argv[1])
    os.makedirs(work, exist_ok=True)
    sock = os.path.join(work, "log.sock")
    messages = os.path.join(work, "messages")
    port = free_port(socket.SOCK_DGRAM)
    conf = os.path.join(work, "rsyslog.conf")
    with open(conf, "w") as f:
        f.write("\n".join([
            'global(workDirectory="%s" maxMessageSize="64k"' % work,
            '       parser.escapeControlCharactersOnReceive="off")',
            'module(load="imuxsock" SysSock.Use="off")',
            'input(type="imuxsock" Socket="%s" RateLimit.Interval="0" CreatePath="on")' % sock,
            'module(load="imudp")',
            'input(type="imudp" address="127.0.0.1" port="%d")' % port,
            'template(name="peer" type="string" string="%pri%|%syslogtag%|%msg%\\n")',
            '*.* action(type="omfile" file="%s" template="peer")' % messages,
            ""]))
    err = os.path.join(work, "rsyslogd.err")
    proc = subprocess.Popen(["/usr/sbin/rsyslogd", "-n", "-f", conf, "-i", os.path.join(work, "rsyslogd.pid")],
                            stdout=subprocess.DEVNULL, stderr=open(err, "w"), start_new_session=True)

    def stop(*_):
        try:
            os.killpg(proc.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        os._exit(0)
    signal.signal(signal.SIGTERM, stop)
    signal.signal(signal.SIGINT, stop)
    # Ready once the socket is there and a probe came through to the file.
    deadline = time.monotonic() + 30
    probe = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
    while time.monotonic() < deadline:
        if proc.poll() is not None:
            sys.stderr.write(open(err).read())
            sys.exit(1)
        if os.path.exists(sock):
            try:
                probe.sendto(b"<14>peer: ready", sock)
            except OSError:
                pass
            if os.path.exists(messages) and "ready" in open(messages, errors="replace").read():
                break
        time.sleep(0.05)
    else:
        sys.stderr.write(open(err).read())
        stop()
    print("READY port=%d socket=%s file=%s" % (port, sock, messages), flush=True)
    proc.wait()


if __name__ == "__main__":
    main()
