#!/usr/bin/python3
"""An SMTP server on aiosmtpd for the mail client's tests.

Usage: smtp_peer.py WORKDIR [--tls none|starttls|implicit] [--fault NAME]...

User "cx", password given by --password (default "secret"); mechanisms
PLAIN, LOGIN and CRAM-MD5, or those named by --mech (repeatable; also
DIGEST-MD5 and NTLM, the latter with NTLMv2 responses only). Mail is delivered into the maildir WORKDIR/maildir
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
  bad-rspauth       DIGEST-MD5: the server's proof (rspauth) is wrong
  chunking          CHUNKING and BINARYMIME are announced; BDAT takes the message
  bdat-552          as chunking; the second BDAT chunk of the session's first mail is answered 552
"""
import argparse, asyncio, types, base64, hashlib, hmac, json, os, secrets, ssl, struct, subprocess, sys, time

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


def md4(data):
    """MD4 as RFC 1320 gives it (OpenSSL 3 keeps it out of hashlib)."""
    def rol(x, n):
        x &= 0xFFFFFFFF
        return ((x << n) | (x >> (32 - n))) & 0xFFFFFFFF
    msg = data + b"\x80" + b"\x00" * ((55 - len(data)) % 64) + struct.pack("<Q", len(data) * 8)
    h = [0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476]
    for off in range(0, len(msg), 64):
        x = struct.unpack("<16I", msg[off:off + 64])
        a, b, c, d = h
        f = lambda x_, y, z: (x_ & y) | (~x_ & z)
        g = lambda x_, y, z: (x_ & y) | (x_ & z) | (y & z)
        hh = lambda x_, y, z: x_ ^ y ^ z
        for i in range(16):
            k, s = i, (3, 7, 11, 19)[i % 4]
            if i % 4 == 0: a = rol(a + f(b, c, d) + x[k], s)
            elif i % 4 == 1: d = rol(d + f(a, b, c) + x[k], s)
            elif i % 4 == 2: c = rol(c + f(d, a, b) + x[k], s)
            else: b = rol(b + f(c, d, a) + x[k], s)
        for i in range(16):
            k, s = (0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15)[i], (3, 5, 9, 13)[i % 4]
            if i % 4 == 0: a = rol(a + g(b, c, d) + x[k] + 0x5A827999, s)
            elif i % 4 == 1: d = rol(d + g(a, b, c) + x[k] + 0x5A827999, s)
            elif i % 4 == 2: c = rol(c + g(d, a, b) + x[k] + 0x5A827999, s)
            else: b = rol(b + g(c, d, a) + x[k] + 0x5A827999, s)
        for i in range(16):
            k, s = (0, 8, 4, 12, 2, 10, 6, 14, 1, 9, 5, 13, 3, 11, 7, 15)[i], (3, 9, 11, 15)[i % 4]
            if i % 4 == 0: a = rol(a + hh(b, c, d) + x[k] + 0x6ED9EBA1, s)
            elif i % 4 == 1: d = rol(d + hh(a, b, c) + x[k] + 0x6ED9EBA1, s)
            elif i % 4 == 2: c = rol(c + hh(d, a, b) + x[k] + 0x6ED9EBA1, s)
            else: b = rol(b + hh(c, d, a) + x[k] + 0x6ED9EBA1, s)
        h = [(v + w) & 0xFFFFFFFF for v, w in zip(h, (a, b, c, d))]
    return struct.pack("<4I", *h)


def digest_directives(text):
    """name=value pairs of a DIGEST-MD5 response (RFC 2831 section 7.1)."""
    out, i, n = {}, 0, len(text)
    while i < n:
        while i < n and text[i] in " \t,":
            i += 1
        if i >= n:
            break
        eq = text.index("=", i)
        name = text[i:eq].strip().lower()
        i = eq + 1
        if i < n and text[i] == '"':
            i += 1
            value = ""
            while text[i] != '"':
                if text[i] == "\\":
                    i += 1
                value += text[i]
                i += 1
            i += 1
        else:
            end = text.find(",", i)
            end = n if end < 0 else end
            value = text[i:end].strip()
            i = end
        if name in out:
            raise ValueError("directive given twice: " + name)
        out[name] = value
    return out


def digest_value(user, realm, password, nonce, cnonce, nc, qop, uri, prefix):
    def h(b):
        return hashlib.md5(b).digest()

    def hexh(b):
        return hashlib.md5(b).hexdigest().encode()

    # charset=utf-8: the texts are still hashed in ISO 8859-1 when all of them fit.
    try:
        creds = (user.encode("latin-1"), realm.encode("latin-1"), password.encode("latin-1"))
    except UnicodeEncodeError:
        creds = (user.encode(), realm.encode(), password.encode())
    a1 = h(b":".join(creds)) + b":" + nonce.encode() + b":" + cnonce.encode()
    a2 = prefix + uri.encode()
    return hexh(hexh(a1) + b":" + b":".join(v.encode() for v in (nonce, nc, cnonce, qop)) + b":" + hexh(a2)).decode()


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
        if self.faults & {"chunking", "bdat-552"}:
            extra += ["250-CHUNKING", "250-BINARYMIME"]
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


    async def auth_DIGEST__MD5(self, server, args):
        realm, nonce = "peer.test", secrets.token_urlsafe(18)
        answer = await server.challenge_auth(
            'realm="%s",nonce="%s",qop="auth",charset=utf-8,algorithm=md5-sess' % (realm, nonce))
        if answer is MISSING:
            return AuthResult(success=False, handled=True)
        try:
            d = digest_directives(answer.decode("utf-8"))
            ok = (d["nonce"] == nonce and d.get("realm", "") == realm and d["nc"] == "00000001"
                  and d.get("qop", "auth") == "auth" and d["digest-uri"].startswith("smtp/")
                  and d.get("charset") == "utf-8" and d["username"] == "cx"
                  and hmac.compare_digest(d["response"], digest_value(
                      d["username"], realm, self.password, nonce, d["cnonce"], d["nc"], "auth",
                      d["digest-uri"], b"AUTHENTICATE:")))
        except (KeyError, ValueError, IndexError, UnicodeDecodeError):
            ok = False
        if not ok:
            return AuthResult(success=False, handled=False)
        proof = digest_value(d["username"], realm, self.password, nonce, d["cnonce"], d["nc"], "auth",
                             d["digest-uri"], b":")
        if "bad-rspauth" in self.faults:
            proof = "0" * 32
        if await server.challenge_auth("rspauth=" + proof) is MISSING:
            return AuthResult(success=False, handled=True)
        return AuthResult(success=True, handled=False, auth_data=types.SimpleNamespace(login=b"cx"))

    async def auth_NTLM(self, server, args):
        first = base64.b64decode(args[1]) if len(args) > 1 else await server.challenge_auth(b"")
        if first is MISSING or first[:8] != b"NTLMSSP\0" or struct.unpack_from("<I", first, 8)[0] != 1:
            return AuthResult(success=False, handled=False)
        challenge = secrets.token_bytes(8)
        stamp = (int(time.time()) + 11644473600) * 10000000
        utf16 = lambda t: t.encode("utf-16-le")
        info = (struct.pack("<HH", 2, 8) + utf16("PEER") + struct.pack("<HH", 1, 8) + utf16("SMTP")
                + struct.pack("<HHQ", 7, 8, stamp) + struct.pack("<HH", 0, 0))
        target = utf16("PEER")
        flags = 0x00000001 | 0x00000004 | 0x00000200 | 0x00080000 | 0x00800000 | 0x20000000 | 0x80000000
        second = (b"NTLMSSP\0" + struct.pack("<I", 2) + struct.pack("<HHI", len(target), len(target), 56)
                  + struct.pack("<I", flags) + challenge + b"\0" * 8
                  + struct.pack("<HHI", len(info), len(info), 56 + len(target)) + b"\0" * 8 + target + info)
        third = await server.challenge_auth(second)
        if third is MISSING:
            return AuthResult(success=False, handled=True)
        try:
            if third[:8] != b"NTLMSSP\0" or struct.unpack_from("<I", third, 8)[0] != 3:
                raise ValueError("not an AUTHENTICATE message")

            def field(at):
                length, _, off = struct.unpack_from("<HHI", third, at)
                if off + length > len(third):
                    raise ValueError("field outside the message")
                return third[off:off + length]
            nt, domain, user = field(20), field(28).decode("utf-16-le"), field(36).decode("utf-16-le")
            key = hmac.new(md4(utf16(self.password)), utf16(user.upper() + domain), "md5").digest()
            blob = nt[16:]
            ok = (len(nt) > 24 and blob[:2] == b"\x01\x01" and blob[28:28 + len(info)] == info
                  and user == "cx" and hmac.compare_digest(nt[:16], hmac.new(key, challenge + blob, "md5").digest()))
        except (ValueError, struct.error, UnicodeDecodeError):
            ok = False
        return AuthResult(success=ok, handled=False, auth_data=types.SimpleNamespace(login=b"cx"))


class PeerSMTP(SMTP):
    faults = set()

    def _getparams(self, params):
        result = super()._getparams(params)
        if result is not None and "dsn" in self.faults:
            for k in ("RET", "ENVID", "NOTIFY", "ORCPT"):
                result.pop(k, None)
        if result is not None and self.faults & {"chunking", "bdat-552"} and result.get("BODY") == "BINARYMIME":
            result.pop("BODY")
        return result

    async def smtp_RSET(self, arg):
        self._chunks = []
        return await super().smtp_RSET(arg)

    # BDAT (RFC 3030): counted chunks, each answered; the message is what
    # the chunks carried, byte for byte.
    async def smtp_BDAT(self, arg):
        if not self.faults & {"chunking", "bdat-552"}:
            return await self.push("500 Error: command \"BDAT\" not recognized")
        parts = (arg or "").split()
        if not parts or not parts[0].isdigit() or len(parts) > 2 or (len(parts) == 2 and parts[1].upper() != "LAST"):
            return await self.push("501 Syntax: BDAT <size> [LAST]")
        data = await self._reader.readexactly(int(parts[0]))
        last = len(parts) == 2
        self.event_handler.log(self, "BDAT %s%s" % (parts[0], " LAST" if last else ""))
        if not self.envelope.rcpt_tos:
            return await self.push("503 Error: need RCPT command")
        chunks = getattr(self, "_chunks", [])
        chunks.append(data)
        self._chunks = chunks
        if "bdat-552" in self.faults and len(chunks) == 2 and not getattr(self, "_refused", False):
            self._refused = True
            self._chunks = []
            return await self.push("552 5.3.4 chunk refused")
        if not last:
            return await self.push("250 2.0.0 %d octets received" % len(data))
        self._chunks = []
        self.envelope.original_content = b"".join(chunks)
        self.envelope.content = self.envelope.original_content
        status = await self._call_handler_hook("DATA")
        self._set_post_data_state()
        return await self.push(status)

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
    ap.add_argument("--mech", action="append", default=[])
    a = ap.parse_args()
    offered = a.mech or ["PLAIN", "LOGIN", "CRAM-MD5"]
    if "only-login" in a.fault:
        offered = ["LOGIN"]
    excluded = [m for m in ("PLAIN", "LOGIN", "CRAM-MD5", "DIGEST-MD5", "NTLM") if m not in offered]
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
                            auth_exclude_mechanism=excluded,
                            data_size_limit=64 * 1024 * 1024)
        server = await loop.create_server(factory, "127.0.0.1", 0, ssl=ctx if a.tls == "implicit" else None)
    port = server.sockets[0].getsockname()[1]
    print("READY port=%d" % port, flush=True)
    await asyncio.Event().wait()


if __name__ == "__main__":
    asyncio.run(main())
