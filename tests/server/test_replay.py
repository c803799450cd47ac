"""Replay: a large result encoded once and sent as fast as the socket takes it."""

import time
import unittest

import helpers
from tdsserver import server as S
from tdsserver import types as T

ROWS = 50000


class ReplayTest(unittest.TestCase):
    def test_replayed_result_is_whole_and_encoded_once(self):
        with helpers.running(replay_rows=ROWS) as srv:
            for _ in range(2):
                with helpers.pytds_connect(srv) as c:
                    cur = c.cursor()
                    start = time.monotonic()
                    cur.execute('select * from replay')
                    rows = cur.fetchall()
                    took = time.monotonic() - start
                    self.assertEqual(len(rows), ROWS)
                    for i in (0, 1, 777, ROWS - 1):
                        self.assertEqual(tuple(rows[i]), S.replay_row(i))
                    self.assertEqual([d[0] for d in cur.description],
                                     [n for n, _ in S.REPLAY_COLUMNS])
                    # Other batches still run normally.
                    cur.execute('SELECT 1')
                    self.assertEqual(cur.fetchall(), [(1,)])
            self.assertEqual(len(srv._replay_bodies), 1)
            self.assertEqual(len(srv._replay_frames), 2)  # one per connection
            print('\nreplay: %d rows in %.3f s' % (ROWS, took))

    def test_replay_follows_version_and_packet_size(self):
        with helpers.running(replay_rows=10) as srv:
            with helpers.pytds_connect(srv, tds_version=helpers.L.TDS71_REV1,
                                       blocksize=512) as c:
                cur = c.cursor()
                cur.execute('SELECT * FROM replay')
                # Below 7.3 the datetime2 column travels as its text.
                stamp = [n for n, _ in S.REPLAY_COLUMNS].index('stamp')
                stamp_type = S.REPLAY_COLUMNS[stamp][1]
                want = []
                for i in range(10):
                    row = list(S.replay_row(i))
                    row[stamp] = T.to_text(stamp_type, row[stamp])
                    want.append(tuple(row))
                self.assertEqual([tuple(r) for r in cur.fetchall()], want)
            self.assertEqual(list(srv._replay_bodies), [helpers.L.TDS71_REV1])
            (key,) = srv._replay_frames
            self.assertEqual(key[:2], (helpers.L.TDS71_REV1, 512 - 8))


if __name__ == '__main__':
    unittest.main()
