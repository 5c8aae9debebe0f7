#!/usr/bin/python3
"""The Python side of bench/mail/run.sh: every message of the mailbox by
poplib or imaplib over one connection, parsed with email, each attachment
saved as a file.

Usage: baseline.py pop3|imap4 PORT TLS CAFILE DEST"""
import email, email.policy, imaplib, os, poplib, ssl, sys

kind, port, tls, cafile, dest = sys.argv[1], int(sys.argv[2]), sys.argv[3] == "1", sys.argv[4], sys.argv[5]
os.makedirs(dest, exist_ok=True)
ctx = ssl.create_default_context(cafile=cafile)
saved = 0


def save(raw):
    global saved
    msg = email.message_from_bytes(raw, policy=email.policy.default)
    for part in msg.iter_attachments():
        name = os.path.basename(part.get_filename() or "part%d.bin" % saved)
        with open(os.path.join(dest, name), "wb") as f:
            f.write(part.get_content() if isinstance(part.get_content(), bytes) else part.get_content().encode())
        saved += 1


if kind == "pop3":
    c = poplib.POP3_SSL("127.0.0.1", port, context=ctx) if tls else poplib.POP3("127.0.0.1", port)
    c.user("mailer")
    c.pass_("secret word")
    count = c.stat()[0]
    for n in range(count, 0, -1):
        save(b"\r\n".join(c.retr(n)[1]) + b"\r\n")
    c.quit()
else:
    c = imaplib.IMAP4_SSL("127.0.0.1", port, ssl_context=ctx) if tls else imaplib.IMAP4("127.0.0.1", port)
    c.login("mailer", "secret word")
    c.select("INBOX")
    uids = c.uid("SEARCH", "UNDELETED")[1][0].split()
    for uid in reversed(uids):
        typ, data = c.uid("FETCH", uid, "(BODY.PEEK[])")
        save(data[0][1])
    c.logout()
print(saved)
