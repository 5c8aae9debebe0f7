#!/usr/bin/python3
"""Writes the table of test messages into a Maildir and prints what must arrive.

Usage: mail_table.py WORKDIR MAILDIR [--big BYTES] [--foreign-deleted] [--only NAMES] [--series N]

Messages (each a case of the mailbox sources): nested multiparts, a forwarded
message/rfc822 without a name (walked into) and one with a name (a file), an
empty and a big attachment, names encoded by RFC 2047 and RFC 2231, a part
in an unknown character set, a nameless attachment, two attachments of one
name, names that try to leave the folder. --foreign-deleted adds a message
another client marked \\Deleted, which must stay. --series N writes N messages
in place of the table, "Series 01" ... each with one attachment "series-01.bin"
of BYTES (--big).

Writes WORKDIR/table.json, prints "READY port=1 table=WORKDIR/table.json" (the
form of the test peers) and stays until killed. The JSON object: {"messages": N, "files": [{"name", "sha256", "size"}] (sha256 null: the
file must arrive, its bytes are not fixed),
"foreign": FILE or null}. Names of nameless parts hold the message time in
local time, as the receiver makes them."""
import argparse, base64, hashlib, json, os, signal, sys, time, email.utils

DATE = "Tue, 05 Mar 2024 14:07:09 +0000"
STAMP = time.strftime("%Y%m%d%H%M%S", time.localtime(email.utils.mktime_tz(email.utils.parsedate_tz(DATE))))


def content(seed, size):
    out = bytearray(size)
    for k in range(size):
        out[k] = (k * 31 + seed * 7 + k // 4099) & 0xFF
    return bytes(out)


def b64(data):
    s = base64.b64encode(data).decode()
    return "\r\n".join(s[i:i + 76] for i in range(0, len(s), 76))


def attachment(data, name_header, ctype="application/octet-stream"):
    return (f"Content-Type: {ctype}\r\nContent-Transfer-Encoding: base64\r\n"
            f"Content-Disposition: attachment{name_header}\r\n\r\n{b64(data)}\r\n")


def multipart(boundary, parts, subtype="mixed"):
    body = f"Content-Type: multipart/{subtype}; boundary=\"{boundary}\"\r\n\r\npreamble\r\n"
    for p in parts:
        body += f"--{boundary}\r\n{p}"
    return body + f"--{boundary}--\r\n"


def message(subject, body_with_headers, sender="Sender.Name@example.org"):
    return (f"From: Sender <{sender}>\r\nTo: mailer@example.org\r\nSubject: {subject}\r\nDate: {DATE}\r\n"
            f"Message-ID: <{hashlib.md5(subject.encode()).hexdigest()}@example.org>\r\nMIME-Version: 1.0\r\n"
            + body_with_headers).encode()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("work")
    ap.add_argument("maildir")
    ap.add_argument("--big", type=int, default=10 * 1024 * 1024)
    ap.add_argument("--foreign-deleted", action="store_true")
    ap.add_argument("--only", default="")
    ap.add_argument("--series", type=int, default=0)
    a = ap.parse_args()
    files = []
    msgs = []

    def expect(name, data):
        files.append({"name": name, "sha256": hashlib.sha256(data).hexdigest(), "size": len(data)})

    text_alt = multipart("alt1", ["Content-Type: text/plain; charset=utf-8\r\n\r\nplain body\r\n",
                                  "Content-Type: text/html; charset=utf-8\r\n\r\n<p>html body</p>\r\n"], "alternative")
    # 1. nested multiparts
    inner = content(1, 3000)
    msgs.append(("nested", message("Table nested", multipart("b1", [text_alt, multipart("b1i", [
        attachment(inner, '; filename="inner.bin"')])]))))
    expect("inner.bin", inner)
    # 2. forwarded messages: one without a name (its parts are walked), one with a name (a file)
    fwd_att = content(2, 5000)
    forwarded = message("Forwarded inside", multipart("f1", [
        "Content-Type: text/plain\r\n\r\nsee attached\r\n", attachment(fwd_att, '; filename="forwarded.pdf"', "application/pdf")])).decode()
    named_fwd = message("Forwarded named", "Content-Type: text/plain\r\n\r\nkept whole\r\n").decode()
    msgs.append(("rfc822", message("Table rfc822", multipart("b2", [
        "Content-Type: text/plain\r\n\r\nforwarding\r\n",
        "Content-Type: message/rfc822\r\n\r\n" + forwarded + "\r\n",
        "Content-Type: message/rfc822; name=\"fwd.eml\"\r\nContent-Disposition: attachment; filename=\"fwd.eml\"\r\n\r\n" + named_fwd + "\r\n"]))))
    expect("forwarded.pdf", fwd_att)
    # The named one arrives as a message file; its bytes are the parser's writing of it.
    files.append({"name": "fwd.eml", "sha256": None, "size": None})
    # 3. sizes: empty and big
    big = content(3, a.big)
    msgs.append(("sizes", message("Table sizes", multipart("b3", [
        "Content-Type: text/plain\r\n\r\nsizes\r\n", attachment(b"", '; filename="empty.dat"'),
        attachment(big, '; filename="big.bin"')]))))
    expect("empty.dat", b"")
    expect("big.bin", big)
    # 4. encoded names
    enc1, enc2 = content(4, 700), content(5, 800)
    msgs.append(("encoded", message("Table encoded", multipart("b4", [
        "Content-Type: text/plain\r\n\r\nnames\r\n",
        attachment(enc1, '; filename="=?UTF-8?B?' + base64.b64encode("Grüße.txt".encode()).decode() + '?="', "text/plain"),
        attachment(enc2, "; filename*=UTF-8''%E2%82%AC%20report.csv", "text/csv")]))))
    expect("Grüße.txt", enc1)
    expect("€ report.csv", enc2)
    # 5. unknown character set, 8bit
    odd = bytes([0x48, 0xE9, 0x6C, 0x6C, 0xF6, 0x0D, 0x0A, 0xFE, 0xFF, 0x0D, 0x0A])
    body5 = ("Content-Type: multipart/mixed; boundary=\"b5\"\r\n\r\n--b5\r\nContent-Type: text/plain\r\n\r\ncharset\r\n"
             "--b5\r\nContent-Type: text/plain; charset=x-unknown-7\r\nContent-Transfer-Encoding: 8bit\r\n"
             "Content-Disposition: attachment; filename=\"odd.txt\"\r\n\r\n").encode() + odd + b"\r\n--b5--\r\n"
    msgs.append(("charset", message("Table charset", "") + body5))
    expect("odd.txt", odd)
    # 6. nameless attachment
    nameless = content(6, 1234)
    msgs.append(("nameless", message("Table nameless", multipart("b6", [
        "Content-Type: text/plain\r\n\r\nnameless\r\n", attachment(nameless, "")]))))
    expect("MSG" + STAMP + "_Table nameless_part2.bin", nameless)
    # 7. two attachments of one name
    same1, same2 = content(7, 100), content(8, 200)
    msgs.append(("alike", message("Table alike", multipart("b7", [
        attachment(same1, '; filename="same.txt"', "text/plain"), attachment(same2, '; filename="same.txt"', "text/plain")]))))
    expect("same.txt", same1)
    expect("same_1.txt", same2)
    # 8. names that try to leave the folder
    evil1, evil2 = content(9, 300), content(10, 400)
    msgs.append(("hostile", message("Table hostile", multipart("b8", [
        attachment(evil1, '; filename="../../etc/evil.sh"'), attachment(evil2, '; filename=".."')]))))
    expect("evil.sh", evil1)
    expect("MSG" + STAMP + "_Table hostile_part2.bin", evil2)

    if a.series:
        files, msgs = [], []
        for k in range(1, a.series + 1):
            data = os.urandom(a.big)
            msgs.append(("series", message("Series %02d" % k, multipart("s%d" % k, [
                "Content-Type: text/plain\r\n\r\nseries\r\n", attachment(data, '; filename="series-%02d.bin"' % k)]))))
            expect("series-%02d.bin" % k, data)

    only = set(filter(None, a.only.split(",")))
    os.makedirs(os.path.join(a.maildir, "new"), exist_ok=True)
    os.makedirs(os.path.join(a.maildir, "cur"), exist_ok=True)
    n = 0
    for i, (key, data) in enumerate(msgs):
        if only and key not in only:
            continue
        path = os.path.join(a.maildir, "new", "%d.%d.table%d" % (int(time.time()), os.getpid(), i))
        with open(path + ".tmp", "wb") as f:
            f.write(data)
        os.chmod(path + ".tmp", 0o644)
        os.rename(path + ".tmp", path)
        n += 1
    foreign = None
    if a.foreign_deleted:
        foreign = os.path.join(a.maildir, "cur", "%d.%d.foreign:2,T" % (int(time.time()), os.getpid()))
        with open(foreign, "wb") as f:
            f.write(message("Foreign deleted", multipart("bf", [attachment(content(11, 50), '; filename="foreign.bin"')])))
        os.chmod(foreign, 0o644)
    if only:
        keep = {"nested": ["inner.bin"], "rfc822": ["forwarded.pdf", "fwd.eml"], "sizes": ["empty.dat", "big.bin"],
                "encoded": ["Grüße.txt", "€ report.csv"], "charset": ["odd.txt"],
                "nameless": ["MSG" + STAMP + "_Table nameless_part2.bin"], "alike": ["same.txt", "same_1.txt"],
                "hostile": ["evil.sh", "MSG" + STAMP + "_Table hostile_part2.bin"]}
        names = set(sum((keep[k] for k in only), []))
        files = [f for f in files if f["name"] in names]
    table = os.path.join(a.work, "table.json")
    with open(table, "w", encoding="utf-8") as f:
        json.dump({"messages": n, "files": files, "foreign": foreign}, f, ensure_ascii=False)
    print("READY port=1 table=" + table, flush=True)
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    while True:
        signal.pause()


if __name__ == "__main__":
    main()
