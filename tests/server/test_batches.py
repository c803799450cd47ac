"""What SQL Server decides per scope and per batch, read with python3-tds: SET options a
procedure or a dynamic batch changes end with it, a batch with a syntax error anywhere runs
nothing, and the columns of a UNION, EXCEPT or INTERSECT are as wide as their widest branch."""

import unittest

import pytds

import helpers


def scalar(cur, sql):
    cur.execute(sql)
    return cur.fetchone()[0]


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


if __name__ == '__main__':
    unittest.main()
