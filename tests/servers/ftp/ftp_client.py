#!/usr/bin/python3
"""A Python ftplib client for the FTP server's tests.

Usage: ftp_client.py PORT MODE [CAFILE [CERTFILE KEYFILE]]
MODE is plain, explicit or implicit. Reads Python code from standard input
and runs it with `f` (connected, not logged in) and `ftplib` at hand; an
ftplib error reply is printed as "ERR <reply>" and ends with exit code 3."""
import ftplib, socket, ssl, sys


class ResumingTLS(ftplib.FTP_TLS):
    """Protected data connections resume the control connection's TLS session,
    as the server requires (stock ftplib starts a new one)."""

    def ntransfercmd(self, cmd, rest=None):
        conn, size = ftplib.FTP.ntransfercmd(self, cmd, rest)
        if self._prot_p:
            conn = self.context.wrap_socket(conn, server_hostname=self.host, session=self.sock.session)
        return conn, size


class ImplicitTLS(ResumingTLS):
    def connect(self, host="", port=0, timeout=-999, source_address=None):
        self.host, self.port = host, port
        if timeout != -999:
            self.timeout = timeout
        self.sock = socket.create_connection((host, port), self.timeout)
        self.af = self.sock.family
        self.sock = self.context.wrap_socket(self.sock, server_hostname=host)
        self.file = self.sock.makefile("r", encoding=self.encoding)
        self.welcome = self.getresp()
        return self.welcome


def main():
    port, mode = int(sys.argv[1]), sys.argv[2]
    ctx = None
    if mode != "plain":
        ctx = ssl.create_default_context(cafile=sys.argv[3] if len(sys.argv) > 3 and sys.argv[3] else None)
        if len(sys.argv) > 5:
            ctx.load_cert_chain(sys.argv[4], sys.argv[5])
    if mode == "plain":
        f = ftplib.FTP(timeout=30)
    elif mode == "explicit":
        f = ResumingTLS(context=ctx, timeout=30)
    else:
        f = ImplicitTLS(context=ctx, timeout=30)
    f.encoding = "utf-8"
    try:
        print(f.connect("127.0.0.1", port))
        code = sys.stdin.read()
        env = {"f": f, "ftplib": ftplib, "socket": socket, "ssl": ssl, "sys": sys}

        def case(name, text):
            """One case of a table on the same connection: "CASE name OK" or "CASE name ERR reply"."""
            try:
                exec(text, env)
                print("CASE %s OK" % name, flush=True)
            except ftplib.Error as e:
                print("CASE %s ERR %s" % (name, e), flush=True)

        env["case"] = case
        exec(code, env)
    except ftplib.Error as e:
        print("ERR", e)
        sys.exit(3)
    sys.stdout.flush()


main()
