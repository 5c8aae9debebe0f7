#!/usr/bin/python3
"""Parses delivered mails with Python's email package for the mail tests.

Usage: mail_parse.py FILE...
Prints one JSON object per file on its own line: the decoded From, To, Cc,
Bcc (None when absent), Subject, Reply-To and X-Priority, every header name,
the plain text and each attachment's file name, content type and the hex of
its decoded bytes.
"""
import email, email.policy, json, sys


def parse(path):
    with open(path, "rb") as f:
        msg = email.message_from_binary_file(f, policy=email.policy.default)
    out = {
        "defects": [type(d).__name__ for d in msg.defects],
        "headers": [k for k in msg.keys()],
        "from": str(msg["From"]) if msg["From"] is not None else None,
        "to": [a.addr_spec for a in msg["To"].addresses] if msg["To"] is not None else [],
        "cc": [a.addr_spec for a in msg["Cc"].addresses] if msg["Cc"] is not None else [],
        "bcc": str(msg["Bcc"]) if msg["Bcc"] is not None else None,
        "subject": str(msg["Subject"]) if msg["Subject"] is not None else None,
        "reply_to": str(msg["Reply-To"]) if msg["Reply-To"] is not None else None,
        "priority": str(msg["X-Priority"]) if msg["X-Priority"] is not None else None,
        "text": None,
        "attachments": [],
    }
    for part in msg.walk():
        if part.is_multipart():
            continue
        if part.get_content_disposition() == "attachment":
            out["attachments"].append({"name": part.get_filename(), "type": part.get_content_type(),
                                       "hex": part.get_payload(decode=True).hex()})
        elif part.get_content_type() == "text/plain" and out["text"] is None:
            out["text"] = part.get_content()
    return out


for path in sys.argv[1:]:
    print(json.dumps(parse(path)))
