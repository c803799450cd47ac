#!/usr/bin/env python3
"""The runner (examples/lorqsql) and scripts/demo against the TDS test server: tables, CSV
that Python's csv module reads back, messages and row counts, server errors on standard error
with the exit status, refused command lines and connection strings, and the demo from start to
stop; and each example program. Argument: the runner program (the examples are beside it)."""
import csv
import io
import os
import pathlib
import re
import socket
import subprocess
import sys
import tempfile
import unittest

RUNNER = sys.argv[1]
ROOT = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / 'tests' / 'server'))
from tdsserver import Config, Faults, TdsServer  # noqa: E402

PASSWORD = 'Run#' + os.urandom(6).hex()


def lorqsql(port, *args, password=PASSWORD, extra=''):
    env = dict(os.environ, LORQ_PASSWORD=password)
    conn = 'Server=127.0.0.1,%d;User ID=tester;TrustServerCertificate=yes%s' % (port, extra)
    return subprocess.run([RUNNER, conn, *args], capture_output=True, text=True, env=env,
                          timeout=60)


class WithServer(unittest.TestCase):
    """A TDS test server for the class's tests, with the login 'tester'."""

    @classmethod
    def setUpClass(cls):
        cls.srv = TdsServer(Config(logins={'tester': PASSWORD}))
        cls.srv.__enter__()
        cls.port = cls.srv.port

    @classmethod
    def tearDownClass(cls):
        cls.srv.__exit__(None, None, None)


class Runner(WithServer):

    def test_table_counts_and_messages(self):
        p = lorqsql(self.port, '-Q',
                    "CREATE TABLE #t (n INT, s NVARCHAR(10));"
                    "INSERT INTO #t VALUES (7, N'seven'), (1234, NULL);"
                    "PRINT 'between';"
                    "SELECT n, s FROM #t ORDER BY n;"
                    "UPDATE #t SET s = N'x' WHERE n = 7")
        self.assertEqual(p.returncode, 0, p.stderr)
        self.assertEqual(p.stderr, '')
        self.assertEqual(p.stdout, '(2 rows affected)\n'
                                   'between\n'
                                   '   n s\n'
                                   '---- -----\n'
                                   '   7 seven\n'
                                   '1234 NULL\n'
                                   '\n'
                                   '(2 rows affected)\n'
                                   '(1 row affected)\n')

    def test_values_as_sqlcmd_shows_them(self):
        # Each type's text to the last digit of its scale, in CSV so that each stands alone.
        cases = [("CAST('2024-01-02' AS DATE)", '2024-01-02'),
                 ("CAST('13:05:09.1234567' AS TIME(7))", '13:05:09.1234567'),
                 ("CAST('13:05:09.5' AS TIME(1))", '13:05:09.5'),
                 ("CAST('2024-01-02 03:04:05.123' AS DATETIME)", '2024-01-02 03:04:05.123'),
                 ("CAST('2024-01-02 03:04:59' AS SMALLDATETIME)", '2024-01-02 03:05'),
                 ("CAST('2024-02-29 23:59:59.9999999' AS DATETIME2(7))",
                  '2024-02-29 23:59:59.9999999'),
                 ("CAST('2024-01-02 03:04:05.12 +05:30' AS DATETIMEOFFSET(2))",
                  '2024-01-02 03:04:05.12 +05:30'),
                 ("CAST('6F9619FF-8B86-D011-B42D-00C04FC964FF' AS UNIQUEIDENTIFIER)",
                  '6F9619FF-8B86-D011-B42D-00C04FC964FF'),
                 ('CAST(1 AS BIT)', '1'), ('0x00FF10', '0x00FF10'),
                 ('CAST(12.5 AS MONEY)', '12.5000'), ('CAST(-0.0625 AS DECIMAL(9,5))', '-0.06250'),
                 ('CAST(0.1 AS FLOAT)', '0.1'), ('CAST(9223372036854775807 AS BIGINT)',
                                                '9223372036854775807'),
                 ("CAST(NULL AS DATETIME2)", '')]
        sql = 'SELECT ' + ', '.join('%s AS c%d' % (e, i) for i, (e, _) in enumerate(cases))
        p = lorqsql(self.port, '--csv', '-Q', sql)
        self.assertEqual(p.returncode, 0, p.stderr)
        rows = list(csv.reader(io.StringIO(p.stdout)))
        self.assertEqual(rows[1], [text for _, text in cases])

    def test_csv_reads_back(self):
        values = [(1, 'plain'), (2, 'comma, inside'), (3, 'quote " inside'),
                  (4, 'line\nbreak'), (5, ' blanks ')]
        sql = ' UNION ALL '.join("SELECT %d AS id, CAST(N'%s' AS NVARCHAR(40)) AS v"
                                 % (i, v.replace("'", "''")) for i, v in values)
        sql += ' ORDER BY id; SELECT 42 AS answer'
        p = lorqsql(self.port, '--csv', '-Q', sql)
        self.assertEqual(p.returncode, 0, p.stderr)
        first, second = p.stdout.split('\n\n')
        rows = list(csv.reader(io.StringIO(first, newline='')))
        self.assertEqual(rows, [['id', 'v']] + [[str(i), v] for i, v in values])
        self.assertEqual(list(csv.reader(io.StringIO(second))), [['answer'], ['42']])
        # The counts stay out of the CSV.
        self.assertEqual(p.stderr, '(5 rows affected)\n(1 row affected)\n')

    def test_script_stops_at_the_failing_batch(self):
        with tempfile.TemporaryDirectory() as d:
            script = pathlib.Path(d) / 's.sql'
            script.write_text("SELECT 1 AS a\nGO\n"
                              "-- a comment line first\nSELECT 2 AS b\n"
                              "SELECT * FROM missing_table\ngo\nSELECT 3 AS c\n")
            p = lorqsql(self.port, '-i', script)
        self.assertEqual(p.returncode, 1)
        self.assertIn('a\n-\n1\n', p.stdout)
        self.assertIn('b\n-\n2\n', p.stdout)
        self.assertNotIn('c\n-', p.stdout)
        # The line counts in the script: the failing batch starts on line 3, the server's line 3.
        self.assertRegex(p.stderr, r"^Msg 208, Level 16, State 1, (Server [^,]+, )?Line 5\n"
                                   r"Invalid object name 'missing_table'\.\n$")

    def test_raiserror_number_class_and_line(self):
        p = lorqsql(self.port, '-Q', "PRINT 'before'\n\nRAISERROR('it broke', 15, 4)\n")
        self.assertEqual(p.returncode, 1)
        self.assertEqual(p.stdout, 'before\n')
        self.assertRegex(p.stderr, r'^Msg 50000, Level 15, State 4, (Server [^,]+, )?Line 3\n'
                                   r'it broke\n$')

    def test_login_failure(self):
        p = lorqsql(self.port, '-Q', 'SELECT 1', password='wrong')
        self.assertEqual(p.returncode, 1)
        self.assertRegex(p.stderr, r"^Msg 18456, Level 14, State \d+, .*Line \d+\n"
                                   r"Login failed for user 'tester'\.")
        self.assertNotIn('wrong', p.stderr)
        self.assertEqual(p.stdout, '')

    def test_database_and_encryption_from_the_string(self):
        for extra, mode in ((';Database=tempdb;Encrypt=yes', 'full'),
                            (';Initial Catalog=tempdb;Encrypt=no', 'login')):
            with self.subTest(extra=extra):
                before = len(self.srv.records)
                p = lorqsql(self.port, '-Q', 'SELECT DB_NAME() AS db', extra=extra)
                self.assertEqual(p.returncode, 0, p.stderr)
                self.assertIn('db\n------\ntempdb\n', p.stdout)
                self.assertEqual(len(self.srv.records), before + 1)
                self.assertEqual(self.srv.records[-1].encryption_mode, mode)

    def test_refused_command_lines(self):
        cases = [([], 'no connection string'),
                 (['Server=x'], 'give -Q QUERY or -i FILE'),
                 (['Server=x', '-Q', 'a', '-i', 'b'], 'give one of -Q and -i'),
                 (['Server=x', '--bogus'], 'unknown or incomplete option --bogus'),
                 (['Server=x;Colour=red', '-Q', 'a'], "unknown keyword 'Colour'"),
                 (['Server=x', '-i', '/nonexistent/s.sql'], 'cannot open the script file')]
        for args, reason in cases:
            with self.subTest(args=args):
                p = subprocess.run([RUNNER, *args], capture_output=True, text=True, timeout=30)
                self.assertEqual(p.returncode, 2)
                self.assertIn(reason, p.stderr)
                self.assertIn('usage: lorqsql', p.stderr)

    def test_unreachable_server(self):
        s = socket.socket()
        s.bind(('127.0.0.1', 0))
        port = s.getsockname()[1]
        s.close()
        p = lorqsql(port, '-Q', 'SELECT 1')
        self.assertEqual(p.returncode, 1)
        self.assertTrue(p.stderr.startswith('lorqsql: '), p.stderr)


class CutAnswer(unittest.TestCase):
    def test_rows_before_a_lost_connection_are_printed(self):
        faults = Faults(packet_split=64, drop_after=400, match='FROM #big')
        with TdsServer(Config(logins={'tester': PASSWORD}, faults=faults)) as srv:
            insert = 'INSERT INTO #big VALUES ' + ', '.join('(%d)' % n for n in range(1, 201))
            p = lorqsql(srv.port, '-Q', 'CREATE TABLE #big (n INT)\n%s\nGO\n'
                        'SELECT n FROM #big ORDER BY n' % insert)
        self.assertEqual(p.returncode, 1)
        self.assertTrue(p.stderr.startswith('lorqsql: '), p.stderr)
        lines = p.stdout.splitlines()
        self.assertEqual(lines[0], '(200 rows affected)')
        self.assertEqual(lines[1:3], [' n', '-' * len(lines[3])])
        rows = [r.strip() for r in lines[3:]]
        # Some rows came, in order, and no count claims the result was whole.
        self.assertGreater(len(rows), 0)
        self.assertLess(len(rows), 200)
        self.assertEqual([int(r) for r in rows], list(range(1, len(rows) + 1)))


class NamedInstance(unittest.TestCase):
    """Server=host\\instance: the port from the SQL Server Browser (UDP 1434, which ctest keeps
    from being bound by two tests at once), or given with the instance and used directly."""

    def test_found_through_the_browser_or_given(self):
        env = dict(os.environ, LORQ_PASSWORD=PASSWORD)
        with TdsServer(Config(logins={'tester': PASSWORD}, instance='LORQ',
                              browser_port=1434)) as srv:
            for server in ('127.0.0.1\\LORQ', '127.0.0.1\\lorq,%d' % srv.port):
                with self.subTest(server=server):
                    p = subprocess.run([RUNNER, 'Server=%s;User ID=tester' % server, '-Q',
                                        'SELECT 1 AS one'], capture_output=True, text=True,
                                       env=env, timeout=60)
                    self.assertEqual(p.returncode, 0, p.stderr)
                    self.assertIn('one\n---\n  1\n', p.stdout)
            # The login named the instance in its PRELOGIN both times.
            self.assertEqual([r.prelogin.instance.lower() for r in srv.records], ['lorq'] * 2)


class Examples(WithServer):
    def example(self, name, *args):
        program = pathlib.Path(RUNNER).parent / ('example_' + name)
        env = dict(os.environ, LORQ_PASSWORD=PASSWORD)
        return subprocess.run([program, '127.0.0.1', str(self.srv.port), 'tester', *args],
                              capture_output=True, text=True, env=env, timeout=60)

    # What each example prints, and the RPC the server saw last (None: no check).
    CASES = [
        ('connect', 'master\n42\nZo\u00eb\n', None),
        # The values travel as parameters of sp_executesql, not in the text.
        ('command', 'inserted 1 row\n' * 3 + 'Reykjav\u00edk: 139875\nTroms\u00f8: 77544\n',
         'sp_executesql'),
        ('storedproc', 'EXEC :RETURN_VALUE = [split_bill] :total, :people, :each, :note\n'
                       'people 4: return 0, each 25.00, note 4 people\n'
                       'people 0: return 1, each NULL, note NULL\n', 'split_bill'),
        ('recordset', 'result 1: name moons ring\n'
                      '  Mercury | 0 | False\n'
                      '  Planet Nine | NULL | NULL\n'
                      '  Saturn | 146 | True\n'
                      'result 2: planets\n'
                      '  3\n', None),
        ('transaction', 'inside the transaction: 2 rows\n'
                        'after rollback: 0 rows\n'
                        'after commit: 1 rows\n', None),
    ]

    def test_each_example(self):
        for name, out, rpc in self.CASES:
            with self.subTest(example=name):
                p = self.example(name)
                self.assertEqual(p.returncode, 0, p.stderr)
                self.assertEqual(p.stdout, out)
                if rpc:
                    self.assertIn(rpc, self.srv.records[-1].rpcs)
        # connect.cpp asks for encryption; the others leave it to the server (login only).
        self.assertEqual(self.srv.records[-len(self.CASES)].encryption_mode, 'full')
        self.assertEqual(self.srv.records[-1].encryption_mode, 'login')

    def test_script(self):
        with tempfile.TemporaryDirectory() as d:
            good = pathlib.Path(d) / 'good.sql'
            good.write_text('CREATE TABLE #s (a INT)\nGO\n'
                            'CREATE PROCEDURE s_add AS BEGIN INSERT INTO #s VALUES (1); END\nGO\n'
                            'EXEC s_add\n')
            p = self.example('script', good)
            self.assertEqual(p.returncode, 0, p.stderr)
            self.assertEqual(p.stdout, 'line 1: CREATE TABLE #s (a INT)\n'
                                       'line 3: CREATE PROCEDURE s_add AS BEGIN INSERT INTO #s '
                                       'VALUES (1); END\n'
                                       'line 5: EXEC s_add\n'
                                       'script done\n')
            bad = pathlib.Path(d) / 'bad.sql'
            bad.write_text('SELECT 1\nGO\n\nSELECT * FROM not_there\n')
            p = self.example('script', bad)
            self.assertEqual(p.returncode, 1)
            self.assertIn('line 4', p.stderr)
            self.assertIn("Invalid object name 'not_there'", p.stderr)


class Readme(unittest.TestCase):
    def test_first_program_is_the_connect_example(self):
        # The README shows the example that is built and run above, not a copy that can drift.
        readme = (ROOT / 'README.md').read_text()
        blocks = re.findall(r'```cpp\n(.*?)```', readme, re.S)
        self.assertIn((ROOT / 'examples' / 'connect.cpp').read_text(), blocks)


class Demo(unittest.TestCase):
    def test_demo_runs_and_cleans_up(self):
        env = dict(os.environ, LORQ_RUNNER=RUNNER)
        p = subprocess.run([ROOT / 'scripts' / 'demo'], capture_output=True, text=True, env=env,
                           timeout=120)
        self.assertEqual(p.returncode, 0, p.stdout + p.stderr)
        out = p.stdout
        self.assertIn('id name   price\n'
                      '-- ------ -----\n'
                      ' 1 apple   0.50\n'
                      ' 2 pear    0.75\n'
                      ' 3 quince  NULL\n'
                      '\n'
                      '(3 rows affected)\n'
                      'Fruit listed.\n', out)
        # Only the pear costs 0.60 or more: the procedure's output parameter says so.
        self.assertRegex(out, r'priced_from_60_cents\n-+\n +1\n')
        self.assertIn('lorqsql exit status: 0', out)
        # The server is gone and its throw-away database with it.
        port = int(re.search(r'on 127\.0\.0\.1:(\d+)', out).group(1))
        folder = re.search(r'database (\S+)/demo\.sqlite', out).group(1)
        self.assertFalse(pathlib.Path(folder).exists())
        with self.assertRaises(OSError):
            socket.create_connection(('127.0.0.1', port), timeout=2).close()


if __name__ == '__main__':
    unittest.main(argv=sys.argv[:1], verbosity=2)
