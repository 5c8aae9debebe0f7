#!/usr/bin/python3
"""An FTP server on pyftpdlib for the client's tests, with faults to order.

Usage: pyftpd_peer.py WORKDIR [--tls none|explicit|implicit] [--fault NAME] [--mode-z]

User "cx", password "secret", home WORKDIR/home. Prints "READY port=N" when
it listens on 127.0.0.1 and serves until killed. Faults:
  bad-multiline   greeting whose last line carries another code
  endless-reply   a multi-line greeting that never ends
  long-line       a greeting line without line end, longer than any cap
  slow-pwd        PWD answered after 5 s
  stall-data      RETR: half of the file, then 226, then the data connection stalls
                  (listings go whole)
  drop-data       RETR: half of the file, then the data connection is reset and 426 sent
  pasv-foreign    PASV names 10.1.2.3 though it listens on the control address
  pasv-range      PASV answers a number above 255
  active-intruder PORT: another local address (127.0.0.2) connects first
  drop-once       as drop-data, for the first download of the session only
  grow-data       RETR: the file and 1000 bytes more (a file that grew), then 226
  full-426        RETR: the whole file, a clean end of data, then 426
  full-tls-silent RETR over a TLS data connection: the whole file, TLS's
                  close, then the control connection closes without a reply
  list-noeol      LIST: the last line has no line end
  list-lf         LIST: lines end with a bare LF
  list-cut        LIST: one line, then the data connection is reset and 426 sent
  list-cut-late   as list-cut, the 426 comes 3 s after the reset
  list-refused    PASV names a port nobody listens on; LIST answers 150, then 426
  list-evil       LIST: names that would climb out of a local folder (of any
                  folder listed); RETR sends the file as it is
  account         PASS answered 332; ACCT then logs in
  rnto-keep       RNTO onto an existing file refused (550), as servers do that never replace
  size-short      SIZE answers one byte less than the file has
  early-226       PORT then RETR: 150 and 226 first, the data connection 0.5 s
                  later (the order a client sees when it is slow to look)
  early-226-tls   as early-226 with a TLS 1.2 data connection: the 226 comes
                  after the connect, 0.5 s before the server's handshake

--mode-z offers MODE Z (zlib streams on the data connection, through
Python's zlib). An upload whose compressed stream did not reach its end
leaves NAME.ztrunc beside the file it wrote.
"""
import argparse, os, socket, ssl, struct, subprocess, sys, threading, time, zlib

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.filesystems import AbstractedFS
from pyftpdlib.handlers import FTPHandler, TLS_FTPHandler
from pyftpdlib.servers import ThreadedFTPServer


def make_cert(work, cn="localhost"):
    san = "subjectAltName=DNS:%s" % cn + (",IP:127.0.0.1" if cn == "localhost" else "")
    cert = os.path.join(work, "server.crt")
    key = os.path.join(work, "server.key")
    if not os.path.exists(cert):
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
                        "-subj", "/CN=%s" % cn, "-addext", san,
                        "-keyout", key, "-out", cert], check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return cert, key


class ZReader:
    """A file read for RETR under MODE Z: hands out its deflated form."""

    def __init__(self, f):
        self._f, self._z, self._done = f, zlib.compressobj(6), False

    def read(self, n=65536):
        while not self._done:
            raw = self._f.read(n)
            out = self._z.compress(raw) if raw else self._z.flush()
            self._done = not raw
            if out:
                return out
        return b""

    def __getattr__(self, name):
        return getattr(self._f, name)


class ZWriter:
    """A file written by STOR under MODE Z: inflates what arrives."""

    def __init__(self, f):
        self._f, self._z = f, zlib.decompressobj()

    def write(self, data):
        self._f.write(self._z.decompress(data))
        return len(data)

    def close(self):
        if not self._f.closed:
            self._f.write(self._z.flush())
            if not self._z.eof or self._z.unused_data:
                open(self._f.name + ".ztrunc", "w").close()
        self._f.close()

    def __getattr__(self, name):
        return getattr(self._f, name)


class ZFS(AbstractedFS):
    def open(self, filename, mode):
        f = super().open(filename, mode)
        if getattr(self.cmd_channel, "_mode_z", False):
            return ZWriter(f) if ("w" in mode or "a" in mode) else ZReader(f)
        return f


def fault_mixin(fault, mode_z=False):
    chosen = fault

    class Faulty:
        def __init__(self, *args, **kwargs):
            super().__init__(*args, **kwargs)
            if mode_z:
                self._extra_feats.append("MODE Z")

        def ftp_MODE(self, line):
            if mode_z and line.upper() == "Z":
                self._mode_z = True
                self.respond("200 MODE Z on.")
                return
            if line.upper() == "S":
                self._mode_z = False
            return super().ftp_MODE(line)

        def handle(self):
            if fault == "bad-multiline":
                self.on_connect()
                self.push("220-Welcome\r\n230 not the same code\r\n")
                return
            if fault in ("endless-reply", "long-line"):
                # Written past the event loop: the client may stop reading
                # at its cap, and the loop must not spin on what is left.
                data = (("220-" + "x" * 70 + "\r\n") * 3000 if fault == "endless-reply"
                        else "220 " + "y" * 200000).encode()
                self.socket.setblocking(True)
                self.socket.settimeout(10)
                try:
                    self.socket.sendall(data)
                except OSError:
                    pass
                self.socket.setblocking(False)
                return
            super().handle()

        def ftp_PWD(self, line):
            if fault == "slow-pwd":
                time.sleep(5)
            return super().ftp_PWD(line)

        def ftp_PASV(self, line):
            if fault == "pasv-range":
                self.respond("227 Entering Passive Mode (127,0,0,1,1,300).")
                return
            if fault == "drop-once" and not getattr(self, "_dropped", False):
                self._dropped = True
                self._raw_fault = "drop-data"
            else:
                self._raw_fault = fault
            if fault == "list-refused":
                # The port was free a moment ago and nobody listens on it now:
                # the client's data connection fails as soon as it tries.
                gone = socket.socket()
                gone.bind(("127.0.0.1", 0))
                p = gone.getsockname()[1]
                gone.close()
                self.respond("227 Entering Passive Mode (127,0,0,1,%d,%d)." % (p >> 8, p & 255))
                return
            if self._raw_fault in ("stall-data", "drop-data", "grow-data", "full-426", "full-tls-silent", "list-noeol", "list-lf", "list-cut", "list-cut-late", "list-evil"):
                self._raw = socket.socket()
                self._raw.bind(("127.0.0.1", 0))
                self._raw.listen(1)
                p = self._raw.getsockname()[1]
                self.respond("227 Entering Passive Mode (127,0,0,1,%d,%d)." % (p >> 8, p & 255))
                return
            if fault == "pasv-foreign":
                orig = self.respond

                def rewrite(text, *a, **k):
                    if text.startswith("227"):
                        import re
                        text = re.sub(r"\(\d+,\d+,\d+,\d+,", "(10,1,2,3,", text)
                    return orig(text, *a, **k)
                self.respond = rewrite
                try:
                    return super().ftp_PASV(line)
                finally:
                    self.respond = orig
            return super().ftp_PASV(line)

        def ftp_PORT(self, line):
            if fault in ("early-226", "early-226-tls"):
                parts = line.split(",")
                self._port_to = (".".join(parts[:4]), int(parts[4]) * 256 + int(parts[5]))
                self.respond("200 Active data connection established.")
                return
            if fault == "active-intruder":
                parts = line.split(",")
                port = int(parts[4]) * 256 + int(parts[5])
                try:
                    evil = socket.socket()
                    evil.bind(("127.0.0.2", 0))
                    evil.connect(("127.0.0.1", port))
                    evil.sendall(b"EVIL\r\n")
                    self._evil = evil
                except OSError:
                    pass
            return super().ftp_PORT(line)

        def _send_whole(self, lines):
            # A listing on the data connection prepared for a fault that
            # spares listings.
            self.respond("150 Here comes the listing.")
            self._raw.settimeout(20)
            conn, _ = self._raw.accept()
            conn.sendall(b"".join(l if isinstance(l, bytes) else l.encode() for l in lines))
            conn.close()
            self.respond("226 Transfer complete.")
            self._raw.close()
            self._raw = None

        def ftp_MLSD(self, path):
            if fault == "stall-data" and getattr(self, "_raw", None) and os.path.isdir(path):
                perms = self.authorizer.get_perms(self.username)
                return self._send_whole(self.fs.format_mlsx(path, sorted(os.listdir(path)), perms,
                                                            self._current_facts))
            return super().ftp_MLSD(path)

        def ftp_LIST(self, path):
            if fault == "stall-data" and getattr(self, "_raw", None) and os.path.isdir(path):
                return self._send_whole(self.fs.format_list(path, sorted(os.listdir(path))))
            if fault == "list-refused":
                self.respond("150 Here comes the listing.")
                self.respond("426 Connection closed; transfer aborted.")
                return
            listings = {
                "list-noeol": b"-rw-r--r--   1 u g 1 Jan  1  2020 a.txt\r\n-rw-r--r--   1 u g 2 Jan  1  2020 b.txt",
                "list-lf": b"-rw-r--r--   1 u g 1 Jan  1  2020 a.txt\n-rw-r--r--   1 u g 2 Jan  1  2020 b.txt\n",
                "list-cut": b"-rw-r--r--   1 u g 1 Jan  1  2020 a.txt\r\n",
                "list-cut-late": b"-rw-r--r--   1 u g 1 Jan  1  2020 a.txt\r\n",
                "list-evil": b"-rw-r--r--   1 u g 1 Jan  1  2020 ../../escape.txt\r\n"
                             b"-rw-r--r--   1 u g 1 Jan  1  2020 back\\slash.txt\r\n"
                             b"drwxr-xr-x   1 u g 1 Jan  1  2020 ..\r\n"
                             b"-rw-r--r--   1 u g 1 Jan  1  2020 ..\r\n"
                             b"-rw-r--r--   1 u g 1 Jan  1  2020 ok.txt\r\n",
            }
            if fault in listings and getattr(self, "_raw", None):
                self.respond("150 Here comes the listing.")
                self._raw.settimeout(20)
                conn, _ = self._raw.accept()
                conn.sendall(listings[fault])
                if fault in ("list-cut", "list-cut-late"):
                    conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
                    conn.close()
                    if fault == "list-cut-late":
                        time.sleep(3)
                    self.respond("426 Connection closed; transfer aborted.")
                else:
                    conn.close()
                    self.respond("226 Transfer complete.")
                self._raw.close()
                self._raw = None
                return
            return super().ftp_LIST(path)

        def ftp_PASS(self, line):
            if fault != "account":
                return super().ftp_PASS(line)
            orig = self.respond

            def account(text, *a, **k):
                if text.startswith("230"):
                    text = "332 Need account for login."
                return orig(text, *a, **k)
            self.respond = account
            try:
                return super().ftp_PASS(line)
            finally:
                self.respond = orig

        def ftp_ACCT(self, line):
            if line == "acct-1":
                self.respond("230 Account accepted.")
            else:
                self.respond("530 Unknown account.")

        def ftp_RETR(self, file):
            early = chosen  # ftp_RETR below binds its own "fault"
            if early in ("early-226", "early-226-tls") and getattr(self, "_port_to", None):
                data = open(file, "rb").read()
                self.respond("150 Opening data connection.")
                if early == "early-226":
                    self.respond("226 Transfer complete.")
                time.sleep(0.5 if early == "early-226" else 0)
                conn = socket.create_connection(self._port_to, timeout=20)
                self._port_to = None
                if early == "early-226-tls":
                    self.respond("226 Transfer complete.")
                    time.sleep(0.5)
                    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
                    ctx.maximum_version = ssl.TLSVersion.TLSv1_2
                    ctx.load_cert_chain(self.certfile, self.keyfile)
                    conn = ctx.wrap_socket(conn, server_side=True)
                conn.sendall(data)
                if early == "early-226-tls":
                    try:
                        conn = conn.unwrap()
                    except (OSError, ssl.SSLError):
                        pass
                conn.close()
                return
            if getattr(self, "_raw_fault", "") in ("stall-data", "drop-data", "grow-data", "full-426", "full-tls-silent",
                                                   "list-evil") \
                    and getattr(self, "_raw", None):
                fault = self._raw_fault
                data = open(file, "rb").read()
                self.respond("150 Opening data connection.")
                self._raw.settimeout(20)
                conn, _ = self._raw.accept()
                if fault == "full-tls-silent":
                    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
                    ctx.load_cert_chain(self.certfile, self.keyfile)
                    conn = ctx.wrap_socket(conn, server_side=True)
                    conn.sendall(data)
                    try:
                        conn = conn.unwrap()
                    except (OSError, ssl.SSLError):
                        pass
                    conn.close()
                    self._raw.close()
                    self._raw = None
                    try:
                        self.socket.shutdown(socket.SHUT_RDWR)
                    except OSError:
                        pass
                    self.close()
                    return
                if fault in ("grow-data", "full-426", "list-evil"):
                    conn.sendall(data + (b"g" * 1000 if fault == "grow-data" else b""))
                    conn.close()
                    self.respond("426 Connection closed; transfer aborted." if fault == "full-426"
                                 else "226 Transfer complete.")
                    self._raw.close()
                    self._raw = None
                    return
                conn.sendall(data[: len(data) // 2])
                if fault == "stall-data":
                    self.respond("226 Transfer complete.")
                    conn.settimeout(30)
                    try:
                        conn.recv(1)  # until the client gives up and closes
                    except OSError:
                        pass
                else:
                    # A moment for the client to read what was sent: a reset
                    # discards what is still unread on its side.
                    time.sleep(0.5)
                    conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
                    conn.close()
                    self.respond("426 Connection closed; transfer aborted.")
                conn.close()
                self._raw.close()
                self._raw = None
                return
            return super().ftp_RETR(file)
        def ftp_RNTO(self, path):
            if fault == "rnto-keep" and self._rnfr and os.path.exists(path):
                self._rnfr = None
                self.respond("550 File exists.")
                return
            return super().ftp_RNTO(path)

        def ftp_SIZE(self, path):
            if fault == "size-short" and os.path.isfile(path):
                self.respond("213 %d" % max(0, os.path.getsize(path) - 1))
                return
            return super().ftp_SIZE(path)
    return Faulty


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("work")
    ap.add_argument("--tls", default="none", choices=["none", "explicit", "implicit"])
    ap.add_argument("--fault", default="")
    ap.add_argument("--mode-z", action="store_true")
    a = ap.parse_args()
    work = os.path.abspath(a.work)
    home = os.path.join(work, "home")
    os.makedirs(home, exist_ok=True)
    auth = DummyAuthorizer()
    auth.add_user("cx", "secret", home, perm="elradfmwMT")
    base = FTPHandler
    if a.tls != "none":
        cert, key = make_cert(work)
        base = TLS_FTPHandler
    handler = type("Handler", (fault_mixin(a.fault, a.mode_z), base), {})
    if a.mode_z:
        handler.abstracted_fs = ZFS
        handler.use_sendfile = False
    handler.authorizer = auth
    handler.banner = "cx test server"
    handler.permit_foreign_addresses = False
    handler.auth_failed_timeout = 0
    handler.proto_cmds = dict(handler.proto_cmds)
    handler.proto_cmds["ACCT"] = dict(perm=None, auth=True, arg=True, help="Syntax: ACCT <SP> account-information")
    if a.tls != "none":
        handler.certfile = cert
        handler.keyfile = key
        if a.tls == "implicit":
            orig_handle = handler.handle

            def implicit_handle(self):
                self._implicit_greeting = True
                self.secure_connection(self.ssl_context)

            def established(self):
                if getattr(self, "_implicit_greeting", False):
                    self._implicit_greeting = False
                    orig_handle(self)
            handler.handle = implicit_handle
            handler.handle_ssl_established = established
    server = ThreadedFTPServer(("127.0.0.1", 0), handler)
    port = server.socket.getsockname()[1]
    import logging
    logging.basicConfig(filename=os.path.join(work, "pyftpd.log"), level=logging.INFO)
    print("READY port=%d" % port, flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
