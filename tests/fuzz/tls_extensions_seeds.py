#!/usr/bin/env python3
"""Writes a seed corpus for tls_extensions_fuzzer into the folder given: the extension blocks of
RFC 8448's simple handshake and a few hand-made blocks, each behind the fuzzer's selector byte."""
import os
import sys

out = sys.argv[1]
os.makedirs(out, exist_ok=True)

def ext(t, body):
    return t.to_bytes(2, 'big') + len(body).to_bytes(2, 'big') + body

def block(*exts):
    b = b''.join(exts)
    return len(b).to_bytes(2, 'big') + b

h = bytes.fromhex
client_hello = block(
    ext(0, h('0009000006736572766572')), ext(0xff01, h('00')),
    ext(10, h('0012001d00170018001901000101010201030104')), ext(35, b''),
    ext(51, h('0024001d002099381de560e4bd43d23d8e435a7dbafeb3c06e51c13cae4d5413691e529aaf2c')),
    ext(43, h('020304')),
    ext(13, h('001e040305030603020308040805080604010501060102010402050206020202')),
    ext(45, h('0101')), ext(28, h('4001')))
server_hello = block(
    ext(51, h('001d0020c9828876112095fe66762bdbf7c672e156d6cc253b833df1dd69b1b04e751f0f')),
    ext(43, h('0304')))
tls12_server = block(ext(0xff01, h('00')), ext(23, b''), ext(11, h('0100')), ext(0, b''),
                     ext(16, h('000302683208')), ext(1, h('02')), ext(5, b''))
psk_client = block(ext(0x2a2a, b''), ext(45, h('020001')),
                   ext(41, h('0009' '0003414243' '00000001' '0021' '20' + '00' * 32)))
ffdhe_share = block(ext(51, h('0100') + (256).to_bytes(2, 'big') + b'\x02' * 256))
seeds = {
    'rfc8448-client-hello': (1, client_hello),
    'rfc8448-server-hello': (8 | 2, server_hello),
    'tls12-server-hello': (2, tls12_server),
    'psk-client-hello': (8 | 1, psk_client),
    'ffdhe-server-share': (8 | 2, ffdhe_share),
    'encrypted-extensions': (8 | 4, block(ext(16, h('0003026832')), ext(28, h('4000')))),
    'ticket-extensions': (8 | 6, block(ext(42, h('00004000')))),
}
for name, (selector, data) in seeds.items():
    with open(os.path.join(out, name), 'wb') as f:
        f.write(bytes([selector]) + data)
