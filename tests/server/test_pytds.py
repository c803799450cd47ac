"""python3-tds against the server: login, batches, types, transactions, errors, cancel."""

import time
import unittest

import pytds

import helpers
import typecases as tc
from tdsserver import login as L

VERSIONS = {'7.1': L.TDS71_REV1, '7.2': L.TDS72, '7.3': L.TDS73B, '7.4': L.TDS74}
NEW_DATE_TYPES = tc.NEW_DATE_TYPES


def result_sets(cur):
    """Every result set of the running batch (python3-tds stops at each counted DONE)."""
    out = []
    while True:
        if cur.description:
            out.append(cur.fetchall())
        if not cur.nextset():
            return out


class LoginTest(unittest.TestCase):
    def test_login_reports_version_database_and_spid(self):
        with helpers.running(server_version='15.0.4153') as srv:
            for name, version in VERSIONS.items():
                with self.subTest(version=name):
                    with helpers.pytds_connect(srv, tds_version=version, database='lorq') as c:
                        self.assertEqual(c.tds_version, version)
                        cur = c.cursor()
                        cur.execute('SELECT DB_NAME(), @@SPID, @@VERSION')
                        db, spid, text = cur.fetchone()
                        self.assertEqual(db, 'lorq')
                        self.assertGreaterEqual(spid, 51)
                        self.assertIn('15.0.4153', text)
                        self.assertEqual(c.product_version >> 24, 15)

    def test_wrong_password_and_unknown_user_fail_with_18456(self):
        with helpers.running() as srv:
            for user, password in (('sa', 'wrong'), ('nobody', helpers.PASSWORD),
                                   ('sa', '')):
                with self.subTest(user=user, password=password):
                    with self.assertRaises(pytds.OperationalError) as cm:
                        helpers.pytds_connect(srv, user=user, password=password)
                    self.assertEqual(cm.exception.msg_no, 18456)
                    self.assertIn("Login failed for user '%s'" % user, str(cm.exception))
            records = srv.wait_records(3)
            self.assertFalse(any(r.logged_in for r in records))

    def test_several_logins_and_packet_size(self):
        with helpers.running(logins={'alice': 'pä$$', 'bob': 'x'}, packet_size=1024) as srv:
            with helpers.pytds_connect(srv, user='alice', password='pä$$', blocksize=8192) as c:
                cur = c.cursor()
                cur.execute("SELECT N'%s'" % ('x' * 3000))  # an answer over several packets
                self.assertEqual(cur.fetchone()[0], 'x' * 3000)
            with self.assertRaises(pytds.OperationalError):
                helpers.pytds_connect(srv, user='alice', password='x')
            self.assertEqual(srv.records[0].packet_size, 1024)

    def test_unknown_database_refuses_login(self):
        with helpers.running() as srv:
            with self.assertRaises(pytds.OperationalError) as cm:
                helpers.pytds_connect(srv, database='nosuchdb')
            self.assertIn('Cannot open database "nosuchdb"', str(cm.exception))


class TypesTest(unittest.TestCase):
    def test_every_type_round_trips_with_nulls(self):
        with helpers.running() as srv:
            for name, version in VERSIONS.items():
                with self.subTest(version=name), \
                        helpers.pytds_connect(srv, tds_version=version) as c:
                    cur = c.cursor()
                    cur.execute('DROP TABLE IF EXISTS all_types')
                    cur.execute(tc.create_sql())
                    cur.execute(tc.insert_sql())
                    cur.execute(tc.select_sql())
                    rows = cur.fetchall()
                    self.assertEqual([r[0] for r in rows], [1, 2])
                    for i, case in enumerate(tc.CASES, start=1):
                        # Before 7.3 the newer date and time types travel as text.
                        want = case[4] if version < L.TDS73 and case[0] in NEW_DATE_TYPES \
                            else case[3]
                        self.assertEqual(rows[0][i], want, case[0])
                        self.assertIsNone(rows[1][i], case[0])

    def test_wire_types_follow_the_version(self):
        with helpers.running() as srv:
            expected = {  # column: (type at 7.1, type at 7.4)
                'c_varchar_max': (pytds.tds_base.SYBTEXT, pytds.tds_base.XSYBVARCHAR),
                'c_varbinary_max': (pytds.tds_base.SYBIMAGE, pytds.tds_base.XSYBVARBINARY),
                'c_xml': (pytds.tds_base.SYBNTEXT, pytds.tds_base.SYBMSXML),
                'c_datetime2': (pytds.tds_base.XSYBNVARCHAR, pytds.tds_base.SYBMSDATETIME2),
            }
            with helpers.pytds_connect(srv) as c:
                cur = c.cursor()
                cur.execute(tc.create_sql())
            for k, version in enumerate((L.TDS71_REV1, L.TDS74)):
                with helpers.pytds_connect(srv, tds_version=version) as c:
                    cur = c.cursor()
                    cur.execute(tc.select_sql())
                    kinds = {d[0]: d[1] for d in cur.description}
                    for col, pair in expected.items():
                        self.assertEqual(kinds[col], pair[k], (col, hex(version)))

    def test_expressions_get_sql_server_types(self):
        with helpers.running() as srv, helpers.pytds_connect(srv) as c:
            cur = c.cursor()
            cur.execute("SELECT 7, N'x', 'y', 1.25, CAST(2 AS bigint), CAST('2020-01-02' AS date),"
                        " COUNT(*), 0x0A0B, CONVERT(nvarchar(5), 12) AS [n]")
            row = cur.fetchone()
            self.assertEqual(row, (7, 'x', 'y', tc.D('1.25'), 2,
                                   tc.datetime.date(2020, 1, 2), 1, b'\n\x0b', '12'))
            self.assertEqual([d[0] for d in cur.description], ['', '', '', '', '', '', '', '',
                                                               'n'])

    def test_values_at_the_edges_of_their_type(self):
        big = '9' * 38
        cases = [  # declaration, literal, value read back
            ('decimal(38,0)', big, tc.D(big)),
            ('decimal(38,0)', '-' + big, tc.D('-' + big)),
            ('numeric(38,10)', "'1234567890123456789012345678.0123456789'",
             tc.D('1234567890123456789012345678.0123456789')),
            ('time(2)', "'13:45:10.996'", tc.datetime.time(13, 45, 11)),
            ('time(0)', "'23:59:59.6'", tc.datetime.time(0, 0, 0)),
            ('time(3)', "'08:00:00.9996'", tc.datetime.time(8, 0, 1)),
        ]
        with helpers.running() as srv, helpers.pytds_connect(srv) as c:
            cur = c.cursor()
            for i, (decl, literal, expected) in enumerate(cases):
                with self.subTest(decl=decl, literal=literal):
                    cur.execute('CREATE TABLE edge%d (v %s)' % (i, decl))
                    cur.execute('INSERT INTO edge%d VALUES (%s)' % (i, literal))
                    cur.execute('SELECT v FROM edge%d' % i)
                    self.assertEqual(cur.fetchall(), [(expected,)])

    def test_rows_with_many_nulls_use_nbcrow(self):
        # python3-tds decodes NBCROW; the value it reads back shows the bitmap was right.
        with helpers.running(log=None) as srv, helpers.pytds_connect(srv) as c:
            cur = c.cursor()
            cur.execute('CREATE TABLE w (a int, b int, c nvarchar(5), d int, e bit, f int, '
                        'g int, h int, i int)')
            cur.execute("INSERT INTO w VALUES (1, NULL, NULL, NULL, NULL, NULL, NULL, NULL, 9)")
            cur.execute("INSERT INTO w (c) VALUES (N'z')")
            cur.execute('SELECT * FROM w')
            self.assertEqual(cur.fetchall(), [(1, None, None, None, None, None, None, None, 9),
                                              (None, None, 'z', None, None, None, None, None,
                                               None)])
            self.assertEqual(srv.records[0].row_tokens, {0xD1: 0, 0xD2: 2})
            cur.execute('SELECT a, i FROM w WHERE a = 1')  # no nulls: plain ROW
            self.assertEqual(cur.fetchall(), [(1, 9)])
            self.assertEqual(srv.records[0].row_tokens, {0xD1: 1, 0xD2: 2})


class BatchTest(unittest.TestCase):
    def test_statements_of_a_batch_each_report(self):
        with helpers.running() as srv, helpers.pytds_connect(srv) as c:
            cur = c.cursor()
            cur.execute("SET NOCOUNT ON CREATE TABLE [my table] (id int IDENTITY(10, 5) PRIMARY KEY, "
                        "[name] nvarchar(20) NOT NULL)\n"
                        "INSERT INTO [my table] (name) VALUES (N'a'), (N'b');"
                        "INSERT INTO dbo.[my table] (name) VALUES (N'c')\n"
                        "SELECT SCOPE_IDENTITY() AS last, @@IDENTITY\n"
                        "UPDATE [my table] SET name = N'B' WHERE id = 15\n"
                        "SELECT TOP 2 id, name FROM [my table] ORDER BY id DESC\n"
                        "DELETE [my table] WHERE id < 20")
            self.assertEqual(result_sets(cur), [[(tc.D(20), tc.D(20))], [(20, 'c'), (15, 'B')]])
            cur.execute('SET NOCOUNT OFF DELETE FROM [my table] WHERE id >= 10')
            self.assertEqual(cur.rowcount, 1)  # the batch deleted the other two

    def test_errors_carry_number_state_and_class_and_the_batch_goes_on(self):
        with helpers.running() as srv, helpers.pytds_connect(srv) as c:
            cur = c.cursor()
            cases = [
                ('SELECT * FROM missing', 208, 16, "Invalid object name 'missing'."),
                ('SELECT nope FROM (SELECT 1 AS a)', 207, 16, "Invalid column name 'nope'."),
                ("SELECT 'open", 105, 15, "Unclosed quotation mark"),
                ('CREATE TABLE k (a int PRIMARY KEY) INSERT INTO k VALUES (1) '
                 'INSERT INTO k VALUES (1)', 2627, 14, 'Violation of PRIMARY KEY'),
                ("RAISERROR('custom failure', 16, 3)", 50000, 16, 'custom failure'),
                ('COMMIT', 3902, 16, 'no corresponding BEGIN'),
                ('USE nosuch', 911, 16, "Database 'nosuch' does not exist"),
            ]
            for sql, number, cls, text in cases:
                with self.subTest(sql=sql):
                    with self.assertRaises(pytds.Error) as cm:
                        cur.execute(sql)
                        result_sets(cur)
                    self.assertEqual(cm.exception.msg_no, number)
                    self.assertEqual(cm.exception.severity, cls)
                    self.assertIn(text, str(cm.exception))
            # A run-time error ends its statement only.
            cur.execute('CREATE TABLE g (a int NOT NULL)')
            with self.assertRaises(pytds.IntegrityError):
                cur.execute('INSERT INTO g VALUES (NULL) INSERT INTO g VALUES (5)')
                result_sets(cur)
            cur.execute('SELECT a FROM g')
            self.assertEqual(cur.fetchall(), [(5,)])

    def test_use_set_print_and_messages(self):
        with helpers.running() as srv, helpers.pytds_connect(srv) as c:
            cur = c.cursor()
            cur.execute('USE lorq')
            cur.execute("SET NOCOUNT ON; SET ANSI_NULLS ON; SET TEXTSIZE 2048 PRINT 'hello'")
            self.assertIn('hello', [str(m[1]) for m in cur.messages])
            cur.execute('SELECT @@TEXTSIZE, DB_NAME()')
            self.assertEqual(cur.fetchone(), (2048, 'lorq'))
            cur.execute('USE master')
            cur.execute('SELECT DB_NAME()')
            self.assertEqual(cur.fetchone(), ('master',))

    def test_transactions_and_savepoints(self):
        with helpers.running() as srv, helpers.pytds_connect(srv) as c:
            cur = c.cursor()
            cur.execute('CREATE TABLE tr (a int)')
            cur.execute('SET NOCOUNT ON BEGIN TRAN INSERT INTO tr VALUES (1) SAVE TRAN s1 '
                        'INSERT INTO tr VALUES (2) ROLLBACK TRAN s1 '
                        'BEGIN TRANSACTION SELECT @@TRANCOUNT')
            self.assertEqual(result_sets(cur), [[(2,)]])
            cur.execute('COMMIT SELECT @@TRANCOUNT')
            self.assertEqual(result_sets(cur), [[(1,)]])
            cur.execute('COMMIT TRAN SELECT a FROM tr')
            self.assertEqual(result_sets(cur), [[(1,)]])
            cur.execute('BEGIN TRAN DELETE FROM tr ROLLBACK SELECT COUNT(*), @@TRANCOUNT FROM tr')
            self.assertEqual(result_sets(cur), [[(1, 0)]])

    def test_a_transaction_left_open_at_close_is_undone(self):
        # python3-tds opens its transactions through transaction-manager requests; one that
        # is open when the connection closes leaves nothing behind.
        with helpers.running() as srv:
            with helpers.pytds_connect(srv) as other:
                other.cursor().execute('CREATE TABLE lo (a int)')
                c = helpers.pytds_connect(srv, autocommit=False)
                c.cursor().execute('INSERT INTO lo VALUES (1)')
                c.close()
                srv.wait_records(1)
                cur = other.cursor()
                cur.execute('SELECT COUNT(*) FROM lo')
                self.assertEqual(cur.fetchone(), (0,))

    def test_tables_are_shared_between_connections(self):
        with helpers.running() as srv:
            with helpers.pytds_connect(srv) as a, helpers.pytds_connect(srv) as b:
                a.cursor().execute("CREATE TABLE s (v nvarchar(5)) INSERT INTO s VALUES (N'ok')")
                cur = b.cursor()
                cur.execute('SELECT v FROM s')
                self.assertEqual(cur.fetchall(), [('ok',)])
                a.cursor().execute('CREATE TABLE #mine (x int)')
                with self.assertRaises(pytds.ProgrammingError):
                    b.cursor().execute('SELECT * FROM #mine')


class CancelTest(unittest.TestCase):
    def test_cancel_ends_a_long_answer(self):
        with helpers.running(replay_rows=0) as srv, helpers.pytds_connect(srv) as c:
            cur = c.cursor()
            helpers.fill_big_table(cur, 14)  # 16384 rows
            cur.execute('SELECT i, pad FROM big')
            self.assertEqual(cur.fetchone()[0], 1)
            cur.cancel()
            cur.execute('SELECT 42')
            self.assertEqual(cur.fetchone()[0], 42)
            record = srv.records[0]
            self.assertEqual(record.attentions, 1)
            self.assertEqual(len(record.cancelled_answers), 1)
            self.assertLess(record.cancelled_answers[0], 16384)

    def test_timeout_cancels_a_waiting_batch(self):
        with helpers.running() as srv, helpers.pytds_connect(srv, timeout=0.5) as c:
            cur = c.cursor()
            start = time.monotonic()
            with self.assertRaises(pytds.TimeoutError):
                cur.execute("WAITFOR DELAY '00:00:30'")
            cur.execute('SELECT 1')  # reads the attention acknowledgement first
            self.assertEqual(cur.fetchone()[0], 1)
            self.assertLess(time.monotonic() - start, 10)
            self.assertEqual(srv.records[0].cancelled_answers, [0])


class TransactionManagerTest(unittest.TestCase):
    def test_autocommit_off_commits_and_rolls_back_through_requests(self):
        with helpers.running() as srv:
            with helpers.pytds_connect(srv) as other:
                other.cursor().execute('CREATE TABLE ac (a int)')
                with helpers.pytds_connect(srv, autocommit=False) as c:
                    cur = c.cursor()
                    cur.execute('SELECT @@TRANCOUNT')
                    self.assertEqual(cur.fetchone(), (1,))
                    cur.execute('INSERT INTO ac VALUES (1)')
                    c.commit()
                    cur.execute('INSERT INTO ac VALUES (2)')
                    c.rollback()
                    cur.execute('SELECT a FROM ac')
                    self.assertEqual(cur.fetchall(), [(1,)])
                    record = srv.records[-1]
                o = other.cursor()
                o.execute('SELECT a FROM ac')
                self.assertEqual(o.fetchall(), [(1,)])
            # Begin at connect, commit, rollback (each beginning anew), and the
            # rollback on close.
            self.assertEqual(record.tm_requests[:3], [5, 7, 8])
            self.assertFalse(any('COMMIT' in b.upper() for b in record.batches))


if __name__ == '__main__':
    unittest.main()
