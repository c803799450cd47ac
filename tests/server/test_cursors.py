"""Server cursors: the FreeTDS ODBC driver's keyset cursor (fetch, positioned update and
delete), pyodbc on the same driver, and the cursor procedures read byte for byte."""

import struct
import unittest

import pyodbc

import helpers
import odbc
from helpers import decode_answer, of, p_int, p_nvarchar, rpc_payload

ERROR, COLMETADATA, ROW, RETURNVALUE = 0xAA, 0x81, 0xD1, 0xAC


def i32(v):
    return struct.pack('<i', v)


class OdbcKeysetCursorTest(unittest.TestCase):
    def test_fetch_update_and_delete_through_a_keyset_cursor(self):
        with helpers.running() as srv:
            with helpers.pytds_connect(srv) as c:
                c.cursor().execute("CREATE TABLE ks (id int PRIMARY KEY, name nvarchar(10)) "
                                   "INSERT INTO ks VALUES (1, 'a'), (2, 'b'), (3, N'c\u00e9')")
            conn = odbc.Odbc().connect(srv.port, helpers.USER, helpers.PASSWORD)
            try:
                st = conn.statement(keyset=True)
                st.execute('SELECT id, name FROM ks')
                st.bind(['int', ('text', 10)])
                self.assertEqual([st.fetch(), st.fetch()], [(1, 'a'), (2, 'b')])
                st.set_values([2, 'zz'])
                st.set_pos(odbc.SQL_UPDATE)
                self.assertEqual(st.fetch(odbc.SQL_FETCH_FIRST), (1, 'a'))
                st.set_pos(odbc.SQL_DELETE)
                # The keyset still holds the deleted row; the update shows where it was.
                self.assertEqual(st.fetch(odbc.SQL_FETCH_LAST), (3, 'c\u00e9'))
                self.assertEqual(st.fetch(odbc.SQL_FETCH_PRIOR), (2, 'zz'))
                self.assertEqual(st.fetch(odbc.SQL_FETCH_ABSOLUTE, 1), (None, None))
                self.assertIsNone(st.fetch(odbc.SQL_FETCH_ABSOLUTE, 4))
                st.close()
            finally:
                conn.close()
            record = srv.records[1]
            self.assertEqual(record.rpcs[0], 'sp_cursoropen')
            self.assertEqual(record.rpcs[-1], 'sp_cursorclose')
            self.assertEqual(record.rpcs.count('sp_cursor'), 2)
            with helpers.pytds_connect(srv) as c:
                cur = c.cursor()
                cur.execute('SELECT id, name FROM ks ORDER BY id')
                self.assertEqual(cur.fetchall(), [(2, 'zz'), (3, 'c\u00e9')])

    def test_pyodbc_runs_queries_on_the_same_driver(self):
        with helpers.running() as srv:
            c = pyodbc.connect('DRIVER=%s;SERVER=127.0.0.1;PORT=%d;UID=%s;PWD=%s;'
                               'TDS_Version=7.4;Encryption=off;ClientCharset=UTF-8'
                               % (odbc.DRIVER, srv.port, helpers.USER, helpers.PASSWORD),
                               autocommit=True)
            try:
                cur = c.cursor()
                cur.execute('CREATE TABLE po (id int, name nvarchar(10))')
                cur.executemany('INSERT INTO po VALUES (?, ?)', [(1, 'x'), (2, None)])
                cur.execute('SELECT id, name FROM po WHERE id > ? ORDER BY id', 0)
                self.assertEqual([tuple(r) for r in cur.fetchall()], [(1, 'x'), (2, None)])
            finally:
                c.close()


class RawCursorTest(unittest.TestCase):
    def _rpc(self, raw, payload):
        raw.send_message(0x03, payload)
        return decode_answer(raw.read_message()[1])

    def _open(self, raw, sql, scroll, cc):
        tokens = self._rpc(raw, rpc_payload(2, [
            p_int(None, status=1), p_nvarchar(sql), p_int(scroll, status=1),
            p_int(cc, status=1), p_int(None, status=1)]))
        outs = {v[0]: struct.unpack('<i', v[3])[0] for v in of(tokens, RETURNVALUE)}
        return tokens, outs

    def test_options_as_accepted_and_the_procedures_answers(self):
        cases = [  # statement, scroll and concurrency asked, scroll, concurrency, rows
            ('SELECT a FROM cr', 0x01, 0x04, 0x01, 0x04, 3),       # keyset, optimistic
            ('SELECT a FROM cr', 0x02, 0x02, 0x02, 0x02, -1),      # dynamic, scroll locks
            ('SELECT a FROM cr', 0x08, 0x04, 0x08, 0x01, 3),       # static is read-only
            ('SELECT x.a FROM cr x JOIN cr y ON x.a = y.a', 0x01, 0x04, 0x08, 0x01, 3),
            ('SELECT a FROM cr', 0x04, 0x01, 0x04, 0x01, 3),       # forward only
        ]
        with helpers.running() as srv:
            raw = helpers.logged_in_raw(srv)
            raw.batch('CREATE TABLE cr (a int) INSERT INTO cr VALUES (1), (2), (3)')
            raw.read_message()
            for sql, scroll, cc, want_scroll, want_cc, rows in cases:
                with self.subTest(sql=sql, scroll=scroll):
                    tokens, outs = self._open(raw, sql, scroll, cc)
                    cols = of(tokens, COLMETADATA)[0]
                    self.assertEqual([(c.name, bool(c.flags & 0x2000)) for c in cols],
                                     [('a', False), ('ROWSTAT', True)])
                    self.assertEqual((outs[2], outs[3], outs[4]), (want_scroll, want_cc, rows))
                    self.assertEqual(of(tokens, 0x79), [0])
            handle = outs[0]
            # Fetch without metadata, then INFO, PREV on a forward-only cursor, a closed one.
            raw.send_message(0x03, rpc_payload(7, [p_int(handle), p_int(2), p_int(0),
                                                   p_int(2)], flags=2))
            answer = raw.read_message()[1]
            self.assertEqual(answer[:3], b'\x81\xff\xff')
            tokens = self._rpc(raw, rpc_payload(7, [p_int(handle), p_int(0x100),
                                                    p_int(None, status=1),
                                                    p_int(None, status=1)]))
            self.assertEqual([struct.unpack('<i', v[3])[0] for v in of(tokens, RETURNVALUE)],
                             [1, 3])
            tokens = self._rpc(raw, rpc_payload(7, [p_int(handle), p_int(4), p_int(0),
                                                    p_int(1)]))
            self.assertEqual([e[0] for e in of(tokens, ERROR)], [16911])
            tokens = self._rpc(raw, rpc_payload(1, [p_int(handle), p_int(1), p_int(1),
                                                    p_nvarchar(''), p_int(9, '@a')]))
            self.assertEqual([e[0] for e in of(tokens, ERROR)], [16929])  # read-only
            self.assertEqual(of(self._rpc(raw, rpc_payload(9, [p_int(handle)])), ERROR), [])
            tokens = self._rpc(raw, rpc_payload(9, [p_int(handle)]))
            self.assertEqual([e[0] for e in of(tokens, ERROR)], [16945])
            raw.close()

    def test_prepared_cursor_and_changes_by_procedure(self):
        with helpers.running() as srv:
            raw = helpers.logged_in_raw(srv)
            raw.batch('CREATE TABLE cp (a int, b nvarchar(5)) '
                      "INSERT INTO cp VALUES (1, 'x'), (2, 'y'), (3, 'z')")
            raw.read_message()
            tokens = self._rpc(raw, rpc_payload(3, [
                p_int(None, status=1), p_nvarchar('@lo int'),
                p_nvarchar('SELECT a, b FROM cp WHERE a >= @lo'), p_int(1),
                p_int(0x1001, status=1), p_int(0x04, status=1)]))
            prepared = struct.unpack('<i', of(tokens, RETURNVALUE)[0][3])[0]
            tokens = self._rpc(raw, rpc_payload(4, [
                p_int(prepared), p_int(None, status=1), p_int(0x1001, status=1),
                p_int(0x04, status=1), p_int(None, status=1), p_int(2)]))
            outs = {v[0]: struct.unpack('<i', v[3])[0] for v in of(tokens, RETURNVALUE)}
            self.assertEqual(outs[4], 2)  # rows 2 and 3
            cursor = outs[1]
            tokens = self._rpc(raw, rpc_payload(7, [p_int(cursor), p_int(1), p_int(0),
                                                    p_int(5)]))
            self.assertEqual([r[0] for r in of(tokens, ROW)], [i32(2), i32(3)])
            # Update row 2 of the block by name, insert a row, delete the whole block.
            tokens = self._rpc(raw, rpc_payload(1, [p_int(cursor), p_int(1), p_int(2),
                                                    p_nvarchar(''), p_nvarchar('w', '@b')]))
            self.assertEqual(of(tokens, 0xFF), [(0x0011, 0xC5, 1)])
            # Refresh (with set position) gives the row as it is now, without metadata.
            raw.send_message(0x03, rpc_payload(1, [p_int(cursor), p_int(0x28), p_int(2),
                                                   p_nvarchar('')], flags=2))
            answer = raw.read_message()[1]
            self.assertEqual(answer[:3], b'\x81\xff\xff')
            self.assertIn('w'.encode('utf-16-le'), answer)
            self._rpc(raw, rpc_payload(1, [p_int(cursor), p_int(4), p_int(0), p_nvarchar(''),
                                           p_int(7, '@a'), p_nvarchar('n', '@b')]))
            tokens = self._rpc(raw, rpc_payload(1, [p_int(cursor), p_int(2), p_int(0),
                                                    p_nvarchar('')]))
            self.assertEqual(of(tokens, 0xFF), [(0x0011, 0xC4, 2)])
            self._rpc(raw, rpc_payload(9, [p_int(cursor)]))
            self.assertEqual(of(self._rpc(raw, rpc_payload(6, [p_int(prepared)])), ERROR), [])
            raw.batch('SELECT a, b FROM cp ORDER BY a')
            rows = of(decode_answer(raw.read_message()[1]), ROW)
            self.assertEqual(rows, [[i32(1), 'x'.encode('utf-16-le')],
                                    [i32(7), 'n'.encode('utf-16-le')]])
            raw.close()



class TediousCursorTest(unittest.TestCase):
    """The cursor procedures called by name through tedious."""

    def test_prior_without_adjust_and_a_change_to_a_row_gone(self):
        from test_tedious import run_steps

        def call(proc, *params):
            return {'op': 'rpc', 'proc': proc, 'params': list(params)}

        def arg(name, value, output=False):
            return {'name': name, 'type': 'Int', 'value': value, 'output': output}

        handle = 180150001  # the first cursor of a session
        with helpers.running() as srv:
            results = run_steps(srv, [
                {'op': 'batch', 'sql': 'CREATE TABLE cg (id int PRIMARY KEY, v int) '
                                       'INSERT INTO cg VALUES (1, 10), (2, 20), (3, 30)'},
                call('sp_cursoropen', arg('cursor', None, True),
                     {'name': 'stmt', 'type': 'NVarChar', 'value': 'SELECT id, v FROM cg'},
                     arg('scrollopt', 0x00018001, True), arg('ccopt', 0x0004C004, True),
                     arg('rowcount', None, True)),
                call('sp_cursorfetch', arg('cursor', handle), arg('fetchtype', 0x10),
                     arg('rownum', 3), arg('nrows', 1)),
                # PREV_NOADJUST: the row before the block fetched last.
                call('sp_cursorfetch', arg('cursor', handle), arg('fetchtype', 0x200),
                     arg('rownum', 0), arg('nrows', 1)),
                {'op': 'batch', 'sql': 'DELETE FROM cg WHERE id = 2'},
                call('sp_cursorfetch', arg('cursor', handle), arg('fetchtype', 0x10),
                     arg('rownum', 2), arg('nrows', 1)),
                # Changing the row another connection deleted is refused.
                call('sp_cursor', arg('cursor', handle), arg('optype', 0x21),
                     arg('rownum', 1), {'name': 'table', 'type': 'NVarChar', 'value': ''},
                     arg('v', 99)),
                call('sp_cursor', arg('cursor', handle), arg('optype', 0x22),
                     arg('rownum', 1)),
                call('sp_cursorclose', arg('cursor', handle)),
            ])
            self.assertEqual(results[1]['outputs'], {'cursor': handle, 'scrollopt': 1,
                                                     'ccopt': 4, 'rowcount': 3})
            self.assertEqual(results[2]['rows'], [[3, 30, 1]])
            self.assertIsNone(results[3]['error'])
            self.assertEqual(results[3]['rows'], [[2, 20, 1]])
            self.assertEqual(results[5]['rows'], [[None, None, 2]])
            for r in results[6:8]:
                self.assertEqual(r['error']['number'], 16934)
            self.assertIsNone(results[8]['error'])


if __name__ == '__main__':
    unittest.main()
