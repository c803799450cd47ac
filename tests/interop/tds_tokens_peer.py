"""The python3-tds side of the token decoding tests: fills the TDS test server with values of
every type family, then runs each query and prints what python3-tds decodes, one line per row,
in the canonical text that the C++ test prints for its own decoding.

Usage: tds_tokens_peer.py PORT TDS_VERSION   (version 7.1, 7.2, 7.3 or 7.4)
Output: "Q\t<sql>" before each query's results, "S" before each result set, then
"R\t<value>\t<value>..." per row.
"""

import datetime
import decimal
import os
import sys
import uuid

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, '..', 'server'))

import pytds  # noqa: E402

import typecases as tc  # noqa: E402
from tdsserver import login as L  # noqa: E402

VERSIONS = {'7.1': L.TDS71_REV1, '7.2': L.TDS72, '7.3': L.TDS73B, '7.4': L.TDS74}

D38 = '9' * 38
SCALES = range(8)
LAST = [''] + ['.' + '9' * s for s in range(1, 8)]  # the last instant of a day at each scale
EXT_COLUMNS = (
    [('d38', 'decimal(38,0)', D38, '-' + D38),
     ('n38', 'numeric(38,38)', '0.' + D38, '-0.' + D38),
     ('d9', 'decimal(9,4)', '12345.6789', '-0.0001'),
     ('m', 'money', '922337203685477.5807', '-922337203685477.5808'),
     ('sm', 'smallmoney', '214748.3647', '-214748.3648'),
     ('ti', 'tinyint', '255', '0'),
     ('si', 'smallint', '32767', '-32768'),
     ('i', 'int', '2147483647', '-2147483648'),
     ('bi', 'bigint', '9223372036854775807', '-9223372036854775808'),
     ('r', 'real', '3.4E38', '-1.17549435E-38'),
     ('f', 'float', '1.7976931348623157E308', '-2.2250738585072014E-308'),
     ('bt', 'bit', '1', '0'),
     ('dt', 'datetime', "'9999-12-31 23:59:59.997'", "'1753-01-01 00:00:00.000'"),
     ('sdt', 'smalldatetime', "'2079-06-06 23:59:00'", "'1900-01-01 00:00:00'"),
     ('da', 'date', "'9999-12-31'", "'0001-01-01'")]
    + [('t%d' % s, 'time(%d)' % s, "'23:59:59%s'" % LAST[s], "'00:00:00'") for s in SCALES]
    + [('dt2_%d' % s, 'datetime2(%d)' % s, "'9999-12-31 23:59:59%s'" % LAST[s],
        "'0001-01-01 00:00:00'") for s in SCALES]
    + [('dto%d' % s, 'datetimeoffset(%d)' % s, "'2024-02-29 13:45:10.1234567 +05:30'",
        "'0001-01-01 12:00:00 -14:00'") for s in SCALES]
    + [('vl', 'varchar(40)', "'Grüße café'", "''"),
       ('vg', 'varchar(40) COLLATE Greek_CI_AS', "'Καλημέρα'", "'a'"),
       ('vp', 'varchar(40) COLLATE Polish_CI_AS', "'Zażółć gęślą'", "'b'"),
       ('vc', 'varchar(40) COLLATE Cyrillic_General_CI_AS', "'Съешь же ещё'", "'c'"),
       ('vj', 'varchar(40) COLLATE Japanese_CI_AS', "'日本語テキスト'", "'d'"),
       ('vt', 'varchar(40) COLLATE Turkish_CI_AS', "'ığüşöç'", "'e'"),
       ('ch', 'char(8) COLLATE Greek_CI_AS', "'αβγ'", "''"),
       ('nch', 'nchar(4)', "N'ж'", "N''"),
       ('nv', 'nvarchar(4000)', "N'%s'" % ('Ω' * 4000), "N''"),
       ('bn', 'binary(5)', '0x0102', '0x'),
       ('vb', 'varbinary(8000)', '0x' + 'ab' * 8000, '0x'),
       ('vmax', 'varchar(max) COLLATE Cyrillic_General_CI_AS', "'%s'" % ('Ж' * 9000), "''"),
       ('g', 'uniqueidentifier', "'00000000-0000-0000-0000-000000000000'",
        "'FFFFFFFF-FFFF-FFFF-FFFF-FFFFFFFFFFFF'")])

# varbinary(max) and nvarchar(max) values around the PLP chunk and the 8000-byte limits.
PLP_SIZES = [0, 1, 8000, 8001, 1000000]

VARIANTS = ['42', '-7', '5000000000', '1.5', "N'text'", '0x0A0B', "'2024-02-29 13:45:10'",
            "'6F9619FF-8B86-D011-B42D-00C04FC964FF'", '12.3456']


def setup(cur):
    cur.execute(tc.create_sql())
    cur.execute(tc.insert_sql())
    cols = ',\n'.join('[%s] %s' % (c[0], c[1]) for c in EXT_COLUMNS)
    cur.execute('CREATE TABLE ext (id int NOT NULL PRIMARY KEY,\n%s)' % cols)
    names = ', '.join('[%s]' % c[0] for c in EXT_COLUMNS)
    for i, k in ((1, 2), (2, 3)):
        cur.execute('INSERT INTO ext (id, %s) VALUES (%d, %s)'
                    % (names, i, ', '.join(c[k] for c in EXT_COLUMNS)))
    cur.execute('INSERT INTO ext (id) VALUES (3)')
    cur.execute('CREATE TABLE plp (id int NOT NULL PRIMARY KEY, vb varbinary(max), '
                'nv nvarchar(max), x xml)')
    for n in PLP_SIZES:
        data = bytes((i * 7 + 3) % 256 for i in range(n))
        text = ''.join(chr(0x41 + i % 26) for i in range(n // 2))
        cur.execute("INSERT INTO plp VALUES (%d, 0x%s, N'%s', N'<a>%s</a>')"
                    % (n, data.hex(), text, text[:100]))
    cur.execute('CREATE TABLE var (id int NOT NULL PRIMARY KEY, v sql_variant)')
    for i, v in enumerate(VARIANTS):
        cur.execute('INSERT INTO var VALUES (%d, %s)' % (i, v))
    cur.execute('INSERT INTO var VALUES (%d, NULL)' % len(VARIANTS))


QUERIES = [
    tc.select_sql(),
    'SELECT * FROM ext ORDER BY id',
    'SELECT * FROM plp ORDER BY id',
    'SELECT * FROM var ORDER BY id',
    # several results in one batch, with row counts and an empty result between them
    "SELECT 1 AS a, N'x' AS b; SELECT id FROM ext WHERE id > 100; SELECT id, d38 FROM ext "
    "ORDER BY id",
]


def fnv(data):
    h = 0xcbf29ce484222325
    for b in data:
        h = ((h ^ b) * 0x100000001b3) & 0xFFFFFFFFFFFFFFFF
    return '%016x' % h


def text(prefix, data, shown):
    if len(data) > 256:
        return '%s#%d:%s' % (prefix, len(data), fnv(data))
    return prefix + ':' + shown


def stamp(dt):
    """Date and time to the millisecond, rounded half up as the client's TDateTime holds it."""
    us = dt.microsecond
    base = dt.replace(microsecond=0)
    ms = (us + 500) // 1000
    try:
        dt = base + datetime.timedelta(milliseconds=ms)
    except OverflowError:  # 9999-12-31 keeps its last millisecond
        dt = base.replace(microsecond=999000)
    return 't:%04d-%02d-%02d %02d:%02d:%02d.%03d' % (dt.year, dt.month, dt.day, dt.hour,
                                                     dt.minute, dt.second,
                                                     dt.microsecond // 1000)


def canon(v):
    if v is None:
        return 'NULL'
    if isinstance(v, bool):
        return 'b:%d' % v
    if isinstance(v, int):
        return 'i:%d' % v
    if isinstance(v, float):
        return 'f:%.17g' % v
    if isinstance(v, decimal.Decimal):
        s = format(v, 'f')
        if '.' in s:
            s = s.rstrip('0').rstrip('.')
        return 'd:' + ('0' if s in ('-0', '') else s)
    if isinstance(v, str):
        b = v.encode('utf-8')
        return text('s', b, v.replace('\\', '\\\\').replace('\t', '\\t').replace('\n', '\\n'))
    if isinstance(v, (bytes, bytearray)):
        return text('x', bytes(v), bytes(v).hex())
    if isinstance(v, uuid.UUID):
        return 'g:' + str(v).upper()
    if isinstance(v, datetime.datetime):
        if v.tzinfo is not None:  # the client keeps the stored UTC time
            v = v.astimezone(datetime.timezone.utc).replace(tzinfo=None)
        return stamp(v)
    if isinstance(v, datetime.date):
        return stamp(datetime.datetime(v.year, v.month, v.day))
    if isinstance(v, datetime.time):
        dt = datetime.datetime(1899, 12, 30, v.hour, v.minute, v.second, v.microsecond)
        # A time of day stays within its day: the last millisecond at most.
        if dt.microsecond >= 999500 and (v.hour, v.minute, v.second) == (23, 59, 59):
            dt = dt.replace(microsecond=999000)
        return stamp(dt)
    return '?' + type(v).__name__


def main():
    port, version = int(sys.argv[1]), VERSIONS[sys.argv[2]]
    with pytds.connect(server='127.0.0.1', port=port, user='sa', password='Secret#1',
                       tds_version=version, autocommit=True, login_timeout=10, timeout=60,
                       disable_connect_retry=True) as c:
        cur = c.cursor()
        setup(cur)
        for q in QUERIES:
            print('Q\t' + q.replace('\n', ' '))
            cur.execute(q)
            while True:
                if cur.description:
                    print('S')
                    for row in cur.fetchall():
                        print('R\t' + '\t'.join(canon(v) for v in row))
                if not cur.nextset():
                    break
    sys.stdout.flush()


if __name__ == '__main__':
    main()
