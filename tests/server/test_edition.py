"""SERVERPROPERTY('EDITION') and ('ENGINEEDITION') as configured, the session's isolation level
in sys.dm_exec_sessions, and the batch log (each SQL batch's UTF-16 text in hex), read back
through python3-tds."""

import os
import tempfile
import unittest

import helpers


class EditionTest(unittest.TestCase):
    def test_edition_and_engine_edition_as_configured(self):
        for edition, engine in (('Developer Edition (64-bit)', 3), ('SQL Azure', 5),
                                ('SQL Azure', 11), ('SQL Azure', 6)):
            with self.subTest(engine=engine), \
                    helpers.running(edition=edition, engine_edition=engine) as srv, \
                    helpers.pytds_connect(srv) as c:
                cur = c.cursor()
                cur.execute("SELECT CAST(SERVERPROPERTY('EDITION') AS VARCHAR(128)), "
                            "CAST(SERVERPROPERTY('ENGINEEDITION') AS INT), "
                            "SERVERPROPERTY('NoSuchProperty')")
                self.assertEqual(cur.fetchall(), [(edition, engine, None)])

    def test_batch_log_holds_each_batch_as_sent(self):
        with tempfile.TemporaryDirectory() as d:
            path = os.path.join(d, 'batches.txt')
            with helpers.running(batch_log=path) as srv, helpers.pytds_connect(srv) as c:
                cur = c.cursor()
                cur.execute('SET LOCK_TIMEOUT 5000;\rSELECT @@LOCK_TIMEOUT')
                self.assertEqual(cur.fetchall(), [(5000,)])
            with open(path) as f:
                lines = f.read().split()
            self.assertIn('SET LOCK_TIMEOUT 5000;\rSELECT @@LOCK_TIMEOUT'.encode('utf-16-le')
                          .hex().upper(), lines)

    def test_isolation_level_of_the_session(self):
        query = ('SELECT transaction_isolation_level FROM sys.dm_exec_sessions '
                 'WHERE session_id = @@SPID')
        with helpers.running() as srv, helpers.pytds_connect(srv) as c:
            cur = c.cursor()
            cur.execute(query)
            self.assertEqual(cur.fetchall(), [(2,)])
            for level, number in (('READ UNCOMMITTED', 1), ('REPEATABLE READ', 3),
                                  ('SERIALIZABLE', 4), ('SNAPSHOT', 5), ('READ COMMITTED', 2)):
                cur.execute('SET TRANSACTION ISOLATION LEVEL ' + level)
                cur.execute(query)
                self.assertEqual(cur.fetchall(), [(number,)], level)


if __name__ == '__main__':
    unittest.main()
