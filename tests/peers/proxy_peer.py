#!/usr/bin/python3
"""Starts a proxy in the foreground on a free loopback port under a work folder.

Usage: proxy_peer.py WORKDIR --kind socks|socks-login|http|http-login [--external ADDR]

socks:        dante-server, SOCKS 4/4a/5 without authentication
socks-login:  dante-server, SOCKS 5 with user "cxproxy" and password "pr0xy-pass"
              (dante checks system accounts: the account lives only in this
              process's own mount namespace, over a private copy of
              /etc/passwd and /etc/shadow)
http:         tinyproxy, CONNECT to any port
http-login:   tinyproxy with Basic authentication, the same user and password

dante also relays datagrams (UDP ASSOCIATE). --external sets the loopback
address dante's own connections and datagrams leave from (default 127.0.0.1),
so a target can tell what came through the proxy.

Prints one line "READY port=N" and stays until killed (SIGTERM)."""
import argparse, os, shutil, signal, socket, subprocess, sys, time
from peer_ports import free_port

USER = "cxproxy"
PASSWORD = "pr0xy-pass"


def dante(work, port, login, external):
    conf = os.path.join(work, "danted.conf")
    with open(conf, "w") as f:
        f.write("\n".join([
            "logoutput: %s/danted.log" % work,
            "internal: 127.0.0.1 port = %d" % port,
            "external: %s" % external,
            "clientmethod: none",
            "socksmethod: %s" % ("username" if login else "none"),
            "user.privileged: root",
            "user.unprivileged: nobody",
            "client pass { from: 127.0.0.0/8 to: 0.0.0.0/0 }",
            "socks pass { from: 127.0.0.0/8 to: 0.0.0.0/0 command: connect udpassociate }",
            "socks pass { from: 0.0.0.0/0 to: 127.0.0.0/8 command: udpreply }",
            ""]))
    cmd = ["danted", "-f", conf, "-p", os.path.join(work, "danted.pid"), "-N", "1"]
    if not login:
        return cmd
    passwd = os.path.join(work, "passwd")
    shadow = os.path.join(work, "shadow")
    shutil.copy("/etc/passwd", passwd)
    shutil.copy("/etc/shadow", shadow)
    with open(passwd, "a") as f:
        f.write("%s:x:65533:65533::/nonexistent:/usr/sbin/nologin\n" % USER)
    with open(shadow, "a") as f:
        f.write("%s:%s:19000:0:99999:7:::\n" % (USER, subprocess.run(["openssl", "passwd", "-6", PASSWORD], check=True, capture_output=True, text=True).stdout.strip()))
    os.chmod(shadow, 0o600)
    script = "mount --bind %s /etc/passwd && mount --bind %s /etc/shadow && exec %s" % (
        passwd, shadow, " ".join(cmd))
    return ["unshare", "--mount", "--propagation", "private", "sh", "-c", script]


def tinyproxy(work, port, login):
    conf = os.path.join(work, "tinyproxy.conf")
    lines = [
        "Port %d" % port,
        "Listen 127.0.0.1",
        "Timeout 60",
        "MaxClients 20",
        "Allow 127.0.0.1",
        "LogLevel Info",
        "LogFile \"%s/tinyproxy.log\"" % work,
        "PidFile \"%s/tinyproxy.pid\"" % work,
    ]
    if login:
        lines.append("BasicAuth %s %s" % (USER, PASSWORD))
    if os.getuid() == 0:
        lines += ["User nobody", "Group nogroup"]
        os.chmod(work, 0o777)
    with open(conf, "w") as f:
        f.write("\n".join(lines) + "\n")
    return ["tinyproxy", "-d", "-c", conf]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("work")
    ap.add_argument("--kind", required=True, choices=["socks", "socks-login", "http", "http-login"])
    ap.add_argument("--external", default="127.0.0.1")
    a = ap.parse_args()
    work = os.path.abspath(a.work)
    os.makedirs(work, exist_ok=True)
    port = free_port()
    if a.kind.startswith("socks"):
        cmd = dante(work, port, a.kind == "socks-login", a.external)
    else:
        cmd = tinyproxy(work, port, a.kind == "http-login")
    err = os.path.join(work, "proxy.err")
    proc = subprocess.Popen(cmd, stdout=subprocess.DEVNULL, stderr=open(err, "w"), start_new_session=True)

    def stop(*_):
        try:
            os.killpg(proc.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        sys.exit(0)
    signal.signal(signal.SIGTERM, stop)
    signal.signal(signal.SIGINT, stop)
    deadline = time.monotonic() + 30
    while time.monotonic() < deadline:
        if proc.poll() is not None:
            sys.stderr.write(open(err).read())
            sys.exit(1)
        try:
            socket.create_connection(("127.0.0.1", port), 0.5).close()
            break
        except OSError:
            time.sleep(0.05)
    else:
        stop()
    print("READY port=%d" % port, flush=True)
    proc.wait()


if __name__ == "__main__":
    main()
