#!/usr/bin/python3
"""Writes a seed corpus for tds_login_answer_fuzzer into the folder given: what the TDS test
server sends during a login (its PRELOGIN answer and its login answer, packet headers
included) at each TDS version, for a good and a wrong password, each file starting with the
byte of the fuzzer's mode (bit 0: 512-byte packets, bit 1: the read-ahead thread)."""
import os
import struct
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, '..', 'server'))

from helpers import RawClient, build_login7  # noqa: E402
from tdsserver import Config, TdsServer  # noqa: E402
from tdsserver import login as L  # noqa: E402


def raw_message(client):
    """The packets of one message as they came, headers included."""
    out = b''
    while True:
        header = client.read_exact(8)
        length = struct.unpack('>H', header[2:4])[0]
        out += header + client.read_exact(length - 8)
        if header[1] & 1:
            return out


def main(folder):
    os.makedirs(folder, exist_ok=True)
    for name in ('7.1', '7.2', '7.3', '7.4'):
        with TdsServer(Config(tds_version=name, encryption='NOT_SUP')) as srv:
            for password in ('Secret#1', 'wrong'):
                c = RawClient(srv.port)
                payload = L.build_prelogin([(L.PL_VERSION, b'\x09\0\0\0\0\0'),
                                            (L.PL_ENCRYPTION, bytes([L.ENCRYPT_OFF])),
                                            (L.PL_INSTOPT, b'\0'),
                                            (L.PL_THREADID, b'\0\0\0\0')])
                c.send_message(0x12, payload)
                stream = raw_message(c)
                c.send_message(0x10, build_login7('sa', password, L.VERSION_NAMES[name]))
                stream += raw_message(c)
                c.close()
                for mode in (0, 2):
                    path = os.path.join(folder, 'login-%s-%s-%d' % (name, password[0], mode))
                    with open(path, 'wb') as f:
                        f.write(bytes([mode]) + stream)


if __name__ == '__main__':
    main(sys.argv[1])
