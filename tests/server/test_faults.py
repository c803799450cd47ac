"""Fault injection: each fault, seen by a raw client byte for byte and by python3-tds."""

import struct
import time
import unittest

import pytds

import helpers
import typecases as tc
from tdsserver import Faults

QUERY = "SELECT 1 AS one, N'two' AS two"


def plain_answer(query=QUERY):
    """The answer to query from a server without faults."""
    with helpers.running() as srv:
        raw = helpers.logged_in_raw(srv)
        raw.batch(query)
        packets, reply = raw.read_message()
        raw.close()
        return reply


class PacketSplitTest(unittest.TestCase):
    def test_answers_split_into_packets_of_any_size(self):
        for size in (1, 7, 100):
            with self.subTest(size=size), \
                    helpers.running(faults=Faults(packet_split=size)) as srv:
                raw = helpers.logged_in_raw(srv)
                raw.batch(QUERY)
                packets, reply = raw.read_message()
                self.assertEqual(reply, plain_answer())
                self.assertTrue(all(len(p[2]) <= size for p in packets))
                self.assertEqual([p[1] & 1 for p in packets], [0] * (len(packets) - 1) + [1])
                raw.close()
                # FreeTDS reads every type through the split answers (python3-tds cannot
                # read tokens that span small packets, so it is not asked to here).
                script = '\ngo\n'.join([tc.create_sql(), tc.insert_sql(), tc.select_sql()])
                rc, out, err = helpers.run_tsql(srv, script + '\ngo\n')
                self.assertEqual(rc, 0, err)
                rows = helpers.tsql_rows(out)
                want = [tc.TSQL_DATETIME_TEXT_73.get(c[0], c[4]) for c in tc.CASES]
                self.assertEqual(rows[1][1:], want)

    def test_socket_writes_of_one_byte(self):
        with helpers.running(faults=Faults(write_split=1)) as srv:
            with helpers.pytds_connect(srv) as c:
                cur = c.cursor()
                cur.execute(QUERY)
                self.assertEqual(cur.fetchall(), [(1, 'two')])
            rc, out, err = helpers.run_tsql(srv, QUERY + '\ngo\n')
            self.assertEqual(helpers.tsql_rows(out), [['one', 'two'], ['1', 'two']], err)
            records = srv.wait_records(2)
            for r in records:
                self.assertTrue(r.socket_writes)
                self.assertEqual(set(r.socket_writes), {1})


class BrokenAnswerTest(unittest.TestCase):
    def test_token_cut_in_half(self):
        full = plain_answer()
        with helpers.running(faults=Faults(cut_token=True, match='two')) as srv:
            raw = helpers.logged_in_raw(srv)  # the login answer is whole
            raw.batch(QUERY)
            packets, reply = raw.read_message()
            self.assertTrue(packets[-1][1] & 1)  # the message ends ...
            self.assertTrue(full.startswith(reply))
            # ... halfway into the final DONE (13 bytes at TDS 7.4).
            self.assertEqual(full[-13], 0xFD)
            self.assertEqual(len(full) - len(reply), 13 - 13 // 2)
            # The connection goes on: the next answer is whole.
            raw.batch('SELECT 3')
            packets, reply = raw.read_message()
            self.assertEqual(reply[0], 0x81)
            raw.close()

    def test_unknown_token_before_the_answer(self):
        full = plain_answer()
        with helpers.running(faults=Faults(unknown_token=0x5A)) as srv:
            raw = helpers.logged_in_raw(srv)
            raw.batch(QUERY)
            _, reply = raw.read_message()
            self.assertEqual(reply, b'\x5A' + full)
            raw.close()
            with helpers.pytds_connect(srv) as c:
                with self.assertRaises(pytds.Error) as cm:
                    c.cursor().execute(QUERY)
                self.assertIn('Invalid TDS marker', str(cm.exception))

    def test_connection_dropped_in_the_middle_of_an_answer(self):
        with helpers.running(faults=Faults(drop_after=20)) as srv:
            raw = helpers.logged_in_raw(srv)
            raw.batch(QUERY)
            received = b''
            with self.assertRaises(EOFError):
                while True:
                    received += raw.read_exact(1)
            self.assertEqual(len(received), 20)
            self.assertEqual(received[:1], b'\x04')
            raw.close()
            with helpers.pytds_connect(srv) as c:
                with self.assertRaises((pytds.Error, OSError)):
                    c.cursor().execute(QUERY)

    def test_wrong_version_in_loginack(self):
        with helpers.running(faults=Faults(loginack_version=0x730C0003)) as srv:
            raw = helpers.RawClient(srv.port)
            raw.prelogin()
            raw.login()
            _, reply = raw.read_message()
            ack = dict(helpers.walk_tokens(reply))[0xAD]
            self.assertEqual(ack[4:8], bytes.fromhex('730C0003'))
            raw.close()


class DelayTest(unittest.TestCase):
    def test_delay_applies_to_matching_batches(self):
        faults = Faults(delay=0.6, match=r'slow')
        with helpers.running(faults=faults) as srv, helpers.pytds_connect(srv) as c:
            cur = c.cursor()
            for sql, slow in (("SELECT 'fast'", False), ("SELECT 'slow'", True)):
                start = time.monotonic()
                cur.execute(sql)
                cur.fetchall()
                took = time.monotonic() - start
                if slow:
                    self.assertGreaterEqual(took, 0.6)
                else:
                    self.assertLess(took, 0.5)

    def test_attention_ends_the_delay(self):
        with helpers.running(faults=Faults(delay=30, match='slow')) as srv, \
                helpers.pytds_connect(srv, timeout=0.5) as c:
            start = time.monotonic()
            cur = c.cursor()
            with self.assertRaises(pytds.TimeoutError):
                cur.execute("SELECT 'slow'")
            cur.execute('SELECT 2')  # reads the acknowledgement of the attention first
            self.assertEqual(cur.fetchall(), [(2,)])
            self.assertLess(time.monotonic() - start, 5)
            self.assertEqual(srv.records[0].cancelled_answers, [0])

    def test_late_attention_is_acknowledged_in_a_message_of_its_own(self):
        # python3-tds cancels in the middle of a long answer; the server finishes it anyway and
        # acknowledges in a message of its own, which python3-tds reads before the next answer.
        with helpers.running(faults=Faults(late_attention=True, match='big')) as srv, \
                helpers.pytds_connect(srv) as c:
            cur = c.cursor()
            helpers.fill_big_table(cur, 10)  # 1024 rows
            cur.execute('SELECT i, pad FROM big')
            self.assertEqual(cur.fetchone()[0], 1)
            cur.cancel()
            cur.execute('SELECT 42')
            self.assertEqual(cur.fetchall(), [(42,)])
            record = srv.records[0]
            self.assertEqual(record.attentions, 1)
            self.assertEqual(record.cancelled_answers, [])  # nothing was cut short

    def test_plp_total_skew_misstates_the_total(self):
        text = 'x' * 10
        sql = "SELECT CAST('%s' AS varchar(max)) AS v" % text
        for skew in (0, 3, -2):
            with helpers.running(encryption='NOT_SUP',
                                 faults=Faults(plp_total_skew=skew)) as srv:
                raw = helpers.logged_in_raw(srv)
                raw.send_raw(struct.pack('>BBHHBB', 0x01, 0x01,
                                         len(helpers.ALL_HEADERS) + 2 * len(sql) + 8, 0, 1, 0)
                             + helpers.ALL_HEADERS + sql.encode('utf-16-le'))
                body = raw.read_message()[1]
                at = body.find(struct.pack('<I', len(text)) + text.encode())
                self.assertGreater(at, 8, skew)
                total = struct.unpack('<Q', body[at - 8:at])[0]
                self.assertEqual(total, len(text) + skew)
                raw.close()


class CommandLineFaultTest(unittest.TestCase):
    def test_options_build_the_faults(self):
        from tdsserver.__main__ import config_from_args, parse_args
        cfg = config_from_args(parse_args([
            '--fault-packet-split', '3', '--fault-write-split', '2', '--fault-cut-token',
            '--fault-unknown-token', '0x5A', '--fault-loginack-version', '0x730C0003',
            '--fault-drop-after', '40', '--fault-delay', '0.25', '--fault-match', 'x',
            '--fault-plp-total-skew', '-2', '--fault-late-attention',
            '--login', 'u:p', '--tds-version', '7.2', '--encryption', 'REQ']))
        self.assertEqual(cfg.faults, Faults(packet_split=3, write_split=2, cut_token=True,
                                            unknown_token=0x5A, loginack_version=0x730C0003,
                                            drop_after=40, delay=0.25, match='x',
                                            plp_total_skew=-2, late_attention=True))
        self.assertEqual((cfg.logins, cfg.tds_version, cfg.encryption),
                         ({'u': 'p'}, '7.2', 'REQ'))


if __name__ == '__main__':
    unittest.main()
