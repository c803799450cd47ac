"""The token streams of login and batch answers, read byte for byte."""

import struct
import unittest

import helpers
from tdsserver import login as L


def b_varchar(data, pos):
    n = data[pos]
    return data[pos + 1:pos + 1 + 2 * n].decode('utf-16-le'), pos + 1 + 2 * n


def envchanges(tokens):
    """(type, new, old) of each ENVCHANGE; text values decoded, byte values raw."""
    out = []
    for tok, data in tokens:
        if tok != 0xE3:
            continue
        kind = data[3]
        if kind in (1, 2, 3, 4):
            new, pos = b_varchar(data, 4)
            old, _ = b_varchar(data, pos)
        else:
            n = data[4]
            new = data[5:5 + n]
            old = data[6 + n:6 + n + data[5 + n]]
        out.append((kind, new, old))
    return out


def dones(tokens, tds=L.TDS74):
    fmt = '<HHQ' if tds >= L.TDS72 else '<HHI'
    return [struct.unpack(fmt, data[1:]) for tok, data in tokens if tok in (0xFD, 0xFE, 0xFF)]


def messages(tokens):
    out = []
    for tok, data in tokens:
        if tok in (0xAA, 0xAB):
            number, state, cls = struct.unpack('<iBB', data[3:9])
            n = struct.unpack('<H', data[9:11])[0]
            out.append((tok, number, state, cls, data[11:11 + 2 * n].decode('utf-16-le')))
    return out


class LoginAnswerTest(unittest.TestCase):
    def test_login_answer_per_version(self):
        cases = [  # version sent, LOGINACK version bytes, DONE length, collation expected
            (L.TDS70, '07000000', 8, False),
            (L.TDS71, '07010000', 8, True),
            (L.TDS71_REV1, '71000001', 8, True),
            (L.TDS72, '72090002', 12, True),
            (L.TDS73A, '730A0003', 12, True),
            (L.TDS73B, '730B0003', 12, True),
            (L.TDS74, '74000004', 12, True),
        ]
        with helpers.running(server_version='14.0.3456') as srv:
            for version, ack_version, done_len, collation in cases:
                with self.subTest(version=hex(version)):
                    raw = helpers.RawClient(srv.port)
                    if version >= L.TDS71:
                        raw.prelogin()
                    raw.login(version=version, database='lorq', packet_size=8192)
                    _, reply = raw.read_message()
                    raw.close()
                    tokens = helpers.walk_tokens(reply, version)
                    self.assertEqual(tokens[-1][0], 0xFD)
                    self.assertEqual(len(tokens[-1][1]), 1 + done_len)
                    ack = dict(tokens)[0xAD]
                    self.assertEqual(ack[3], 1)  # SQL interface
                    self.assertEqual(ack[4:8].hex().upper(), ack_version)
                    name, pos = b_varchar(ack, 8)
                    self.assertEqual(name, 'Microsoft SQL Server')
                    self.assertEqual(ack[pos:pos + 4], bytes([14, 0, 3456 >> 8, 3456 & 0xFF]))
                    env = envchanges(tokens)
                    self.assertIn((1, 'lorq', 'master'), env)
                    self.assertIn((2, 'us_english', ''), env)
                    self.assertIn((4, '8192', '8192'), env)
                    colls = [e for e in env if e[0] == 7]
                    if collation:
                        self.assertEqual(colls, [(7, bytes.fromhex('0904D00000'), b'')])
                    else:
                        self.assertEqual(colls, [])
                    self.assertIn((0xAB, 5701, 1, 0, "Changed database context to 'lorq'."),
                                  messages(tokens))

    def test_refused_login_answers_error_then_done_with_error_bit(self):
        with helpers.running() as srv:
            raw = helpers.RawClient(srv.port)
            raw.prelogin()
            raw.login(password='nope')
            _, reply = raw.read_message()
            tokens = helpers.walk_tokens(reply)
            self.assertEqual(messages(tokens),
                             [(0xAA, 18456, 1, 14, "Login failed for user 'sa'.")])
            self.assertEqual(dones(tokens), [(0x0002, 0, 0)])
            with self.assertRaises(EOFError):
                raw.read_message()  # and hangs up
            raw.close()


class BatchAnswerTest(unittest.TestCase):
    def answer(self, raw, sql):
        raw.batch(sql)
        return helpers.walk_tokens(raw.read_message()[1])

    def test_done_per_statement_with_more_count_and_error_bits(self):
        with helpers.running() as srv:
            raw = helpers.logged_in_raw(srv)
            tokens = self.answer(raw, 'CREATE TABLE d (a int PRIMARY KEY) '
                                      'INSERT INTO d VALUES (1), (2) '
                                      'INSERT INTO d VALUES (1) '
                                      'UPDATE d SET a = a + 10 '
                                      'DELETE FROM d WHERE a = 11')
            self.assertEqual(dones(tokens), [
                (0x0001, 0xC6, 0),            # CREATE TABLE: more
                (0x0011, 0xC3, 2),            # INSERT: more, count
                (0x0003, 0xC3, 0),            # the failed INSERT: more, error
                (0x0011, 0xC5, 2),            # UPDATE
                (0x0010, 0xC4, 1),            # DELETE: the last one
            ])
            self.assertEqual([m[1] for m in messages(tokens)], [2627, 3621])
            tokens = self.answer(raw, 'SET NOCOUNT ON INSERT INTO d VALUES (7)')
            self.assertEqual(dones(tokens), [(0x0001, 0xB9, 0), (0x0000, 0xC3, 0)])
            # The setting in force when a statement ran decides, not the one after it.
            tokens = self.answer(raw, 'INSERT INTO d VALUES (8) SET NOCOUNT OFF '
                                      'INSERT INTO d VALUES (9) SET NOCOUNT ON')
            self.assertEqual(dones(tokens), [(0x0001, 0xC3, 0), (0x0001, 0xB9, 0),
                                             (0x0011, 0xC3, 1), (0x0000, 0xB9, 0)])
            raw.close()

    def test_use_and_transactions_change_the_environment(self):
        with helpers.running() as srv:
            raw = helpers.logged_in_raw(srv)
            tokens = self.answer(raw, 'USE [lorq]')
            self.assertEqual(envchanges(tokens), [(1, 'lorq', 'master')])
            tokens = self.answer(raw, 'BEGIN TRAN BEGIN TRAN SELECT 1')
            (begin,) = envchanges(tokens)
            self.assertEqual((begin[0], len(begin[1]), begin[2]), (8, 8, b''))
            # SQL Server leaves DONE_INXACT clear, in a transaction too.
            self.assertFalse(any(d[0] & 0x0004 for d in dones(tokens)))
            self.assertEqual(envchanges(self.answer(raw, 'COMMIT')), [])  # still one open
            self.assertEqual(envchanges(self.answer(raw, 'COMMIT TRANSACTION')),
                             [(9, b'', begin[1])])
            tokens = self.answer(raw, 'BEGIN TRANSACTION ROLLBACK')
            (b2, rb) = envchanges(tokens)
            self.assertNotEqual(b2[1], begin[1])
            self.assertEqual(rb, (10, b'', b2[1]))
            raw.close()

    def test_attention_without_a_running_answer_is_acknowledged(self):
        with helpers.running() as srv:
            raw = helpers.logged_in_raw(srv)
            raw.send_message(0x06, b'')
            tokens = helpers.walk_tokens(raw.read_message()[1])
            self.assertEqual(dones(tokens), [(0x0020, 0, 0)])
            raw.close()

    def test_text_lengths_count_utf16_units(self):
        # A character outside the BMP is two UTF-16 units; the length prefix says so and
        # the token that follows is read from the right place.
        with helpers.running() as srv:
            raw = helpers.logged_in_raw(srv)
            tokens = self.answer(raw, "PRINT N'a\U0001F600b'")
            self.assertEqual(messages(tokens), [(0xAB, 0, 1, 0, 'a\U0001F600b')])
            self.assertEqual([t[0] for t in tokens], [0xAB, 0xFD])
            self.assertEqual(dones(tokens), [(0, 0, 0)])
            raw.close()

    def test_value_that_fails_to_convert_ends_its_result_with_an_error(self):
        # The rows before it arrive, then ERROR and the statement's DONE; the connection
        # and the rest of the batch go on (an overflow ends only its statement).
        with helpers.running() as srv:
            raw = helpers.logged_in_raw(srv)
            self.answer(raw, "CREATE TABLE cv (id int, d decimal(5,2)) "
                             "INSERT INTO cv VALUES (1, 1.5), (2, 300)")
            raw.batch('SELECT id, CAST(d AS tinyint) FROM cv SELECT 7')
            reply = raw.read_message()[1]
            self.assertEqual(srv.records[-1].row_tokens[0xD1], 2)  # row 1, and the 7
            pos = reply.index(bytes([0xAA]))
            tokens = helpers.walk_tokens(reply[pos:])
            self.assertEqual([m[1] for m in messages(tokens)], [220])
            self.assertEqual(dones(tokens)[0], (0x0013, 0xC1, 1))  # more, error, count
            self.assertEqual(self.answer(raw, 'SELECT 1')[0][0], 0x81)
            raw.close()

    def test_rpc_without_its_statement_is_refused_cleanly(self):
        # sp_executesql by id with no parameters: an ERROR and the call's DONEPROC.
        with helpers.running() as srv:
            raw = helpers.logged_in_raw(srv)
            raw.send_message(0x03, helpers.ALL_HEADERS +
                             b'\xff\xff\x0a\x00\x00\x00')
            tokens = helpers.walk_tokens(raw.read_message()[1])
            self.assertEqual([m[1] for m in messages(tokens)], [201])
            self.assertEqual([t for t, _ in tokens], [0xAA, 0xFE])
            self.assertEqual(dones(tokens), [(0x0002, 0xE0, 0)])
            tokens = self.answer(raw, 'SELECT 1')
            self.assertEqual(tokens[0][0], 0x81)
            raw.close()


if __name__ == '__main__':
    unittest.main()
