#!/usr/bin/python3
"""Writes the seeds of tds_tokens_fuzzer into the folder given: a result of every type family
as the TDS test server encodes it (COLMETADATA, a ROW of values, an NBCROW of NULLs, DONE) at
TDS 7.1, 7.2 and 7.4, each file starting with the byte of the fuzzer's mode (bits 0-1: the
version, bit 2: 7-byte packets, bit 3: rows fetched one by one, bit 4: blob fields, bit 5: a
prepared handle expected, bit 6: look-ahead after DONE)."""
import datetime
import decimal
import os
import sys
import uuid

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, '..', 'server'))

from tdsserver import login as L  # noqa: E402
from tdsserver import tokens as K  # noqa: E402
from tdsserver import types as T  # noqa: E402

D = decimal.Decimal
CASES = [
    ('int', [], 5), ('bigint', [], -3), ('nvarchar', ['20'], 'héllo'),
    ('varchar', ['max'], 'x' * 300), ('varbinary', ['max'], b'\x01' * 50),
    ('decimal', ['20', '5'], D('1.5')), ('money', [], D('1.25')),
    ('datetime2', ['7'], datetime.datetime(2024, 2, 29, 1, 2, 3)),
    ('datetimeoffset', ['3'], datetime.datetime(2024, 1, 1, tzinfo=datetime.timezone.utc)),
    ('time', ['4'], datetime.time(1, 2, 3)), ('date', [], datetime.date(2000, 1, 1)),
    ('uniqueidentifier', [], uuid.UUID(int=0x0123456789ABCDEF)), ('text', [], 'txt'),
    ('ntext', [], 'nt'), ('image', [], b'im'), ('sql_variant', [], 42), ('xml', [], '<a/>'),
    ('bit', [], True), ('float', [], 1.5), ('real', [], 2.5),
    ('datetime', [], datetime.datetime(2024, 1, 1)),
    ('smalldatetime', [], datetime.datetime(2024, 1, 1)), ('char', ['4'], 'ab'),
]


def main(folder):
    os.makedirs(folder, exist_ok=True)
    for mode, tds in ((1, L.TDS71_REV1), (2, L.TDS72), (3, L.TDS74)):
        cols = [T.Column('c%d' % i, T.make_type(n, a) if a else T.SqlType(n), tds, plp_chunk=100)
                for i, (n, a, _) in enumerate(CASES)]
        body = bytearray(K.colmetadata(cols))
        body += K.row(cols, tuple(v for _, _, v in CASES), tds, 'never')
        body += K.row(cols, (None,) * len(CASES), tds, 'always')
        body += K.done(K.DONE_COUNT, K.CMD_SELECT, 2, tds)
        for extra in (0, 4, 8 | 16, 64 | 32):
            with open(os.path.join(folder, 'types-%d-%d' % (mode, extra)), 'wb') as f:
                f.write(bytes([mode | extra]) + bytes(body))


if __name__ == '__main__':
    main(sys.argv[1])
