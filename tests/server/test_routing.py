"""Routing: the login answer sends the client on to a second listener (ENVCHANGE 20);
python3-tds and tedious follow it, a raw client reads the token."""

import struct
import unittest

import helpers
from helpers import decode_answer
from test_tedious import run_tedious
from tdsserver import login as L


class RoutingTest(unittest.TestCase):
    def test_raw_token_and_older_versions(self):
        with helpers.running(routing=True) as srv:
            raw = helpers.RawClient(srv.port)
            raw.prelogin()
            raw.login()
            tokens = decode_answer(raw.read_message()[1])
            kinds = [t for t, _ in tokens]
            self.assertEqual(kinds[-3:], [0xAD, 0xE3, 0xFD])  # LOGINACK, routing, DONE
            kind, body = tokens[-2][1]
            host = '127.0.0.1'.encode('utf-16-le')
            self.assertEqual(kind, 20)
            self.assertEqual(body, struct.pack('<HBHH', 5 + len(host), 0, srv.route_port, 9)
                             + host + b'\0\0')
            raw.close()
            # Before 7.4 there is no routing: the login is served where it arrived.
            raw = helpers.RawClient(srv.port)
            raw.prelogin()
            raw.login(version=L.TDS73B)
            tokens = decode_answer(raw.read_message()[1])
            self.assertNotIn(20, [d[0] for t, d in tokens if t == 0xE3])
            self.assertEqual(tokens[-1][0], 0xFD)
            raw.batch('SELECT 1')
            self.assertEqual(decode_answer(raw.read_message()[1])[0][0], 0x81)
            raw.close()

    def test_clients_follow_the_routing(self):
        with helpers.running(routing=True) as srv:
            with helpers.pytds_connect(srv) as c:
                cur = c.cursor()
                cur.execute('SELECT 1')
                self.assertEqual(cur.fetchone(), (1,))
            out = run_tedious(srv, ['SELECT 2'])
            self.assertIsNone(out['loginError'])
            self.assertEqual(out['results'][0]['rows'], [[2]])
            records = srv.wait_records(2)
            by_port = sorted((r.listener_port == srv.port, r.routed, r.logged_in)
                             for r in srv.records)
            # Each client: one routed login on the first port, one served on the second.
            self.assertEqual(by_port, [(False, False, True)] * 2 + [(True, True, False)] * 2)
            self.assertTrue(records)


if __name__ == '__main__':
    unittest.main()
