#!/usr/bin/python3
"""An SMTP server on aiosmtpd for the mail client's tests.

Usage: smtp_peer.py WORKDIR [--tls none|starttls|implicit] [--fault NAME]...

User "cx", password given by --password (default "secret"); mechanisms
PLAIN, LOGIN and CRAM-MD5. Mail is delivered into the maildir WORKDIR/maildir
byte for byte as received (after the dot-unstuffing of DATA); each message
gets a line in WORKDIR/envelopes.jsonl (file name, MAIL FROM, RCPT TO and
their parameters) and every command line is logged to WORKDIR/commands.log
with whether it came over TLS. Prints "READY port=N" when it listens on
127.0.0.1 and serves until killed. The certificate is WORKDIR/server.crt.
Faults:
  auth-plain-ok     AUTH is announced and taken without TLS
  strip-starttls    STARTTLS is not announced (as an attacker on the line would)
  starttls-500      STARTTLS is answered 500
  starttls-inject   STARTTLS: a forged reply follows the 220 in the same packet
  starttls-stall    STARTTLS: 220, then the handshake never comes
  ehlo-502          EHLO is answered 502, HELO is taken
  dsn               DSN is announced and its parameters taken
  utf8              SMTPUTF8 is announced
  bad-multiline     the greeting's last line has another code
  endless-reply     a multi-line greeting that never ends
  stall-mail        MAIL FROM is never answered
  data-554          the end of DATA is answered 554
  auth-sasl-only    AUTH announces only GSSAPI
  only-login        LOGIN is the only mechanism
"""
import argparse, asyncio, types, base64, hmac, json, os, secrets, ssl, subprocess, sys, time

from aiosmtpd.smtp import SMTP, AuthResult, MISSING


def make_cert(work):
    cert = os.path.join(work, "server.crt")
    key = os.path.join(work, "server.key")
    if not os.path.exists(cert):
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
                        "-subj", "/CN=localhost", "-addext", "subjectAltName=DNS:localhost,IP:127.0.0.1",
                        "-keyout", key, "-out", cert], check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return cert, key


class Handler:
    def __init__(self, work, faults, password):
        self.work = work
        self.faults = faults
        self.password = password
        self.maildir = os.path.join(work, "maildir")
        for sub in ("tmp", "new", "cur"):
            os.makedirs(os.path.join(self.maildir, sub), exist_ok=True)
        self.count = 0

    def log(self, server, line):
        with open(os.path.join(self.work, "commands.log"), "a", encoding="utf-8", errors="replace") as f:
            f.write(("TLS " if server._tls_protocol or server.transport.get_extra_info("sslcontext") else "PLAIN ")
                    + line + "\n")

    async def handle_EHLO(self, server, session, envelope, hostname, responses):
        self.log(server, "EHLO " + hostname)
        session.host_name = hostname
        if "ehlo-502" in self.faults:
            return ["502 EHLO not here"]
        out = [r for r in responses if not ("strip-starttls" in self.faults and "STARTTLS" in r)]
        if "auth-sasl-only" in self.faults:
            out = [("250-AUTH GSSAPI" if r.startswith("250-AUTH") else r) for r in out]
        extra = []
        if "dsn" in self.faults:
            extra.append("250-DSN")
        return out[:-1] + extra + out[-1:]

    async def handle_HELO(self, server, session, envelope, hostname):
        self.log(server, "HELO " + hostname)
        session.host_name = hostname
        return "250 %s" % server.hostname

    async def handle_AUTH(self, server, session, envelope, args):
        self.log(server, "AUTH " + " ".join(args))
        return MISSING

    async def handle_MAIL(self, server, session, envelope, address, options):
        self.log(server, "MAIL " + address + " " + " ".join(options))
        if "stall-mail" in self.faults:
            await asyncio.sleep(60)
        envelope.mail_from = address
        envelope.mail_options.extend(options)
        return "250 OK"

    async def handle_RCPT(self, server, session, envelope, address, options):
        self.log(server, "RCPT " + address + " " + " ".join(options))
        if address.startswith("refuse"):
            return "550 5.1.1 no such user here"
        envelope.rcpt_tos.append(address)
        envelope.rcpt_options.append(" ".join(options))
        return "250 OK"

    async def handle_RSET(self, server, session, envelope):
        self.log(server, "RSET")
        return MISSING

    async def handle_QUIT(self, server, session, envelope):
        self.log(server, "QUIT")
        return MISSING

    async def handle_DATA(self, server, session, envelope):
        self.log(server, "DATA %d bytes" % len(envelope.original_content))
        if "data-554" in self.faults:
            return "554 5.6.0 refused"
        self.count += 1
        name = "%d.%d_%d.peer" % (int(time.time()), os.getpid(), self.count)
        tmp = os.path.join(self.maildir, "tmp", name)
        with open(tmp, "wb") as f:
            f.write(envelope.original_content)
        os.rename(tmp, os.path.join(self.maildir, "new", name))
        with open(os.path.join(self.work, "envelopes.jsonl"), "a") as f:
            f.write(json.dumps({"file": name, "from": envelope.mail_from, "to": envelope.rcpt_tos,
                                "mail_options": envelope.mail_options,
                                "rcpt_options": envelope.rcpt_options,
                                "login": (session.login_data or b"").decode() if isinstance(session.login_data, bytes)
                                else str(session.login_data or "")}) + "\n")
        return "250 OK delivered"

    async def auth_CRAM__MD5(self, server, args):
        challenge = "<%s.%d@localhost>" % (secrets.token_hex(8), int(time.time()))
        answer = await server.challenge_auth(challenge)
        if answer is MISSING:
            return AuthResult(success=False, handled=True)
        user, _, digest = answer.decode("utf-8", "replace").rpartition(" ")
        want = hmac.new(self.password.encode("utf-8"), challenge.encode(), "md5").hexdigest()
        ok = user == "cx" and hmac.compare_digest(digest, want)
        return AuthResult(success=ok, handled=False, auth_data=types.SimpleNamespace(login=user.encode()))


class PeerSMTP(SMTP):
    faults = set()

    def _getparams(self, params):
        result = super()._getparams(params)
        if result is not None and "dsn" in self.faults:
            for k in ("RET", "ENVID", "NOTIFY", "ORCPT"):
                result.pop(k, None)
        return result

    async def smtp_STARTTLS(self, arg):
        if "starttls-500" in self.faults:
            return await self.push("500 not here")
        if "starttls-inject" in self.faults:
            self.transport.write(b"220 Ready to start TLS\r\n250-forged\r\n250 AUTH PLAIN\r\n")
            return
        if "starttls-stall" in self.faults:
            await self.push("220 Ready to start TLS")
            await asyncio.sleep(60)
            return
        return await super().smtp_STARTTLS(arg)


def authenticator_for(password):
    def authenticate(server, session, envelope, mechanism, auth_data):
        ok = auth_data.login == b"cx" and auth_data.password == password.encode("utf-8")
        return AuthResult(success=ok, handled=False, auth_data=auth_data)
    return authenticate


async def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("work")
    ap.add_argument("--tls", default="starttls")
    ap.add_argument("--fault", action="append", default=[])
    ap.add_argument("--password", default="secret")
    a = ap.parse_args()
    faults = set(a.fault)
    PeerSMTP.faults = faults
    cert, key = make_cert(a.work)
    ctx = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    ctx.load_cert_chain(cert, key)
    handler = Handler(a.work, faults, a.password)
    loop = asyncio.get_running_loop()

    async def greet_faulty(reader, writer):
        if "bad-multiline" in faults:
            writer.write(b"220-Welcome\r\n250 another code\r\n")
        else:
            for _ in range(4000):
                writer.write(b"220-" + b"x" * 70 + b"\r\n")
        try:
            await writer.drain()
            await asyncio.sleep(30)
        except Exception:
            pass

    if faults & {"bad-multiline", "endless-reply"}:
        server = await asyncio.start_server(greet_faulty, "127.0.0.1", 0)
    else:
        def factory():
            return PeerSMTP(handler, hostname="peer.test", enable_SMTPUTF8="utf8" in faults,
                            tls_context=ctx if a.tls == "starttls" else None,
                            auth_require_tls="auth-plain-ok" not in faults and a.tls != "implicit",
                            authenticator=authenticator_for(a.password),
                            auth_exclude_mechanism=["PLAIN", "CRAM-MD5"] if "only-login" in faults else None,
                            data_size_limit=64 * 1024 * 1024)
        server = await loop.create_server(factory, "127.0.0.1", 0, ssl=ctx if a.tls == "implicit" else None)
    port = server.sockets[0].getsockname()[1]
    print("READY port=%d" % port, flush=True)
    await asyncio.Event().wait()


if __name__ == "__main__":
    asyncio.run(main())
