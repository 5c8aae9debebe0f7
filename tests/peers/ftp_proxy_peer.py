#!/usr/bin/python3
"""A stand-in for an FTP proxy: takes one of the proxy login forms, then
relays the control connection to the target server named in it.

Usage: ftp_proxy_peer.py --kind user-site|site|open|user-pass|transparent
                         [--target-port N] [--proxy-user U --proxy-pass P]

The data connections go straight between client and target (both on
loopback). Prints "READY port=N"; a wrong form is answered 530 and logged to
stderr."""
import argparse, socket, sys, threading


def reply_lines(f):
    """Reads one complete reply from a file object; returns its bytes."""
    first = f.readline()
    out = first
    if len(first) >= 4 and first[3:4] == b"-":
        code = first[:3]
        while True:
            line = f.readline()
            if not line:
                break
            out += line
            if line[:3] == code and line[3:4] == b" ":
                break
    return out


def pump(src, dst):
    try:
        while True:
            d = src.recv(65536)
            if not d:
                break
            dst.sendall(d)
    except OSError:
        pass
    for s in (dst,):
        try:
            s.shutdown(socket.SHUT_WR)
        except OSError:
            pass


def serve(conn, a):
    f = conn.makefile("rb")

    def send(text):
        conn.sendall((text + "\r\n").encode())

    def readcmd():
        line = f.readline()
        if not line:
            raise EOFError
        line = line.decode("latin-1").rstrip("\r\n")
        return line

    def fail(why):
        sys.stderr.write("proxy: %s\n" % why)
        sys.stderr.flush()
        send("530 " + why)
        conn.close()

    def target_of(text):
        host, _, port = text.rpartition(":")
        if not host:
            host, port = text, "21"
        t = socket.create_connection((host, int(port)), 10)
        tf = t.makefile("rb")
        greeting = reply_lines(tf)
        return t, tf, greeting

    def proxy_login():
        if not a.proxy_user:
            return True
        cmd = readcmd()
        if cmd != "USER " + a.proxy_user:
            fail("expected the proxy user, got " + cmd)
            return False
        send("331 proxy password please")
        cmd = readcmd()
        if cmd != "PASS " + a.proxy_pass:
            fail("wrong proxy password")
            return False
        send("230 proxy login ok")
        return True

    def relay(t, tf, first_cmd=None):
        if first_cmd:
            t.sendall((first_cmd + "\r\n").encode())
            conn.sendall(reply_lines(tf))
        # From here on both directions flow freely (replies after data
        # commands come without a new command).
        th = threading.Thread(target=pump, args=(t, conn), daemon=True)
        th.start()
        pump_file(f, t)
        th.join(30)
        t.close()
        conn.close()

    def pump_file(fobj, dst):
        try:
            while True:
                d = fobj.read1(65536)
                if not d:
                    break
                dst.sendall(d)
        except OSError:
            pass
        try:
            dst.shutdown(socket.SHUT_WR)
        except OSError:
            pass

    try:
        send("220 proxy stand-in ready")
        k = a.kind
        if k == "transparent":
            if not proxy_login():
                return
            t, tf, _ = target_of("127.0.0.1:%d" % a.target_port)
            relay(t, tf)
        elif k == "user-site":
            if not proxy_login():
                return
            cmd = readcmd()
            if not cmd.startswith("USER ") or "@" not in cmd:
                return fail("expected USER user@host, got " + cmd)
            user, _, target = cmd[5:].rpartition("@")
            t, tf, _ = target_of(target)
            relay(t, tf, "USER " + user)
        elif k in ("site", "open"):
            if not proxy_login():
                return
            cmd = readcmd()
            verb = "SITE " if k == "site" else "OPEN "
            if not cmd.startswith(verb):
                return fail("expected %shost, got %s" % (verb, cmd))
            t, tf, _ = target_of(cmd[5:])
            send("220 connected to " + cmd[5:])
            relay(t, tf)
        elif k == "user-pass":
            cmd = readcmd()
            parts = cmd[5:].split("@") if cmd.startswith("USER ") else []
            if len(parts) != 3 or parts[1] != a.proxy_user:
                return fail("expected USER user@proxyuser@host, got " + cmd)
            t, tf, _ = target_of(parts[2])
            t.sendall(("USER " + parts[0] + "\r\n").encode())
            conn.sendall(reply_lines(tf))
            cmd = readcmd()
            pw = cmd[5:]
            if a.proxy_pass:
                if not pw.endswith("@" + a.proxy_pass):
                    return fail("expected PASS password@proxypassword")
                pw = pw[: -len(a.proxy_pass) - 1]
            relay(t, tf, "PASS " + pw)
    except (EOFError, OSError) as e:
        sys.stderr.write("proxy: %r\n" % e)
        conn.close()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--kind", required=True)
    ap.add_argument("--target-port", type=int, default=21)
    ap.add_argument("--proxy-user", default="")
    ap.add_argument("--proxy-pass", default="")
    a = ap.parse_args()
    ls = socket.socket()
    ls.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    ls.bind(("127.0.0.1", 0))
    ls.listen(8)
    print("READY port=%d" % ls.getsockname()[1], flush=True)
    while True:
        c, _ = ls.accept()
        threading.Thread(target=serve, args=(c, a), daemon=True).start()


if __name__ == "__main__":
    main()
