#!/usr/bin/python3
"""Writes a seed corpus for x509_extension_fuzzer into the folder given: the certificates of the
system's CA bundle (first byte 0xFF) and their extension values (first byte: the OID's index in
the fuzzer's table)."""
import base64
import os
import re
import sys
import warnings

from cryptography import x509

OIDS = ["2.5.29.19", "2.5.29.10", "2.5.29.15", "2.5.29.37", "2.5.29.14", "2.5.29.35", "2.5.29.1",
        "2.5.29.17", "2.5.29.18", "2.5.29.9", "2.5.29.32", "2.5.29.33", "2.5.29.31", "2.5.29.46",
        "1.3.6.1.5.5.7.1.1", "1.3.6.1.5.5.7.1.11", "2.5.29.20", "2.5.29.27", "2.5.29.28",
        "2.5.29.21", "2.5.29.24", "2.5.29.29", "1.3.6.1.4.1.11129.2.4.2"]

out = sys.argv[1]
os.makedirs(out, exist_ok=True)
pem = open("/etc/ssl/certs/ca-certificates.crt", "rb").read()
blocks = re.findall(rb"-----BEGIN CERTIFICATE-----(.*?)-----END CERTIFICATE-----", pem, re.S)
for i, block in enumerate(blocks):
    der = base64.b64decode(block)
    open(os.path.join(out, "cert%d" % i), "wb").write(b"\xff" + der)
    try:
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")  # a few bundle roots have non-positive serials
            extensions = x509.load_der_x509_certificate(der).extensions
    except ValueError:
        continue  # the whole certificate is still a seed
    for j, ext in enumerate(extensions):
        if ext.oid.dotted_string in OIDS:
            pick = OIDS.index(ext.oid.dotted_string)
            open(os.path.join(out, "ext%d-%d" % (i, j)), "wb").write(
                bytes([pick]) + ext.value.public_bytes())
