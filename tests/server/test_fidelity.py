"""Where a careless server would differ from SQL Server: types and nullability, declared
sizes, errors, NOCOUNT, the batch language, ORDER, connection reset, lock waits, TLS
without a prepared certificate. Read with a raw decoder, python3-tds and tsql."""

import datetime
import glob
import os
import struct
import tempfile
import threading
import time
import unittest

import pytds

import helpers
from helpers import exchange, of
from tdsserver import Config, TdsServer
from tdsserver.types import COLLATIONS, DEFAULT_COLLATION

ERROR, INFO, COLMETADATA, ROW, ORDER, DONE, ENVCHANGE = 0xAA, 0xAB, 0x81, 0xD1, 0xA9, 0xFD, 0xE3


def numbers(tokens):
    return [d[0] for t, d in tokens if t in (ERROR, INFO)]


class TypesAndSizesTest(unittest.TestCase):
    def test_not_null_columns_and_literals_use_fixed_forms(self):
        with helpers.running() as srv:
            raw = helpers.logged_in_raw(srv)
            exchange(raw, 'CREATE TABLE f (a int NOT NULL, b int, c bit NOT NULL, '
                          'd float NOT NULL, e varchar(5) NOT NULL, i int IDENTITY, '
                          'm money NOT NULL, k bigint PRIMARY KEY)')
            exchange(raw, "INSERT INTO f (a, b, c, d, e, m, k) VALUES (1, NULL, 1, 2.5, 'x', 3, 4)")
            cols = of(exchange(raw, 'SELECT a, b, c, d, e, i, m, k FROM f'), COLMETADATA)[0]
            self.assertEqual([(c.type, c.nullable) for c in cols], [
                (0x38, False), (0x26, True), (0x32, False), (0x3E, False), (0xA7, False),
                (0x38, False), (0x3C, False), (0x7F, False)])
            self.assertEqual([bool(c.flags & 0x10) for c in cols],
                             [False] * 5 + [True] + [False] * 2)  # identity
            explicit = "INSERT INTO f (i, a, c, d, e, m, k) VALUES (9, 1, 0, 1, 'y', 1, 5)"
            self.assertEqual(numbers(exchange(raw, explicit)), [544])
            self.assertEqual(numbers(exchange(raw, 'SET IDENTITY_INSERT f ON ' + explicit)), [])
            exchange(raw, 'CREATE TABLE g (i int IDENTITY, a int) CREATE TABLE h (a int)')
            self.assertEqual(numbers(exchange(raw, 'SET IDENTITY_INSERT g ON')), [8107])
            self.assertEqual(numbers(exchange(raw, 'SET IDENTITY_INSERT h ON')), [8106])
            self.assertEqual(numbers(exchange(raw, 'SET IDENTITY_INSERT f OFF '
                                                   'SET IDENTITY_INSERT g ON')), [])
            tokens = exchange(raw, "SELECT 1, NULL, N'\U0001F600', 'abc', -2, CAST(5 AS tinyint)")
            cols = of(tokens, COLMETADATA)[0]
            self.assertEqual([(c.type, c.nullable, c.name) for c in cols], [
                (0x38, False, ''), (0x26, True, ''), (0xE7, False, ''), (0xA7, False, ''),
                (0x38, False, ''), (0x30, False, '')])
            self.assertEqual(cols[2].size, 4)  # two UTF-16 units, in bytes
            self.assertEqual(cols[3].size, 3)
            self.assertEqual(of(tokens, ROW)[0], [struct.pack('<i', 1), None,
                                                  '\U0001F600'.encode('utf-16-le'), b'abc',
                                                  struct.pack('<i', -2), b'\x05'])
            raw.close()
        # A client that decodes the fixed forms reads the same values.
        with helpers.running() as srv, helpers.pytds_connect(srv) as c:
            cur = c.cursor()
            cur.execute("SELECT 1, CAST(1 AS bit), 2.5E0, CAST(3 AS money), "
                        "CAST('2020-01-02' AS datetime), CAST(7 AS bigint)")
            self.assertEqual(cur.fetchone(), (1, True, 2.5, tc_decimal('3.0000'),
                                              __import__('datetime').datetime(2020, 1, 2), 7))

    def test_sizes_hold_and_long_literals_are_max_types(self):
        with helpers.running() as srv:
            raw = helpers.logged_in_raw(srv)
            exchange(raw, "CREATE TABLE s (n nchar(3), v varchar(2), b varbinary(2))")
            exchange(raw, "INSERT INTO s VALUES (N'\U0001F600', 'ab', 0x0102)")
            row = of(exchange(raw, 'SELECT n FROM s'), ROW)[0]
            self.assertEqual(row[0].decode('utf-16-le'), '\U0001F600 ')  # padded in units
            cols = of(exchange(raw, "SELECT '%s', 0x%s, N'%s'" % ('a' * 8001, '00' * 8001,
                                                                   'b' * 4001)), COLMETADATA)[0]
            self.assertEqual([c.size for c in cols], [0xFFFF] * 3)
            # A value longer than its column is refused, not cut.
            tokens = exchange(raw, "INSERT INTO s (v) VALUES ('abc')")
            self.assertEqual(numbers(tokens), [2628, 3621])
            self.assertEqual(of(tokens, ERROR)[0][3], "String or binary data would be truncated "
                             "in table 'master.dbo.s', column 'v'. Truncated value: 'ab'.")
            self.assertEqual(of(tokens, INFO)[0][2], 0)
            self.assertEqual(numbers(exchange(raw, 'UPDATE s SET b = 0x010203')), [2628, 3621])
            raw.close()
        with helpers.running(server_version='13.0.5026') as srv:
            raw = helpers.logged_in_raw(srv)
            exchange(raw, 'CREATE TABLE s (v varchar(2))')
            self.assertEqual(numbers(exchange(raw, "INSERT INTO s VALUES ('abc')")),
                             [8152, 3621])
            raw.close()


def tc_decimal(text):
    import decimal
    return decimal.Decimal(text)


class ErrorsTest(unittest.TestCase):
    # batch, error number, class, whether the rest of the batch ran
    CASES = [
        ("SELECT CAST(300 AS tinyint)", 220, 16, True),
        ("SELECT CAST(70000 AS smallint)", 220, 16, True),
        ("SELECT CAST(3000000000 AS int)", 8115, 16, True),
        ("SELECT CAST(-922337203685477.5809 AS money)", 8115, 16, True),
        ("SELECT CAST(-214748.3649 AS smallmoney)", 8115, 16, True),
        ("SELECT CAST('abc' AS int)", 245, 16, False),
        ("SELECT 1 / 0", 8134, 16, True),
        ("SELECT 7 % (2 - 2)", 8134, 16, True),
        ("SELECT CAST('9999-12-31 23:59:59.9999999' AS datetime2(0))", 242, 16, False),
        ("SELECT CAST('not a date' AS date)", 241, 16, False),
        ("INSERT INTO e (i) VALUES ('abc')", 245, 16, False),
        ("INSERT INTO e (d) VALUES (1000)", 8115, 16, True),
        ("INSERT INTO e (t) VALUES (256)", 220, 16, True),
        ("SELECT * FROM nosuch", 208, 16, False),
        ("RAISERROR('custom %d of %s', 16, 3, 42, 'x')", 50000, 16, True),
    ]

    def test_errors_numbers_and_the_rest_of_the_batch(self):
        with helpers.running() as srv:
            raw = helpers.logged_in_raw(srv)
            exchange(raw, 'CREATE TABLE e (i int, d decimal(3,1), t tinyint)')
            for sql, number, cls, goes_on in self.CASES:
                with self.subTest(sql=sql):
                    tokens = exchange(raw, "PRINT 'before'\n\n%s\nPRINT 'after'" % sql)
                    errors = of(tokens, ERROR)
                    self.assertEqual([(e[0], e[2], e[4]) for e in errors], [(number, cls, 3)])
                    texts = [d[3] for d in of(tokens, INFO)]
                    self.assertEqual('after' in texts, goes_on, texts)
                    dones = of(tokens, DONE)
                    self.assertTrue(any(d[0] & 0x0002 for d in dones))
                    # The connection is still up.
                    self.assertEqual(of(exchange(raw, 'SELECT 5'), ROW), [[b'\x05\0\0\0']])
            self.assertEqual(of(exchange(raw, 'SELECT i, d, t FROM e'), ROW), [])
            tokens = exchange(raw, "RAISERROR('custom %d of %s', 16, 3, 42, 'x')")
            self.assertEqual(of(tokens, ERROR)[0][:4], (50000, 3, 16, 'custom 42 of x'))
            tokens = exchange(raw, "RAISERROR('just %s', 10, 1, 'so')")
            self.assertEqual(of(tokens, INFO), [(50000, 1, 0, 'just so', 1)])
            raw.close()

    def test_money_ranges_reach_one_further_below_zero(self):
        with helpers.running() as srv, helpers.pytds_connect(srv) as c:
            cur = c.cursor()
            cur.execute('SELECT CAST(-922337203685477.5808 AS money), '
                        'CAST(922337203685477.5807 AS money), '
                        'CAST(-214748.3648 AS smallmoney), CAST(214748.3647 AS smallmoney)')
            self.assertEqual([str(v) for v in cur.fetchone()],
                             ['-922337203685477.5808', '922337203685477.5807', '-214748.3648',
                              '214748.3647'])

    def test_duplicate_key_names_constraint_and_value(self):
        with helpers.running() as srv, helpers.pytds_connect(srv) as c:
            cur = c.cursor()
            cur.execute('CREATE TABLE k (id int CONSTRAINT pk_k PRIMARY KEY, '
                        'code varchar(5) UNIQUE)')
            cur.execute("INSERT INTO k VALUES (1, 'a')")
            with self.assertRaises(pytds.IntegrityError) as cm:
                cur.execute("INSERT INTO k VALUES (1, 'b')")
            self.assertEqual(cm.exception.msg_no, 2627)
            self.assertEqual(str(cm.exception).splitlines()[0],
                             "Violation of PRIMARY KEY constraint 'pk_k'. Cannot insert "
                             "duplicate key in object 'dbo.k'. The duplicate key value is (1).")
            with self.assertRaises(pytds.IntegrityError) as cm:
                cur.execute("INSERT INTO k VALUES (2, 'a')")
            self.assertRegex(str(cm.exception), r"^Violation of UNIQUE KEY constraint "
                             r"'UQ__k__[0-9A-F]{16}'\. .*The duplicate key value is \(a\)\.")
            cur.execute('SELECT COUNT(*) FROM k')
            self.assertEqual(cur.fetchone()[0], 1)


class BatchLanguageTest(unittest.TestCase):
    def test_variables_and_control_of_flow(self):
        cases = [  # batch, the rows of its one result
            ('DECLARE @i int = 0, @s int; SET @s = 0;\n'
             'WHILE @i < 5 BEGIN SET @i = @i + 1; IF @i = 3 CONTINUE; SET @s = @s + @i END\n'
             'SELECT @s', [(12,)]),
            ('DECLARE @x varchar(3) SET @x = 12345 SELECT @x', [('123',)]),
            ('DECLARE @n int SELECT @n = MAX(a) FROM lf SELECT @n + 1', [(31,)]),
            ('IF (@@TRANCOUNT = 0) SELECT 1 FROM SYSOBJECTS WHERE 0=1;', []),
            ('IF EXISTS (SELECT 1 FROM lf WHERE a = 20) SELECT 1 ELSE SELECT 2', [(1,)]),
            ('IF 1 = 0 BEGIN SELECT 1 END ELSE BEGIN SELECT 2 END', [(2,)]),
            ('DECLARE @k int = 1 WHILE 1 = 1 BEGIN SET @k = @k * 2 IF @k > 100 BREAK END '
             'SELECT @k', [(128,)]),
            ('SELECT 1 RETURN SELECT 2', [(1,)]),
            ("SELECT CASE WHEN 1 = 1 THEN 'y' ELSE 'n' END", [('y',)]),
        ]
        with helpers.running() as srv, helpers.pytds_connect(srv) as c:
            cur = c.cursor()
            cur.execute('CREATE TABLE lf (a int) INSERT INTO lf VALUES (10), (20), (30)')
            for sql, rows in cases:
                with self.subTest(sql=sql):
                    cur.execute(sql)
                    results = []
                    while True:
                        if cur.description:
                            results.append([tuple(r) for r in cur.fetchall()])
                        if not cur.nextset():
                            break
                    self.assertEqual(results, [rows] if rows or sql.startswith('IF (') else [])
            with self.assertRaises(pytds.Error) as cm:
                cur.execute('SELECT @nope')
            self.assertEqual(cm.exception.msg_no, 137)
            with self.assertRaises(pytds.Error) as cm:
                cur.execute('DECLARE @a int DECLARE @a int')
            self.assertEqual(cm.exception.msg_no, 134)

    def test_tsql_runs_a_script_with_variables(self):
        with helpers.running() as srv:
            code, out, err = helpers.run_tsql(
                srv, "DECLARE @t nvarchar(10) = N'h\u00e9'\nIF @t IS NOT NULL PRINT @t\n"
                     "SELECT @t AS t, LEN(@t) AS n\ngo\n")
            self.assertEqual(code, 0, err)
            self.assertIn(['t', 'n'], helpers.tsql_rows(out))
            self.assertIn(['h\u00e9', '2'], helpers.tsql_rows(out))


class OrderAndResetTest(unittest.TestCase):
    def test_order_token_names_the_sorted_columns(self):
        with helpers.running() as srv:
            raw = helpers.logged_in_raw(srv)
            exchange(raw, 'CREATE TABLE o (a int, b int) INSERT INTO o VALUES (1, 2), (2, 1)')
            for sql, ordinals in (('SELECT a, b FROM o ORDER BY b', [2]),
                                  ('SELECT a, b FROM o ORDER BY 1 DESC, b', [1, 2]),
                                  ('SELECT * FROM o ORDER BY b', [2]),
                                  ('SELECT a FROM o ORDER BY b', None),
                                  ('SELECT a, b FROM o', None)):
                with self.subTest(sql=sql):
                    tokens = exchange(raw, sql)
                    kinds = [t for t, _ in tokens]
                    if ordinals is None:
                        self.assertNotIn(ORDER, kinds)
                    else:
                        self.assertEqual(kinds[:2], [COLMETADATA, ORDER])
                        self.assertEqual(of(tokens, ORDER), [ordinals])
            raw.close()

    def test_reset_connection_clears_the_session_and_acknowledges(self):
        with helpers.running() as srv:
            raw = helpers.logged_in_raw(srv)
            exchange(raw, 'SET NOCOUNT ON CREATE TABLE #tmp (a int) USE lorq '
                          'BEGIN TRAN INSERT INTO #tmp VALUES (1)')
            # Reset, keeping the transaction: its ENVCHANGE comes first.
            tokens = exchange(raw, 'SELECT @@TRANCOUNT', status=0x11)
            self.assertEqual(tokens[0], (ENVCHANGE, (18, b'\x00\x00')))
            self.assertEqual(of(tokens, ROW), [[b'\x01\0\0\0']])
            tokens = exchange(raw, 'SELECT a FROM #tmp', status=0x09)
            self.assertEqual(tokens[0], (ENVCHANGE, (18, b'\x00\x00')))
            self.assertEqual(numbers(tokens), [208])
            tokens = exchange(raw, 'SELECT @@TRANCOUNT, DB_NAME()')
            self.assertEqual(of(tokens, ROW), [[b'\0\0\0\0', 'master'.encode('utf-16-le')]])
            self.assertEqual(of(tokens, DONE)[-1][0] & 0x10, 0x10)  # NOCOUNT is off again
            raw.close()


class LocksTest(unittest.TestCase):
    def test_reader_waits_for_a_writer_until_its_lock_timeout(self):
        with helpers.running() as srv, helpers.pytds_connect(srv) as w, \
                helpers.pytds_connect(srv) as r:
            wc, rc = w.cursor(), r.cursor()
            wc.execute('CREATE TABLE lk (a int)')
            wc.execute('BEGIN TRAN INSERT INTO lk VALUES (1)')
            rc.execute('SET LOCK_TIMEOUT 300')
            start = time.monotonic()
            with self.assertRaises(pytds.OperationalError) as cm:
                rc.execute('SELECT a FROM lk')
            self.assertEqual(cm.exception.msg_no, 1222)
            self.assertGreaterEqual(time.monotonic() - start, 0.3)
            rc.execute('SET LOCK_TIMEOUT -1')
            threading.Timer(0.3, lambda: wc.execute('COMMIT')).start()
            start = time.monotonic()
            rc.execute('SELECT a FROM lk')
            self.assertEqual(rc.fetchall(), [(1,)])
            self.assertGreaterEqual(time.monotonic() - start, 0.25)

    def test_cancel_ends_a_wait_for_a_lock(self):
        with helpers.running() as srv, helpers.pytds_connect(srv) as w, \
                helpers.pytds_connect(srv, timeout=1) as r:
            wc, rc = w.cursor(), r.cursor()
            wc.execute('CREATE TABLE lk (a int)')
            wc.execute('BEGIN TRAN INSERT INTO lk VALUES (1)')
            with self.assertRaises(pytds.TimeoutError):
                rc.execute('SELECT a FROM lk')  # python3-tds cancels on its time-out
            deadline = time.monotonic() + 5
            while not srv.records[-1].cancelled_answers and time.monotonic() < deadline:
                time.sleep(0.01)
            self.assertEqual(srv.records[-1].attentions, 1)
            self.assertEqual(srv.records[-1].cancelled_answers, [0])
            wc.execute('ROLLBACK')
            rc.execute('SELECT COUNT(*) FROM lk')
            self.assertEqual(rc.fetchone(), (0,))


class CertificateTest(unittest.TestCase):
    def test_a_server_without_a_certificate_encrypts_and_leaves_no_files(self):
        pattern = os.path.join(tempfile.gettempdir(), 'tds-cert-*')
        before = set(glob.glob(pattern))
        with TdsServer(Config(encryption='REQ')) as srv:
            code, out, err = helpers.run_tsql(srv, 'SELECT 41 + 1\ngo\n', encryption='require')
            self.assertEqual(code, 0, err)
            self.assertIn(['42'], helpers.tsql_rows(out) or [[line.strip()] for line in
                                                              out.splitlines()])
            self.assertEqual(srv.records[0].encryption_mode, 'full')
        # Other servers running at the same time hold theirs for a moment only: what stays is a
        # leak.
        deadline = time.monotonic() + 3
        while set(glob.glob(pattern)) - before and time.monotonic() < deadline:
            time.sleep(0.05)
        self.assertEqual(set(glob.glob(pattern)) - before, set())


class ConnectionLimitsTest(unittest.TestCase):
    def test_login_and_idle_time_outs(self):
        with helpers.running(login_timeout=0.3, idle_timeout=0.5) as srv:
            raw = helpers.RawClient(srv.port)
            start = time.monotonic()
            with self.assertRaises((EOFError, OSError)):
                raw.read_exact(1)  # no PRELOGIN sent: the server hangs up
            self.assertLess(time.monotonic() - start, 5)
            raw.close()
            raw = helpers.logged_in_raw(srv)
            self.assertEqual(of(exchange(raw, 'SELECT 1'), ROW), [[b'\x01\0\0\0']])
            time.sleep(1.0)
            with self.assertRaises((EOFError, OSError)):
                exchange(raw, 'SELECT 1')
            raw.close()

    def test_empty_packets_count_against_the_message_limit(self):
        from tdsserver import wire
        saved = wire.MAX_MESSAGE
        wire.MAX_MESSAGE = 4096
        try:
            with helpers.running() as srv:
                raw = helpers.logged_in_raw(srv)
                empty = struct.pack('>BBHHBB', 0x01, 0x00, 8, 0, 1, 0)
                with self.assertRaises((EOFError, OSError)):
                    for _ in range(2000):
                        raw.send_raw(empty)
                    raw.read_exact(1)
                raw.close()
                with helpers.pytds_connect(srv) as c:  # the server goes on
                    cur = c.cursor()
                    cur.execute('SELECT 3')
                    self.assertEqual(cur.fetchone(), (3,))
        finally:
            wire.MAX_MESSAGE = saved


# Type forms of COLMETADATA, by what a client sees: the fixed and N forms of one type alike.
KINDS = {0x38: 'int', 0x26: 'int', 0x7F: 'bigint', 0xA7: 'varchar', 0xE7: 'nvarchar',
         0x6C: 'numeric', 0x6A: 'decimal', 0x3D: 'datetime', 0x6F: 'datetime'}


def kind(col):
    k = KINDS.get(col.type, hex(col.type))
    if k in ('numeric', 'decimal'):
        return (k, col.precision, col.scale)
    if k == 'nvarchar':
        return (k, col.size // 2)
    if k == 'varchar':
        return (k, col.size)
    return (k,)


class ExpressionTypesTest(unittest.TestCase):
    # (expression, the type SQL Server gives it) over e(a int, d decimal(10,2),
    # v varchar(20), n nvarchar(7)).
    CASES = [
        ('a + 1', ('int',)),
        ('1.5 * 2.25', ('numeric', 6, 3)),
        ('10 / 4.0', ('numeric', 17, 6)),
        ('d * 2', ('numeric', 21, 2)),
        ('d + a', ('numeric', 13, 2)),
        ('d * 1.5', ('numeric', 13, 3)),
        ('d / 3', ('numeric', 21, 13)),
        ('SUM(d)', ('numeric', 38, 2)),
        ('AVG(d)', ('numeric', 38, 6)),
        ('COUNT(*)', ('int',)),
        ("v + 'z'", ('varchar', 21)),
        ("'1' + '2'", ('varchar', 2)),
        ("'a' + N'bc'", ('nvarchar', 3)),
        ('UPPER(n)', ('nvarchar', 7)),
        ("UPPER('a')", ('varchar', 1)),
        ('LEFT(v, 3)', ('varchar', 3)),
        ("CASE WHEN a = 1 THEN 'a' ELSE 'bcd' END", ('varchar', 3)),
        ('CASE a WHEN 1 THEN v ELSE n END', ('nvarchar', 20)),
        ("CASE WHEN a > (1) THEN 'a' END + 'xy'", ('varchar', 3)),
        ("COALESCE(NULL, 'x')", ('varchar', 1)),
        ("ISNULL(v, 'abc')", ('varchar', 20)),
        ('MAX(v)', ('varchar', 20)),
        ('CONVERT(varchar(10), GETDATE(), 120)', ('varchar', 10)),
        ('DB_NAME()', ('nvarchar', 128)),
    ]

    def test_types_and_lengths_come_from_the_expression(self):
        with helpers.running() as srv:
            raw = helpers.logged_in_raw(srv)
            exchange(raw, 'CREATE TABLE e (a int, d decimal(10,2), v varchar(20), '
                          "n nvarchar(7)) INSERT INTO e VALUES (1, 2.50, 'x', N'y')")
            exprs = [c[0] for c in self.CASES]
            tokens = exchange(raw, 'SELECT %s FROM e' % ', '.join(exprs))
            self.assertEqual(numbers(tokens), [])
            cols = of(tokens, COLMETADATA)[0]
            self.assertEqual(list(zip(exprs, [kind(c) for c in cols])), self.CASES)
            self.assertEqual({c.name for c in cols}, {''})  # unnamed
            raw.close()

    def test_values_follow_sql_server_rules(self):
        with helpers.running() as srv, helpers.pytds_connect(srv) as c:
            cur = c.cursor()
            cur.execute("CREATE TABLE w (d decimal(10,2), v varchar(5), n nvarchar(5)) "
                        "INSERT INTO w VALUES (2.50, '1', N'2')")
            # Text columns join, whatever their text looks like; decimal ones add.
            cur.execute("SELECT v + n, v + '3', d + d FROM w WHERE v + n = '12'")
            self.assertEqual(cur.fetchall(), [('12', '13', tc_decimal('5.00'))])
            cur.execute("SELECT '1' + '2', 'a' + N'b', '1' + 2, 1.5 * 2.25, 10 / 4.0, d / 3, "
                        "CAST(d AS int), CAST(' 7 ' AS int) FROM w")
            self.assertEqual(cur.fetchone(), ('12', 'ab', 3, tc_decimal('3.375'),
                                              tc_decimal('2.500000'),
                                              tc_decimal('0.8333333333333'), 2, 7))
            # Conversions to text: 30 characters without a length, the date styles, style 0
            # for datetime by default.
            dt = "CAST('2020-01-02 13:04:05.123' AS datetime)"
            conversions = [
                ('CAST(1234567890 AS varchar)', '1234567890'),
                ("CONVERT(varchar, %s, 112)" % dt, '20200102'),
                ("CONVERT(varchar(8), %s, 108)" % dt, '13:04:05'),
                ("CONVERT(varchar(19), %s, 120)" % dt, '2020-01-02 13:04:05'),
                ("CONVERT(varchar(23), %s, 121)" % dt, '2020-01-02 13:04:05.123'),
                ("CONVERT(varchar, %s, 126)" % dt, '2020-01-02T13:04:05.123'),
                ("CONVERT(varchar(10), %s, 103)" % dt, '02/01/2020'),
                ("CONVERT(varchar(8), %s, 1)" % dt, '01/02/20'),
                ("CAST(%s AS varchar)" % dt, 'Jan  2 2020  1:04PM'),
                ("CAST(CAST('2020-01-02' AS date) AS varchar)", '2020-01-02'),
            ]
            cur.execute('SELECT ' + ', '.join(c[0] for c in conversions))
            self.assertEqual(list(zip([c[0] for c in conversions], cur.fetchone())), conversions)
            # Text that reads as a decimal is still no int.
            for sql in ("SELECT CAST('1.5' AS int)", "SELECT CONVERT(int, '2.0')",
                        "SELECT 1 WHERE CAST('1.5' AS int) = 1"):
                with self.subTest(sql=sql):
                    with self.assertRaises(pytds.Error) as e:
                        cur.execute(sql)
                        cur.fetchall()
                    self.assertEqual(e.exception.number, 245)


class ValueFormsTest(unittest.TestCase):
    def test_variant_base_types_and_old_version_date_text(self):
        with helpers.running() as srv:
            raw = helpers.logged_in_raw(srv)
            exchange(raw, 'CREATE TABLE v (x sql_variant)')
            exchange(raw, "INSERT INTO v VALUES ('abc'), (7)")
            rows = of(exchange(raw, 'SELECT x FROM v'), ROW)
            self.assertEqual([r[0][0] for r in rows], [0xA7, 0x38])  # varchar, int
            raw.close()
            with helpers.pytds_connect(srv, tds_version=helpers.L.TDS72) as c:
                cur = c.cursor()
                cur.execute("SELECT CAST('0999-01-02' AS date), "
                            "CAST('0099-01-02 03:04:05.5' AS datetime2(1))")
                self.assertEqual(cur.fetchone(), ('0999-01-02', '0099-01-02 03:04:05.5'))
                cur.execute('SELECT x FROM v')
                self.assertEqual([r[0] for r in cur.fetchall()], ['abc', 7])


    # (value converted to sql_variant, base type byte, its properties, its data): the base
    # type is the type SQL Server gives the expression. Text properties are the server's
    # collation and the maximum length in bytes.
    VARIANTS = [
        ('1.5', 0x6C, b'\x02\x01', b'\x01' + (15).to_bytes(4, 'little')),
        ('CAST(1.5 AS decimal(10,3))', 0x6A, b'\x0a\x03', b'\x01' + (1500).to_bytes(8, 'little')),
        ("'abc'", 0xA7, ('collation', b'\x03\x00'), b'abc'),
        ("N'ab'", 0xE7, ('collation', b'\x04\x00'), 'ab'.encode('utf-16-le')),
        ("CAST('2020-01-02' AS date)", 0x28, b'',
         (datetime.date(2020, 1, 2).toordinal() - 1).to_bytes(3, 'little')),
        ("CAST('6F9619FF-8B86-D011-B42D-00C04FC964FF' AS uniqueidentifier)", 0x24, b'',
         __import__('uuid').UUID('6F9619FF-8B86-D011-B42D-00C04FC964FF').bytes_le),
        ('CAST(2 AS tinyint)', 0x30, b'', b'\x02'),
        ('CAST(2.5 AS money)', 0x3C, b'', struct.pack('<iI', 0, 25000)),
        ('7', 0x38, b'', struct.pack('<i', 7)),
    ]

    def test_variants_carry_the_expression_s_type(self):
        with helpers.running() as srv:
            raw = helpers.logged_in_raw(srv)
            tokens = exchange(raw, 'SELECT ' + ', '.join(
                'CAST(%s AS sql_variant)' % v[0] for v in self.VARIANTS))
            self.assertEqual(numbers(tokens), [])
            collation = COLLATIONS[DEFAULT_COLLATION].pack()
            got = []
            for value in of(tokens, ROW)[0]:
                props = value[2:2 + value[1]]
                if props[:5] == collation and len(props) == 7:
                    props = ('collation', props[5:])
                got.append((value[0], props, value[2 + value[1]:]))
            self.assertEqual(got, [v[1:] for v in self.VARIANTS])
            raw.close()
        with helpers.running() as srv, helpers.pytds_connect(srv) as c:
            cur = c.cursor()
            cur.execute("SELECT CAST(1.5 AS sql_variant), CAST(CAST('2020-01-02' AS date) "
                        "AS sql_variant), CAST(CAST(2.5 AS money) AS sql_variant)")
            self.assertEqual(cur.fetchone(), (tc_decimal('1.5'), datetime.date(2020, 1, 2),
                                              tc_decimal('2.5')))


class FractionalSecondsTest(unittest.TestCase):
    CASES = [  # expression, its text form at TDS 7.2
        ("CAST('2020-01-02 03:04:05.1234567' AS datetime2(7))", '2020-01-02 03:04:05.1234567'),
        ("CAST('2020-01-02 03:04:05.1234565' AS datetime2(6))", '2020-01-02 03:04:05.123457'),
        ("CAST('2020-01-02 03:04:05.1234564' AS datetime2(6))", '2020-01-02 03:04:05.123456'),
        ("CAST('12:00:00.9999999' AS time(6))", '12:00:01.000000'),
        ("CAST('12:00:00.1234567' AS time(7))", '12:00:00.1234567'),
        ("CAST('2020-01-02 03:04:05.1234567 +02:00' AS datetimeoffset(7))",
         '2020-01-02 03:04:05.1234567 +02:00'),
    ]

    def test_seven_digits_and_rounding_at_lower_scales(self):
        with helpers.running() as srv:
            with helpers.pytds_connect(srv, tds_version=helpers.L.TDS72) as c:
                cur = c.cursor()
                for expr, text in self.CASES:
                    with self.subTest(expr=expr):
                        cur.execute('SELECT ' + expr)
                        self.assertEqual(cur.fetchone(), (text,))
            raw = helpers.logged_in_raw(srv)
            row = of(exchange(raw, 'SELECT ' + self.CASES[0][0]), ROW)[0]
            ticks = (3 * 3600 + 4 * 60 + 5) * 10 ** 7 + 1234567
            days = (datetime.date(2020, 1, 2) - datetime.date(1, 1, 1)).days
            self.assertEqual(row[0], ticks.to_bytes(5, 'little') + days.to_bytes(3, 'little'))
            exchange(raw, "CREATE TABLE f7 (t time(7)) INSERT INTO f7 VALUES ('01:02:03.7654321')")
            row = of(exchange(raw, 'SELECT t FROM f7'), ROW)[0]
            ticks = (3600 + 2 * 60 + 3) * 10 ** 7 + 7654321
            self.assertEqual(row[0], ticks.to_bytes(5, 'little'))
            raw.close()


if __name__ == '__main__':
    unittest.main()
