#!/usr/bin/python3
"""Starts proftpd in the foreground on free loopback ports under a work folder.

Usage: proftpd_peer.py WORKDIR [--tls explicit|implicit|none] [--no-reuse-required] [--deflate]
       [--max-per-user N]

Writes a self-signed certificate (openssl req -x509), a virtual user "cx"
with password "secret" whose home is WORKDIR/home, and a configuration, then
prints one line "READY port=N" and stays until killed (SIGTERM).

--digest loads mod_digest: HASH and XCRC/XMD5/XSHA1 over the files as they
are now (no cache, so a file changed after a transfer is seen changed).
--login-below-root puts the session's root at WORKDIR, so the login folder
is /home instead of /.

--client-ca FILE makes a TLS session present a client certificate signed by
the CA in FILE.

--rate KBPS caps every download and upload of a session at KBPS KiB/s
(TransferRate), so a test can stop a transfer in the middle."""
import argparse, os, socket, subprocess, sys, signal, time
from peer_ports import free_port


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("work")
    ap.add_argument("--tls", default="none", choices=["none", "explicit", "implicit"])
    ap.add_argument("--no-reuse-required", action="store_true")
    ap.add_argument("--deflate", action="store_true", help="offer MODE Z (mod_deflate)")
    ap.add_argument("--max-per-user", type=int, default=0, help="sessions one user may have at once")
    ap.add_argument("--cert-name", default="localhost")
    ap.add_argument("--uid", type=int, default=65534)
    ap.add_argument("--gid", type=int, default=65534)
    ap.add_argument("--digest", action="store_true")
    ap.add_argument("--login-below-root", action="store_true")
    ap.add_argument("--rate", type=int, default=0, help="KiB/s per transfer")
    ap.add_argument("--client-ca", default="", help="TLS logins need a client certificate signed by this CA")
    a = ap.parse_args()
    work = os.path.abspath(a.work)
    home = os.path.join(work, "home")
    os.makedirs(home, exist_ok=True)
    os.chmod(work, 0o755)
    os.chown(home, a.uid, a.gid)
    cert = os.path.join(work, "server.crt")
    key = os.path.join(work, "server.key")
    cn = a.cert_name
    san = "subjectAltName=DNS:%s" % cn + (",IP:127.0.0.1" if cn == "localhost" else "")
    if a.tls != "none" and not os.path.exists(cert):
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
                        "-subj", "/CN=%s" % cn, "-addext", san,
                        "-keyout", key, "-out", cert], check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.chmod(key, 0o600)
    pw = subprocess.run(["openssl", "passwd", "-6", "secret"], check=True, capture_output=True, text=True).stdout.strip()
    users = os.path.join(work, "ftpd.passwd")
    with open(users, "w") as f:
        f.write("cx:%s:%d:%d::%s:/bin/sh\n" % (pw, a.uid, a.gid, home))
    os.chmod(users, 0o600)
    port = free_port()
    conf = os.path.join(work, "proftpd.conf")
    lines = [
        "ServerType standalone",
        "ServerName \"cx test\"",
        "DefaultServer on",
        "DefaultAddress 127.0.0.1",
        "SocketBindTight on",
        "Port %d" % port,
        "UseIPv6 off",
        "PidFile %s/proftpd.pid" % work,
        "ScoreboardFile %s/proftpd.scoreboard" % work,
        "DelayTable none",
        "WtmpLog off",
        "UseReverseDNS off",
        "AuthOrder mod_auth_file.c",
        "AuthUserFile %s" % users,
        "RequireValidShell off",
        "DefaultRoot %s" % (work if a.login_below_root else "~"),
        "TimeoutIdle 600",
        "MaxInstances 50",
        "AllowOverwrite on",
        "AllowStoreRestart on",
        "AllowRetrieveRestart on",
        "SystemLog %s/proftpd.log" % work,
        "TransferLog none",
        "Umask 022",
        "<Limit SITE_CHMOD>", "  AllowAll", "</Limit>",
    ]
    if a.rate:
        lines.append("TransferRate RETR,STOR,APPE %d" % a.rate)
    if a.max_per_user:
        lines.append("MaxClientsPerUser %d" % a.max_per_user)
    if a.deflate:
        lines += [
            "LoadModule mod_deflate.c",
            "<IfModule mod_deflate.c>",
            "  DeflateEngine on",
            "  DeflateLog %s/deflate.log" % work,
            "</IfModule>",
        ]
    if a.tls != "none":
        opts = "" if not a.no_reuse_required else "NoSessionReuseRequired"
        lines += [
            "LoadModule mod_tls.c",
            "<IfModule mod_tls.c>",
            "  TLSEngine on",
            "  TLSLog %s/tls.log" % work,
            "  TLSProtocol TLSv1.2 TLSv1.3",
            "  TLSRSACertificateFile %s" % cert,
            "  TLSRSACertificateKeyFile %s" % key,
            ("  TLSVerifyClient on\n  TLSCACertificateFile %s" % os.path.abspath(a.client_ca)) if a.client_ca
            else "  TLSVerifyClient off",
            "  TLSRequired off",
            "  TLSRenegotiate none",
        ]
        if opts:
            lines.append("  TLSOptions %s" % opts)
        if a.tls == "implicit":
            lines.append("  TLSOptions UseImplicitSSL%s" % (" " + opts if opts else ""))
        lines.append("</IfModule>")
    if a.digest:
        lines += [
            "LoadModule mod_digest.c",
            "<IfModule mod_digest.c>",
            "  DigestEngine on",
            "  DigestAlgorithms crc32 md5 sha1 sha256 sha512",
            "  DigestCache off",
            "</IfModule>",
        ]
    with open(conf, "w") as f:
        f.write("\n".join(l for l in lines if l) + "\n")
    proc = subprocess.Popen(["proftpd", "-n", "-q", "-c", conf],
                            stdout=subprocess.DEVNULL, stderr=open(os.path.join(work, "proftpd.err"), "w"),
                            start_new_session=True)

    def stop(*_):
        # proftpd lingers on SIGTERM while sessions run; its group (the
        # master and its session processes) is ours alone.
        try:
            os.killpg(proc.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
    signal.signal(signal.SIGTERM, stop)
    signal.signal(signal.SIGINT, stop)
    # Ready when the port answers.
    deadline = time.monotonic() + 30
    while time.monotonic() < deadline:
        if proc.poll() is not None:
            sys.stderr.write(open(os.path.join(work, "proftpd.err")).read())
            sys.exit(1)
        try:
            socket.create_connection(("127.0.0.1", port), 0.5).close()
            break
        except OSError:
            time.sleep(0.05)
    else:
        stop()
        sys.exit(1)
    print("READY port=%d" % port, flush=True)
    proc.wait()


if __name__ == "__main__":
    main()
