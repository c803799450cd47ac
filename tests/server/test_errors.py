"""Errors as SQL Server raises and reports them: RAISERROR's options and severities, THROW,
TRY...CATCH and the ERROR_xxx() functions, the DONE that ends every batch, and the numbers and
texts of errors that the SQLite underneath finds. Read with a raw decoder, python3-tds and
tedious."""

import struct
import time
import unittest

import pytds

import helpers
from helpers import exchange, of, int_rows as ints
from test_tedious import run_tedious

ERROR, INFO, ROW, DONE, DONEPROC, DONEINPROC, ENVCHANGE = (0xAA, 0xAB, 0xD1, 0xFD, 0xFE, 0xFF,
                                                           0xE3)
DONE_MORE, DONE_ERROR = 0x01, 0x02


def errors(tokens):
    """(number, class, state) of each ERROR token."""
    return [(d[0], d[2], d[1]) for t, d in tokens if t == ERROR]




class RaiserrorTest(unittest.TestCase):
    def test_options_severities_and_error_number(self):
        cases = [
            # (batch, ERROR tokens, INFO numbers, @@ERROR after it)
            ("RAISERROR('m', 10, 1) WITH SETERROR", [], [50000], 50000),
            ("RAISERROR('m', 10, 1)", [], [50000], 0),
            ("RAISERROR('m', 16, 2)", [(50000, 16, 2)], [], 50000),
            ("RAISERROR('m', 16, 2) WITH SETERROR, NOWAIT", [(50000, 16, 2)], [], 50000),
            # Severities above 18 need WITH LOG (and the sysadmin role, which every login of
            # this server is taken to have).
            ("RAISERROR('m', 19, 1)", [(2754, 16, 1)], [], 2754),
            ("RAISERROR('m', 19, 1) WITH LOG", [(50000, 19, 1)], [], 50000),
            ("RAISERROR('m', -4, 1)", [], [50000], 0),  # read as 0
        ]
        with helpers.running() as srv:
            raw = helpers.logged_in_raw(srv)
            for sql, errs, infos, after in cases:
                with self.subTest(sql=sql):
                    tokens = exchange(raw, sql + ' SELECT @@ERROR')
                    self.assertEqual(errors(tokens), errs)
                    self.assertEqual([d[0] for t, d in tokens if t == INFO], infos)
                    self.assertEqual(ints(tokens), [[after]])
            tokens = exchange(raw, "RAISERROR('m', 10, 1) WITH BOGUS")
            self.assertEqual([e[0] for e in errors(tokens)], [102])
            raw.close()

    def test_severity_20_or_more_ends_the_connection(self):
        with helpers.running() as srv:
            for severity, cls in ((20, 20), (31, 25)):
                with self.subTest(severity=severity):
                    raw = helpers.logged_in_raw(srv)
                    tokens = exchange(raw, "RAISERROR('down', %d, 1) WITH LOG SELECT 1"
                                      % severity)
                    self.assertEqual(errors(tokens), [(50000, cls, 1)])
                    self.assertEqual(of(tokens, ROW), [])
                    self.assertEqual(tokens[-1][0], DONE)
                    self.assertTrue(tokens[-1][1][0] & DONE_ERROR)
                    with self.assertRaises((EOFError, ConnectionError)):
                        raw.read_packet()
                    raw.close()
            # python3-tds sees the error; the server has ended the connection.
            with helpers.pytds_connect(srv) as c:
                with self.assertRaises(pytds.Error) as cm:
                    c.cursor().execute("RAISERROR('down', 21, 1) WITH LOG")
                self.assertEqual((cm.exception.msg_no, cm.exception.severity), (50000, 21))
                self.assertTrue(srv.records[-1].closed.wait(5))

    def test_nowait_sends_the_message_before_the_batch_ends(self):
        with helpers.running() as srv:
            raw = helpers.logged_in_raw(srv)
            for option, early in (('WITH NOWAIT', True), ('', False)):
                with self.subTest(option=option):
                    payload = helpers.ALL_HEADERS + (
                        "RAISERROR('early', 0, 1) %s WAITFOR DELAY '00:00:01.500' SELECT 1"
                        % option).encode('utf-16-le')
                    start = time.monotonic()
                    raw.send_message(0x01, payload)
                    ptype, status, data = raw.read_packet()
                    first = time.monotonic() - start
                    if early:
                        self.assertLess(first, 1.0)
                        self.assertEqual(status & 1, 0)  # more of the answer follows
                        self.assertEqual(helpers.decode_answer(data)[0][1][3], 'early')
                        rest = raw.read_message()[1]
                        self.assertEqual(ints(helpers.decode_answer(rest)), [[1]])
                    else:
                        self.assertGreaterEqual(first, 1.4)
                        self.assertEqual(status & 1, 1)
            raw.close()

    def test_raiserror_leaves_xact_abort_alone(self):
        with helpers.running() as srv:
            raw = helpers.logged_in_raw(srv)
            tokens = exchange(raw, "SET XACT_ABORT ON BEGIN TRAN RAISERROR('m', 16, 1) "
                                   "SELECT @@TRANCOUNT")
            self.assertEqual(ints(tokens), [[1]])
            self.assertEqual([d[0] for t, d in tokens if t == ENVCHANGE], [8])
            raw.close()


class ThrowAndTryCatchTest(unittest.TestCase):
    def test_throw_raises_with_severity_16_and_ends_the_batch(self):
        cases = [
            ("THROW 51000, 'The record does not exist.', 3;", [(51000, 16, 3)]),
            ("DECLARE @n int = 60000, @m nvarchar(20) = N'v'; THROW @n, @m, 0;",
             [(60000, 16, 0)]),
            ("THROW 123, 'low', 1;", [(35100, 16, 1)]),
            ("THROW 50000, 'x', 300;", [(35101, 16, 1)]),
            # Without arguments only inside CATCH, which the batch is refused for whole.
            ('SELECT 1; THROW;', [(10704, 15, 1)]),
        ]
        with helpers.running() as srv:
            raw = helpers.logged_in_raw(srv)
            for sql, errs in cases:
                with self.subTest(sql=sql):
                    tokens = exchange(raw, sql + ' SELECT 2')
                    self.assertEqual(errors(tokens), errs)
                    self.assertEqual(of(tokens, ROW), [])
                    self.assertEqual(tokens[-1][0], DONE)
                    self.assertTrue(tokens[-1][1][0] & DONE_ERROR)
            raw.close()
            with helpers.pytds_connect(srv) as c:
                with self.assertRaises(pytds.Error) as cm:
                    c.cursor().execute("THROW 51000, N'gone', 7")
                e = cm.exception
                self.assertEqual((e.msg_no, e.severity, e.state, e.text), (51000, 16, 7, 'gone'))
            out = run_tedious(srv, ["THROW 52000, 'from tedious', 4"])
            err = out['results'][0]['error']
            self.assertEqual((err['number'], err['class'], err['state'], err['message']),
                             (52000, 16, 4, 'from tedious'))

    def test_catch_sees_the_error_through_error_functions(self):
        batch = ('CREATE TABLE k (a int PRIMARY KEY)\n'
                 'INSERT INTO k VALUES (1)\n'
                 'BEGIN TRY\n'
                 '  INSERT INTO k VALUES (1)\n'
                 '  SELECT 99\n'
                 'END TRY\n'
                 'BEGIN CATCH\n'
                 '  SELECT ERROR_NUMBER(), ERROR_SEVERITY(), ERROR_STATE(), ERROR_LINE(),\n'
                 '         ERROR_MESSAGE(), ERROR_PROCEDURE(), @@ERROR\n'
                 'END CATCH\n'
                 'SELECT ERROR_NUMBER(), ERROR_MESSAGE()')
        with helpers.running() as srv:
            with helpers.pytds_connect(srv) as c:
                cur = c.cursor()
                cur.execute(batch)
                rows = []
                while True:
                    if cur.description is not None:
                        rows.append(cur.fetchall())
                    if not cur.nextset():
                        break
                self.assertEqual(len(rows), 2)  # the SELECT 99 after the error did not run
                number, severity, state, line, message, proc, error = rows[0][0]
                self.assertEqual((number, severity, state, line, proc, error),
                                 (2627, 14, 1, 4, None, 2627))
                self.assertTrue(message.startswith('Violation of PRIMARY KEY constraint'))
                # Outside CATCH the functions answer NULL.
                self.assertEqual(rows[1], [(None, None)])
            raw = helpers.logged_in_raw(srv)
            tokens = exchange(raw, 'BEGIN TRY SELECT 1/0 END TRY BEGIN CATCH SELECT 5 END CATCH')
            self.assertEqual(errors(tokens), [])  # the error went to CATCH, not the client
            self.assertEqual(ints(tokens), [[5]])
            raw.close()

    def test_rethrow_nesting_and_procedures(self):
        with helpers.running() as srv:
            raw = helpers.logged_in_raw(srv)
            exchange(raw, 'CREATE PROCEDURE p_fail AS SELECT * FROM no_such_table')
            exchange(raw, "CREATE PROCEDURE p_div AS DECLARE @z int = 0 SELECT 1 / @z")
            tokens = exchange(raw, "BEGIN TRY SELECT 1/0 END TRY BEGIN CATCH PRINT 'in catch'; "
                                   "THROW; END CATCH; SELECT 5")
            self.assertEqual([d[3] for t, d in tokens if t == INFO], ['in catch'])
            self.assertEqual(errors(tokens), [(8134, 16, 1)])
            self.assertEqual(ints(tokens), [])
            self.assertTrue(tokens[-1][1][0] & DONE_ERROR)
            # An inner CATCH that throws goes to the outer one; each sees its own error.
            tokens = exchange(raw, "BEGIN TRY BEGIN TRY THROW 50001, 'inner', 1; END TRY "
                                   "BEGIN CATCH THROW 50002, 'outer', 2; END CATCH END TRY "
                                   "BEGIN CATCH SELECT ERROR_NUMBER(), ERROR_STATE() END CATCH")
            self.assertEqual((errors(tokens), ints(tokens)), ([], [[50002, 2]]))
            # A procedure's error is caught by the TRY around the EXEC and names it.
            tokens = exchange(raw, 'BEGIN TRY EXEC p_div END TRY BEGIN CATCH '
                                   'SELECT ERROR_NUMBER(), ERROR_PROCEDURE() END CATCH')
            self.assertEqual(errors(tokens), [])
            self.assertEqual(of(tokens, ROW)[-1], [struct.pack('<i', 8134),
                                                   'p_div'.encode('utf-16-le')])
            # A name that does not resolve is caught from a procedure called in TRY, but not
            # in the TRY block's own scope, where it ends the batch.
            tokens = exchange(raw, 'BEGIN TRY EXEC p_fail END TRY BEGIN CATCH '
                                   'SELECT ERROR_NUMBER() END CATCH')
            self.assertEqual((errors(tokens), ints(tokens)), ([], [[208]]))
            tokens = exchange(raw, 'BEGIN TRY SELECT * FROM no_such_table END TRY BEGIN CATCH '
                                   'SELECT ERROR_NUMBER() END CATCH SELECT 7')
            self.assertEqual((errors(tokens), ints(tokens)), ([(208, 16, 1)], []))
            # Informational RAISERROR inside TRY is only printed.
            tokens = exchange(raw, "BEGIN TRY RAISERROR('note', 10, 1) SELECT 3 END TRY "
                                   "BEGIN CATCH SELECT 4 END CATCH")
            self.assertEqual(ints(tokens), [[3]])
            raw.close()

    def test_xact_abort_in_try_dooms_the_transaction(self):
        with helpers.running() as srv:
            raw = helpers.logged_in_raw(srv)
            exchange(raw, 'CREATE TABLE d (a int PRIMARY KEY) INSERT INTO d VALUES (1)')
            # It cannot commit (that error, under XACT_ABORT, rolls it back) ...
            tokens = exchange(raw, 'SET XACT_ABORT ON BEGIN TRAN INSERT INTO d VALUES (2) '
                                   'BEGIN TRY INSERT INTO d VALUES (1) END TRY BEGIN CATCH '
                                   'SELECT XACT_STATE(), @@TRANCOUNT END CATCH COMMIT')
            self.assertEqual(of(tokens, ROW), [[b'\xff\xff', struct.pack('<i', 1)]])
            self.assertEqual([e[0] for e in errors(tokens)], [3930])
            self.assertEqual([d[0] for t, d in tokens if t == ENVCHANGE], [8, 10])
            # ... and left so at the end of the batch it is rolled back there.
            tokens = exchange(raw, 'BEGIN TRAN INSERT INTO d VALUES (2) BEGIN TRY INSERT INTO d '
                                   'VALUES (1) END TRY BEGIN CATCH END CATCH')
            self.assertEqual([e[0] for e in errors(tokens)], [3998])
            self.assertEqual([d[0] for t, d in tokens if t == ENVCHANGE], [8, 10])
            self.assertTrue(tokens[-1][1][0] & DONE_ERROR)
            self.assertEqual(ints(exchange(raw, 'SELECT @@TRANCOUNT, COUNT(*) FROM d')),
                             [[0, 1]])
            # Rolled back in CATCH, it ends there; without XACT_ABORT it can still commit.
            tokens = exchange(raw, 'BEGIN TRAN BEGIN TRY INSERT INTO d VALUES (1) END TRY '
                                   'BEGIN CATCH IF XACT_STATE() = -1 ROLLBACK END CATCH '
                                   'SELECT XACT_STATE()')
            self.assertEqual((errors(tokens), of(tokens, ROW)), ([], [[b'\x00\x00']]))
            tokens = exchange(raw, 'SET XACT_ABORT OFF BEGIN TRAN INSERT INTO d VALUES (3) '
                                   'BEGIN TRY INSERT INTO d VALUES (1) END TRY BEGIN CATCH '
                                   'SELECT XACT_STATE() END CATCH COMMIT SELECT COUNT(*) FROM d')
            self.assertEqual(errors(tokens), [])
            self.assertEqual(of(tokens, ROW), [[b'\x01\x00'], [struct.pack('<i', 2)]])
            raw.close()


class BatchEndTest(unittest.TestCase):
    """Whatever a procedure does, the answer to a batch ends with a DONE, DONE_ERROR set when
    the batch was ended by an error. (What SQL Server sends between the error and that DONE
    when a procedure is ended with its batch is not documented: here the statement's
    DONEINPROC, without the procedure's DONEPROC.)"""

    def test_last_token_is_done(self):
        with helpers.running() as srv:
            raw = helpers.logged_in_raw(srv)
            exchange(raw, "CREATE PROCEDURE conv @a int AS SELECT CAST('x' AS int)")
            exchange(raw, 'CREATE PROCEDURE needs @a int AS SELECT @a')
            exchange(raw, 'CREATE PROCEDURE outer_p AS EXEC needs')
            exchange(raw, 'CREATE PROCEDURE fine AS SELECT 1')
            cases = [
                ('EXEC conv 1', True, [245]),
                ('EXEC conv 1 SELECT 2', True, [245]),
                ('EXEC outer_p', False, [201]),
                ('EXEC fine', False, []),
                ('SELECT 0 EXEC fine', False, []),
            ]
            for sql, aborted, numbers in cases:
                with self.subTest(sql=sql):
                    tokens = exchange(raw, sql)
                    self.assertEqual([e[0] for e in errors(tokens)], numbers)
                    kind, (status, _, _) = tokens[-1]
                    self.assertEqual(kind, DONE)
                    self.assertEqual(status & DONE_MORE, 0)
                    self.assertEqual(bool(status & DONE_ERROR), aborted)
                    self.assertNotIn(2, [r[0] for r in ints(tokens) if r])
            raw.close()
            # python3-tds reads the end of such a batch and the connection goes on.
            with helpers.pytds_connect(srv) as c:
                cur = c.cursor()
                with self.assertRaises(pytds.Error) as cm:
                    cur.execute('EXEC conv 1')
                    cur.fetchall()  # the error comes after the columns
                self.assertEqual(cm.exception.msg_no, 245)
                cur.execute('SELECT 3')
                self.assertEqual(cur.fetchall(), [(3,)])


class CallErrorsTest(unittest.TestCase):
    """Errors of a call's arguments, and of names inside a procedure. SQL Server's documentation
    does not give these forms: the state, procedure and line of 201 and 8144 are those its
    output is commonly shown with (State 4 and 2, the procedure called, Line 0); a value
    passed (by RPC or EXEC) that does not convert to its parameter's type is taken to be 8114
    with the type it came with; and a name that does not resolve inside a procedure
    (208, 207) is taken to end that procedure, not its caller's batch (the caller goes on,
    @@ERROR set), while at the top of a batch it ends the batch."""

    def test_argument_errors_name_the_procedure(self):
        with helpers.running() as srv, helpers.pytds_connect(srv) as c:
            cur = c.cursor()
            cur.execute('CREATE PROCEDURE two @a int, @b int = 0 AS SELECT @a + @b')
            for sql, number, state in (('EXEC two', 201, 4), ('EXEC two 1, 2, 3', 8144, 2)):
                with self.subTest(sql=sql):
                    with self.assertRaises(pytds.Error) as cm:
                        cur.execute(sql)
                    e = cm.exception
                    self.assertEqual((e.msg_no, e.state, e.procname, e.line),
                                     (number, state, 'two', 0))
            for arg, sent in (("N'abc'", 'nvarchar'), ("'abc'", 'varchar'), ('0x01', None)):
                with self.subTest(arg=arg):
                    if sent is None:
                        cur.execute('EXEC two %s' % arg)  # binary converts to int
                        self.assertEqual(cur.fetchall(), [(1,)])
                        continue
                    with self.assertRaises(pytds.Error) as cm:
                        cur.execute('EXEC two %s' % arg)
                    self.assertEqual((cm.exception.msg_no, cm.exception.text),
                                     (8114, 'Error converting data type %s to int.' % sent))
            raw = helpers.logged_in_raw(srv)
            raw.send_message(0x03, helpers.rpc_payload(10, [
                helpers.p_ntext('SELECT @a'), helpers.p_ntext('@a int'),
                helpers.p_nvarchar('abc', '@a')]))
            tokens = helpers.decode_answer(raw.read_message()[1])
            self.assertEqual([(d[0], d[3]) for t, d in tokens if t == ERROR],
                             [(8114, 'Error converting data type nvarchar to int.')])
            raw.close()

    def test_missing_name_in_a_procedure_ends_the_procedure(self):
        with helpers.running() as srv:
            raw = helpers.logged_in_raw(srv)
            exchange(raw, 'CREATE PROCEDURE lost AS SELECT * FROM dbo.gone SELECT 9')
            exchange(raw, 'CREATE PROCEDURE wraps AS EXEC lost SELECT 10')
            tokens = exchange(raw, 'EXEC wraps SELECT @@ERROR')
            self.assertEqual(errors(tokens), [(208, 16, 1)])
            self.assertEqual(ints(tokens), [[10], [0]])  # lost ended; wraps and the batch not
            self.assertEqual(of(tokens, 0x79), [0])  # wraps' status; lost returned none
            tokens = exchange(raw, 'EXEC lost SELECT @@ERROR')
            self.assertEqual(ints(tokens), [[208]])
            tokens = exchange(raw, "EXEC sp_executesql N'SELECT * FROM gone' SELECT 11")
            self.assertEqual((errors(tokens), ints(tokens)), ([(208, 16, 1)], [[11]]))
            tokens = exchange(raw, 'SELECT * FROM gone SELECT 12')
            self.assertEqual((errors(tokens), ints(tokens)), ([(208, 16, 1)], []))
            raw.close()
            with helpers.pytds_connect(srv) as c:
                cur = c.cursor()
                with self.assertRaises(pytds.Error) as cm:
                    cur.execute('EXEC lost')
                self.assertEqual((cm.exception.msg_no, cm.exception.procname), (208, 'lost'))


class ErrorTextsTest(unittest.TestCase):
    def test_sqlite_errors_come_back_as_sql_server_errors(self):
        cases = [
            # (batch, number, class, text or None)
            ('SELECT NOSUCHFUNC(1)', 195, 15,
             "'NOSUCHFUNC' is not a recognized built-in function name."),
            # (SQL Server refuses this default already in CREATE TABLE; here the insert
            # that evaluates it finds it.)
            ('INSERT INTO e3 DEFAULT VALUES', 195, 15,
             "'NOSUCH' is not a recognized built-in function name."),
            ('SELECT ABS(1, 2)', 174, 15, 'The abs function requires 1 argument(s).'),
            ("SELECT SUBSTRING('abc', 1)", 174, 15,
             'The substring function requires 3 argument(s).'),
            ('SELECT * FROM dbo.missing', 208, 16, "Invalid object name 'dbo.missing'."),
            ('SELECT * FROM [dbo].[missing]', 208, 16, "Invalid object name 'dbo.missing'."),
            ('SELECT * FROM master.dbo.missing', 208, 16,
             "Invalid object name 'master.dbo.missing'."),
            ('SELECT * FROM missing', 208, 16, "Invalid object name 'missing'."),
            ('SELECT 1 UNION SELECT 1, 2', 205, 16, None),
            ('SELECT a FROM e1, e2', 209, 16, "Ambiguous column name 'a'."),
            ('SELECT (SELECT 1, 2)', 116, 16, None),
            ('SELECT a FROM e1 WHERE COUNT(*) > 1', 147, 15, None),
            ('CREATE INDEX ix ON e1 (a) CREATE INDEX ix ON e1 (a)', 2714, 16, None),
            # SQL Server refuses this at its parser; here it reaches SQLite, whose refusal
            # comes back as the generic error, never as SQLite's text.
            ('SELECT * FROM e1 JOIN e2 USING (zz)', 8180, 16,
             'Statement(s) could not be prepared.'),
        ]
        with helpers.running() as srv:
            raw = helpers.logged_in_raw(srv)
            exchange(raw, 'CREATE TABLE e1 (a int) CREATE TABLE e2 (a int) '
                          'CREATE TABLE e3 (a int DEFAULT NOSUCH())')
            for sql, number, cls, text in cases:
                with self.subTest(sql=sql):
                    tokens = exchange(raw, sql)
                    got = [(d[0], d[2]) for t, d in tokens if t == ERROR]
                    self.assertEqual(got, [(number, cls)])
                    if text is not None:
                        self.assertEqual(of(tokens, ERROR)[0][3], text)
            # A default that is no constant: SQL Server's parser refuses it; here SQLite
            # meets it while the batch is read, and that too is an error, not a lost
            # connection.
            tokens = exchange(raw, 'CREATE PROCEDURE pd @a int = NOSUCH(1) AS SELECT 1')
            self.assertEqual(len(of(tokens, ERROR)), 1)
            self.assertEqual(ints(exchange(raw, 'SELECT 1')), [[1]])
            raw.close()
            with helpers.pytds_connect(srv) as c:
                with self.assertRaises(pytds.Error) as cm:
                    c.cursor().execute('SELECT NOSUCHFUNC(1)')
                self.assertEqual((cm.exception.msg_no, cm.exception.severity), (195, 15))

    def test_conversion_error_names_the_source_type(self):
        cases = [
            ("SELECT CAST(N'abc' AS int)", 'nvarchar', 'abc'),
            ("SELECT CONVERT(int, N'abc')", 'nvarchar', 'abc'),
            ("SELECT CAST('abc' AS int)", 'varchar', 'abc'),
            ("DECLARE @s nvarchar(5) = N'x1' SELECT @s + 1", 'nvarchar', 'x1'),
            ("DECLARE @s varchar(5) = 'x2' SELECT 1 + @s", 'varchar', 'x2'),
            ("DECLARE @i int = N'q'", 'nvarchar', 'q'),
            ("DECLARE @i int SET @i = N'r'", 'nvarchar', 'r'),
        ]
        with helpers.running() as srv:
            raw = helpers.logged_in_raw(srv)
            for sql, source, value in cases:
                with self.subTest(sql=sql):
                    texts = [d[3] for t, d in exchange(raw, sql) if t == ERROR]
                    self.assertEqual(texts, ["Conversion failed when converting the %s value "
                                             "'%s' to data type int." % (source, value)])
            raw.close()
            with helpers.pytds_connect(srv) as c:
                with self.assertRaises(pytds.Error) as cm:
                    cur = c.cursor()
                    cur.execute("SELECT CAST(N'z' AS int)")
                    cur.fetchall()  # the error comes after the columns
                self.assertEqual(cm.exception.msg_no, 245)
                self.assertIn('nvarchar value', cm.exception.text)


if __name__ == '__main__':
    unittest.main()
