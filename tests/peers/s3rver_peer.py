#!/usr/bin/python3
"""Runs s3rver (tests/peers/s3rver, pinned by its lock file) on loopback.

Usage: s3rver_peer.py WORKDIR [--tls] [--bucket NAME]...

Keeps the objects in WORKDIR/data and makes each named bucket at start.
The account is s3rver's own: key id "S3RVER", secret "S3RVER". With --tls
it speaks only HTTPS with a self-signed certificate for localhost and
127.0.0.1 made by openssl (WORKDIR/server.crt; tests trust it through
SSL_CERT_FILE).

Prints "READY port=N scheme=http|https data=WORKDIR/data
cert=WORKDIR/server.crt" and stays until killed (SIGTERM)."""
import argparse, os, resource, shutil, signal, socket, subprocess, sys, time
from peer_ports import free_port

HERE = os.path.dirname(os.path.abspath(__file__))
MAIN = os.path.join(HERE, "s3rver", "node_modules", "s3rver", "bin", "s3rver.js")
WRITTEN = os.path.join(HERE, "s3rver_written.js")


def more_files():
    # A listing opens every object's metadata at once: 1,024 descriptors
    # are not enough for the paging tests.
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("work")
    ap.add_argument("--tls", action="store_true")
    ap.add_argument("--bucket", action="append", default=[])
    a = ap.parse_args()
    node = shutil.which("node")
    if not node or not os.path.exists(MAIN):
        sys.exit("s3rver is not installed (scripts/install-deps runs npm ci in tests/peers/s3rver)")
    work = os.path.abspath(a.work)
    data = os.path.join(work, "data")
    os.makedirs(data, exist_ok=True)
    cert = os.path.join(work, "server.crt")
    key = os.path.join(work, "server.key")
    # Its continuation tokens are DES-encrypted: OpenSSL 3 keeps DES in the
    # legacy provider.
    args = [node, "--openssl-legacy-provider", "-r", WRITTEN, MAIN, "-d", data, "-a", "127.0.0.1", "--silent", "--no-vhost-buckets"]
    if a.tls:
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
                        "-subj", "/CN=localhost", "-addext", "subjectAltName=DNS:localhost,IP:127.0.0.1",
                        "-keyout", key, "-out", cert], check=True, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
        args += ["--key", key, "--cert", cert]
    for b in a.bucket:
        args += ["--configure-bucket", b]
    for attempt in range(5):
        port = free_port()
        proc = subprocess.Popen(args + ["-p", str(port)], stdout=sys.stderr, stderr=sys.stderr,
                                preexec_fn=more_files)
        deadline = time.time() + 30
        up = False
        while time.time() < deadline and proc.poll() is None:
            try:
                socket.create_connection(("127.0.0.1", port), 1).close()
                up = True
                break
            except OSError:
                time.sleep(0.05)
        if up:
            break
        proc.kill()
        proc.wait()
    else:
        sys.exit("s3rver did not listen")

    def stop(*_):
        proc.terminate()

    signal.signal(signal.SIGTERM, stop)
    signal.signal(signal.SIGINT, stop)
    scheme = "https" if a.tls else "http"
    print(f"READY port={port} scheme={scheme} data={data} cert={cert}", flush=True)
    proc.wait()


if __name__ == "__main__":
    main()
