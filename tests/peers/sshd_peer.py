#!/usr/bin/python3
"""Runs OpenSSH's sshd on the loopback interface for one test.

Usage: sshd_peer.py WORKDIR [--port N] [--short-uploads] [--record] [--slow-flush MS]
                   [--cut-reads N] [--hole-at N] [--cap-reads N] [--newline-crlf]

Makes its own host keys (ed25519 and RSA) and a client key pair in WORKDIR,
lets the user running this script log in with that key (sshd run by a normal
user can only log that user in; as root it is root), and serves SFTP by
sshd's built-in server. --short-uploads and --record put OpenSSH's
sftp-server behind sftp_tap_server.py, which keeps every uploaded file one
byte short (--short-uploads) or writes the file requests it passes on to
WORKDIR/requests.log (--record, named in the READY line as requests=),
and with --slow-flush holds each flush request MS milliseconds; --cut-reads,
--hole-at and --cap-reads change the answers to reads as that script says;
--newline-crlf has it state CR LF as the server's line ends (as a Windows
server does).
Nothing outside WORKDIR changes (as root, sshd's privilege-separation folder
/run/sshd is made when missing).

Prints "READY port=N user=NAME key=CLIENTKEY hostkey=ED25519PUB rsakey=RSAPUB
root=WORKDIR/files" and stays until killed (SIGTERM)."""
import argparse, os, pwd, signal, socket, subprocess, sys, time
from peer_ports import free_port


def keygen(path, kind):
    if not os.path.exists(path):
        subprocess.run(["ssh-keygen", "-q", "-t", kind] + (["-b", "2048"] if kind == "rsa" else []) +
                       ["-N", "", "-f", path], check=True,
                       stdout=subprocess.DEVNULL)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("work")
    ap.add_argument("--port", type=int, default=0)
    ap.add_argument("--short-uploads", action="store_true")
    ap.add_argument("--record", action="store_true")
    ap.add_argument("--slow-flush", type=int, default=0)
    ap.add_argument("--newline-crlf", action="store_true")
    reads = ("--cut-reads", "--hole-at", "--cap-reads")
    for name in reads:
        ap.add_argument(name, type=int)
    a = ap.parse_args()
    work = os.path.abspath(a.work)
    os.makedirs(work, exist_ok=True)
    os.chmod(work, 0o755)
    files = os.path.join(work, "files")
    os.makedirs(files, exist_ok=True)
    keygen(os.path.join(work, "host_ed25519"), "ed25519")
    keygen(os.path.join(work, "host_rsa"), "rsa")
    keygen(os.path.join(work, "client"), "ed25519")
    auth = os.path.join(work, "authorized_keys")
    with open(os.path.join(work, "client.pub")) as f, open(auth, "w") as g:
        g.write(f.read())
    os.chmod(auth, 0o600)
    user = pwd.getpwuid(os.getuid()).pw_name
    if os.getuid() == 0:
        os.makedirs("/run/sshd", mode=0o755, exist_ok=True)
    port = a.port or free_port()
    conf = os.path.join(work, "sshd_config")
    subsystem = "internal-sftp"
    requests = os.path.join(work, "requests.log")
    read_changes = []
    for name in reads:
        value = getattr(a, name[2:].replace("-", "_"))
        read_changes += [name, str(value)] if value is not None else []
    if a.newline_crlf:
        read_changes += ["--newline-crlf"]
    if a.short_uploads or a.record or a.slow_flush or read_changes:
        here = os.path.dirname(os.path.abspath(__file__))
        tap = (["--short"] if a.short_uploads else []) + (["--record", requests] if a.record else [])
        tap += ["--slow-flush", str(a.slow_flush)] if a.slow_flush else []
        tap += read_changes
        subsystem = " ".join(["/usr/bin/python3", f"{here}/sftp_tap_server.py"] + tap + ["/usr/lib/openssh/sftp-server"])
    with open(conf, "w") as f:
        f.write(f"""Port {port}
ListenAddress 127.0.0.1
HostKey {work}/host_ed25519
HostKey {work}/host_rsa
PidFile {work}/sshd.pid
AuthorizedKeysFile {auth}
StrictModes no
PubkeyAuthentication yes
PasswordAuthentication no
KbdInteractiveAuthentication no
UsePAM no
PermitRootLogin prohibit-password
AllowUsers {user}
Subsystem sftp {subsystem}
LogLevel ERROR
MaxStartups 100
MaxSessions 100
""")
    proc = subprocess.Popen(["/usr/sbin/sshd", "-D", "-e", "-f", conf], stdout=sys.stderr, stderr=sys.stderr)
    deadline = time.time() + 30
    while time.time() < deadline:
        if proc.poll() is not None:
            sys.exit("sshd ended with %d" % proc.returncode)
        try:
            socket.create_connection(("127.0.0.1", port), 1).close()
            break
        except OSError:
            time.sleep(0.05)
    else:
        proc.kill()
        sys.exit("sshd did not listen")

    def stop(*_):
        # The main thread's wait below returns once sshd has gone.
        proc.terminate()

    signal.signal(signal.SIGTERM, stop)
    signal.signal(signal.SIGINT, stop)
    print(f"READY port={port} user={user} key={work}/client hostkey={work}/host_ed25519.pub "
          f"rsakey={work}/host_rsa.pub root={files} requests={requests}", flush=True)
    proc.wait()


if __name__ == "__main__":
    main()
