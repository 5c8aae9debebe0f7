#!/usr/bin/python3
"""Runs apache2 with mod_dav on the loopback interface for one test.

Usage: apache_peer.py WORKDIR [--port N] [--tls] [--auth none|basic|digest]
                      [--cert-name NAME] [--pages-rate KIB]

Serves, from a private configuration in WORKDIR (nothing outside it
changes):
  /dav/      a WebDAV folder (WORKDIR/dav) behind the chosen authentication
             (user "cx", password "secret"), realm "cx"
  /pages/    plain files (WORKDIR/pages): link pages and files to fetch; with
             --pages-rate sent at that many KiB a second (mod_ratelimit: a
             client's own limit may let a short transfer through at once)
  /files/    apache's own index page of the files in WORKDIR/files (links
             only: no parent, no sorting links, no icons), and the files
  /cgi-bin/keep.cgi  keeps what is POSTed or PUT to it in WORKDIR/posted
             (one file per request, numbered), answers 200
  /moved-here/X   302 to /X;  /see-other/X  303 to /X;
  /moved-away/X   307 to X on "localhost" (another host name, the same server)
With --tls it speaks only HTTPS with a self-signed certificate made by
openssl for NAME (default: localhost and 127.0.0.1), WORKDIR/server.crt;
tests trust it through SSL_CERT_FILE.

As root apache runs as nobody (uid 65534), which owns the DAV folder, the
posted folder and the lock file.

Prints "READY port=N dav=WORKDIR/dav pages=WORKDIR/pages posted=WORKDIR/posted
files=WORKDIR/files cert=WORKDIR/server.crt" and stays until killed (SIGTERM)."""
import argparse, hashlib, base64, os, signal, socket, subprocess, sys, time
from peer_ports import free_port

MODULES = "/usr/lib/apache2/modules"


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("work")
    ap.add_argument("--port", type=int, default=0)
    ap.add_argument("--tls", action="store_true")
    ap.add_argument("--auth", default="basic", choices=["none", "basic", "digest"])
    ap.add_argument("--cert-name", default="")
    ap.add_argument("--pages-rate", type=int, default=0)
    a = ap.parse_args()
    work = os.path.abspath(a.work)
    os.makedirs(work, exist_ok=True)
    os.chmod(work, 0o755)
    dav, pages, posted, cgi, run, files = (os.path.join(work, d)
                                           for d in ("dav", "pages", "posted", "cgi-bin", "run", "files"))
    for d in (dav, pages, posted, cgi, run, files):
        os.makedirs(d, exist_ok=True)
        os.chmod(d, 0o755)
    user, realm, password = "cx", "cx", "secret"
    users = os.path.join(work, "users")
    with open(users, "w") as f:
        if a.auth == "digest":
            ha1 = hashlib.md5(f"{user}:{realm}:{password}".encode()).hexdigest()
            f.write(f"{user}:{realm}:{ha1}\n")
        else:
            sha = base64.b64encode(hashlib.sha1(password.encode()).digest()).decode()
            f.write(f"{user}:{{SHA}}{sha}\n")
    keep = os.path.join(cgi, "keep.cgi")
    with open(keep, "w") as f:
        f.write(f"""#!/usr/bin/python3
import os, sys
data = sys.stdin.buffer.read(int(os.environ.get("CONTENT_LENGTH") or 0))
folder = {posted!r}
n = len([f for f in os.listdir(folder) if f.endswith(".body")])
with open(os.path.join(folder, "%04d.body" % n), "wb") as f:
    f.write(data)
with open(os.path.join(folder, "%04d.meta" % n), "w") as f:
    f.write(os.environ.get("REQUEST_METHOD", "") + "\\n" + os.environ.get("CONTENT_TYPE", "") + "\\n")
sys.stdout.write("Content-Type: text/plain\\r\\n\\r\\nkept\\n")
""")
    os.chmod(keep, 0o755)
    root = os.getuid() == 0
    if root:
        for d in (dav, posted, run):
            os.chown(d, 65534, 65534)
    port = a.port or free_port()
    scheme = "https" if a.tls else "http"
    cert, key = os.path.join(work, "server.crt"), os.path.join(work, "server.key")
    ssl = ""
    if a.tls:
        names = f"DNS:{a.cert_name}" if a.cert_name else "DNS:localhost,IP:127.0.0.1"
        cn = a.cert_name or "localhost"
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
                        "-keyout", key, "-out", cert, "-subj", f"/CN={cn}",
                        "-addext", f"subjectAltName={names}",
                        "-addext", "basicConstraints=critical,CA:TRUE"],
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        ssl = f"""LoadModule socache_shmcb_module {MODULES}/mod_socache_shmcb.so
LoadModule ssl_module {MODULES}/mod_ssl.so
SSLSessionCache shmcb:{run}/ssl_scache(512000)
SSLEngine on
SSLCertificateFile {cert}
SSLCertificateKeyFile {key}
"""
    auth = ""
    if a.auth == "basic":
        auth = f"""AuthType Basic
    AuthName "{realm}"
    AuthBasicProvider file
    AuthUserFile {users}
    Require valid-user"""
    elif a.auth == "digest":
        auth = f"""AuthType Digest
    AuthName "{realm}"
    AuthDigestDomain /dav/
    AuthDigestProvider file
    AuthUserFile {users}
    Require valid-user"""
    else:
        auth = "Require all granted"
    conf = os.path.join(work, "httpd.conf")
    with open(conf, "w") as f:
        f.write(f"""ServerRoot {work}
DefaultRuntimeDir {run}
PidFile {run}/httpd.pid
Mutex file:{run} default
Listen 127.0.0.1:{port}
ServerName 127.0.0.1
LoadModule mpm_event_module {MODULES}/mod_mpm_event.so
LoadModule authz_core_module {MODULES}/mod_authz_core.so
LoadModule authz_user_module {MODULES}/mod_authz_user.so
LoadModule authn_core_module {MODULES}/mod_authn_core.so
LoadModule authn_file_module {MODULES}/mod_authn_file.so
LoadModule auth_basic_module {MODULES}/mod_auth_basic.so
LoadModule auth_digest_module {MODULES}/mod_auth_digest.so
LoadModule dav_module {MODULES}/mod_dav.so
LoadModule dav_fs_module {MODULES}/mod_dav_fs.so
LoadModule alias_module {MODULES}/mod_alias.so
LoadModule cgid_module {MODULES}/mod_cgid.so
LoadModule env_module {MODULES}/mod_env.so
LoadModule autoindex_module {MODULES}/mod_autoindex.so
LoadModule ratelimit_module {MODULES}/mod_ratelimit.so
{"User #65534" if root else ""}
{"Group #65534" if root else ""}
ScriptSock {run}/cgisock
ErrorLog {work}/error.log
LogLevel warn
KeepAlive On
MaxKeepAliveRequests 0
KeepAliveTimeout 30
LimitRequestBody 0
StartServers 1
ServerLimit 4
ThreadsPerChild 25
MaxRequestWorkers 100
{ssl}
DAVLockDB {run}/DAVLock
DocumentRoot {pages}
<Directory />
    Require all denied
    AllowOverride None
</Directory>
<Directory {pages}>
    Require all granted
    {f"SetOutputFilter RATE_LIMIT{chr(10)}    SetEnv rate-limit {a.pages_rate}" if a.pages_rate else ""}
</Directory>
Alias /pages {pages}
Alias /files {files}
<Directory {files}>
    Require all granted
    Options +Indexes
    IndexOptions SuppressColumnSorting SuppressDescription SuppressHTMLPreamble Charset=UTF-8
    IndexIgnore ..
</Directory>
Alias /dav {dav}
<Directory {dav}>
    Dav On
    Options None
    {auth}
</Directory>
RedirectMatch 302 ^/moved-here/(.*)$ /$1
RedirectMatch 307 ^/moved-away/(.*)$ {scheme}://localhost:{port}/$1
RedirectMatch 303 ^/see-other/(.*)$ /$1
ScriptAlias /cgi-bin/ {cgi}/
<Directory {cgi}>
    Options +ExecCGI
    Require all granted
</Directory>
""")
    proc = subprocess.Popen(["/usr/sbin/apache2", "-DFOREGROUND", "-f", conf], stdout=sys.stderr, stderr=sys.stderr)
    deadline = time.time() + 30
    while time.time() < deadline:
        if proc.poll() is not None:
            try:
                sys.stderr.write(open(os.path.join(work, "error.log")).read())
            except OSError:
                pass
            sys.exit("apache2 ended with %d" % proc.returncode)
        try:
            socket.create_connection(("127.0.0.1", port), 1).close()
            break
        except OSError:
            time.sleep(0.05)
    else:
        proc.kill()
        sys.exit("apache2 did not listen")

    def stop(*_):
        proc.terminate()

    signal.signal(signal.SIGTERM, stop)
    signal.signal(signal.SIGINT, stop)
    print(f"READY port={port} scheme={scheme} dav={dav} pages={pages} posted={posted} files={files} cert={cert}",
          flush=True)
    proc.wait()


if __name__ == "__main__":
    main()
