#!/usr/bin/python3
"""Signs S3 requests with botocore's SigV4 signer, for the signer's test.

Reads one JSON object per line on standard input: method, base (scheme
and host), path (decoded; encoded here the way botocore's REST serializer
encodes keys), params (list of [name, value],
decoded), headers (object), body (text, or null with "unsigned": true for
an unsigned payload over TLS), date ("YYYYMMDDTHHMMSSZ"), key, secret,
region. Prints the Authorization header botocore computes, one line each."""
import json, sys

from botocore.auth import S3SigV4Auth
from botocore.awsrequest import AWSRequest
from botocore.credentials import Credentials
from botocore.utils import percent_encode


class Config:
    def __init__(self, sign):
        self.s3 = {"payload_signing_enabled": sign}


for line in sys.stdin:
    if not line.strip():
        continue
    c = json.loads(line)
    body = c.get("body") or b""
    if isinstance(body, str):
        body = body.encode("utf-8")
    req = AWSRequest(method=c["method"], url=c["base"] + percent_encode(c["path"], safe="/~"), data=body, params=[tuple(p) for p in c.get("params") or []],
                     headers=c.get("headers") or {})
    req.context["client_config"] = Config(not c.get("unsigned", False))
    auth = S3SigV4Auth(Credentials(c["key"], c["secret"]), "s3", c["region"])
    req.context["timestamp"] = c["date"]
    auth._modify_request_before_signing(req)
    canonical = auth.canonical_request(req)
    signature = auth.signature(auth.string_to_sign(req, canonical), req)
    auth._inject_signature_to_request(req, signature)
    print(req.headers["Authorization"], flush=True)
