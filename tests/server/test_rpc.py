"""RPC: sp_executesql, the prepare family, stored procedures and the echo procedure, with
python3-tds and a raw client; ALL_HEADERS checks and cut or garbled requests."""

import datetime
import decimal
import struct
import unittest
import uuid

import pytds

import helpers
from helpers import decode_answer, of, p_int, p_ntext, p_nvarchar, rpc_payload
from tdsserver import login as L

ERROR, COLMETADATA, ROW, DONE, DONEPROC, DONEINPROC = 0xAA, 0x81, 0xD1, 0xFD, 0xFE, 0xFF
RETURNSTATUS, RETURNVALUE = 0x79, 0xAC

PROCS = [
    """CREATE PROCEDURE add_up @a int, @b int = 5, @sum int OUTPUT, @note nvarchar(20) OUT
AS
BEGIN
  SET @sum = @a + @b
  SET @note = N'sum of ' + CAST(@a AS nvarchar(5))
  IF @sum > 100 RETURN 1
  RETURN 0
END""",
    """CREATE PROC list_up (@n int) AS
  DECLARE @i int = 0
  CREATE TABLE #seen (v int)
  WHILE @i < @n BEGIN SET @i = @i + 1 INSERT INTO #seen VALUES (@i) END
  SELECT v FROM #seen ORDER BY v
  RETURN @n""",
]


def rpc(raw, payload):
    raw.send_message(0x03, payload)
    return decode_answer(raw.read_message()[1])


class PytdsRpcTest(unittest.TestCase):
    def test_executesql_parameters_of_every_type_round_trip(self):
        values = [1, -2 ** 40, 2.5, decimal.Decimal('-12345.6789'), 'h\u00e9llo \U0001F600',
                  b'\x00\x01\xff', True, datetime.datetime(2021, 3, 4, 5, 6, 7, 890000),
                  datetime.date(999, 12, 31), datetime.time(23, 59, 59, 123456),
                  uuid.UUID('12345678-1234-5678-1234-567812345678'), None, 'x' * 5000,
                  b'\x07' * 9000]
        with helpers.running() as srv:
            for version in (L.TDS71_REV1, L.TDS72, L.TDS74):
                with self.subTest(version=hex(version)), \
                        helpers.pytds_connect(srv, tds_version=version,
                                              bytes_to_unicode=False) as c:
                    cur = c.cursor()
                    # Before 7.3 python3-tds sends date and time values in forms that
                    # come back as text; before 7.2 there are no max types, and it counts
                    # the length of ntext in code points.
                    sent = values if version >= L.TDS73 else \
                        [v for v in values if not isinstance(v, (datetime.date, datetime.time))]
                    if version < L.TDS72:
                        sent = [v for v in sent if not (isinstance(v, (str, bytes)) and (
                            len(v) > 4000 or '\U0001F600' in str(v)))]
                    cur.execute('SELECT ' + ', '.join(['%s'] * len(sent)), tuple(sent))
                    self.assertEqual(list(cur.fetchone()), sent)
            self.assertIn('sp_executesql', srv.records[-1].rpcs)

    def test_executesql_parameters_drive_where_and_dml(self):
        with helpers.running() as srv, helpers.pytds_connect(srv) as c:
            cur = c.cursor()
            cur.execute('CREATE TABLE p (id int PRIMARY KEY, name nvarchar(10))')
            cur.executemany('INSERT INTO p VALUES (%s, %s)', [(1, 'a'), (2, 'b'), (3, 'c')])
            cur.execute('SELECT name FROM p WHERE id > %s ORDER BY id', (1,))
            self.assertEqual(cur.fetchall(), [('b',), ('c',)])
            cur.execute('UPDATE p SET name = %(n)s WHERE id = %(i)s', {'n': 'zz', 'i': 3})
            self.assertEqual(cur.rowcount, 1)
            # A value too long for its column fails as in a batch; the parameter's own type
            # is only the transport.
            with self.assertRaises(pytds.Error) as cm:
                cur.execute('INSERT INTO p VALUES (%s, %s)', (4, 'x' * 11))
            self.assertEqual(cm.exception.msg_no, 2628)

    def test_outputs_at_each_version(self):
        # Before 7.2 RETURNVALUE's first two bytes are the token's length, which python3-tds
        # reads past; from 7.2 they are the ordinal.
        with helpers.running() as srv:
            for version in (L.TDS71_REV1, L.TDS72, L.TDS74):
                with self.subTest(version=hex(version)), \
                        helpers.pytds_connect(srv, tds_version=version) as c:
                    cur = c.cursor()
                    cur.execute(PROCS[0].replace('add_up', 'add_up_%x' % version))
                    got = cur.callproc('add_up_%x' % version, (
                        40, 2, pytds.output(param_type='int'),
                        pytds.output(param_type='NVARCHAR(20)')))
                    self.assertEqual(list(got), [40, 2, 42, 'sum of 40'])

    def test_callproc_outputs_defaults_and_return_status(self):
        with helpers.running() as srv, helpers.pytds_connect(srv) as c:
            cur = c.cursor()
            for text in PROCS:
                cur.execute(text)
            got = cur.callproc('add_up', (40, 2, pytds.output(param_type='int'),
                                          pytds.output(param_type='NVARCHAR(20)')))
            self.assertEqual(list(got), [40, 2, 42, 'sum of 40'])
            self.assertEqual(cur.get_proc_return_status(), 0)
            # A default, named arguments, and a RETURN value.
            got = cur.callproc('add_up', {'@a': 99, '@sum': pytds.output(param_type='int'),
                                          '@note': pytds.output(param_type='NVARCHAR(20)')})
            self.assertEqual(cur.get_proc_return_status(), 1)
            cur.callproc('list_up', (3,))
            self.assertEqual(cur.fetchall(), [(1,), (2,), (3,)])
            while cur.nextset():
                pass
            self.assertEqual(cur.get_proc_return_status(), 3)
            for args, number in (((1,), 201), ((1, 2, 3, 4, 5), 8144)):
                with self.subTest(args=args), self.assertRaises(pytds.Error) as cm:
                    cur.callproc('add_up', args)
                self.assertEqual(cm.exception.msg_no, number)
            with self.assertRaises(pytds.Error) as cm:
                cur.callproc('no_such_proc', ())
            self.assertEqual(cm.exception.msg_no, 2812)
            # EXEC in a batch fills the caller's variables.
            cur.execute('DECLARE @s int, @n nvarchar(20), @rc int '
                        'EXEC @rc = add_up 7, @sum = @s OUTPUT, @note = @n OUTPUT '
                        'SELECT @s, @n, @rc')
            while not cur.description:
                cur.nextset()
            self.assertEqual(cur.fetchall(), [(12, 'sum of 7', 0)])

    def test_echo_returns_each_argument_as_column_and_output(self):
        args = [7, 'text', decimal.Decimal('2.50'), datetime.datetime(2020, 1, 2, 3, 4, 5),
                b'\x01\x02']
        with helpers.running() as srv, \
                helpers.pytds_connect(srv, bytes_to_unicode=False) as c:
            cur = c.cursor()
            outs = [pytds.output(value=v, param_type=t) for v, t in zip(
                args, ('INT', 'NVARCHAR(10)', 'DECIMAL(5, 2)', 'DATETIME', 'VARBINARY(10)'))]
            cur.callproc('lorq_echo', outs)
            self.assertEqual(list(cur.fetchone()), args)
            while cur.nextset():
                pass
            self.assertEqual(cur.get_proc_outputs(), args)


class RawRpcTest(unittest.TestCase):
    def test_answer_shape_ordinals_and_handles(self):
        with helpers.running() as srv:
            for version, ordinals in ((L.TDS74, True), (L.TDS71_REV1, False)):
                raw = helpers.logged_in_raw(srv, version)
                headers = helpers.ALL_HEADERS if version >= L.TDS72 else b''
                tokens = decode_answer(self._send(raw, rpc_payload(10, [
                    p_ntext('SELECT @a + 1 AS n SET @b = @a * 2'),
                    p_ntext('@a int, @b int OUTPUT'), p_int(20), p_int(None, status=1)],
                    headers)), version)
                self.assertEqual([t for t, _ in tokens], [COLMETADATA, ROW, DONEINPROC,
                                                          RETURNSTATUS, RETURNVALUE, DONEPROC])
                self.assertEqual(of(tokens, DONEINPROC), [(0x0011, 0xC1, 1)])
                self.assertEqual(of(tokens, RETURNSTATUS), [0])
                ordinal, name, col, value = of(tokens, RETURNVALUE)[0]
                # From 7.2 the parameter's ordinal; before, the length of the rest of the
                # token: name (1 + 4), status (1), user type, flags, INTN and size (6), value
                # (1 + 4).
                self.assertEqual((ordinal, name, value), (3 if ordinals else 17, '@b',
                                                          struct.pack('<i', 40)))
                self.assertEqual(of(tokens, DONEPROC)[0][0], 0)
                if version < L.TDS72:
                    raw.close()
                    continue
                # Prepare, execute twice, unprepare: the handle comes back as a plain int.
                tokens = self._rpc(raw, rpc_payload(11, [
                    p_int(None, status=1), p_nvarchar('@x int'), p_nvarchar('SELECT @x * 3'),
                    p_int(1)]))
                ordinal, name, col, value = of(tokens, RETURNVALUE)[0]
                self.assertEqual((ordinal, col.type), (0, 0x38))
                handle = struct.unpack('<i', value)[0]
                for x in (2, 5):
                    tokens = self._rpc(raw, rpc_payload(12, [p_int(handle), p_int(x)]))
                    self.assertEqual(of(tokens, ROW), [[b'\x04' + struct.pack('<i', 3 * x)]
                                                       if False else [struct.pack('<i', 3 * x)]])
                self.assertEqual(of(self._rpc(raw, rpc_payload(15, [p_int(handle)])), ERROR),
                                 [])
                tokens = self._rpc(raw, rpc_payload(12, [p_int(handle), p_int(1)]))
                self.assertEqual([e[0] for e in of(tokens, ERROR)], [8179])
                # Two calls in one request: a DONEPROC each, the first with MORE.
                tokens = self._rpc(raw, rpc_payload(10, [p_ntext('SELECT 1')]) + b'\xff' +
                                   rpc_payload(10, [p_ntext('SELECT 2')], b''))
                self.assertEqual([d[0] for d in of(tokens, DONEPROC)], [0x0001, 0x0000])
                raw.close()

    def _send(self, raw, payload):
        raw.send_message(0x03, payload)
        return raw.read_message()[1]

    def _rpc(self, raw, payload):
        return decode_answer(self._send(raw, payload))

    def test_all_headers_are_checked(self):
        good = p_ntext('SELECT 1')
        cases = [  # headers, error number
            (struct.pack('<I', 3), 4002),                                  # total too small
            (struct.pack('<I', 200) + helpers.ALL_HEADERS[4:], 4002),      # total too large
            (struct.pack('<IIH', 10, 6, 9), 4002),                         # unknown type
            (struct.pack('<IIHQ', 18, 14, 2, 0), 4002),                    # descriptor cut
            (struct.pack('<I', 4), 4002),                                  # no descriptor
            (helpers.all_headers(outstanding=0), 4002),
            (helpers.all_headers(descriptor=0x1234), 3989),                # stale descriptor
        ]
        with helpers.running() as srv:
            raw = helpers.logged_in_raw(srv)
            for headers, number in cases:
                with self.subTest(headers=headers.hex()):
                    for kind, body in ((0x03, rpc_payload(10, [good], headers)),
                                       (0x01, headers + 'SELECT 1'.encode('utf-16-le'))):
                        raw.send_message(kind, body)
                        tokens = decode_answer(raw.read_message()[1])
                        self.assertEqual([e[0] for e in of(tokens, ERROR)], [number])
                        self.assertEqual(of(tokens, DONE), [(0x0002, 0, 0)])
            self.assertEqual(of(self._rpc(raw, rpc_payload(10, [good])), ROW),
                             [[struct.pack('<i', 1)]])
            raw.close()

    def test_cut_or_garbled_requests_never_break_the_server(self):
        requests = [
            (0x03, rpc_payload(10, [p_ntext('SELECT @a'), p_ntext('@a nvarchar(5)'),
                                    p_nvarchar('abc', size=5)])),
            (0x03, rpc_payload('lorq_echo', [p_int(5, '@a', 1), p_nvarchar('x', '@b')])),
            (0x0E, helpers.tm_payload(5, b'\x02\x02a\x00')),
            (0x0E, helpers.tm_payload(7, b'\x00\x01\x02\x00')),
            (0x0E, helpers.tm_payload(1, b'\x04\x00dtc!')),
        ]
        with helpers.running() as srv:
            raw = helpers.logged_in_raw(srv)
            for kind, body in requests:
                variants = [body[:n] for n in range(len(body))]
                variants += [body[:i] + bytes([body[i] ^ 0xFF]) + body[i + 1:]
                             for i in range(22, len(body))]
                for v in variants:
                    try:
                        raw.send_message(kind, v)
                        answer = raw.read_message()[1]
                    except (EOFError, OSError):
                        raw.close()
                        raw = helpers.logged_in_raw(srv)  # a closed connection is allowed
                        continue
                    kinds = [t for t, _ in decode_answer(answer)]
                    self.assertIn(kinds[-1], (DONE, DONEPROC), v.hex())
                    # A rollback, commit, begin or enlistment that got through leaves no
                    # transaction behind for the next variant.
                    raw.batch('IF @@TRANCOUNT > 0 ROLLBACK')
                    raw.read_message()
                    raw.send_message(0x0E, helpers.tm_payload(1, b'\x00\x00'))
                    raw.read_message()
            self.assertEqual(of(self._rpc(raw, rpc_payload(10, [p_ntext('SELECT 9')])), ROW),
                             [[struct.pack('<i', 9)]])
            raw.close()
            # Other connections were never disturbed.
            with helpers.pytds_connect(srv) as c:
                cur = c.cursor()
                cur.execute('SELECT 1')
                self.assertEqual(cur.fetchone(), (1,))


if __name__ == '__main__':
    unittest.main()


class ServerBehaviourChecksTest(unittest.TestCase):
    """Server behaviours that show client faults, each checked with python3-tds first."""

    def test_names_required_pytds_passes_unnamed_refused(self):
        with helpers.running(require_param_names=True) as srv:
            with helpers.pytds_connect(srv) as c:
                cur = c.cursor()
                cur.execute('SELECT %s + %s AS s', (40, 2))
                self.assertEqual(cur.fetchall(), [(42,)])
            raw = helpers.logged_in_raw(srv, L.TDS74)
            tokens = decode_answer(self._send(raw, rpc_payload(10, [
                p_ntext('SELECT @a AS a'), p_ntext('@a int'), p_int(20)])), L.TDS74)
            self.assertIn(8145, [e[0] for e in of(tokens, ERROR)])
            tokens = decode_answer(self._send(raw, rpc_payload(10, [
                p_ntext('SELECT @a AS a'), p_ntext('@a int'), p_int(20, name='@a')])), L.TDS74)
            self.assertEqual(of(tokens, ERROR), [])
            raw.close()

    def test_version_types_pytds_date_below_73_refused(self):
        with helpers.running(version_types=True) as srv:
            with helpers.pytds_connect(srv, tds_version=L.TDS72) as c:
                cur = c.cursor()
                cur.execute('SELECT %s AS i', (1,))
                self.assertEqual(cur.fetchall(), [(1,)])
                # python3-tds sends datetime2 at 7.2, which a server of that version lacks.
                with self.assertRaises(pytds.OperationalError):
                    cur.execute('SELECT %s AS d', (datetime.datetime(2024, 2, 29, 1, 2, 3),))
            with helpers.pytds_connect(srv, tds_version=L.TDS74) as c:
                cur = c.cursor()
                cur.execute('SELECT %s AS d', (datetime.date(2024, 2, 29),))
                self.assertEqual(cur.fetchall(), [(datetime.date(2024, 2, 29),)])

    def test_output_decimal_in_the_type_sent(self):
        with helpers.running() as srv, helpers.pytds_connect(srv) as c:
            cur = c.cursor()
            # python3-tds declares and sends a decimal output in the value's own (1,0).
            out = cur.callproc('sp_executesql', (
                'SET @o = 4.5', '@o decimal(38,10) OUTPUT', pytds.output(decimal.Decimal('1'))))
            self.assertEqual(out[2], decimal.Decimal('5'))

    def test_sort_id_collation_pytds_reads_cp437(self):
        from tdsserver import types as T
        saved = T.DEFAULT_COLLATION
        T.DEFAULT_COLLATION = 'sql_latin1_general_cp437_bin'
        try:
            self.assertEqual(T.COLLATIONS[T.DEFAULT_COLLATION].get_codec().name, 'cp437')
            with helpers.running() as srv, helpers.pytds_connect(srv) as c:
                cur = c.cursor()
                cur.execute("SELECT CAST(N'\u00c9t\u00e9' AS varchar(10)) AS v")
                self.assertEqual(cur.fetchall(), [('\u00c9t\u00e9',)])
        finally:
            T.DEFAULT_COLLATION = saved

    def test_change_password_needs_the_flag(self):
        # python3-tds and tedious fill ChangePassword (empty) and never set the bit.
        msg = L.Login7()
        msg.option_flags3 = 0
        msg.fields['changepassword'] = 'New#1'
        self.assertIsNone(L.password_change(msg))
        msg.option_flags3 = L.OF3_CHANGE_PASSWORD
        self.assertEqual(L.password_change(msg), 'New#1')
        with helpers.running() as srv:
            with helpers.pytds_connect(srv) as c:
                c.cursor().execute('SELECT 1')
            self.assertEqual(srv.config.logins['sa'], helpers.PASSWORD)

    def _send(self, raw, payload):
        raw.send_message(0x03, payload)
        return raw.read_message()[1]
