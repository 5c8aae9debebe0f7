#!/usr/bin/python3
"""A POP3 or IMAP4 server that misbehaves in one way, for the clients' tests.

Usage: bad_mail_peer.py WORKDIR SCENARIO

Scenarios: pop3-cut (a message ends in its middle: the connection closes),
pop3-stall (a message stops coming), pop3-flood (a line without end),
pop3-inject (bytes after the STLS answer, before the handshake),
pop3-failquit (a garbage answer after DELE), imap-literal (a huge literal
where no message is), imap-flood (a greeting line without end),
imap-inject (bytes after the STARTTLS answer).

Every command received is appended to WORKDIR/commands.log. Prints
"READY port=N" and serves one connection at a time until killed."""
import os, socket, sys, threading, time

work, scenario = sys.argv[1], sys.argv[2]
MESSAGE = b"Subject: half\r\n\r\n" + b"line of the body\r\n" * 4000


def log(line):
    with open(os.path.join(work, "commands.log"), "ab") as f:
        f.write(line + b"\n")


def lines(conn):
    buf = b""
    while True:
        data = conn.recv(65536)
        if not data:
            return
        buf += data
        while b"\r\n" in buf:
            line, buf = buf.split(b"\r\n", 1)
            log(line)
            yield line


def flood(conn, piece=b"a" * 65536):
    try:
        while True:
            conn.sendall(piece)
    except OSError:
        pass


def pop3(conn):
    conn.sendall(b"+OK ready\r\n")
    for line in lines(conn):
        cmd = line.split(b" ")[0].upper()
        if cmd == b"CAPA":
            conn.sendall(b"+OK\r\nUSER\r\nUIDL\r\n" + (b"STLS\r\n" if scenario == "pop3-inject" else b"") + b".\r\n")
        elif cmd == b"STLS":
            conn.sendall(b"+OK begin TLS\r\n+OK injected before the handshake\r\n")
        elif cmd in (b"USER", b"PASS", b"NOOP", b"RSET"):
            conn.sendall(b"+OK\r\n")
        elif cmd == b"STAT":
            conn.sendall(b"+OK 1 %d\r\n" % len(MESSAGE))
        elif cmd == b"UIDL":
            conn.sendall(b"+OK\r\n1 uid-one\r\n.\r\n")
        elif cmd == b"RETR":
            conn.sendall(b"+OK\r\n")
            if scenario == "pop3-cut":
                conn.sendall(MESSAGE[: len(MESSAGE) // 2])
                return
            if scenario == "pop3-stall":
                conn.sendall(MESSAGE[:1000])
                time.sleep(60)
                return
            if scenario == "pop3-flood":
                flood(conn)
                return
            conn.sendall(MESSAGE + b".\r\n")
        elif cmd == b"DELE":
            conn.sendall(b"garbage\r\n" if scenario == "pop3-failquit" else b"+OK\r\n")
        elif cmd == b"QUIT":
            conn.sendall(b"+OK bye\r\n")
            return
        else:
            conn.sendall(b"-ERR unknown\r\n")


def imap(conn):
    if scenario == "imap-flood":
        conn.sendall(b"* OK ")
        flood(conn)
        return
    conn.sendall(b"* OK [CAPABILITY IMAP4rev1 STARTTLS] ready\r\n")
    for line in lines(conn):
        parts = line.split(b" ")
        tag, cmd = parts[0], (parts[1].upper() if len(parts) > 1 else b"")
        if cmd == b"CAPABILITY":
            conn.sendall(b"* CAPABILITY IMAP4rev1 STARTTLS\r\n" + tag + b" OK done\r\n")
        elif cmd == b"STARTTLS":
            conn.sendall(tag + b" OK begin TLS\r\n* OK injected before the handshake\r\n")
        elif cmd == b"LOGIN":
            conn.sendall(tag + b" OK logged in\r\n")
        elif cmd == b"SELECT":
            conn.sendall(b"* 1 EXISTS\r\n* OK [UIDVALIDITY 7] ok\r\n" + tag + b" OK [READ-WRITE] done\r\n")
        elif cmd == b"UID" and parts[2].upper() == b"SEARCH":
            conn.sendall(b"* SEARCH 1\r\n" + tag + b" OK done\r\n")
        elif cmd == b"UID" and parts[2].upper() == b"FETCH":
            conn.sendall(b"* 1 FETCH (UID 1 FLAGS {999999999}\r\n")
            flood(conn)
            return
        elif cmd == b"LOGOUT":
            conn.sendall(b"* BYE\r\n" + tag + b" OK bye\r\n")
            return
        else:
            conn.sendall(tag + b" BAD unknown\r\n")


def main():
    srv = socket.socket()
    srv.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    srv.bind(("127.0.0.1", 0))
    srv.listen(5)
    print("READY port=%d" % srv.getsockname()[1], flush=True)
    handler = pop3 if scenario.startswith("pop3") else imap
    while True:
        conn, _ = srv.accept()

        def run(c=conn):
            try:
                handler(c)
            except OSError:
                pass
            finally:
                c.close()

        threading.Thread(target=run, daemon=True).start()


if __name__ == "__main__":
    main()
