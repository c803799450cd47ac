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

    def test_login_language(self):
        """tedious's LOGIN7 with a language (js/login7.js, no new password asked for): the
        login answer and @@LANGUAGE name it; python3-tds sends none and gets us_english."""
        import test_password
        with helpers.running() as srv:
            raw = helpers.RawClient(srv.port)
            try:
                raw.prelogin()
                raw.send_message(0x10, test_password.tedious_login7(
                    'sa', 'Secret#1', '', flag=False, language='Deutsch'))
                tokens = helpers.walk_tokens(raw.read_message()[1])
                self.assertIn(0xAD, [t for t, _ in tokens])
                envchange = [body for t, body in tokens if t == 0xE3]
                self.assertTrue(any(b[3] == 2 and 'Deutsch'.encode('utf-16-le') in b
                                    for b in envchange), envchange)
            finally:
                raw.close()
            with helpers.pytds_connect(srv) as c:
                cur = c.cursor()
                cur.execute('SELECT @@LANGUAGE')
                self.assertEqual(cur.fetchall(), [('us_english',)])


if __name__ == '__main__':
    unittest.main()
