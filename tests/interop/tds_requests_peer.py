"""The python3-tds side of the parameter tests: creates a table of typed columns and inserts one
row (id 1) whose values travel as python3-tds's RPC parameters (sp_executesql), so that the C++
test can insert the same values with its own parameters (id 2) and compare the two rows the
server stored.

Usage: tds_requests_peer.py PORT TDS_VERSION   (version 7.1, 7.2, 7.3 or 7.4)
"""

import datetime
import decimal
import os
import sys
import uuid

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, '..', 'server'))

import pytds  # noqa: E402

from tdsserver import login as L  # noqa: E402

VERSIONS = {'7.1': L.TDS71_REV1, '7.2': L.TDS72, '7.3': L.TDS73B, '7.4': L.TDS74}

# Column, type and the value python3-tds sends; the C++ test binds the same values in order.
COLUMNS = [
    ('i', 'int', -2147483647),
    ('b', 'bigint', -9000000000),
    ('f', 'float', 1.0 / 3),
    ('bt', 'bit', True),
    ('d', 'decimal(30,9)', decimal.Decimal('-12345678901234567890.123456789')),
    ('s', 'nvarchar(100)', 'h\u00e9llo \u20ac'),
    ('e', 'nvarchar(100)', ''),
    ('x', 'varbinary(100)', pytds.Binary(b'\x00\x01\xfe\xff')),
    ('g', 'uniqueidentifier', uuid.UUID('6F9619FF-8B86-D011-B42D-00C04FC964FF')),
    ('dt', 'datetime', datetime.datetime(2024, 2, 29, 13, 14, 15, 500000)),
    ('n', 'int', None),
    ('mx', 'nvarchar(max)', 'm' * 30000),
]


def main():
    port, version = int(sys.argv[1]), VERSIONS[sys.argv[2]]
    with pytds.connect(server='127.0.0.1', port=port, user='sa', password='Secret#1',
                       tds_version=version, autocommit=True, login_timeout=10, timeout=60,
                       disable_connect_retry=True) as c:
        cur = c.cursor()
        cur.execute('CREATE TABLE p (id int NOT NULL PRIMARY KEY, %s)'
                    % ', '.join('[%s] %s' % (n, t) for n, t, _ in COLUMNS))
        # python3-tds cannot send bytes at 7.1 (it writes them as ntext): a literal there.
        literal = sys.argv[2] == '7.1'
        marks = ['0x' + v.hex() if literal and isinstance(v, bytes) else '%s'
                 for _, _, v in COLUMNS]
        cur.execute('INSERT INTO p (id, %s) VALUES (1, %s)'
                    % (', '.join('[%s]' % n for n, _, _ in COLUMNS), ', '.join(marks)),
                    tuple(v for _, _, v in COLUMNS
                          if not (literal and isinstance(v, bytes))))
    print('ok')


if __name__ == '__main__':
    main()
