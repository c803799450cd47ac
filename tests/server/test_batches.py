"""What SQL Server decides per scope and per batch, read with python3-tds (and the FreeTDS
ODBC driver for a server cursor): SET options a procedure or a dynamic batch changes end
with it, a batch with a syntax error anywhere runs nothing, and the columns of a UNION,
EXCEPT or INTERSECT are as wide as the widest of the queries combined."""

import decimal
import unittest

import pytds

import helpers
import odbc


def scalar(cur, sql):
    cur.execute(sql)
    return cur.fetchone()[0]


def run_all(cur, sql):
    """The first error of the whole answer to sql, None when there is none (python3-tds
    stops at each counted DONE)."""
    try:
        cur.execute(sql)
        while cur.nextset():
            pass
    except pytds.DatabaseError as e:
        return e
    return None


class ScopedOptionsTest(unittest.TestCase):
    # what the procedure sets, how the caller reads the option, and what it reads once the
    # procedure has returned
    CASES = [
        ('SET NOCOUNT ON', 'rowcount', 1),
        ('SET IMPLICIT_TRANSACTIONS ON', 'SELECT @@TRANCOUNT', 0),
        ('SET TRANSACTION ISOLATION LEVEL SERIALIZABLE',
         'SELECT transaction_isolation_level FROM sys.dm_exec_sessions '
         'WHERE session_id = @@SPID', 2),
        # With XACT_ABORT still on, 1 / 0 would end the batch before its last INSERT.
        ('SET XACT_ABORT ON', 'xact_abort', 2),
    ]

    def check(self, cur, what, expected):
        cur.execute('DELETE FROM #t')
        if what == 'rowcount':
            cur.execute('INSERT INTO #t VALUES (1)')
            got = cur.rowcount
        elif what == 'xact_abort':
            with self.assertRaises(pytds.DatabaseError) as e:
                cur.execute('INSERT INTO #t VALUES (1) INSERT INTO #t VALUES (1 / 0) '
                            'INSERT INTO #t VALUES (2)')
                while cur.nextset():
                    pass
            self.assertEqual(e.exception.number, 8134)
            got = scalar(cur, 'SELECT COUNT(*) FROM #t')
        else:
            cur.execute('INSERT INTO #t VALUES (1)')
            got = scalar(cur, what)
        self.assertEqual(got, expected)

    def test_options_set_in_a_procedure_or_dynamic_batch_end_with_it(self):
        with helpers.running() as srv:
            for n, (option, what, expected) in enumerate(self.CASES):
                with self.subTest(option=option), helpers.pytds_connect(srv) as c:
                    cur = c.cursor()
                    cur.execute('CREATE TABLE #t (a int)')
                    cur.execute('CREATE PROCEDURE p%d AS %s; SELECT @@SPID' % (n, option))
                    # Called by EXEC in a batch, by RPC, and as dynamic SQL.
                    cur.execute('EXEC p%d' % n)
                    cur.fetchall()
                    self.check(cur, what, expected)
                    cur.callproc('p%d' % n)
                    cur.fetchall()
                    self.check(cur, what, expected)
                    cur.execute("EXEC sp_executesql N'%s'" % option)
                    self.check(cur, what, expected)

    def test_the_option_holds_inside_and_the_callers_value_comes_back(self):
        with helpers.running() as srv, helpers.pytds_connect(srv) as c:
            cur = c.cursor()
            cur.execute('CREATE TABLE t (a int)')
            cur.execute('CREATE PROCEDURE on_ins AS SET NOCOUNT ON INSERT INTO t VALUES (1) '
                        'INSERT INTO t VALUES (2)')
            cur.execute('CREATE PROCEDURE off_ins AS SET NOCOUNT OFF INSERT INTO t VALUES (3)')
            # The caller's INSERT after the procedure counts again.
            cur.execute('EXEC on_ins INSERT INTO t VALUES (4)')
            self.assertEqual(cur.rowcount, 1)
            self.assertEqual(scalar(cur, 'SELECT COUNT(*) FROM t'), 3)
            # A caller's NOCOUNT ON is on again after a procedure that turned it off.
            cur.execute('SET NOCOUNT ON EXEC off_ins')
            self.assertEqual(cur.rowcount, 1)  # the procedure's INSERT counts
            cur.execute('INSERT INTO t VALUES (6)')
            self.assertEqual(cur.rowcount, -1)
            # A parameterised request runs as sp_executesql: its SET is its own too.
            cur.execute('SET NOCOUNT OFF')
            cur.execute('SET NOCOUNT ON SELECT %s', (1,))
            cur.fetchall()
            cur.execute('INSERT INTO t VALUES (7)')
            self.assertEqual(cur.rowcount, 1)



class WholeBatchCompileTest(unittest.TestCase):
    # a statement on line 3 after an INSERT on line 1, and SQL Server's compile error
    REFUSED = [
        ('SELECT a FROM t WHERE a = = 1', 102, "Incorrect syntax near '='."),
        ('UPDATE t SET a = WHERE a = 1', 102, "Incorrect syntax near 'WHERE'."),
        ('DELETE t WHERE', 102, None),
        ('SELECT a FROM t ORDER', 102, None),
        ("IF 1 = 0 SELECT a FROM t t2 t3", 102, None),  # a branch that would not run
        ("IF 1 = = 1 PRINT 'x'", 102, None),
        ('WHILE (SELECT COUNT(*) FROM t) < < 3 INSERT INTO t VALUES (2)', 102, None),
        ('DECLARE @v int = 1 +', 102, None),
        ("PRINT 'a' +", 102, None),
        ('SELECT nosuchfn(1)', 195, "'nosuchfn' is not a recognized built-in function name."),
        # GO separates batches for tools; the server reads it as a word like any other.
        ('UPDATE t SET a = 2\nGO', 102, "Incorrect syntax near 'GO'."),
    ]

    def test_a_compile_error_anywhere_runs_none_of_the_batch(self):
        with helpers.running() as srv, helpers.pytds_connect(srv) as c:
            cur = c.cursor()
            cur.execute('CREATE TABLE t (a int)')
            for sql, number, text in self.REFUSED:
                with self.subTest(sql=sql):
                    cur.execute('DELETE FROM t')
                    err = run_all(cur, 'INSERT INTO t VALUES (1)\n\n%s\nINSERT INTO t '
                                       'VALUES (3)' % sql)
                    self.assertIsNotNone(err)
                    self.assertEqual((err.number, err.line), (number, 3))
                    if text is not None:
                        self.assertEqual(err.text, text)
                    self.assertEqual(scalar(cur, 'SELECT COUNT(*) FROM t'), 0)

    def test_run_time_errors_and_dynamic_sql_still_end_one_statement(self):
        with helpers.running() as srv, helpers.pytds_connect(srv) as c:
            cur = c.cursor()
            cur.execute('CREATE TABLE t (a int)')
            # batch, its error, the rows it leaves
            cases = [
                ('INSERT INTO t VALUES (1) SELECT 1 / 0 INSERT INTO t VALUES (2)', 8134, 2),
                # Dynamic SQL is a batch of its own, compiled when it runs.
                ("INSERT INTO t VALUES (1) EXEC sp_executesql N'SELECT a FROM t WHERE = 1' "
                 "INSERT INTO t VALUES (2)", 102, 2),
                # A name is resolved when its statement runs: the table made before it in the
                # batch is there; one that is not there fails then.
                ('CREATE TABLE #u (a int) INSERT INTO #u VALUES (5) '
                 'INSERT INTO t SELECT a FROM #u DROP TABLE #u', None, 1),
                ('INSERT INTO t VALUES (1) SELECT a FROM nosuch', 208, 1),
            ]
            for sql, number, rows in cases:
                with self.subTest(sql=sql):
                    cur.execute('DELETE FROM t')
                    err = run_all(cur, sql)
                    self.assertEqual(err and err.number, number)
                    self.assertEqual(scalar(cur, 'SELECT COUNT(*) FROM t'), rows)

    def test_a_procedure_body_is_compiled_when_it_is_created(self):
        with helpers.running() as srv, helpers.pytds_connect(srv) as c:
            cur = c.cursor()
            cur.execute('CREATE TABLE t (a int)')
            err = run_all(cur, 'CREATE PROCEDURE bad AS\nINSERT INTO t VALUES (1)\n'
                               'SELECT a FROM t ORDER')
            self.assertEqual(err.number, 102)
            self.assertEqual(run_all(cur, 'EXEC bad').number, 2812)
            # A table it names may come later, as SQL Server resolves names when it runs.
            cur.execute('CREATE PROCEDURE later AS SELECT a FROM made_later')
            self.assertEqual(run_all(cur, 'EXEC later').number, 208)
            cur.execute('CREATE TABLE made_later (a int) INSERT INTO made_later VALUES (7)')
            cur.execute('EXEC later')
            self.assertEqual(cur.fetchall(), [(7,)])



class SetOperatorTypesTest(unittest.TestCase):
    # query, its values, and the column it comes as: SQL Server's type by precedence and the
    # longest length (or the widest precision and scale) of the queries combined, NULL
    # where any of them may be
    CASES = [
        ("SELECT N'ab' UNION ALL SELECT N'abcdef'", ['ab', 'abcdef'], 'nvarchar(6) NOT NULL'),
        ("SELECT CAST('ab' AS varchar(2)) UNION SELECT 'abcdef'", ['ab', 'abcdef'],
         'varchar(6) NOT NULL'),
        ("SELECT 'ab' UNION ALL SELECT N'abcdef'", ['ab', 'abcdef'], 'nvarchar(6) NOT NULL'),
        ('SELECT v FROM u UNION SELECT n FROM u', ['n', 'vvv'], 'nvarchar(10) NULL'),
        ("SELECT v FROM u UNION ALL SELECT 'abcdefgh' ORDER BY 1", ['abcdefgh', 'vvv'],
         'varchar(8) NOT NULL'),
        ('SELECT 1 UNION ALL SELECT 2.5', [1, decimal.Decimal('2.5')], 'numeric(11,1) NOT NULL'),
        ('SELECT d FROM u EXCEPT SELECT 123456.789', [decimal.Decimal('1.5')],
         'numeric(9,3) NULL'),
        ("SELECT n FROM u INTERSECT SELECT N'n' UNION ALL SELECT N'abcdefghijklmno'",
         ['abcdefghijklmno', 'n'], 'nvarchar(15) NULL'),
    ]

    def test_columns_take_the_widest_type_of_the_queries_combined(self):
        with helpers.running() as srv, helpers.pytds_connect(srv) as c:
            cur = c.cursor()
            cur.execute("CREATE TABLE u (n nvarchar(10) NULL, v varchar(3) NOT NULL, "
                        "d decimal(5,2)) INSERT INTO u VALUES (N'n', 'vvv', 1.5)")
            for k, (sql, values, column) in enumerate(self.CASES):
                with self.subTest(sql=sql):
                    cur.execute(sql)
                    rows = [r[0] for r in cur.fetchall()]
                    self.assertEqual(rows if 'ORDER' in sql else sorted(rows), values)
                    got = cur.description[0][1:]
                    # The same column as a table of that type sends it.
                    cur.execute('CREATE TABLE #ref%d (x %s) SELECT x FROM #ref%d' % (k, column, k))
                    self.assertEqual(got, cur.description[0][1:])

    def test_a_server_cursor_keeps_the_longer_values(self):
        with helpers.running() as srv:
            with helpers.pytds_connect(srv) as c:
                c.cursor().execute("CREATE TABLE ks (id int PRIMARY KEY, name nvarchar(10)) "
                                   "INSERT INTO ks VALUES (1, 'a')")
            conn = odbc.Odbc().connect(srv.port, helpers.USER, helpers.PASSWORD)
            try:
                st = conn.statement(keyset=True)
                st.execute("SELECT name FROM ks UNION ALL SELECT N'abcdefghijkl'")
                st.bind([('text', 20)])
                self.assertEqual([st.fetch(), st.fetch(), st.fetch()],
                                 [('a',), ('abcdefghijkl',), None])
            finally:
                conn.close()


if __name__ == '__main__':
    unittest.main()
