"""Statements whose effects clients build on: the transaction modes (XACT_ABORT,
IMPLICIT_TRANSACTIONS), identity values after explicit ones, the OUTPUT clause, and
sp_prepare's metadata. Read with a raw decoder, python3-tds and tedious."""

import struct
import unittest

import helpers
from helpers import exchange, of, int_rows as ints, p_int, p_nvarchar, rpc_payload
from test_tedious import run_tedious

ERROR, COLMETADATA, ROW, DONE, DONEINPROC, DONEPROC, RETURNVALUE, ENVCHANGE = (
    0xAA, 0x81, 0xD1, 0xFD, 0xFF, 0xFE, 0xAC, 0xE3)
ENV_BEGIN, ENV_COMMIT, ENV_ROLLBACK = 8, 9, 10


def numbers(tokens):
    return [d[0] for t, d in tokens if t == ERROR]


def messages(tokens):
    """The numbers of the ERROR and INFO tokens."""
    return [d[0] for t, d in tokens if t in (ERROR, 0xAB)]


def envchanges(tokens):
    return [d[0] for t, d in tokens if t == ENVCHANGE]




class TransactionModesTest(unittest.TestCase):
    def test_xact_abort_rolls_back_and_ends_the_batch(self):
        # A key violation ends only its statement; with XACT_ABORT it rolls the transaction
        # back (ENVCHANGE 10, and not "The statement has been terminated.") and ends the batch.
        cases = [
            ('OFF', [2627, 3621], [ENV_BEGIN], [[7]], [[1, 2]]),
            ('ON', [2627], [ENV_BEGIN, ENV_ROLLBACK], [], [[0, 0]]),
        ]
        for mode, errs, envs, after, state in cases:
            with self.subTest(xact_abort=mode), helpers.running() as srv:
                raw = helpers.logged_in_raw(srv)
                exchange(raw, 'CREATE TABLE x (a int PRIMARY KEY)')
                tokens = exchange(raw, 'SET XACT_ABORT %s BEGIN TRAN INSERT INTO x VALUES (1) '
                                       'INSERT INTO x VALUES (2) INSERT INTO x VALUES (1) '
                                       'SELECT 7' % mode)
                self.assertEqual(messages(tokens), errs)
                self.assertEqual(envchanges(tokens), envs)
                self.assertEqual(ints(tokens), after)
                self.assertEqual(tokens[-1][0], DONE)
                self.assertEqual(bool(tokens[-1][1][0] & 0x02), mode == 'ON')
                self.assertEqual(ints(exchange(raw, 'SELECT @@TRANCOUNT, COUNT(*) FROM x')),
                                 state)
                raw.close()
        # python3-tds follows the rollback: its next request names no transaction.
        with helpers.running() as srv, helpers.pytds_connect(srv) as c:
            cur = c.cursor()
            for sql in ('CREATE TABLE y (a int)', 'SET XACT_ABORT ON', 'BEGIN TRAN',
                        'INSERT INTO y VALUES (1)'):
                cur.execute(sql)
            with self.assertRaises(Exception) as cm:
                cur.execute("INSERT INTO y VALUES ('x')")
            self.assertEqual(cm.exception.msg_no, 245)
            cur.execute('SELECT @@TRANCOUNT, COUNT(*) FROM y')
            self.assertEqual(cur.fetchall(), [(0, 0)])
            cur.execute('SET XACT_ABORT OFF')

    def test_implicit_transactions_begin_at_the_first_data_statement(self):
        with helpers.running() as srv:
            raw = helpers.logged_in_raw(srv)
            steps = [
                # (batch, ENVCHANGE types, errors, rows)
                ('CREATE TABLE m (a int) SET IMPLICIT_TRANSACTIONS ON', [], [], []),
                ('SELECT 1, @@TRANCOUNT', [], [], [[1, 0]]),  # no table read: no transaction
                ('INSERT INTO m VALUES (1)', [ENV_BEGIN], [], []),
                ('INSERT INTO m VALUES (2) SELECT @@TRANCOUNT', [], [], [[1]]),
                ('COMMIT', [ENV_COMMIT], [], []),
                ('SELECT COUNT(*) FROM m', [ENV_BEGIN], [], [[2]]),
                ('BEGIN TRAN SELECT @@TRANCOUNT', [], [], [[2]]),
                ('COMMIT COMMIT SELECT @@TRANCOUNT', [ENV_COMMIT], [], [[0]]),
                ('BEGIN TRAN SELECT @@TRANCOUNT', [ENV_BEGIN], [], [[2]]),
                ('ROLLBACK SELECT @@TRANCOUNT', [ENV_ROLLBACK], [], [[0]]),
                ('DELETE FROM m ROLLBACK SELECT COUNT(*) FROM m', [ENV_BEGIN, ENV_ROLLBACK,
                                                                 ENV_BEGIN], [], [[2]]),
                ('SET IMPLICIT_TRANSACTIONS OFF COMMIT', [ENV_COMMIT], [], []),
                ('INSERT INTO m VALUES (3) COMMIT', [], [3902], []),
            ]
            for sql, envs, errs, rows in steps:
                with self.subTest(sql=sql):
                    tokens = exchange(raw, sql)
                    self.assertEqual(envchanges(tokens), envs)
                    self.assertEqual(numbers(tokens), errs)
                    self.assertEqual(ints(tokens), rows)
            raw.close()
            # python3-tds takes up the transaction the server began and names it in its
            # next requests (a request naming none would be refused).
            with helpers.pytds_connect(srv) as c:
                cur = c.cursor()
                cur.execute('SET IMPLICIT_TRANSACTIONS ON')
                cur.execute('INSERT INTO m VALUES (4)')
                cur.execute('SELECT @@TRANCOUNT')
                self.assertEqual(cur.fetchall(), [(1,)])
                cur.execute('COMMIT')
                cur.execute('SET IMPLICIT_TRANSACTIONS OFF SELECT @@TRANCOUNT, COUNT(*) FROM m')
                self.assertEqual(cur.fetchall(), [(0, 4)])


class IdentityTest(unittest.TestCase):
    def test_explicit_values_move_the_identity_on(self):
        with helpers.running() as srv, helpers.pytds_connect(srv) as c:
            cur = c.cursor()

            def one(sql):
                cur.execute(sql)
                return [tuple(None if v is None else int(v) for v in r) for r in cur.fetchall()]

            cur.execute('CREATE TABLE i (id int IDENTITY(1,1) PRIMARY KEY, v int)')
            cur.execute('INSERT INTO i (v) VALUES (1)')
            cur.execute('SET IDENTITY_INSERT i ON INSERT INTO i (id, v) VALUES (100, 2)')
            self.assertEqual(one("SELECT SCOPE_IDENTITY(), @@IDENTITY, IDENT_CURRENT('dbo.i')"),
                             [(100, 100, 100)])
            # A value below the one reached does not move it back.
            cur.execute('INSERT INTO i (id, v) VALUES (50, 3) SET IDENTITY_INSERT i OFF')
            self.assertEqual(one("SELECT IDENT_CURRENT('i')"), [(100,)])
            cur.execute('INSERT INTO i (v) VALUES (4)')
            self.assertEqual(one("SELECT SCOPE_IDENTITY(), @@IDENTITY, IDENT_CURRENT('i')"),
                             [(101, 101, 101)])
            # Deleting the last row does not give its value again.
            cur.execute('DELETE FROM i WHERE id = 101 INSERT INTO i (v) VALUES (5)')
            self.assertEqual(one('SELECT id FROM i ORDER BY id'), [(1,), (50,), (100,), (102,)])
            # TRUNCATE starts again from the seed, which IDENT_CURRENT shows until a row comes.
            cur.execute('TRUNCATE TABLE i')
            self.assertEqual(one("SELECT IDENT_CURRENT('i')"), [(1,)])
            cur.execute('INSERT INTO i (v) VALUES (6)')
            self.assertEqual(one('SELECT id FROM i'), [(1,)])
            # A negative increment: explicit values beyond it are those below.
            cur.execute('CREATE TABLE n (id int IDENTITY(10,-5), v int)')
            cur.execute('INSERT INTO n (v) VALUES (1) INSERT INTO n (v) VALUES (2)')
            cur.execute('SET IDENTITY_INSERT n ON INSERT INTO n (id, v) VALUES (-100, 3) '
                        'SET IDENTITY_INSERT n OFF INSERT INTO n (v) VALUES (4)')
            self.assertEqual(one('SELECT id FROM n ORDER BY v'), [(10,), (5,), (-100,), (-105,)])
            # A procedure is a scope of its own: SCOPE_IDENTITY() stays, @@IDENTITY moves.
            cur.execute('CREATE PROCEDURE add_n AS INSERT INTO n (v) VALUES (9)')
            cur.execute('INSERT INTO i (v) VALUES (7) EXEC add_n')
            self.assertEqual(one('SELECT SCOPE_IDENTITY(), @@IDENTITY'), [(2, -110)])


class OutputClauseTest(unittest.TestCase):
    def test_inserted_and_deleted_rows_come_back(self):
        with helpers.running() as srv:
            with helpers.pytds_connect(srv) as c:
                cur = c.cursor()
                cur.execute('CREATE TABLE o (id int IDENTITY(1,1) PRIMARY KEY, v nvarchar(10))')
                cur.execute("INSERT INTO o (v) OUTPUT INSERTED.id, INSERTED.v VALUES (N'a'), "
                            "(N'b')")
                self.assertEqual(cur.fetchall(), [(1, 'a'), (2, 'b')])
                cur.execute("INSERT o (v) OUTPUT INSERTED.* SELECT N'c'")
                self.assertEqual(cur.fetchall(), [(3, 'c')])
                self.assertEqual([d[0] for d in cur.description], ['id', 'v'])
                cur.execute("UPDATE o SET v = v + N'!' OUTPUT DELETED.v AS was, INSERTED.v "
                            "WHERE id >= 2")
                self.assertEqual(sorted(cur.fetchall()), [('b', 'b!'), ('c', 'c!')])
                cur.execute('DELETE FROM o OUTPUT DELETED.* WHERE id = 1')
                self.assertEqual(cur.fetchall(), [(1, 'a')])
                cur.execute('SELECT id, v FROM o ORDER BY id')
                self.assertEqual(cur.fetchall(), [(2, 'b!'), (3, 'c!')])
            # On the wire: the table's column types (the identity flag included), the rows,
            # and the statement's own DONE with its count.
            raw = helpers.logged_in_raw(srv)
            tokens = exchange(raw, "INSERT INTO o (v) OUTPUT INSERTED.id VALUES (N'd')")
            self.assertEqual([t for t, _ in tokens], [COLMETADATA, ROW, DONE])
            col = of(tokens, COLMETADATA)[0][0]
            self.assertEqual((col.type, col.name, bool(col.flags & 0x10)), (0x38, 'id', True))
            self.assertEqual(of(tokens, DONE), [(0x10, 0xC3, 1)])
            raw.close()
            out = run_tedious(srv, ["INSERT INTO o (v) OUTPUT INSERTED.id, INSERTED.v "
                                    "VALUES (N'e')"])
            self.assertEqual(out['results'][0]['rows'], [[5, 'e']])
            self.assertEqual(out['results'][0]['rowCount'], 1)


class PrepareMetadataTest(unittest.TestCase):
    def test_return_metadata_option_sends_the_columns(self):
        with helpers.running() as srv:
            raw = helpers.logged_in_raw(srv)
            exchange(raw, 'CREATE TABLE pm (a int NOT NULL, b nvarchar(7)) '
                          "INSERT INTO pm VALUES (1, N'x')")

            def prepare(options):
                params = [p_int(None, status=1), p_nvarchar('@k int'),
                          p_nvarchar('SELECT a, b FROM pm WHERE a = @k')]
                if options is not None:
                    params.append(p_int(options))
                raw.send_message(0x03, rpc_payload(11, params))
                return helpers.decode_answer(raw.read_message()[1])

            tokens = prepare(1)
            self.assertEqual([t for t, _ in tokens], [COLMETADATA, DONEINPROC, 0x79, RETURNVALUE,
                                                      DONEPROC])
            cols = of(tokens, COLMETADATA)[0]
            self.assertEqual([(c.name, c.type, c.nullable) for c in cols],
                             [('a', 0x38, False), ('b', 0xE7, True)])
            self.assertEqual(cols[1].size, 14)
            handle = struct.unpack('<i', of(tokens, RETURNVALUE)[0][3])[0]
            for options in (0, None):
                with self.subTest(options=options):
                    self.assertNotIn(COLMETADATA, [t for t, _ in prepare(options)])
            # The statement did not run when it was prepared; it runs when executed.
            raw.send_message(0x03, rpc_payload(12, [p_int(handle), p_int(1)]))
            tokens = helpers.decode_answer(raw.read_message()[1])
            self.assertEqual(of(tokens, ROW), [[struct.pack('<i', 1), 'x'.encode('utf-16-le')]])
            raw.close()


if __name__ == '__main__':
    unittest.main()
