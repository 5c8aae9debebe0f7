#!/usr/bin/python3
"""A bad HTTP/WebDAV server on the loopback interface, for one test.

Usage: http_bad_peer.py WORKDIR [--port N] [--tls]

Answers (anything else 404):
  GET  /file            200, the body "good file\\n"
  GET  /short           Content-Length 1000, sends 100 bytes and closes
  GET  /stall           Content-Length 1000, sends 10 bytes, then nothing
  GET  /loop            302 to /loop, forever
  GET  /offhost         302 to http://127.0.0.2:PORT/file (another host)
  GET  /downgrade       302 to http://127.0.0.1:PORT/file (from https: a downgrade)
  GET  /missing         404 with an error page
  GET  /headers         200, the request's header lines as the body
  PROPFIND /dav/        a multistatus of good and hostile entries (below)
  PROPFIND /deep/...    every collection holds one deeper collection
  PROPFIND /dtd/        a multistatus with a DTD and an entity
  GET  /dav/<name>      the listed documents: good.txt (its content),
                        gone.txt (404 page), liar.txt (shorter than listed)
  GET  /urlkeys?list-type=2...  an S3 listing whose keys hold a blank, a
                        control character and a backslash: URL-encoded when
                        asked with encoding-type=url, else raw
  GET  /urlkeys/<key>   those objects' content
  GET  /rng/<name>      an S3 object of RNG_SIZE bytes (range_bytes) read in
                        ranges: good (206 as asked), whole (200, the whole
                        object whatever the Range), shifted (206, the
                        Content-Range one byte off), changing (206, another
                        ETag for ranges past the start), short (206, the
                        last byte of each range left out)
  /strict/<name>        a small WebDAV store in memory (PUT, GET, PROPFIND
                        depth 0, DELETE, MOVE) that refuses any MOVE onto an
                        existing name, Overwrite T or not (412), and answers
                        PROPPATCH with a 207 whose propstat is 200 OK for
                        names starting "settable", else 403
With --tls it speaks HTTPS with a self-signed certificate (WORKDIR/server.crt,
for localhost and 127.0.0.1).

Prints "READY port=N cert=WORKDIR/server.crt" and stays until killed."""
import argparse, hashlib, os, signal, socket, ssl, subprocess, sys, threading, time, urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

GOOD = b"good content of the file\n"

HOSTILE = [
    # (href, is collection, size)
    ("/dav/", True, 0),
    ("/dav/good.txt", False, len(GOOD)),
    ("/dav/gone.txt", False, 10),
    ("/dav/liar.txt", False, 50),
    ("/dav/../../etc/passwd", False, 5),
    ("/dav/%2e%2e/escape.txt", False, 5),
    ("/dav/a%2Fb.txt", False, 5),
    ("/dav/back%5Cslash.txt", False, 5),
    ("/dav/nul%00.txt", False, 5),
    ("/dav/ctl%0A.txt", False, 5),
    ("/other/x.txt", False, 5),
    ("http://127.0.0.2/dav/y.txt", False, 5),
    ("/dav/deeper/level/z.txt", False, 5),
    ("/dav/bad%ff.txt", False, 5),
    ("/dav/", True, 0),
]


def multistatus(entries):
    out = ['<?xml version="1.0" encoding="utf-8"?>', '<D:multistatus xmlns:D="DAV:">']
    for href, coll, size in entries:
        rt = "<D:resourcetype><D:collection/></D:resourcetype>" if coll else "<D:resourcetype/>"
        out.append(f"<D:response><D:href>{href}</D:href><D:propstat><D:prop>{rt}"
                   f"<D:getcontentlength>{size}</D:getcontentlength>"
                   "<D:getlastmodified>Wed, 16 Dec 2026 10:00:00 GMT</D:getlastmodified>"
                   "<D:getetag>\"e1\"</D:getetag></D:prop><D:status>HTTP/1.1 200 OK</D:status>"
                   "</D:propstat></D:response>")
    out.append("</D:multistatus>")
    return "\n".join(out).encode()


# An S3 bucket whose listing URL-encodes its keys (key -> content).
URLKEYS = {"fine one.txt": b"fine\n", "ctl\x01.txt": b"control\n", "back\\slash.txt": b"slash\n"}


def urlkeys_listing(encoded):
    # Not asked for the encoding: the keys as they are (a control character
    # raw in the XML, as some services write it).
    enc = urllib.parse.quote_plus if encoded else (lambda k: k)
    out = ['<?xml version="1.0" encoding="UTF-8"?>',
           '<ListBucketResult xmlns="http://s3.amazonaws.com/doc/2006-03-01/"><Name>urlkeys</Name>',
           "<EncodingType>url</EncodingType>" if encoded else "", "<IsTruncated>false</IsTruncated>"]
    for key, data in sorted(URLKEYS.items()):
        out.append(f"<Contents><Key>{enc(key)}</Key>"
                   "<LastModified>2026-12-16T10:00:00.000Z</LastModified>"
                   f"<ETag>&quot;{hashlib.md5(data).hexdigest()}&quot;</ETag><Size>{len(data)}</Size>"
                   "<StorageClass>STANDARD</StorageClass></Contents>")
    out.append("</ListBucketResult>")
    return "".join(out).encode()


STRICT = {}  # path below /strict/ -> bytes
STRICT_LOCK = threading.Lock()


RNG_SIZE = 3 * 1024 * 1024 + 123


def range_bytes():
    return bytes((i * 7 + i // 4099) & 0xFF for i in range(RNG_SIZE))


RNG = range_bytes()


def strict_name(path):
    return urllib.parse.unquote(path[len("/strict/"):]) if path.startswith("/strict/") else None


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def body(self):
        n = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(n) if n else b""

    def strict(self, method):
        name = strict_name(self.path)
        data = self.body()
        xml = [("Content-Type", "application/xml")]
        with STRICT_LOCK:
            if method == "PUT":
                STRICT[name] = data
                return self.send(201, b"")
            if method == "GET":
                return self.send(200, STRICT[name]) if name in STRICT else self.send(404, b"")
            if method == "PROPFIND":
                if name == "":
                    return self.send(207, multistatus([("/strict/", True, 0)]), xml)
                if name not in STRICT:
                    return self.send(404, b"")
                return self.send(207, multistatus([(self.path, False, len(STRICT[name]))]), xml)
            if method == "DELETE":
                return self.send(204, b"") if STRICT.pop(name, None) is not None else self.send(404, b"")
            if method == "MOVE":
                target = strict_name(urllib.parse.urlsplit(self.headers.get("Destination", "")).path)
                if name not in STRICT or target is None:
                    return self.send(404, b"")
                if target in STRICT:
                    return self.send(412, b"")
                STRICT[target] = STRICT.pop(name)
                return self.send(201, b"")
            if method == "PROPPATCH":
                status = "200 OK" if name.startswith("settable") else "403 Forbidden"
                return self.send(207, ('<?xml version="1.0" encoding="utf-8"?><D:multistatus xmlns:D="DAV:">'
                                       f'<D:response><D:href>{self.path}</D:href><D:propstat><D:prop>'
                                       f'<D:lastmodified/></D:prop><D:status>HTTP/1.1 {status}</D:status>'
                                       '</D:propstat></D:response></D:multistatus>').encode(), xml)
        self.send(405, b"")

    def do_PUT(self):
        self.strict("PUT") if strict_name(self.path) is not None else self.send(405, b"")

    def do_MOVE(self):
        self.strict("MOVE") if strict_name(self.path) is not None else self.send(405, b"")

    def do_PROPPATCH(self):
        self.strict("PROPPATCH") if strict_name(self.path) is not None else self.send(405, b"")

    def log_message(self, *args):
        pass

    def send(self, code, body, headers=()):
        self.send_response(code)
        for k, v in headers:
            self.send_header(k, v)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def ranged(self, kind):
        etag = '"' + hashlib.md5(RNG).hexdigest() + '"'
        asked = self.headers.get("Range", "")
        if kind == "whole" or not asked.startswith("bytes="):
            return self.send(200, RNG, [("ETag", etag)])
        first, last = (int(x) for x in asked[len("bytes="):].split("-"))
        last = min(last, RNG_SIZE - 1)
        body = RNG[first:last + 1]
        shown = (first + 1, last + 1) if kind == "shifted" else (first, last)
        if kind == "changing" and first > 0:
            etag = '"0123456789abcdef0123456789abcdef"'
        if kind == "short":
            body = body[:-1]
        self.send(206, body, [("ETag", etag), ("Content-Range", f"bytes {shown[0]}-{shown[1]}/{RNG_SIZE}")])

    def do_GET(self):
        if strict_name(self.path) is not None:
            return self.strict("GET")
        if self.path.startswith("/rng/"):
            return self.ranged(self.path[len("/rng/"):])
        port = self.server.server_address[1]
        p = self.path
        if p.startswith("/urlkeys?"):
            query = urllib.parse.parse_qs(urllib.parse.urlsplit(p).query)
            encoded = query.get("encoding-type") == ["url"]
            return self.send(200, urlkeys_listing(encoded), [("Content-Type", "application/xml")])
        if p.startswith("/urlkeys/"):
            data = URLKEYS.get(urllib.parse.unquote(p[len("/urlkeys/"):]))
            return self.send(200, data) if data is not None else self.send(404, b"")
        if p == "/file" or p == "/dav/good.txt":
            self.send(200, GOOD)
        elif p == "/short":
            self.send_response(200)
            self.send_header("Content-Length", "1000")
            self.end_headers()
            self.wfile.write(b"x" * 100)
            self.wfile.flush()
            self.close_connection = True
            self.connection.shutdown(socket.SHUT_RDWR)
        elif p == "/stall":
            self.send_response(200)
            self.send_header("Content-Length", "1000")
            self.end_headers()
            self.wfile.write(b"x" * 10)
            self.wfile.flush()
            time.sleep(120)
        elif p == "/loop":
            self.send(302, b"", [("Location", "/loop")])
        elif p == "/offhost":
            self.send(302, b"", [("Location", f"http://127.0.0.2:{port}/file")])
        elif p == "/downgrade":
            self.send(302, b"", [("Location", f"http://127.0.0.1:{port}/file")])
        elif p == "/headers":
            self.send(200, str(self.headers).encode())
        elif p == "/dav/liar.txt":
            self.send(200, b"only twenty bytes..\n")
        else:
            self.send(404, b"<html><body>not here</body></html>")

    def do_PROPFIND(self):
        if strict_name(self.path) is not None:
            return self.strict("PROPFIND")
        n = int(self.headers.get("Content-Length") or 0)
        if n:
            self.rfile.read(n)
        p = self.path
        if p == "/dav/" or p == "/dav":
            self.send(207, multistatus(HOSTILE), [("Content-Type", "application/xml")])
        elif p.startswith("/deep/"):
            base = p if p.endswith("/") else p + "/"
            self.send(207, multistatus([(base, True, 0), (base + "d/", True, 0)]),
                      [("Content-Type", "application/xml")])
        elif p.startswith("/dtd/"):
            body = (b'<?xml version="1.0"?><!DOCTYPE m [<!ENTITY a "aaaaaaaaaa">]>'
                    b'<D:multistatus xmlns:D="DAV:"><D:response><D:href>/dtd/&a;</D:href>'
                    b'</D:response></D:multistatus>')
            self.send(207, body, [("Content-Type", "application/xml")])
        else:
            self.send(404, b"")

    def do_DELETE(self):
        if strict_name(self.path) is not None:
            return self.strict("DELETE")
        self.send(204, b"")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("work")
    ap.add_argument("--port", type=int, default=0)
    ap.add_argument("--tls", action="store_true")
    a = ap.parse_args()
    work = os.path.abspath(a.work)
    os.makedirs(work, exist_ok=True)
    srv = ThreadingHTTPServer(("127.0.0.1", a.port), Handler)
    srv.daemon_threads = True
    cert = os.path.join(work, "server.crt")
    if a.tls:
        key = os.path.join(work, "server.key")
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
                        "-keyout", key, "-out", cert, "-subj", "/CN=localhost",
                        "-addext", "subjectAltName=DNS:localhost,IP:127.0.0.1"],
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(cert, key)
        srv.socket = ctx.wrap_socket(srv.socket, server_side=True)
    signal.signal(signal.SIGTERM, lambda *_: os._exit(0))
    print(f"READY port={srv.server_address[1]} cert={cert}", flush=True)
    srv.serve_forever()


if __name__ == "__main__":
    main()
