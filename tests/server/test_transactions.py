"""Transaction-manager requests with a raw client: the descriptors that begin, commit,
enlistment in a distributed transaction and its end elsewhere issue and retire."""

import struct
import unittest

import helpers
from helpers import decode_answer, of

GET_ADDRESS, PROPAGATE, BEGIN, COMMIT, ROLLBACK, SAVE = 0, 1, 5, 7, 8, 9
TOKEN = b'\x01\x02dtc-transaction-cookie'


def env(tokens):
    """(type, new, old) of each transaction ENVCHANGE."""
    out = []
    for kind, body in of(tokens, 0xE3):
        n = body[0]
        out.append((kind, body[1:1 + n], body[2 + n:2 + n + body[1 + n]]))
    return out


class TransactionManagerTest(unittest.TestCase):
    def setUp(self):
        ctx = helpers.running()
        self.srv = ctx.__enter__()
        self.addCleanup(ctx.__exit__, None, None, None)
        self.raw = helpers.logged_in_raw(self.srv)
        self.addCleanup(self.raw.close)

    def tm(self, kind, body=b'', descriptor=0):
        self.raw.send_message(0x0E, helpers.tm_payload(
            kind, body, helpers.all_headers(descriptor)))
        return decode_answer(self.raw.read_message()[1])

    def batch(self, sql, descriptor=0):
        payload = helpers.all_headers(descriptor) + sql.encode('utf-16-le')
        self.raw.send_message(0x01, payload)
        return decode_answer(self.raw.read_message()[1])

    def errors(self, tokens):
        return [m[0] for m in of(tokens, 0xAA)]

    def test_begin_and_commit_with_a_new_transaction(self):
        (begin,) = env(self.tm(BEGIN, b'\x02\x00'))
        self.assertEqual((begin[0], len(begin[1]), begin[2]), (8, 8, b''))
        d = struct.unpack('<Q', begin[1])[0]
        # Commit and begin again in one request: the old descriptor retires, a new one comes.
        commit, again = env(self.tm(COMMIT, b'\x00\x01\x04\x00', d))
        self.assertEqual(commit, (9, b'', begin[1]))
        self.assertEqual((again[0], again[2]), (8, b''))
        self.assertNotEqual(again[1], begin[1])
        rows = of(self.batch('SELECT @@TRANCOUNT', struct.unpack('<Q', again[1])[0]), 0xD1)
        self.assertEqual(rows, [[struct.pack('<i', 1)]])

    def test_a_savepoint_name_is_a_name_whatever_its_characters(self):
        self.batch('CREATE TABLE sv (a int)')
        (begin,) = env(self.tm(BEGIN, b'\x02\x00'))
        d = struct.unpack('<Q', begin[1])[0]
        for name in ('plain', 'a"b', 'x" ; DROP TABLE sv; --'):
            with self.subTest(name=name):
                raw = name.encode('utf-16-le')
                named = bytes([len(raw)]) + raw
                self.assertEqual(self.errors(self.batch('INSERT INTO sv VALUES (1)', d)), [])
                self.assertEqual(self.errors(self.tm(SAVE, named, d)), [])
                self.assertEqual(self.errors(self.batch('INSERT INTO sv VALUES (2)', d)), [])
                # Back to the savepoint: the transaction stays, without the second row.
                tokens = self.tm(ROLLBACK, named + b'\x00', d)
                self.assertEqual((self.errors(tokens), env(tokens)), ([], []))
        rows = of(self.batch('SELECT COUNT(*), @@TRANCOUNT FROM sv WHERE a = 1', d), 0xD1)
        self.assertEqual(rows, [[struct.pack('<i', 3), struct.pack('<i', 1)]])
        rows = of(self.batch('SELECT COUNT(*) FROM sv WHERE a = 2', d), 0xD1)
        self.assertEqual(rows, [[struct.pack('<i', 0)]])

    def test_enlisting_in_a_distributed_transaction(self):
        self.batch('CREATE TABLE dt (a int)')
        # A client first asks where to export its transaction to.
        tokens = self.tm(GET_ADDRESS, b'\x00\x00')
        self.assertEqual(self.errors(tokens), [])
        ((kind, address, old),) = env(tokens)
        self.assertEqual((kind, old), (16, b''))
        self.assertTrue(address)
        tokens = self.tm(PROPAGATE, struct.pack('<H', len(TOKEN)) + TOKEN)
        self.assertEqual(self.errors(tokens), [])
        (enlist,) = env(tokens)
        self.assertEqual((enlist[0], len(enlist[1]), enlist[2]), (11, 8, b''))
        d = struct.unpack('<Q', enlist[1])[0]
        self.batch('INSERT INTO dt VALUES (1)', d)
        # A second enlistment, or a local transaction request, while enlisted is refused.
        again = self.tm(PROPAGATE, struct.pack('<H', len(TOKEN)) + TOKEN, d)
        self.assertEqual((self.errors(again), env(again)), ([8510], []))
        self.assertEqual(self.errors(self.tm(COMMIT, b'\x00\x00', d)), [3902])
        # The coordinator commits elsewhere; the next request still names the transaction
        # and is told first that it has ended, then runs outside it.
        self.assertEqual(self.srv.end_distributed(TOKEN, commit=True), 1)
        tokens = self.batch('SELECT COUNT(*), @@TRANCOUNT FROM dt', d)
        self.assertEqual(env(tokens), [(17, b'', enlist[1])])
        self.assertEqual(tokens[0][0], 0xE3)
        self.assertEqual(of(tokens, 0xD1), [[struct.pack('<i', 1), struct.pack('<i', 0)]])
        # The ended descriptor is told once; after that it is a stale one.
        self.assertEqual(self.errors(self.batch('SELECT 1', d)), [3989])
        # Enlisting in the null transaction when in none changes nothing.
        self.assertEqual(env(self.tm(PROPAGATE, b'\x00\x00')), [])

    def test_leaving_or_aborting_a_distributed_transaction_undoes_its_work(self):
        self.batch('CREATE TABLE da (a int)')
        for leave in ('null transaction', 'coordinator abort', 'rollback'):
            with self.subTest(leave=leave):
                (enlist,) = env(self.tm(PROPAGATE, struct.pack('<H', len(TOKEN)) + TOKEN))
                d = struct.unpack('<Q', enlist[1])[0]
                self.batch('INSERT INTO da VALUES (1)', d)
                if leave == 'null transaction':
                    self.assertEqual(env(self.tm(PROPAGATE, b'\x00\x00', d)),
                                     [(17, b'', enlist[1])])
                elif leave == 'coordinator abort':
                    self.assertEqual(self.srv.end_distributed(TOKEN, commit=False), 1)
                    self.assertEqual(env(self.batch('SELECT 1', d)), [(17, b'', enlist[1])])
                else:
                    self.assertEqual(env(self.batch('ROLLBACK', d)), [(10, b'', enlist[1])])
                rows = of(self.batch('SELECT COUNT(*) FROM da'), 0xD1)
                self.assertEqual(rows, [[struct.pack('<i', 0)]])
        self.assertEqual(self.srv.end_distributed(TOKEN), 0)  # nobody is enlisted now


if __name__ == '__main__':
    unittest.main()
