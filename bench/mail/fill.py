#!/usr/bin/python3
"""Fills a Maildir with N messages, each with one attachment of K KiB
(names att00001.bin ...), for bench/mail/run.sh. Usage: fill.py MAILDIR N KIB"""
import base64, os, sys

maildir, n, kib = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
os.makedirs(os.path.join(maildir, "new"), exist_ok=True)
for i in range(n):
    data = bytes((k * 31 + i * 7) & 0xFF for k in range(kib * 1024))
    b64 = base64.b64encode(data).decode()
    body = "\r\n".join(b64[j:j + 76] for j in range(0, len(b64), 76))
    msg = (f"From: bench@example.org\r\nTo: mailer@example.org\r\nSubject: bench {i}\r\n"
           f"Date: Tue, 05 Mar 2024 14:07:09 +0000\r\nMIME-Version: 1.0\r\n"
           f"Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\nContent-Type: text/plain\r\n\r\nbody {i}\r\n"
           f"--b\r\nContent-Type: application/octet-stream\r\nContent-Transfer-Encoding: base64\r\n"
           f"Content-Disposition: attachment; filename=\"att{i:05d}.bin\"\r\n\r\n{body}\r\n--b--\r\n")
    path = os.path.join(maildir, "new", "bench%05d" % i)
    with open(path, "w", newline="") as f:
        f.write(msg)
    os.chmod(path, 0o644)
