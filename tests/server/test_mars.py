"""MARS: the PRELOGIN answer and SMP sessions, with python3-tds and a raw SMP client."""

import os
import shutil
import struct
import tempfile
import time
import unittest

import helpers
from tdsserver import login as L
from helpers import decode_answer, of

SMP = struct.Struct('<BBHIII')
SYN, ACK, FIN, DATA = 1, 2, 4, 8


class PytdsMarsTest(unittest.TestCase):
    def test_two_cursors_read_in_alternation(self):
        with helpers.running() as srv, helpers.pytds_connect(srv, use_mars=True) as c:
            self.assertTrue(c.mars_enabled)
            a, b = c.cursor(), c.cursor()
            a.execute('CREATE TABLE m (i int)')
            a.execute('INSERT INTO m VALUES ' + ', '.join('(%d)' % i for i in range(500)))
            # Each answer is far larger than the SMP window: the server must wait for
            # the client's ACKs on one session while the other goes on.
            a.execute("SELECT i, REPLICATE('x', 200) FROM m ORDER BY i")
            b.execute('SELECT i * 10 FROM m ORDER BY i')
            pairs = [(a.fetchone()[0], b.fetchone()[0]) for _ in range(500)]
            self.assertEqual(pairs, [(i, 10 * i) for i in range(500)])
            self.assertIsNone(a.fetchone())
            record = srv.records[-1]
            self.assertTrue(record.mars)
            self.assertGreaterEqual(len(set(record.smp_sessions)), 2)

    def test_functions_and_table_queries_interleaved(self):
        # The server goes on with the rest of a's batch while b's request runs: both
        # sessions are inside the connection's database at once.
        with helpers.running() as srv, helpers.pytds_connect(srv, use_mars=True) as c:
            a, b = c.cursor(), c.cursor()
            a.execute('CREATE TABLE w (n int, s varchar(10))')
            a.execute('INSERT INTO w VALUES ' + ', '.join("(%d, 'r%d')" % (n, n)
                                                          for n in range(60)))
            for n in range(10):
                a.execute(';'.join("SELECT REPLICATE('x', 3000), COUNT(*) * %d FROM w"
                                   % k for k in range(1, 9)))
                b.execute("SELECT n, UPPER(s), REPLICATE('y', 500) FROM w WHERE n >= %d "
                          'ORDER BY n' % n)
                self.assertEqual(b.fetchone(), (n, 'R%d' % n, 'y' * 500))
                for k in range(1, 9):
                    self.assertEqual(a.fetchall(), [('x' * 3000, 60 * k)])
                    self.assertEqual(bool(a.nextset()), k < 8)
                self.assertEqual(len(b.fetchall()), 59 - n)
            a.execute('SELECT COUNT(*) FROM w')
            self.assertEqual(a.fetchone(), (60,))

    def test_sessions_share_the_connection_s_transaction(self):
        with helpers.running() as srv:
            with helpers.pytds_connect(srv) as plain:
                plain.cursor().execute('CREATE TABLE mt (a int)')
            with helpers.pytds_connect(srv, use_mars=True, autocommit=False) as c:
                a, b = c.cursor(), c.cursor()
                a.execute('INSERT INTO mt VALUES (1)')
                b.execute('SELECT COUNT(*), @@TRANCOUNT FROM mt')
                self.assertEqual(b.fetchone(), (1, 1))
                c.rollback()
                b.execute('SELECT COUNT(*) FROM mt')
                self.assertEqual(b.fetchone(), (0,))
                a.execute('INSERT INTO mt VALUES (2)')
                c.commit()
            with helpers.pytds_connect(srv) as plain:
                cur = plain.cursor()
                cur.execute('SELECT a FROM mt')
                self.assertEqual(cur.fetchall(), [(2,)])

    def test_without_mars_the_option_is_refused(self):
        with helpers.running(mars=False) as srv, helpers.pytds_connect(srv, use_mars=True) as c:
            self.assertFalse(c.mars_enabled)
            cur = c.cursor()
            cur.execute('SELECT 1')
            self.assertEqual(cur.fetchone(), (1,))


class RawSmpTest(unittest.TestCase):
    def _frame(self, flags, sid, seq, wndw, data=b''):
        return SMP.pack(0x53, flags, sid, SMP.size + len(data), seq, wndw) + data

    def _read_frame(self, raw):
        head = SMP.unpack(raw.read_exact(SMP.size))
        return head, raw.read_exact(head[3] - SMP.size)

    def _logged_in(self, srv):
        raw = helpers.RawClient(srv.port)
        self.assertEqual(raw.prelogin(mars=1).mars, 1)
        raw.login()
        raw.read_message()
        return raw

    def test_sessions_windows_and_fin(self):
        batch = helpers.ALL_HEADERS + 'SELECT 7'.encode('utf-16-le')
        packet = struct.pack('>BBHHBB', 1, 1, 8 + len(batch), 0, 1, 0) + batch
        with helpers.running() as srv:
            raw = self._logged_in(srv)
            raw.send_raw(self._frame(SYN, 0, 0, 4) + self._frame(SYN, 1, 0, 4))
            raw.send_raw(self._frame(DATA, 1, 1, 4, packet))
            (smid, flags, sid, length, seq, wndw), _ = self._read_frame(raw)
            self.assertEqual((flags, sid, seq, wndw), (ACK, 1, 0, 5))  # window opened by one
            (smid, flags, sid, length, seq, wndw), data = self._read_frame(raw)
            self.assertEqual((flags, sid, seq), (DATA, 1, 1))
            tokens = decode_answer(data[8:])
            self.assertEqual(of(tokens, 0xD1), [[struct.pack('<i', 7)]])
            # FIN is answered with FIN, and the other session still works.
            raw.send_raw(self._frame(FIN, 1, 1, 5))
            (smid, flags, sid, length, seq, wndw), _ = self._read_frame(raw)
            self.assertEqual((flags, sid), (FIN, 1))
            raw.send_raw(self._frame(DATA, 0, 1, 4, packet))
            self.assertEqual(self._read_frame(raw)[0][1], ACK)
            self.assertEqual(self._read_frame(raw)[0][1:3], (DATA, 0))
            raw.close()

    def test_login_inside_the_first_session(self):
        # Clients may start SMP straight after PRELOGIN and log in on session 0, also when
        # TLS covers only the login: then the frames up to LOGIN7's end go inside TLS and
        # everything after them, the server's ACK included, in clear.
        for encryption in (L.ENCRYPT_NOT_SUP, L.ENCRYPT_OFF):
            with self.subTest(encryption=encryption):
                self._login_inside_the_first_session(encryption)

    def test_the_login_time_out_ends_with_a_login_inside_a_session(self):
        # The connection idles longer than the login may take, between LOGIN7 and the
        # next request: it is logged in by then and must stay.
        self._login_inside_the_first_session(L.ENCRYPT_NOT_SUP, login_timeout=3.0, pause=4.0)

    def test_a_login_inside_a_session_is_logged_without_its_password(self):
        d = tempfile.mkdtemp(prefix='tds-log-')
        try:
            path = os.path.join(d, 'packets.log')
            self._login_inside_the_first_session(L.ENCRYPT_NOT_SUP, log=path)
            with open(path) as f:
                lines = f.read().splitlines()
        finally:
            shutil.rmtree(d, ignore_errors=True)
        # Each entry is a heading line and then its hex dump, indented.
        dumped, inside, logins = b'', False, 0
        for line in lines:
            if not line.startswith('  '):
                inside = 'client->server LOGIN7' in line
                logins += inside
            elif inside:
                dumped += bytes.fromhex(line[10:57])
        self.assertEqual(logins, 1)
        self.assertIn(helpers.USER.encode('utf-16-le'), dumped)
        # Said without the bytes: a failure must not print them.
        self.assertFalse(L.encode_password(helpers.PASSWORD) in dumped, 'password logged')

    def _login_inside_the_first_session(self, encryption, pause=0, **config):
        with helpers.running(**config) as srv:
            raw = helpers.RawClient(srv.port)
            pre = raw.prelogin(encryption=encryption, mars=1)
            self.assertEqual((pre.mars, pre.encryption), (1, encryption))
            if encryption == L.ENCRYPT_OFF:
                raw.start_tls()
            login = helpers.build_login7(helpers.USER, helpers.PASSWORD)
            raw.send_raw(self._frame(SYN, 0, 0, 4) + self._frame(
                DATA, 0, 1, 4, struct.pack('>BBHHBB', 0x10, 1, 8 + len(login), 0, 1, 0) + login))
            raw.stop_tls()
            self.assertEqual(self._read_frame(raw)[0][1], ACK)
            head, data = self._read_frame(raw)
            self.assertEqual(head[1:3], (DATA, 0))
            self.assertIn(0xAD, [t for t, _ in decode_answer(data[8:])])  # LOGINACK
            time.sleep(pause)
            batch = helpers.ALL_HEADERS + 'SELECT 5'.encode('utf-16-le')
            raw.send_raw(self._frame(DATA, 0, 2, 5, struct.pack(
                '>BBHHBB', 1, 1, 8 + len(batch), 0, 1, 0) + batch))
            self.assertEqual(self._read_frame(raw)[0][1], ACK)
            head, data = self._read_frame(raw)
            self.assertEqual(of(decode_answer(data[8:]), 0xD1), [[struct.pack('<i', 5)]])
            raw.close()
            self.assertTrue(srv.wait_records(1)[0].logged_in)

    def _answers(self, raw, windows, sent):
        """The whole answer of each session, opening each one's window as its packets come."""
        got = {sid: bytearray() for sid in windows}
        waiting = set(windows)
        while waiting:
            (smid, flags, sid, length, seq, wndw), data = self._read_frame(raw)
            if flags != DATA:
                continue
            windows[sid] = seq + 4
            raw.send_raw(self._frame(ACK, sid, sent[sid], windows[sid]))
            got[sid] += data[8:]
            if data[1] & 1:
                waiting.discard(sid)
        return got

    def test_four_sessions_sending_at_once(self):
        # One SQLite connection stands behind all sessions of a connection: their
        # statements must take turns on it, not run into each other.
        query = ("SELECT REPLICATE('x', 3000); SELECT n, REPLICATE('y', n) FROM q "
                 "ORDER BY n; SELECT COUNT(*) FROM q WHERE n > 10")
        batch = helpers.ALL_HEADERS + query.encode('utf-16-le')
        packet = struct.pack('>BBHHBB', 1, 1, 8 + len(batch), 0, 1, 0) + batch
        with helpers.running() as srv:
            with helpers.pytds_connect(srv) as plain:
                plain.cursor().execute('CREATE TABLE q (n int)')
                plain.cursor().execute('INSERT INTO q VALUES ' +
                                       ', '.join('(%d)' % n for n in range(1, 41)))
            raw = self._logged_in(srv)
            windows = {sid: 4 for sid in range(4)}
            sent = {sid: 0 for sid in windows}
            raw.send_raw(b''.join(self._frame(SYN, sid, 0, 4) for sid in windows))
            for round_ in range(5):
                for sid in windows:
                    sent[sid] += 1
                raw.send_raw(b''.join(self._frame(DATA, sid, sent[sid], windows[sid], packet)
                                      for sid in windows))
                for sid, answer in self._answers(raw, windows, sent).items():
                    tokens = decode_answer(bytes(answer))
                    rows = of(tokens, 0xD1)
                    self.assertNotIn(0xAA, [t for t, _ in tokens], (round_, sid))
                    self.assertEqual(len(rows), 42, (round_, sid))
                    self.assertEqual(rows[0][0][-3000:], b'x' * 3000)
                    self.assertEqual(rows[40][0], struct.pack('<i', 40))
                    self.assertEqual(rows[41], [struct.pack('<i', 30)])
            raw.close()

    def test_bad_frames_close_the_connection_and_nothing_else(self):
        cases = [
            self._frame(DATA, 5, 1, 4, b'x'),                      # no such session
            self._frame(SYN, 0, 0, 4) + self._frame(DATA, 0, 2, 4, b'x'),   # sequence skips
            self._frame(SYN, 0, 0, 4) + self._frame(ACK, 0, 0, 3),           # window shrinks
            self._frame(SYN, 0, 0, 4) + self._frame(DATA, 0, 1, 4, b'xyz')[:18],  # cut
            b'\x53\x09' + b'\0' * 14,                               # unknown flags
            self._frame(SYN, 0, 0, 4) + self._frame(SYN, 0, 0, 4),           # SYN twice
        ]
        with helpers.running() as srv:
            for frames in cases:
                with self.subTest(frames=frames.hex()):
                    raw = self._logged_in(srv)
                    raw.send_raw(frames)
                    if len(frames) % 16:
                        raw.sock.shutdown(1)
                    with self.assertRaises((EOFError, OSError)):
                        while True:
                            raw.read_exact(1)
                    raw.close()
            with helpers.pytds_connect(srv, use_mars=True) as c:
                cur = c.cursor()
                cur.execute('SELECT 2')
                self.assertEqual(cur.fetchone(), (2,))


if __name__ == '__main__':
    unittest.main()
