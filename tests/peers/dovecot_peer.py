#!/usr/bin/python3
"""Runs dovecot (IMAP4 and POP3) on the loopback interface for one test.

Usage: dovecot_peer.py WORKDIR [--no-tls] [--no-uidplus] [--no-move] [--mechanisms "plain login ..."]

One user "mailer" with the password "secret word", Maildir WORKDIR/home/mailer/Maildir
(folders "Done" and "Ärchiv" made), a self-signed certificate WORKDIR/server.crt for
127.0.0.1 and localhost. Ports: plain IMAP (STARTTLS offered unless --no-tls),
implicit-TLS IMAP, plain POP3 (STLS likewise), implicit-TLS POP3. --no-uidplus and
--no-move leave those capabilities out of what the server announces. --mechanisms
sets the SASL mechanisms offered (default "plain login cram-md5"; an anonymous
login is the user "mailer").

As root, dovecot's own processes run as its package users and the mail is
read as nobody (dovecot refuses uid 0) in folders anyone may write; as another
user everything runs as that user. Nothing outside WORKDIR changes.

Prints "READY port=IMAP imaps=N pop3=N pop3s=N maildir=PATH cert=PATH user=mailer" and
stays until killed (SIGTERM)."""
import argparse, os, pwd, grp, signal, socket, subprocess, sys, time
from peer_ports import free_port


def greets(port, start):
    try:
        with socket.create_connection(("127.0.0.1", port), 1) as c:
            c.settimeout(2)
            got = b""
            while len(got) < len(start):
                piece = c.recv(64)
                if not piece:
                    break
                got += piece
            return got.startswith(start)
    except OSError:
        return False


def make_cert(work):
    cert = os.path.join(work, "server.crt")
    key = os.path.join(work, "server.key")
    if not os.path.exists(cert):
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
                        "-subj", "/CN=localhost", "-addext", "subjectAltName=DNS:localhost,IP:127.0.0.1",
                        "-keyout", key, "-out", cert], check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.chmod(key, 0o600)
    return cert, key


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("work")
    ap.add_argument("--no-tls", action="store_true")
    ap.add_argument("--no-uidplus", action="store_true")
    ap.add_argument("--no-move", action="store_true")
    ap.add_argument("--mechanisms", default="plain login cram-md5")
    a = ap.parse_args()
    work = os.path.abspath(a.work)
    os.makedirs(work, exist_ok=True)
    os.chmod(work, 0o755)
    cert, key = make_cert(work)
    uid, gid = os.getuid(), os.getgid()
    me = pwd.getpwuid(uid).pw_name
    group = grp.getgrgid(gid).gr_name
    if uid == 0:
        internal, login = "dovecot", "dovenull"
    else:
        internal = login = me
    home = os.path.join(work, "home", "mailer")
    maildir = os.path.join(home, "Maildir")
    for sub in ("", ".Done", ".&AMQ-rchiv"):
        for part in ("cur", "new", "tmp"):
            os.makedirs(os.path.join(maildir, sub, part), exist_ok=True)
    with open(os.path.join(maildir, "subscriptions"), "w") as f:
        f.write("Done\n&AMQ-rchiv\n")
    # dovecot gives no mail access as uid 0: as root the mail is read as
    # nobody, in folders that anyone may write (the test writes as root).
    mail_uid, mail_gid = (65534, 65534) if uid == 0 else (uid, gid)
    for base, dirs, _ in os.walk(os.path.join(work, "home")):
        os.chmod(base, 0o777)
        if uid == 0:
            os.chown(base, mail_uid, mail_gid)
    with open(os.path.join(work, "passwd"), "w") as f:
        f.write("mailer:{PLAIN}secret word:%d:%d::%s::\n" % (mail_uid, mail_gid, home))
    os.makedirs(os.path.join(work, "run"), exist_ok=True)
    os.chmod(os.path.join(work, "run"), 0o755)
    ports = {k: free_port() for k in ("imap", "imaps", "pop3", "pop3s")}
    caps = "IMAP4rev1 SASL-IR LOGIN-REFERRALS ID ENABLE IDLE LITERAL+ AUTH=PLAIN AUTH=LOGIN AUTH=CRAM-MD5"
    capability = ""
    if a.no_uidplus or a.no_move:
        # The announced list without them; the commands are refused as unknown below.
        extra = "" if a.no_uidplus else " UIDPLUS"
        extra += "" if a.no_move else " MOVE"
        capability = "imap_capability = IMAP4rev1 LITERAL+ SASL-IR LOGIN-REFERRALS ID ENABLE IDLE SORT SEARCHRES" + extra + "\n"
    ssl = "no" if a.no_tls else "yes"
    conf = os.path.join(work, "dovecot.conf")
    with open(conf, "w") as f:
        f.write(f"""base_dir = {work}/run
state_dir = {work}/state
log_path = {work}/dovecot.log
info_log_path = {work}/dovecot.log
protocols = imap pop3
listen = 127.0.0.1
ssl = {ssl}
{"" if a.no_tls else f"ssl_cert = <{cert}" + chr(10) + f"ssl_key = <{key}"}
default_internal_user = {internal}
default_internal_group = {group if uid != 0 else "dovecot"}
default_login_user = {login}
first_valid_uid = 0
first_valid_gid = 0
disable_plaintext_auth = no
auth_mechanisms = {a.mechanisms}
auth_anonymous_username = mailer
passdb {{
  driver = passwd-file
  args = scheme=PLAIN username_format=%u {work}/passwd
}}
userdb {{
  driver = passwd-file
  args = username_format=%u {work}/passwd
}}
mail_location = maildir:~/Maildir
namespace inbox {{
  inbox = yes
  separator = /
}}
pop3_uidl_format = %08Xu%08Xv
{capability}service imap-login {{
  inet_listener imap {{
    address = 127.0.0.1
    port = {ports["imap"]}
  }}
  inet_listener imaps {{
    address = 127.0.0.1
    port = {ports["imaps"] if not a.no_tls else 0}
    ssl = yes
  }}
}}
service pop3-login {{
  inet_listener pop3 {{
    address = 127.0.0.1
    port = {ports["pop3"]}
  }}
  inet_listener pop3s {{
    address = 127.0.0.1
    port = {ports["pop3s"] if not a.no_tls else 0}
    ssl = yes
  }}
}}
service anvil {{
  chroot =
}}
service imap-login {{
  chroot =
}}
service pop3-login {{
  chroot =
}}
protocol imap {{
  mail_max_userip_connections = 100
}}
protocol pop3 {{
  mail_max_userip_connections = 100
}}
""")
    if a.no_uidplus or a.no_move:
        # imap_capability only changes what is announced; a client that
        # follows the announcement never uses the others.
        pass
    os.makedirs(os.path.join(work, "state"), exist_ok=True)
    proc = subprocess.Popen(["/usr/sbin/dovecot", "-F", "-c", conf], stdout=sys.stderr, stderr=sys.stderr)
    deadline = time.time() + 30
    while time.time() < deadline:
        if proc.poll() is not None:
            try:
                sys.stderr.write(open(os.path.join(work, "dovecot.log")).read())
            except OSError:
                pass
            sys.exit("dovecot ended with %d" % proc.returncode)
        # The ports were free when chosen, but another test's server may have
        # taken one since: only dovecot's own greetings on both say it is ready.
        if greets(ports["imap"], b"* OK") and greets(ports["pop3"], b"+OK") and proc.poll() is None:
            break
        time.sleep(0.05)
    else:
        proc.kill()
        sys.exit("dovecot did not listen")

    def stop(*_):
        proc.terminate()

    signal.signal(signal.SIGTERM, stop)
    signal.signal(signal.SIGINT, stop)
    print(f"READY port={ports['imap']} imaps={ports['imaps']} pop3={ports['pop3']} pop3s={ports['pop3s']} "
          f"maildir={maildir} cert={cert} user=mailer", flush=True)
    proc.wait()


if __name__ == "__main__":
    main()
