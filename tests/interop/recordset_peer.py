"""The python3-tds side of the record-set tests: fills the TDS test server as the token tests
do, runs the same queries and prints what python3-tds reads, in the canonical text of
tds_tokens_peer.py except for dates and times, which keep what python3-tds keeps: dates as
days, time, datetime2 and datetimeoffset to the microsecond (truncated, with the offset),
and only datetime and smalldatetime rounded to the millisecond.

Usage: recordset_peer.py PORT TDS_VERSION
Output: as tds_tokens_peer.py.
"""

import datetime
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import pytds  # noqa: E402

import tds_tokens_peer as T  # noqa: E402

# The classic types: python3-tds gives them as datetimes of 1/300 s.
CLASSIC = {'c_datetime', 'c_smalldatetime', 'dt', 'sdt'}


def canon(v, column):
    if isinstance(v, datetime.datetime):
        if column in CLASSIC:
            return T.stamp(v)
        text = '%04d-%02d-%02d %02d:%02d:%02d.%06d' % (v.year, v.month, v.day, v.hour, v.minute,
                                                      v.second, v.microsecond)
        if v.tzinfo is None:
            return 'u:' + text
        minutes = int(v.utcoffset().total_seconds()) // 60
        sign = '-' if minutes < 0 else '+'
        return 'o:%s%s%02d:%02d' % (text, sign, abs(minutes) // 60, abs(minutes) % 60)
    if isinstance(v, datetime.date):
        return 'D:%04d-%02d-%02d' % (v.year, v.month, v.day)
    if isinstance(v, datetime.time):
        return 'T:%02d:%02d:%02d.%06d' % (v.hour, v.minute, v.second, v.microsecond)
    return T.canon(v)


def main():
    port, version = int(sys.argv[1]), T.VERSIONS[sys.argv[2]]
    with pytds.connect(server='127.0.0.1', port=port, user='sa', password='Secret#1',
                       tds_version=version, autocommit=True, login_timeout=10, timeout=60,
                       disable_connect_retry=True) as c:
        cur = c.cursor()
        T.setup(cur)
        for q in T.QUERIES:
            print('Q\t' + q.replace('\n', ' '))
            cur.execute(q)
            while True:
                if cur.description:
                    print('S')
                    names = [d[0] for d in cur.description]
                    for row in cur.fetchall():
                        print('R\t' + '\t'.join(canon(v, n) for v, n in zip(row, names)))
                if not cur.nextset():
                    break
    sys.stdout.flush()


if __name__ == '__main__':
    main()
