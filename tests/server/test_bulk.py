"""Bulk load: INSERT BULK and the BULK message, with tedious, FreeTDS freebcp and a raw
client (options, identity, constraints, cut messages)."""

import os
import shutil
import struct
import subprocess
import tempfile
import unittest

import helpers
from helpers import decode_answer, of
from test_tedious import run_steps

BULK_COLUMNS = [{'name': 'a', 'type': 'Int', 'nullable': False},
                {'name': 'b', 'type': 'NVarChar', 'length': 10},
                {'name': 'c', 'type': 'Int'}]


def freebcp(srv, *args):
    d = tempfile.mkdtemp(prefix='tds-bcp-')
    try:
        conf = os.path.join(d, 'freetds.conf')
        with open(conf, 'w') as f:
            f.write('[lorq]\n  host = 127.0.0.1\n  port = %d\n  tds version = 7.4\n'
                    '  encryption = off\n' % srv.port)
        env = dict(os.environ, FREETDSCONF=conf, HOME=d, LANG='C.UTF-8')
        p = subprocess.run(['freebcp'] + [a.replace('{dir}', d) for a in args] +
                           ['-S', 'lorq', '-U', helpers.USER, '-P', helpers.PASSWORD],
                           capture_output=True, env=env, timeout=60)
        files = {n: open(os.path.join(d, n), 'rb').read() for n in os.listdir(d)
                 if n.endswith('.txt')}
        return p.returncode, p.stdout.decode() + p.stderr.decode(), files
    finally:
        shutil.rmtree(d, ignore_errors=True)


class TediousBulkTest(unittest.TestCase):
    def test_options_decide_nulls_and_constraints(self):
        rows = [[1, 'x', None], [2, None, 5]]
        with helpers.running() as srv:
            results = run_steps(srv, [
                {'op': 'batch', 'sql': 'CREATE TABLE bl (id int IDENTITY, a int NOT NULL, '
                                       'b nvarchar(10), c int DEFAULT 7 CHECK (c > 0))'},
                {'op': 'bulk', 'table': 'bl', 'columns': BULK_COLUMNS,
                 'rows': rows + [[3, 'z', -1]]},
                {'op': 'bulk', 'table': 'bl', 'columns': BULK_COLUMNS, 'rows': rows,
                 'options': {'keepNulls': True, 'checkConstraints': True}},
                {'op': 'bulk', 'table': 'bl', 'columns': BULK_COLUMNS,
                 'rows': [[9, 'ok', 1], [10, 'bad', 0]], 'options': {'checkConstraints': True}},
                {'op': 'bulk', 'table': 'bl', 'columns': BULK_COLUMNS,
                 'rows': [[11, 'much too long', 1]]},
                {'op': 'batch', 'sql': 'SELECT id, a, b, c FROM bl ORDER BY id'},
            ])
            self.assertEqual([r['error'] for r in results[:3]], [None] * 3)
            self.assertEqual([r['rowCount'] for r in results[1:3]], [3, 2])
            self.assertEqual(results[3]['error']['number'], 547)
            self.assertEqual(results[4]['error']['number'], 2628)
            # Without KEEP_NULLS a NULL takes the default; without CHECK_CONSTRAINTS the
            # check is not made; a failed load leaves none of its rows.
            self.assertEqual(results[5]['rows'], [[1, 1, 'x', 7], [2, 2, None, 5],
                                                  [3, 3, 'z', -1], [4, 1, 'x', None],
                                                  [5, 2, None, 5]])
            self.assertEqual(srv.records[-1].bulk_rows, [3, 2, 2, 1])
            self.assertTrue(any('CHECK_CONSTRAINTS' in b and 'KEEP_NULLS' in b
                                for b in srv.records[-1].batches))


class LongTypesTest(unittest.TestCase):
    """text, ntext and image columns name their table in one US_VARCHAR in a bulk load's
    COLMETADATA, whatever the version: both peers send it so."""

    def test_tedious_and_freebcp_load_long_types(self):
        long_text = 'x' * 9000
        with helpers.running() as srv:
            results = run_steps(srv, [
                {'op': 'batch', 'sql': 'CREATE TABLE lt (a int, t text, n ntext, i image)'},
                {'op': 'bulk', 'table': 'lt',
                 'columns': [{'name': 'a', 'type': 'Int'}, {'name': 't', 'type': 'Text'},
                             {'name': 'n', 'type': 'NText'}, {'name': 'i', 'type': 'Image'}],
                 'rows': [[1, long_text, '\u9867\u5ba2', None], [2, None, None, None]]},
            ])
            self.assertEqual([r['error'] for r in results], [None, None])
            self.assertEqual(results[1]['rowCount'], 2)
            d = tempfile.mkdtemp(prefix='tds-bcp-')
            try:
                path = os.path.join(d, 'lt.txt')
                with open(path, 'wb') as f:
                    f.write(b'3\tabc\t\xc3\xa9t\xc3\xa9\t00AB\n')
                code, text = freebcp(srv, 'lt', 'in', path, '-c')[:2]
                self.assertEqual(code, 0, text)
                self.assertIn('1 rows copied', text)
                self.assertNotIn('Msg', text)
            finally:
                shutil.rmtree(d, ignore_errors=True)
            with helpers.pytds_connect(srv) as c:
                cur = c.cursor()
                cur.execute('SELECT a, t, n, i FROM lt ORDER BY a')
                self.assertEqual(cur.fetchall(), [(1, long_text, '\u9867\u5ba2', None),
                                                  (2, None, None, None),
                                                  (3, 'abc', '\u00e9t\u00e9', b'\x00\xab')])


class FreebcpTest(unittest.TestCase):
    def test_out_and_in_keep_values_and_identity(self):
        with helpers.running() as srv:
            with helpers.pytds_connect(srv) as c:
                cur = c.cursor()
                cur.execute("CREATE TABLE src (id int IDENTITY(10, 5), b varchar(10), "
                            "d decimal(5,2), t datetime) "
                            "INSERT INTO src (b, d, t) VALUES ('one', 1.5, '2020-01-02 03:04:05'),"
                            " (NULL, NULL, NULL), ('th\u00e9', -2.25, '1999-12-31 23:59:59')")
                cur.execute('CREATE TABLE dst (id int IDENTITY, b varchar(10), d decimal(5,2), '
                            't datetime)')
                cur.execute('CREATE TABLE dst2 (id int IDENTITY, b varchar(10), d decimal(5,2),'
                            ' t datetime)')
            code, text, files = freebcp(srv, 'src', 'out', '{dir}/src.txt', '-c')
            self.assertEqual(code, 0, text)
            data = files['src.txt']
            self.assertEqual(data.split(b'\n')[0], b'10\tone\t1.50\t2020-01-02 03:04:05.000')
            d = tempfile.mkdtemp(prefix='tds-bcp-')
            try:
                path = os.path.join(d, 'src.txt')
                with open(path, 'wb') as f:
                    f.write(data)
                for table, keep in (('dst', ['-E']), ('dst2', [])):
                    code, text = freebcp(srv, table, 'in', path, '-c', *keep)[:2]
                    self.assertEqual(code, 0, text)
                    self.assertIn('3 rows copied', text)
            finally:
                shutil.rmtree(d, ignore_errors=True)
            with helpers.pytds_connect(srv) as c:
                cur = c.cursor()
                cur.execute('SELECT id, b, d, t FROM src ORDER BY id')
                want = cur.fetchall()
                cur.execute('SELECT id, b, d, t FROM dst ORDER BY id')
                self.assertEqual(cur.fetchall(), want)  # -E kept the identity values
                # and the identity goes on from the highest of them.
                cur.execute("SELECT IDENT_CURRENT('dst')")
                self.assertEqual(cur.fetchall(), [(20,)])
                cur.execute("INSERT INTO dst (b) VALUES ('next')")
                cur.execute('SELECT SCOPE_IDENTITY()')
                self.assertEqual(cur.fetchall(), [(21,)])
                cur.execute('SELECT id FROM dst2 ORDER BY id')
                self.assertEqual(cur.fetchall(), [(1,), (2,), (3,)])


class RawBulkTest(unittest.TestCase):
    def _bulk_message(self):
        meta = b'\x81\x02\x00' + b'\0\0\0\0\x09\x00\x26\x04\x01a\x00' + \
            b'\0\0\0\0\x09\x00\xe7\x14\x00' + helpers.COLLATION + b'\x01b\x00'
        rows = b'\xd1\x04\x01\0\0\0\x04\x00h\x00i\x00' + b'\xd1\x00\xff\xff'
        return meta + rows + struct.pack('<BHHQ', 0xFD, 0, 0, 2)

    def test_bulk_messages_cut_or_out_of_place(self):
        with helpers.running() as srv:
            raw = helpers.logged_in_raw(srv)
            raw.batch('CREATE TABLE rb (a int, b nvarchar(10))')
            raw.read_message()
            # Rows with no INSERT BULK before them.
            raw.send_message(0x07, self._bulk_message())
            self.assertEqual([e[0] for e in of(decode_answer(raw.read_message()[1]), 0xAA)],
                             [4804])
            body = self._bulk_message()
            loaded = 0
            for n in range(1, len(body)):
                raw.batch('INSERT BULK rb (a int, b nvarchar(10))')
                raw.read_message()
                raw.send_message(0x07, body[:n])
                tokens = decode_answer(raw.read_message()[1])
                if of(tokens, 0xAA):
                    self.assertEqual(of(tokens, 0xFD)[-1][0] & 0x0002, 0x0002)
                else:
                    loaded += of(tokens, 0xFD)[-1][2]
            raw.batch('SELECT COUNT(*) FROM rb')
            count = of(decode_answer(raw.read_message()[1]), 0xD1)[0][0]
            # Only the cuts that end between rows load anything, and what they load
            # is counted in their DONE.
            self.assertEqual(struct.unpack('<i', count)[0], loaded)
            self.assertGreater(loaded, 0)
            raw.close()


if __name__ == '__main__':
    unittest.main()
