"""python3-tds reading the replay result once: prints the rows, the values it saw, the wall
time and the process CPU time in seconds.

Usage: pytds_fetch.py PORT QUERY
"""

import sys
import time

import pytds


def main():
    port, query = int(sys.argv[1]), sys.argv[2]
    with pytds.connect(server='127.0.0.1', port=port, user='sa', password='Secret#1',
                       autocommit=True, login_timeout=10, timeout=600, blocksize=32767,
                       disable_connect_retry=True) as c:
        cur = c.cursor()
        t0, c0 = time.perf_counter(), time.process_time()
        cur.execute(query)
        rows = values = 0
        for row in cur:
            rows += 1
            values += len(row)
        print(rows, values, time.perf_counter() - t0, time.process_time() - c0)


if __name__ == '__main__':
    main()
