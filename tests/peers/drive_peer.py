#!/usr/bin/python3
"""A fake of the Drive v3 REST API on the loopback interface, for tests.

Usage: drive_peer.py WORKDIR [--port N] [--tls] [--token-life S] [--page-size N]
                      [--client-id X] [--client-secret X] [--refresh-token X]
                      [--media-rate KIB]

Speaks, under the address it prints (http or https://127.0.0.1:PORT):
  GET    /auth                                the consent page: redirects to the loopback
                                               redirect_uri with code and state (PKCE S256
                                               required), or error=access_denied
  POST   /token                               refresh_token and authorization_code
                                               (code_verifier checked) grants
  GET    /drive/v3/about                      fields=user(displayName,emailAddress)
  GET    /drive/v3/files                      q, fields, pageToken, pageSize, ...
  GET    /drive/v3/files/ID                   fields, or alt=media
  POST   /drive/v3/files                      metadata only (folders)
  PATCH  /drive/v3/files/ID                   name, modifiedTime, trashed
  DELETE /drive/v3/files/ID
  POST   /upload/drive/v3/files               uploadType=multipart|resumable
  PATCH  /upload/drive/v3/files/ID            the same, replacing the content
  PUT    (the resumable session address)      Content-Range chunks and status
It is strict: an unknown parameter, field, query term, metadata key or a
double-quoted literal gives 400, so no client passes on leniency. Sizes are
decimal strings as the real service sends them; "root" names the root folder.
Contents live under WORKDIR/blobs, metadata in memory. With --media-rate a
download's content is sent at that many KiB a second (a client's own limit
may let a short transfer through at once).

Control (no login, for the tests):
  POST /_ctl/put     {"path", "data" (latin-1 text) | "file", "mimeType",
                      "trashed", "modifiedTime", "name" (a title in place of the
                      path's last level)}: a file (folders made on the way)
  POST /_ctl/folder  {"path", "trashed"}: the folder (made where missing; a
                     trashed one is always a new one)
  POST /_ctl/remove  {"path"}: every item of that path goes
  POST /_ctl/overwrite {"id", "data"}: new content for a file, in place
  GET  /_ctl/tree    every item: path, id, size, md5, mimeType, trashed, folder
  GET  /_ctl/stats   requests counted by operation; POST /_ctl/stats resets
  GET  /_ctl/content?id=ID
  POST /_ctl/fault   {"kind", "count", "op", "at", "after"}: kinds rate429,
                     rate403, e503 (answered instead of the next matching
                     requests; "after" lets that many pass first), cut (an
                     upload's connection dropped after "at" content bytes),
                     cutlist (a listing answer cut mid-page), oversize (a
                     listing of 64 MiB), badjson (a listing with wrong types),
                     flip (a media answer with its byte "at" changed, the
                     size kept), storeflip (an upload kept with its byte
                     "at" changed, its checksum that of the kept bytes);
                     expire (every access token ends now), revoke (the refresh
                     token stops working), unrevoke, tokenlife {"seconds"}.
  GET  /_ctl/log     every request line seen (path and query, no headers)
  POST /_ctl/consent {"answer": "allow" | "deny" | "wrongstate" | "nocode"}: how
                     the next authorization requests are answered (allow first)
  GET  /_ctl/auths   the query of every authorization request, parsed

Prints "READY port=N url=... cert=..." and stays until killed."""
import argparse, base64, hashlib, json, os, random, re, secrets, signal, socket, ssl, subprocess
import sys, threading, time
from datetime import datetime, timezone
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import urlsplit, parse_qs, quote, unquote

FOLDER = "application/vnd.google-apps.folder"
FILE_FIELDS = {"id", "name", "mimeType", "size", "md5Checksum", "modifiedTime", "createdTime", "trashed",
               "parents", "kind"}
LIST_FIELDS = {"nextPageToken", "files", "kind", "incompleteSearch"}
META_KEYS = {"name", "mimeType", "parents", "modifiedTime", "trashed"}
MULTIPART_LIMIT = 5 * 1024 * 1024

LOCK = threading.RLock()
STATE = {}


class Bad(Exception):
    def __init__(self, code, message, reason="badRequest"):
        super().__init__(message)
        self.code, self.message, self.reason = code, message, reason


def now_text():
    return datetime.now(timezone.utc).strftime("%Y-%m-%dT%H:%M:%S.%f")[:-3] + "Z"


def parse_time(text):
    if not isinstance(text, str) or not re.fullmatch(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{1,9})?(Z|[+-]\d\d:\d\d)",
                                                      text):
        raise Bad(400, "Invalid value for modifiedTime")
    return text


def new_id():
    return "id" + secrets.token_hex(8)


def blob(fid):
    return os.path.join(STATE["work"], "blobs", fid)


def item_json(it, fields):
    out = {}
    for f in fields:
        if f == "kind":
            out[f] = "drive#file"
        elif f == "size":
            if it["mimeType"] != FOLDER and not it["mimeType"].startswith("application/vnd.google-apps."):
                out[f] = str(it["size"])
        elif f == "md5Checksum":
            if it.get("md5"):
                out[f] = it["md5"]
        elif f in it:
            out[f] = it[f]
    return out


def split_top(text):
    parts, depth, cur = [], 0, ""
    for ch in text:
        if ch == "(":
            depth += 1
        elif ch == ")":
            depth -= 1
            if depth < 0:
                raise Bad(400, "Invalid field selection")
        if ch == "," and depth == 0:
            parts.append(cur.strip())
            cur = ""
        else:
            cur += ch
    if depth != 0:
        raise Bad(400, "Invalid field selection")
    if cur.strip():
        parts.append(cur.strip())
    return parts


def file_fields(text):
    fields = split_top(text)
    for f in fields:
        if f not in FILE_FIELDS:
            raise Bad(400, "Invalid field selection " + f, "invalidParameter")
    return fields


def list_fields(text):
    top, inner = [], ["id", "name", "mimeType", "kind"]
    for f in split_top(text):
        m = re.fullmatch(r"files\((.*)\)", f)
        if m:
            inner = file_fields(m.group(1))
            top.append("files")
        elif f in LIST_FIELDS:
            top.append(f)
        else:
            raise Bad(400, "Invalid field selection " + f, "invalidParameter")
    return top, inner


# --- the query language: terms joined by "and" ---------------------------

def tokens(q):
    out, i = [], 0
    while i < len(q):
        ch = q[i]
        if ch.isspace():
            i += 1
        elif ch == "'":
            i += 1
            lit = ""
            while True:
                if i >= len(q):
                    raise Bad(400, "Invalid Value", "invalid")
                if q[i] == "\\":
                    if i + 1 >= len(q) or q[i + 1] not in "'\\":
                        raise Bad(400, "Invalid Value", "invalid")
                    lit += q[i + 1]
                    i += 2
                elif q[i] == "'":
                    i += 1
                    break
                else:
                    lit += q[i]
                    i += 1
            out.append(("lit", lit))
        elif ch == '"':
            raise Bad(400, "Invalid Value", "invalid")
        elif q.startswith("!=", i):
            out.append(("op", "!="))
            i += 2
        elif ch == "=":
            out.append(("op", "="))
            i += 1
        else:
            m = re.match(r"[A-Za-z]+", q[i:])
            if not m:
                raise Bad(400, "Invalid Value", "invalid")
            out.append(("word", m.group(0)))
            i += len(m.group(0))
    return out


def parse_query(q):
    toks, terms, i = tokens(q), [], 0
    while True:
        if i + 3 > len(toks):
            raise Bad(400, "Invalid Value", "invalid")
        a, b, c = toks[i], toks[i + 1], toks[i + 2]
        if a[0] == "lit" and b == ("word", "in") and c == ("word", "parents"):
            terms.append(("parent", a[1]))
        elif a == ("word", "name") and b == ("op", "=") and c[0] == "lit":
            terms.append(("name", c[1]))
        elif a == ("word", "mimeType") and b[0] == "op" and c[0] == "lit":
            terms.append(("mime" if b[1] == "=" else "notmime", c[1]))
        elif a == ("word", "trashed") and b == ("op", "=") and c in (("word", "true"), ("word", "false")):
            terms.append(("trashed", c[1] == "true"))
        else:
            raise Bad(400, "Invalid Value", "invalid")
        i += 3
        if i == len(toks):
            return terms
        if toks[i] != ("word", "and"):
            raise Bad(400, "Invalid Value", "invalid")
        i += 1


def matches(it, terms):
    for kind, v in terms:
        if kind == "parent" and resolve(v) not in it["parents"]:
            return False
        if kind == "name" and it["name"].lower() != v.lower():
            return False
        if kind == "mime" and it["mimeType"] != v:
            return False
        if kind == "notmime" and it["mimeType"] == v:
            return False
        if kind == "trashed" and it["trashed"] != v:
            return False
    return True


def resolve(fid):
    return STATE["root"] if fid == "root" else fid


def add_item(name, parent, mime, trashed=False, mtime=None):
    fid = new_id()
    t = mtime or now_text()
    it = {"id": fid, "name": name, "mimeType": mime, "parents": [parent], "trashed": trashed,
          "modifiedTime": t, "createdTime": t, "size": 0, "md5": None}
    STATE["items"][fid] = it
    STATE["order"].append(fid)
    return it


def store(it, path_or_bytes):
    target = blob(it["id"])
    h = hashlib.md5()
    if isinstance(path_or_bytes, bytes):
        with open(target, "wb") as f:
            f.write(path_or_bytes)
        h.update(path_or_bytes)
        size = len(path_or_bytes)
    else:
        os.replace(path_or_bytes, target)
        size = 0
        with open(target, "rb") as f:
            while True:
                b = f.read(1 << 20)
                if not b:
                    break
                h.update(b)
                size += len(b)
    it["size"], it["md5"] = size, h.hexdigest()


def path_of(it):
    names = []
    while it and it["id"] != STATE["root"]:
        names.append(it["name"])
        it = STATE["items"].get(it["parents"][0])
    return "/".join(reversed(names))


def folder_path(path, create=True, trashed=False):
    parent = STATE["root"]
    for level in [p for p in path.split("/") if p]:
        found = [i for i in STATE["order"] if STATE["items"][i]["parents"][0] == parent and
                 STATE["items"][i]["name"] == level and STATE["items"][i]["mimeType"] == FOLDER and
                 not STATE["items"][i]["trashed"]]
        if found:
            parent = found[0]
        elif create:
            parent = add_item(level, parent, FOLDER, trashed)["id"]
        else:
            return None
    return parent


def take_fault(op):
    """The fault queued for this operation, if any (the lock is held)."""
    for f in STATE["faults"]:
        if f["op"] not in ("any", op) or f["count"] <= 0:
            continue
        if f.get("after", 0) > 0:
            f["after"] -= 1
            continue
        f["count"] -= 1
        return f
    return None


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def setup(self):
        super().setup()
        # Headers and body go as separate writes: without this every answer
        # waits for the client's delayed acknowledgement.
        self.connection.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)

    def log_message(self, *args):
        pass

    # --- answers -----------------------------------------------------

    def send(self, code, body=b"", headers=(), ctype="application/json; charset=UTF-8"):
        if isinstance(body, (dict, list)):
            body = json.dumps(body).encode()
        self.send_response(code)
        for k, v in headers:
            self.send_header(k, v)
        if body or code not in (204, 308):
            self.send_header("Content-Type", ctype)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def error(self, code, message, reason, headers=()):
        self.send(code, {"error": {"code": code, "message": message,
                                   "errors": [{"domain": "global", "reason": reason, "message": message}]}},
                  headers)

    def base(self):
        return STATE["url"]

    # --- request parts -----------------------------------------------

    def body(self, limit=64 << 20):
        n = int(self.headers.get("Content-Length") or 0)
        if n > limit:
            raise Bad(413, "Request too large", "uploadTooLarge")
        return self.rfile.read(n) if n else b""

    def params(self, allowed, query):
        out = {}
        for k, vs in parse_qs(query, keep_blank_values=True, strict_parsing=False).items():
            if k not in allowed:
                raise Bad(400, "Unknown parameter " + k, "invalidParameter")
            if len(vs) != 1:
                raise Bad(400, "Repeated parameter " + k, "invalidParameter")
            out[k] = vs[0]
        for k in ("supportsAllDrives", "includeItemsFromAllDrives"):
            if k in out and out[k] not in ("true", "false"):
                raise Bad(400, "Invalid value " + k, "invalidParameter")
        return out

    def meta(self, raw):
        try:
            m = json.loads(raw.decode("utf-8")) if raw else {}
        except Exception:
            raise Bad(400, "Parse Error", "parseError")
        if not isinstance(m, dict):
            raise Bad(400, "Parse Error", "parseError")
        for k in m:
            if k not in META_KEYS:
                raise Bad(400, "Unknown metadata field " + k, "invalidParameter")
        if "name" in m and (not isinstance(m["name"], str) or not m["name"]):
            raise Bad(400, "Invalid name", "invalid")
        if "modifiedTime" in m:
            parse_time(m["modifiedTime"])
        if "parents" in m:
            if not isinstance(m["parents"], list) or len(m["parents"]) != 1:
                raise Bad(400, "Invalid parents", "invalid")
            p = resolve(m["parents"][0])
            if p not in STATE["items"] or STATE["items"][p]["mimeType"] != FOLDER:
                raise Bad(404, "File not found: " + str(m["parents"][0]), "notFound")
        if "trashed" in m and not isinstance(m["trashed"], bool):
            raise Bad(400, "Invalid trashed", "invalid")
        return m

    def authorised(self):
        auth = self.headers.get("Authorization", "")
        if not auth.startswith("Bearer "):
            return False
        exp = STATE["tokens"].get(auth[7:])
        return exp is not None and exp > time.time()

    def item(self, fid):
        it = STATE["items"].get(resolve(fid))
        if not it:
            raise Bad(404, "File not found: " + fid, "notFound")
        return it

    # --- dispatch ----------------------------------------------------

    def do_GET(self):
        self.dispatch("GET")

    def do_POST(self):
        self.dispatch("POST")

    def do_PATCH(self):
        self.dispatch("PATCH")

    def do_PUT(self):
        self.dispatch("PUT")

    def do_DELETE(self):
        self.dispatch("DELETE")

    def dispatch(self, method):
        parts = urlsplit(self.path)
        path, query = unquote(parts.path), parts.query
        try:
            if path.startswith("/_ctl/"):
                return self.control(method, path, query)
            with LOCK:
                STATE["log"].append(method + " " + self.path)
            if path == "/token" and method == "POST":
                return self.token()
            if path == "/auth" and method == "GET":
                return self.authorize(query)
            op = self.operation(method, path, query)
            with LOCK:
                STATE["stats"][op] = STATE["stats"].get(op, 0) + 1
                if not self.authorised():
                    self.body()
                    return self.error(401, "Invalid Credentials", "authError",
                                      [("WWW-Authenticate", 'Bearer realm="fake"')])
                fault = take_fault(op)
            if fault and fault["kind"] in ("rate429", "rate403", "e503"):
                self.body()
                if fault["kind"] == "rate429":
                    return self.error(429, "Rate Limit Exceeded", "rateLimitExceeded",
                                      [("Retry-After", str(fault.get("retry", 1)))])
                if fault["kind"] == "rate403":
                    return self.error(403, "User Rate Limit Exceeded", "userRateLimitExceeded")
                return self.error(503, "Backend Error", "backendError")
            self.fault = fault
            return getattr(self, "op_" + op.replace("-", "_"))(method, path, query)
        except Bad as b:
            # A refusal may come before the request's body was read: what is
            # left of it must not be taken for the next request.
            self.close_connection = True
            try:
                self.error(b.code, b.message, b.reason, [("Connection", "close")])
            except OSError:
                pass
        except (ConnectionError, BrokenPipeError, socket.timeout):
            self.close_connection = True

    def operation(self, method, path, query):
        if path == "/drive/v3/about" and method == "GET":
            return "about"
        if path == "/drive/v3/files":
            if method == "GET":
                return "list"
            if method == "POST":
                return "create"
        m = re.fullmatch(r"/drive/v3/files/([^/]+)", path)
        if m:
            if method == "GET":
                return "media" if "alt=media" in query else "get"
            if method == "PATCH":
                return "patch"
            if method == "DELETE":
                return "delete"
        if path == "/upload/drive/v3/files" and method == "POST":
            return "upload"
        if re.fullmatch(r"/upload/drive/v3/files/([^/]+)", path) and method == "PATCH":
            return "upload"
        if re.fullmatch(r"/upload/drive/v3/files(/[^/]+)?", path) and method == "PUT":
            return "upload-chunk"
        raise Bad(404, "Not Found", "notFound")

    # --- OAuth -------------------------------------------------------

    def authorize(self, query):
        q = {k: v[0] for k, v in parse_qs(query, keep_blank_values=True).items()}
        with LOCK:
            STATE["auths"].append(q)
            answer = STATE["consent"]
        need = ("response_type", "client_id", "redirect_uri", "scope", "state", "code_challenge",
                "code_challenge_method")
        if any(k not in q for k in need) or q["response_type"] != "code":
            return self.send(400, {"error": "invalid_request"})
        if q["client_id"] != STATE["client_id"]:
            return self.send(401, {"error": "invalid_client"})
        if q["code_challenge_method"] != "S256" or not re.fullmatch(r"[A-Za-z0-9_-]{43}", q["code_challenge"]):
            return self.send(400, {"error": "invalid_request", "error_description": "PKCE S256 required"})
        if not re.fullmatch(r"http://127\.0\.0\.1:\d+/", q["redirect_uri"]):
            return self.send(400, {"error": "redirect_uri_mismatch"})
        state = q["state"]
        if answer == "deny":
            target = q["redirect_uri"] + "?error=access_denied&state=" + quote(state)
        elif answer == "nocode":
            target = q["redirect_uri"] + "?state=" + quote(state)
        else:
            code = "4/" + secrets.token_urlsafe(24)
            with LOCK:
                STATE["codes"][code] = {"challenge": q["code_challenge"], "redirect": q["redirect_uri"]}
            if answer == "wrongstate":
                state = "x" + state
            target = q["redirect_uri"] + "?code=" + quote(code) + "&state=" + quote(state) + \
                "&scope=" + quote(q["scope"])
        self.send_response(302)
        self.send_header("Location", target)
        self.send_header("Content-Length", "0")
        self.end_headers()

    def token(self):
        raw = self.body(1 << 16).decode("utf-8", "replace")
        form = {k: v[0] for k, v in parse_qs(raw, keep_blank_values=True).items()}
        if self.headers.get("Content-Type", "").split(";")[0].strip() != "application/x-www-form-urlencoded":
            return self.send(400, {"error": "invalid_request"})
        grant = form.get("grant_type")
        allowed = {"refresh_token": ("grant_type", "client_id", "client_secret", "refresh_token"),
                   "authorization_code": ("grant_type", "client_id", "client_secret", "code", "redirect_uri",
                                          "code_verifier")}
        if grant not in allowed:
            return self.send(400, {"error": "unsupported_grant_type"})
        for k in form:
            if k not in allowed[grant]:
                return self.send(400, {"error": "invalid_request", "error_description": "unknown " + k})
        with LOCK:
            STATE["stats"]["token"] = STATE["stats"].get("token", 0) + 1
            if form.get("client_id") != STATE["client_id"] or form.get("client_secret") != STATE["client_secret"]:
                return self.send(401, {"error": "invalid_client"})
            answer = {}
            if grant == "authorization_code":
                c = STATE["codes"].pop(form.get("code", ""), None)
                verifier = form.get("code_verifier", "")
                want = base64.urlsafe_b64encode(hashlib.sha256(verifier.encode()).digest()).decode().rstrip("=")
                if c is None or c["redirect"] != form.get("redirect_uri") or want != c["challenge"]:
                    return self.send(400, {"error": "invalid_grant", "error_description": "Bad code or verifier."})
                refresh = "1//" + secrets.token_urlsafe(24)
                STATE["refresh_tokens"].add(refresh)
                answer["refresh_token"] = refresh
            elif form.get("refresh_token") not in STATE["refresh_tokens"]:
                return self.send(400, {"error": "invalid_grant", "error_description": "Token has been expired or revoked."})
            tok = "ya29." + secrets.token_urlsafe(24)
            life = STATE["token_life"]
            STATE["tokens"][tok] = time.time() + life
            STATE["issued"].append(tok)
        answer.update({"access_token": tok, "expires_in": life, "token_type": "Bearer",
                       "scope": "https://www.googleapis.com/auth/drive"})
        self.send(200, answer)

    # --- operations --------------------------------------------------

    def op_about(self, method, path, query):
        p = self.params({"fields"}, query)
        sel = split_top(p.get("fields", ""))
        out = {}
        for f in sel:
            if f == "storageQuota(limit,usage)":
                used = sum(it["size"] for it in STATE["items"].values() if it["mimeType"] != FOLDER)
                out["storageQuota"] = {"limit": str(15 * 1024 ** 3), "usage": str(used)}
                continue
            m = re.fullmatch(r"user\((.*)\)", f)
            if not m:
                raise Bad(400, "Invalid field selection " + f, "invalidParameter")
            user = {}
            for g in split_top(m.group(1)):
                if g == "displayName":
                    user[g] = STATE["display_name"]
                elif g == "emailAddress":
                    user[g] = "cx@example.invalid"
                else:
                    raise Bad(400, "Invalid field selection " + g, "invalidParameter")
            out["user"] = user
        if not out:
            raise Bad(400, "The 'fields' parameter is required for this method.", "required")
        self.send(200, out)

    def op_list(self, method, path, query):
        p = self.params({"q", "fields", "pageToken", "pageSize", "supportsAllDrives", "includeItemsFromAllDrives",
                         "corpora", "driveId", "spaces"}, query)
        top, inner = list_fields(p.get("fields", "nextPageToken,files(id,name,mimeType,kind)"))
        terms = parse_query(p["q"]) if "q" in p else []
        size = STATE["page_size"]
        if "pageSize" in p:
            if not p["pageSize"].isdigit() or not 1 <= int(p["pageSize"]) <= 1000:
                raise Bad(400, "Invalid pageSize", "invalidParameter")
            size = min(size, int(p["pageSize"]))
        start = 0
        with LOCK:
            if "pageToken" in p:
                if p["pageToken"] not in STATE["pages"]:
                    raise Bad(400, "Invalid pageToken", "invalid")
                start, key = STATE["pages"][p["pageToken"]]
                if key != p.get("q", ""):
                    raise Bad(400, "Invalid pageToken", "invalid")
            hits = [STATE["items"][i] for i in STATE["order"] if matches(STATE["items"][i], terms)]
            page = hits[start:start + size]
            out = {}
            if "kind" in top:
                out["kind"] = "drive#fileList"
            if "incompleteSearch" in top:
                out["incompleteSearch"] = False
            if start + size < len(hits) and "nextPageToken" in top:
                tok = secrets.token_urlsafe(12)
                STATE["pages"][tok] = (start + size, p.get("q", ""))
                out["nextPageToken"] = tok
            if "files" in top:
                out["files"] = [item_json(i, inner) for i in page]
        fault = self.fault
        body = json.dumps(out).encode()
        if fault and fault["kind"] == "cutlist":
            self.send_response(200)
            self.send_header("Content-Type", "application/json; charset=UTF-8")
            self.send_header("Content-Length", str(len(body) // 2))
            self.end_headers()
            self.wfile.write(body[:len(body) // 2])
            return
        if fault and fault["kind"] == "badjson":
            return self.send(200, {"files": [{"id": 7, "name": ["x"], "mimeType": None, "size": "-5"}],
                                   "nextPageToken": 3})
        if fault and fault["kind"] == "oversize":
            pad = 64 << 20
            self.send_response(200)
            self.send_header("Content-Type", "application/json; charset=UTF-8")
            self.send_header("Content-Length", str(pad + len(body)))
            self.end_headers()
            try:
                chunk = b" " * (1 << 20)
                for _ in range(pad >> 20):
                    self.wfile.write(chunk)
                self.wfile.write(body)
            except OSError:
                self.close_connection = True
            return
        self.send(200, body)

    def op_get(self, method, path, query):
        p = self.params({"fields", "supportsAllDrives"}, query)
        fields = file_fields(p.get("fields", "id,name,mimeType,kind"))
        with LOCK:
            it = self.item(path.rsplit("/", 1)[1])
            out = item_json(it, fields)
        self.send(200, out)

    def op_media(self, method, path, query):
        p = self.params({"alt", "supportsAllDrives", "acknowledgeAbuse"}, query)
        if p.get("alt") != "media":
            raise Bad(400, "Invalid alt", "invalidParameter")
        with LOCK:
            it = self.item(path.rsplit("/", 1)[1])
            if it["mimeType"] == FOLDER or it["mimeType"].startswith("application/vnd.google-apps."):
                raise Bad(403, "Only files with binary content can be downloaded. Use Export with Docs Editors files.",
                          "fileNotDownloadable")
            name, size = blob(it["id"]), it["size"]
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Content-Length", str(size))
        self.end_headers()
        flip = self.fault["at"] if self.fault and self.fault["kind"] == "flip" else -1
        done = 0
        rate = STATE["media_rate"] * 1024
        piece = 16 << 10 if rate else 1 << 20
        began = time.monotonic()
        with open(name, "rb") as f:
            while True:
                if rate:
                    ahead = began + done / rate - time.monotonic()
                    if ahead > 0:
                        time.sleep(ahead)
                b = f.read(piece)
                if not b:
                    break
                if done <= flip < done + len(b):
                    k = flip - done
                    b = b[:k] + bytes([b[k] ^ 0x5A]) + b[k + 1:]
                done += len(b)
                self.wfile.write(b)

    def op_create(self, method, path, query):
        p = self.params({"fields", "supportsAllDrives"}, query)
        fields = file_fields(p.get("fields", "id,name,mimeType,kind"))
        ctype = self.headers.get("Content-Type", "").split(";")[0].strip()
        if ctype != "application/json":
            raise Bad(400, "Media upload goes to /upload", "badContent")
        with LOCK:
            m = self.meta(self.body(1 << 16))
            if "name" not in m:
                m["name"] = "Untitled"
            parent = resolve(m.get("parents", ["root"])[0])
            it = add_item(m["name"], parent, m.get("mimeType", "application/octet-stream"), m.get("trashed", False),
                          m.get("modifiedTime"))
            if it["mimeType"] != FOLDER:
                store(it, b"")
            out = item_json(it, fields)
        self.send(200, out)

    def op_patch(self, method, path, query):
        p = self.params({"fields", "supportsAllDrives"}, query)
        fields = file_fields(p.get("fields", "id,name,mimeType,kind"))
        with LOCK:
            m = self.meta(self.body(1 << 16))
            it = self.item(path.rsplit("/", 1)[1])
            if "parents" in m:
                raise Bad(403, "Use addParents", "fieldNotWritable")
            for k in ("name", "modifiedTime", "trashed", "mimeType"):
                if k in m:
                    it[k] = m[k]
            if "modifiedTime" not in m and "trashed" not in m:
                it["modifiedTime"] = now_text()
            out = item_json(it, fields)
        self.send(200, out)

    def op_delete(self, method, path, query):
        self.params({"supportsAllDrives"}, query)
        with LOCK:
            it = self.item(path.rsplit("/", 1)[1])
            gone = [it["id"]]
            i = 0
            while i < len(gone):
                gone += [c for c in STATE["order"] if STATE["items"][c]["parents"][0] == gone[i]]
                i += 1
            for g in gone:
                STATE["items"].pop(g, None)
                try:
                    os.unlink(blob(g))
                except FileNotFoundError:
                    pass
            STATE["order"] = [o for o in STATE["order"] if o in STATE["items"]]
        self.send(204, b"")

    # uploads: multipart in one request, or a resumable session
    def op_upload(self, method, path, query):
        p = self.params({"uploadType", "fields", "supportsAllDrives"}, query)
        fields = file_fields(p.get("fields", "id,name,mimeType,kind"))
        target = path.rsplit("/", 1)[1] if method == "PATCH" else None
        kind = p.get("uploadType")
        if kind == "multipart":
            return self.multipart(target, fields)
        if kind == "resumable":
            raw = self.body(1 << 16)
            with LOCK:
                m = self.meta(raw)
                if target is not None:
                    self.item(target)
                    if "parents" in m:
                        raise Bad(403, "Use addParents", "fieldNotWritable")
                sid = secrets.token_urlsafe(16)
                STATE["sessions"][sid] = {"meta": m, "target": target, "fields": fields, "got": 0,
                                          "total": None, "file": os.path.join(STATE["work"], "part-" + sid)}
                open(STATE["sessions"][sid]["file"], "wb").close()
            loc = self.base() + "/upload/drive/v3/files" + ("/" + target if target else "") + \
                "?uploadType=resumable&upload_id=" + sid
            return self.send(200, b"", [("Location", loc)])
        raise Bad(400, "Invalid uploadType", "invalidParameter")

    def finish(self, target, m, content, fields):
        """The new or replaced file of an upload (the lock is held)."""
        if target is None:
            if "name" not in m:
                m["name"] = "Untitled"
            parent = resolve(m.get("parents", ["root"])[0])
            it = add_item(m["name"], parent, m.get("mimeType", "application/octet-stream"), False,
                          m.get("modifiedTime"))
        else:
            it = self.item(target)
            for k in ("name", "modifiedTime", "mimeType"):
                if k in m:
                    it[k] = m[k]
            if "modifiedTime" not in m:
                it["modifiedTime"] = now_text()
        store(it, content)
        if self.fault and self.fault["kind"] == "storeflip":
            with open(blob(it["id"]), "rb") as f:
                kept = bytearray(f.read())
            if kept:
                kept[min(self.fault["at"], len(kept) - 1)] ^= 0x5A
                store(it, bytes(kept))
        return item_json(it, fields)

    def read_cut(self, n, fault, sink):
        """Reads n content bytes into sink; with a cut fault drops the
        connection after its byte count and returns False."""
        left, stop = n, n
        if fault and fault["kind"] == "cut":
            stop = min(n, fault.get("at", 0))
        done = 0
        while done < stop:
            b = self.rfile.read(min(1 << 20, stop - done))
            if not b:
                raise ConnectionError("client went away")
            sink(b)
            done += len(b)
        if stop < n:
            self.close_connection = True
            self.connection.shutdown(socket.SHUT_RDWR)
            return False
        return True

    def multipart(self, target, fields):
        ctype = self.headers.get("Content-Type", "")
        m = re.fullmatch(r'multipart/related;\s*boundary="?([^";]+)"?', ctype.strip())
        if not m:
            raise Bad(400, "Multipart upload needs multipart/related", "badContent")
        n = int(self.headers.get("Content-Length") or 0)
        if n > MULTIPART_LIMIT + (1 << 16):
            raise Bad(413, "Multipart uploads are for small files", "uploadTooLarge")
        chunks = []
        if not self.read_cut(n, self.fault, chunks.append):
            return
        raw = b"".join(chunks)
        sep = b"--" + m.group(1).encode()
        parts = raw.split(sep)
        if len(parts) != 4 or not parts[3].startswith(b"--"):
            raise Bad(400, "Malformed multipart body", "badContent")

        def part(p):
            if not p.startswith(b"\r\n") or not p.endswith(b"\r\n"):
                raise Bad(400, "Malformed multipart body", "badContent")
            head, _, data = p[2:-2].partition(b"\r\n\r\n")
            return head.decode("latin-1").lower(), data

        h1, meta_raw = part(parts[1])
        h2, content = part(parts[2])
        if "application/json" not in h1:
            raise Bad(400, "The first part must be the metadata", "badContent")
        with LOCK:
            meta = self.meta(meta_raw)
            if target is not None and "parents" in meta:
                raise Bad(403, "Use addParents", "fieldNotWritable")
            out = self.finish(target, meta, content, fields)
        self.send(200, out)

    def op_upload_chunk(self, method, path, query):
        p = self.params({"uploadType", "upload_id"}, query)
        with LOCK:
            s = STATE["sessions"].get(p.get("upload_id", ""))
        if not s or p.get("uploadType") != "resumable":
            raise Bad(404, "No such upload session", "notFound")
        rng = self.headers.get("Content-Range", "")
        n = int(self.headers.get("Content-Length") or 0)
        m = re.fullmatch(r"bytes (\*|(\d+)-(\d+))/(\d+|\*)", rng.strip())
        if not m:
            if rng == "" and n >= 0:
                m = None
                first, last, total = 0, n - 1, n
            else:
                raise Bad(400, "Invalid Content-Range", "invalid")
        else:
            total = None if m.group(4) == "*" else int(m.group(4))
            if m.group(1) == "*":
                first = last = None
            else:
                first, last = int(m.group(2)), int(m.group(3))
        if first is None:
            self.body(0)
            return self.status(s)
        if first != s["got"] or last - first + 1 != n:
            raise Bad(400, "Content-Range does not continue the upload", "invalid")
        with open(s["file"], "ab") as f:
            def sink(b):
                f.write(b)
                s["got"] += len(b)
            whole = self.read_cut(n, self.fault, sink)
        if not whole:
            return
        if total is not None:
            s["total"] = total
        if s["total"] is not None and s["got"] == s["total"]:
            with LOCK:
                out = self.finish(s["target"], s["meta"], s["file"], s["fields"])
                STATE["sessions"].pop(p["upload_id"], None)
            return self.send(200, out)
        if s["total"] is not None and s["got"] > s["total"]:
            raise Bad(400, "More bytes than announced", "invalid")
        return self.status(s)

    def status(self, s):
        hdr = [("Range", "bytes=0-%d" % (s["got"] - 1))] if s["got"] > 0 else []
        self.send(308, b"", hdr)

    # --- control -----------------------------------------------------

    def control(self, method, path, query):
        if method == "POST":
            raw = self.body()
            req = json.loads(raw.decode("utf-8")) if raw else {}
        with LOCK:
            if path == "/_ctl/put" and method == "POST":
                folder, _, name = req["path"].rpartition("/")
                name = req.get("name", name)
                parent = folder_path(folder)
                it = add_item(name, parent, req.get("mimeType", "application/octet-stream"),
                              req.get("trashed", False), req.get("modifiedTime"))
                if "file" in req:
                    tmp = blob(it["id"]) + ".in"
                    with open(req["file"], "rb") as src, open(tmp, "wb") as dst:
                        while True:
                            b = src.read(1 << 20)
                            if not b:
                                break
                            dst.write(b)
                    store(it, tmp)
                elif not it["mimeType"].startswith("application/vnd.google-apps."):
                    store(it, req.get("data", "").encode("latin-1"))
                else:
                    it["size"] = 0
                return self.send(200, {"id": it["id"]})
            if path == "/_ctl/folder" and method == "POST":
                if not req.get("trashed", False):
                    return self.send(200, {"id": folder_path(req["path"])})
                folder, _, name = req["path"].rstrip("/").rpartition("/")
                parent = folder_path(folder)
                it = add_item(name, parent, FOLDER, True)
                return self.send(200, {"id": it["id"]})
            if path == "/_ctl/overwrite" and method == "POST":
                it = STATE["items"][req["id"]]
                store(it, req.get("data", "").encode("latin-1"))
                it["modifiedTime"] = now_text()
                return self.send(200, {})
            if path == "/_ctl/remove" and method == "POST":
                gone = [i for i in STATE["order"] if path_of(STATE["items"][i]) == req["path"]]
                for g in gone:
                    STATE["items"].pop(g, None)
                STATE["order"] = [o for o in STATE["order"] if o in STATE["items"]]
                return self.send(200, {"removed": len(gone)})
            if path == "/_ctl/tree":
                out = []
                for i in STATE["order"]:
                    it = STATE["items"][i]
                    out.append({"path": path_of(it), "id": it["id"], "size": it["size"], "md5": it["md5"] or "",
                                "mimeType": it["mimeType"], "trashed": it["trashed"],
                                "folder": it["mimeType"] == FOLDER, "modifiedTime": it["modifiedTime"]})
                return self.send(200, out)
            if path == "/_ctl/stats":
                if method == "POST":
                    STATE["stats"] = {}
                return self.send(200, STATE["stats"])
            if path == "/_ctl/log":
                return self.send(200, STATE["log"])
            if path == "/_ctl/tokens":
                return self.send(200, STATE["issued"])
            if path == "/_ctl/consent" and method == "POST":
                STATE["consent"] = req["answer"]
                return self.send(200, {})
            if path == "/_ctl/auths":
                return self.send(200, STATE["auths"])
            if path == "/_ctl/content":
                fid = parse_qs(query).get("id", [""])[0]
                if fid not in STATE["items"] or not os.path.exists(blob(fid)):
                    raise Bad(404, "No content", "notFound")
                with open(blob(fid), "rb") as f:
                    return self.send(200, f.read(), ctype="application/octet-stream")
            if path == "/_ctl/fault" and method == "POST":
                kind = req["kind"]
                if kind == "expire":
                    STATE["tokens"] = {}
                elif kind == "revoke":
                    STATE["revoked"] = True
                    STATE["revoked_tokens"] |= STATE["refresh_tokens"]
                    STATE["refresh_tokens"] = set()
                    STATE["tokens"] = {}
                elif kind == "unrevoke":
                    STATE["revoked"] = False
                    STATE["refresh_tokens"] |= STATE["revoked_tokens"]
                    STATE["revoked_tokens"] = set()
                elif kind == "tokenlife":
                    STATE["token_life"] = int(req["seconds"])
                else:
                    STATE["faults"].append({"kind": kind, "count": int(req.get("count", 1)),
                                            "op": req.get("op", "any"), "at": int(req.get("at", 0)),
                                            "after": int(req.get("after", 0)), "retry": req.get("retry", 1)})
                return self.send(200, {})
        raise Bad(404, "Not Found", "notFound")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("work")
    ap.add_argument("--port", type=int, default=0)
    ap.add_argument("--tls", action="store_true")
    ap.add_argument("--token-life", type=int, default=3600)
    ap.add_argument("--page-size", type=int, default=100)
    ap.add_argument("--client-id", default="cx-client.apps.example")
    ap.add_argument("--client-secret", default="cx-client-secret")
    ap.add_argument("--refresh-token", default="1//cx-refresh-token")
    ap.add_argument("--media-rate", type=int, default=0)
    a = ap.parse_args()
    work = os.path.abspath(a.work)
    os.makedirs(os.path.join(work, "blobs"), exist_ok=True)
    srv = ThreadingHTTPServer(("127.0.0.1", a.port), Handler)
    srv.daemon_threads = True
    srv.request_queue_size = 64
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
    port = srv.server_address[1]
    url = ("https" if a.tls else "http") + "://127.0.0.1:%d" % port
    root = "root" + secrets.token_hex(6)
    STATE.update({"work": work, "url": url, "root": root, "items": {}, "order": [], "tokens": {}, "issued": [],
                  "pages": {}, "sessions": {}, "faults": [], "stats": {}, "log": [], "revoked": False,
                  "token_life": a.token_life, "page_size": a.page_size, "client_id": a.client_id,
                  "client_secret": a.client_secret, "refresh_token": a.refresh_token, "media_rate": a.media_rate,
                  "display_name": "CX Test Account", "refresh_tokens": {a.refresh_token},
                  "revoked_tokens": set(), "codes": {}, "auths": [], "consent": "allow"})
    STATE["items"][root] = {"id": root, "name": "My Drive", "mimeType": FOLDER, "parents": [""], "trashed": False,
                            "modifiedTime": now_text(), "createdTime": now_text(), "size": 0, "md5": None}
    signal.signal(signal.SIGTERM, lambda *_: os._exit(0))
    print(f"READY port={port} url={url} cert={cert} root={root}", flush=True)
    srv.serve_forever()


if __name__ == "__main__":
    main()
