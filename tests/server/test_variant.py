"""sql_variant values keep the base type SQL Server gives them through storage: in columns,
variables, parameters, cursors and bulk loads. Read with python3-tds, tedious and a raw
decoder."""

import datetime
import decimal
import struct
import unittest
import uuid

import pytds

import helpers
import odbc
from helpers import decode_answer, exchange, of, p_int, p_nvarchar, rpc_payload
from tdsserver.types import COLLATIONS, DEFAULT_COLLATION
from test_tedious import run_steps

ERROR, ROW, RETURNVALUE, DONEINPROC = 0xAA, 0xD1, 0xAC, 0xFF
D = decimal.Decimal
COLLATION = COLLATIONS[DEFAULT_COLLATION].pack()  # the server's
GUID = uuid.UUID('6F9619FF-8B86-D011-B42D-00C04FC964FF')


def props(cur, where):
    cur.execute("SELECT x, SQL_VARIANT_PROPERTY(x, 'BaseType'), "
                "SQL_VARIANT_PROPERTY(x, 'Precision'), SQL_VARIANT_PROPERTY(x, 'Scale'), "
                "SQL_VARIANT_PROPERTY(x, 'MaxLength') FROM v WHERE " + where)
    return cur.fetchall()


def variant_body(code, properties, data):
    """A sql_variant value as it goes on the wire, without its 4-byte length."""
    return bytes([code, len(properties)]) + properties + data


def p_variant(body, name='', status=0):
    return helpers._param(name, status, b'\x62' + struct.pack('<I', 8016),
                          struct.pack('<I', len(body)) + body)


NUMERIC_5_2 = variant_body(0x6C, b'\x05\x02', b'\x01' + (150).to_bytes(4, 'little'))  # 1.50
NVARCHAR_4 = variant_body(0xE7, COLLATION + b'\x08\x00', 'ab'.encode('utf-16-le'))


class StoredVariantsTest(unittest.TestCase):
    # (value as written, what python3-tds decodes, BaseType, Precision, Scale, MaxLength):
    # the base type is the type SQL Server gives the expression, kept in the column.
    CASES = [
        ('1.5', D('1.5'), 'numeric', 2, 1, 5),
        ("N'abc'", 'abc', 'nvarchar', 0, 0, 6),
        ("'abc'", 'abc', 'varchar', 0, 0, 3),
        ("CAST('2020-01-02' AS date)", datetime.date(2020, 1, 2), 'date', 10, 0, 3),
        ("CAST('%s' AS uniqueidentifier)" % GUID, GUID, 'uniqueidentifier', 0, 0, 16),
        ('CAST(12.345 AS decimal(10,3))', D('12.345'), 'decimal', 10, 3, 9),
        ('CAST(7 AS tinyint)', 7, 'tinyint', 3, 0, 1),
        ('CAST(2.5 AS money)', D('2.5'), 'money', 19, 4, 8),
        ("CAST('2020-01-02 03:04:05.1234567' AS datetime2(7))",
         datetime.datetime(2020, 1, 2, 3, 4, 5, 123456), 'datetime2', 27, 7, 8),
        ('CAST(0x0102 AS varbinary(4))', b'\x01\x02', 'varbinary', 0, 0, 4),
        ('42', 42, 'int', 10, 0, 4),
        ("CAST(N'ab' AS nchar(4))", 'ab  ', 'nchar', 0, 0, 8),
        ("CAST('ab' AS char(3))", 'ab ', 'char', 0, 0, 3),
    ]

    def test_values_and_parameters_come_back_with_their_base_type(self):
        with helpers.running() as srv, helpers.pytds_connect(srv) as c:
            cur = c.cursor()
            cur.execute('CREATE TABLE v (id int, x sql_variant)')
            for i, case in enumerate(self.CASES):
                # Implicitly and explicitly converted: the same base type.
                cur.execute('INSERT INTO v VALUES (%d, %s), (%d, CAST(%s AS sql_variant))'
                            % (i, case[0], i, case[0]))
            for i, (expr, value, *info) in enumerate(self.CASES):
                with self.subTest(expr=expr):
                    got = props(cur, 'id = %d' % i)
                    self.assertEqual(got, [(value,) + tuple(info)] * 2)
                    self.assertIs(type(got[0][0]), type(value))
            # Parameters: the base type is the type the client declared for each.
            params = [(D('1.5'), 'decimal', 2, 1, 5), (datetime.date(2021, 3, 4), 'date', 10, 0, 3),
                      (GUID, 'uniqueidentifier', 0, 0, 16), (42, 'int', 10, 0, 4),
                      (2.5, 'float', 53, 0, 8), (pytds.Binary(b'\x01'), 'varbinary', 0, 0, 8000)]
            for i, (value, *info) in enumerate(params):
                cur.execute('INSERT INTO v VALUES (%s, %s)', (100 + i, value))
            for i, (value, *info) in enumerate(params):
                with self.subTest(value=value):
                    want = bytes(value) if isinstance(value, bytes) else value
                    got = props(cur, 'id = %d' % (100 + i))
                    self.assertEqual(got, [(want,) + tuple(info)])
                    self.assertIs(type(got[0][0]), type(want))
            # python3-tds sends every str as nvarchar(max), which no variant holds.
            with self.assertRaises(pytds.Error) as e:
                cur.execute('INSERT INTO v VALUES (1, %s)', ('abc',))
            self.assertEqual(e.exception.number, 206)
            cur.execute('SELECT COUNT(*) FROM v WHERE x IS NULL')
            self.assertEqual(cur.fetchone(), (0,))

    def test_variables_updates_and_copies_keep_the_type(self):
        with helpers.running() as srv, helpers.pytds_connect(srv) as c:
            cur = c.cursor()
            cur.execute("DECLARE @v sql_variant = CAST(1.5 AS numeric(5,2)); "
                        "SELECT @v, SQL_VARIANT_PROPERTY(@v, 'BaseType'), "
                        "SQL_VARIANT_PROPERTY(@v, 'Precision'), "
                        "SQL_VARIANT_PROPERTY(@v, 'Scale')")
            self.assertEqual(cur.fetchall(), [(D('1.50'), 'numeric', 5, 2)])
            cur.execute("DECLARE @v sql_variant, @w sql_variant; SET @v = N'xy'; "
                        "SELECT @w = CAST('2020-01-02' AS date); "
                        "SELECT SQL_VARIANT_PROPERTY(@v, 'BaseType'), "
                        "SQL_VARIANT_PROPERTY(@v, 'MaxLength'), @w, "
                        "SQL_VARIANT_PROPERTY(@w, 'BaseType')")
            cur.nextset()  # past the count of the assigning SELECT
            self.assertEqual(cur.fetchall(), [('nvarchar', 4, datetime.date(2020, 1, 2),
                                               'date')])
            cur.execute('CREATE TABLE v (id int, x sql_variant) '
                        'CREATE TABLE typed (id int, d date, m decimal(9,4), s nvarchar(7))')
            cur.execute("INSERT INTO typed VALUES (1, '2020-05-06', 3.25, N'q'), "
                        "(2, NULL, NULL, NULL)")
            cur.execute('INSERT INTO v (id, x) SELECT id, d FROM typed')
            cur.execute('INSERT INTO v (id, x) SELECT id + 10, m FROM typed')
            cur.execute("INSERT INTO v (x, id) SELECT s, id + 20 FROM typed")
            cur.execute("SELECT id, x, SQL_VARIANT_PROPERTY(x, 'BaseType') FROM v ORDER BY id")
            self.assertEqual(cur.fetchall(), [
                (1, datetime.date(2020, 5, 6), 'date'), (2, None, None),
                (11, D('3.2500'), 'decimal'), (12, None, None), (21, 'q', 'nvarchar'),
                (22, None, None)])
            # SELECT *: each variant takes the type of its source column.
            cur.execute('CREATE TABLE star (id int, d sql_variant, m sql_variant, '
                        's sql_variant) INSERT INTO star SELECT * FROM typed WHERE id = 1')
            cur.execute("SELECT SQL_VARIANT_PROPERTY(d, 'BaseType'), "
                        "SQL_VARIANT_PROPERTY(m, 'Scale'), SQL_VARIANT_PROPERTY(s, 'MaxLength') "
                        "FROM star")
            self.assertEqual(cur.fetchall(), [('date', 4, 14)])
            cur.execute("UPDATE v SET x = CAST(5 AS smallint) WHERE id = 1")
            cur.execute("UPDATE v SET id = id, x = N'new' WHERE id = 11")
            # A variable and a procedure argument of type sql_variant take the argument's.
            cur.execute("CREATE PROCEDURE put @p sql_variant AS UPDATE v SET x = @p "
                        "WHERE id = 21")
            cur.execute("EXEC put @p = 2.25")
            self.assertEqual(props(cur, 'id IN (1, 11, 21) ORDER BY id'), [
                (5, 'smallint', 5, 0, 2), ('new', 'nvarchar', 0, 0, 6),
                (D('2.25'), 'numeric', 3, 2, 5)])
            # Copies between variant columns keep the type.
            cur.execute('CREATE TABLE w (x sql_variant)')
            cur.execute('INSERT INTO w SELECT x FROM v WHERE id IN (1, 21)')
            cur.execute("SELECT SQL_VARIANT_PROPERTY(x, 'BaseType') FROM w ORDER BY x")
            self.assertEqual(cur.fetchall(), [('numeric',), ('smallint',)])  # 2.25 < 5
            # Converted out of a variant, a value converts from its base type.
            cur.execute("SELECT CAST(x AS int), CAST(x AS nvarchar(10)) FROM v WHERE id = 21")
            self.assertEqual(cur.fetchall(), [(2, '2.25')])

    def test_output_parameters_defaults_and_properties_of_expressions(self):
        with helpers.running() as srv, helpers.pytds_connect(srv) as c:
            cur = c.cursor()
            cur.execute("CREATE PROCEDURE vo @a sql_variant, @o sql_variant OUTPUT, "
                        "@t sysname OUTPUT AS BEGIN SET @o = @a; "
                        "SET @t = CAST(SQL_VARIANT_PROPERTY(@a, 'BaseType') AS sysname) END")
            out = lambda t: pytds.output(value=None, param_type=t)  # noqa: E731
            for arg, base in ((5, 'int'), (D('-1.25'), 'decimal'), (GUID, 'uniqueidentifier')):
                with self.subTest(arg=arg):
                    self.assertEqual(cur.callproc('vo', (arg, out('sql_variant'),
                                                         out('nvarchar(128)'))),
                                     [arg, arg, base])
            cur.execute("DECLARE @o sql_variant, @t sysname; EXEC vo 1.5, @o OUTPUT, @t OUTPUT; "
                        "SELECT @o, @t, SQL_VARIANT_PROPERTY(@o, 'Scale')")
            self.assertEqual(cur.fetchall(), [(D('1.5'), 'numeric', 1)])
            cur.execute("CREATE TABLE dv (id int, x sql_variant DEFAULT 5) "
                        "INSERT INTO dv (id) VALUES (1)")
            cur.execute("SELECT x, SQL_VARIANT_PROPERTY(x, 'BaseType'), "
                        "SQL_VARIANT_PROPERTY(1.5, 'BaseType'), "
                        "SQL_VARIANT_PROPERTY(N'ab', 'MaxLength') FROM dv")
            self.assertEqual(cur.fetchall(), [(5, 'int', 'numeric', 4)])

    def test_comparisons_order_and_nulls(self):
        with helpers.running() as srv, helpers.pytds_connect(srv) as c:
            cur = c.cursor()
            cur.execute('CREATE TABLE v (id int, x sql_variant)')
            cur.execute("INSERT INTO v VALUES (1, 10), (2, 'b'), (3, N'A'), (4, 2.5), "
                        "(5, CAST('2001-01-01' AS date)), (6, NULL), (7, 0x01), "
                        "(8, CAST('%s' AS uniqueidentifier)), (9, CAST(10 AS bigint)), "
                        "(10, CAST('2000-06-01 12:00' AS datetime))" % GUID)
            # Families in SQL Server's order (NULL first, then uniqueidentifier, binary,
            # text, numbers, dates and times), and by value within a family.
            cur.execute('SELECT id FROM v ORDER BY x, id')
            self.assertEqual([r[0] for r in cur.fetchall()], [6, 8, 7, 3, 2, 4, 1, 9, 10, 5])
            cases = [("x = 10", [1, 9]), ("x = 'a'", [3]), ("x > 2", [1, 4, 5, 9, 10]),
                     ("x IS NULL", [6]), ("x = CAST(2.50 AS decimal(5,2))", [4]),
                     ("x < CAST('2001-01-01' AS date)", [1, 2, 3, 4, 7, 8, 9, 10]),
                     ("x = CAST('%s' AS uniqueidentifier)" % GUID, [8])]
            for where, ids in cases:
                with self.subTest(where=where):
                    cur.execute('SELECT id FROM v WHERE %s ORDER BY id' % where)
                    self.assertEqual([r[0] for r in cur.fetchall()], ids)
            # Parameters compare as the values of their types.
            for value, ids in ((GUID, [8]), (D('2.5'), [4]), (datetime.date(2001, 1, 1), [5]),
                               (10, [1, 9])):
                with self.subTest(value=value):
                    cur.execute('SELECT id FROM v WHERE x = %s ORDER BY id', (value,))
                    self.assertEqual([r[0] for r in cur.fetchall()], ids)
            cur.execute('SELECT MIN(x), MAX(x) FROM v')
            self.assertEqual(cur.fetchone(), (GUID, datetime.date(2001, 1, 1)))


class WireTest(unittest.TestCase):
    """The base type bytes as they go out, and variants sent by the client."""

    def _rpc(self, raw, payload):
        raw.send_message(0x03, payload)
        return decode_answer(raw.read_message()[1])

    def test_base_type_bytes_of_stored_values_and_variables(self):
        with helpers.running() as srv:
            raw = helpers.logged_in_raw(srv)
            exchange(raw, "CREATE TABLE v (id int, x sql_variant) "
                          "INSERT INTO v VALUES (1, 1.5), (2, N'abc')")
            rows = of(exchange(raw, 'SELECT x FROM v ORDER BY id'), ROW)
            self.assertEqual([r[0] for r in rows], [
                variant_body(0x6C, b'\x02\x01', b'\x01' + (15).to_bytes(4, 'little')),
                variant_body(0xE7, COLLATION + b'\x06\x00', 'abc'.encode('utf-16-le'))])
            row = of(exchange(raw, 'DECLARE @v sql_variant = CAST(1.5 AS numeric(5,2)) '
                                   'SELECT @v'), ROW)[0]
            self.assertEqual(row[0], NUMERIC_5_2)
            raw.close()

    def test_variant_parameters_keep_the_type_they_were_sent_with(self):
        with helpers.running() as srv:
            raw = helpers.logged_in_raw(srv)
            exchange(raw, 'CREATE TABLE v (id int, x sql_variant)')
            # Echoed as a column and as an output parameter: the bytes that were sent.
            tokens = self._rpc(raw, rpc_payload('lorq_echo', [
                p_variant(NUMERIC_5_2, '@a'), p_variant(NVARCHAR_4, '@b', status=1)]))
            self.assertEqual(of(tokens, ROW), [[NUMERIC_5_2, NVARCHAR_4]])
            self.assertEqual([v[3] for v in of(tokens, RETURNVALUE)], [NVARCHAR_4])
            # Stored through sp_executesql, and read back with its properties.
            tokens = self._rpc(raw, rpc_payload(10, [
                p_nvarchar('INSERT INTO v VALUES (1, @p), (2, @q)'),
                p_nvarchar('@p sql_variant, @q sql_variant'), p_variant(NUMERIC_5_2, '@p'),
                p_variant(NVARCHAR_4, '@q')]))
            self.assertEqual(of(tokens, ERROR), [])
            rows = of(exchange(raw, "SELECT x, SQL_VARIANT_PROPERTY(x, 'Precision'), "
                                    "SQL_VARIANT_PROPERTY(x, 'MaxLength') FROM v ORDER BY id"),
                      ROW)
            int_variant = variant_body(0x38, b'', struct.pack('<i', 5))
            self.assertEqual(rows, [
                [NUMERIC_5_2, int_variant, int_variant],
                [NVARCHAR_4, variant_body(0x38, b'', struct.pack('<i', 0)),
                 variant_body(0x38, b'', struct.pack('<i', 8))]])
            # A variant whose properties do not fit its base type is refused; the
            # connection carries on.
            for bad in (b'\x6C\x01\x05', b'\xE7\x02\x00\x00', b'\x99\x00\x00',
                        b'\x6C\x02\x27\x02' + b'\x01' * 5, NUMERIC_5_2[:-1]):
                with self.subTest(bad=bad):
                    payload = rpc_payload('lorq_echo', [helpers._param(
                        '@a', 0, b'\x62' + struct.pack('<I', 8016),
                        struct.pack('<I', len(NUMERIC_5_2)) + bad)])
                    tokens = self._rpc(raw, payload)
                    self.assertEqual([e[0] for e in of(tokens, ERROR)], [4002])
            self.assertEqual(of(exchange(raw, 'SELECT 1'), ROW), [[struct.pack('<i', 1)]])
            raw.close()

    def test_cursor_fetch_and_update_carry_the_base_type(self):
        with helpers.running() as srv:
            raw = helpers.logged_in_raw(srv)
            exchange(raw, "CREATE TABLE cv (id int, x sql_variant) "
                          "INSERT INTO cv VALUES (1, 1.5), (2, N'abc')")
            tokens = self._rpc(raw, rpc_payload(2, [
                p_int(None, status=1), p_nvarchar('SELECT id, x FROM cv'),
                p_int(0x01, status=1), p_int(0x04, status=1), p_int(None, status=1)]))
            cursor = struct.unpack('<i', of(tokens, RETURNVALUE)[0][3])[0]
            tokens = self._rpc(raw, rpc_payload(7, [p_int(cursor), p_int(2), p_int(0),
                                                    p_int(5)]))
            self.assertEqual([r[1] for r in of(tokens, ROW)], [
                variant_body(0x6C, b'\x02\x01', b'\x01' + (15).to_bytes(4, 'little')),
                variant_body(0xE7, COLLATION + b'\x06\x00', 'abc'.encode('utf-16-le'))])
            # Row 1 updated with a variant, row 2 with an nvarchar(5) parameter.
            for row, value in ((1, p_variant(NUMERIC_5_2, '@x')),
                               (2, p_nvarchar('zz', '@x', size=5))):
                tokens = self._rpc(raw, rpc_payload(1, [p_int(cursor), p_int(1), p_int(row),
                                                        p_nvarchar(''), value]))
                self.assertEqual(of(tokens, DONEINPROC), [(0x0011, 0xC5, 1)])
            tokens = self._rpc(raw, rpc_payload(7, [p_int(cursor), p_int(1), p_int(0),
                                                    p_int(5)]))
            self.assertEqual([r[1] for r in of(tokens, ROW)], [
                NUMERIC_5_2,
                variant_body(0xE7, COLLATION + b'\x0a\x00', 'zz'.encode('utf-16-le'))])
            raw.close()


class OdbcCursorTest(unittest.TestCase):
    def test_keyset_cursor_fetches_variants_as_their_base_types(self):
        with helpers.running() as srv:
            with helpers.pytds_connect(srv) as c:
                c.cursor().execute("CREATE TABLE kv (id int PRIMARY KEY, x sql_variant) "
                                   "INSERT INTO kv VALUES (1, 1.5), (2, N'ab\u00e9'), "
                                   "(3, CAST('2020-01-02' AS date)), (4, CAST(2.5 AS money))")
            conn = odbc.Odbc().connect(srv.port, helpers.USER, helpers.PASSWORD)
            try:
                st = conn.statement(keyset=True)
                st.execute('SELECT id, x FROM kv')
                st.bind(['int', ('text', 30)])
                # The driver converts each value from its base type to text.
                self.assertEqual([st.fetch(odbc.SQL_FETCH_LAST), st.fetch(odbc.SQL_FETCH_FIRST),
                                  st.fetch(), st.fetch()],
                                 [(4, '2.5000'), (1, '1.5'), (2, 'ab\u00e9'), (3, '2020-01-02')])
                st.close()
            finally:
                conn.close()
            self.assertIn('sp_cursorfetch', srv.records[1].rpcs)


class TablesAndBulkTest(unittest.TestCase):
    def test_table_parameter_rows_take_their_column_types(self):
        with helpers.running() as srv:
            # tedious sends each column of the table with the type the caller gave it.
            results = run_steps(srv, [
                {'op': 'batch', 'sql': 'CREATE TYPE VList AS TABLE (id int, v sql_variant, '
                                       'w sql_variant)'},
                {'op': 'sql', 'sql': "SELECT id, v, SQL_VARIANT_PROPERTY(v, 'BaseType'), "
                                     "SQL_VARIANT_PROPERTY(v, 'Scale'), w, "
                                     "SQL_VARIANT_PROPERTY(w, 'BaseType') FROM @t ORDER BY id",
                 'params': [{'name': 't', 'type': 'TVP', 'value': {
                     'name': 'VList', 'columns': [
                         {'name': 'id', 'type': 'Int'},
                         {'name': 'v', 'type': 'Decimal', 'precision': 6, 'scale': 3},
                         {'name': 'w', 'type': 'NVarChar', 'length': 8}],
                     'rows': [[1, 2.5, 'x'], [2, None, None]]}}]},
            ])
            self.assertEqual([r['error'] for r in results], [None, None])
            self.assertEqual([c['type'] for c in results[1]['columns']][1:3],
                             ['Variant', 'Variant'])
            self.assertEqual(results[1]['rows'], [[1, 2.5, 'decimal', 3, 'x', 'nvarchar'],
                                                  [2, None, None, None, None, None]])

    def test_bulk_rows_take_the_types_they_were_sent_with(self):
        with helpers.running() as srv:
            # tedious sends each column with the type the loader gave it.
            results = run_steps(srv, [
                {'op': 'batch', 'sql': 'CREATE TABLE bv (id int, a sql_variant, '
                                       'b sql_variant, c sql_variant)'},
                {'op': 'bulk', 'table': 'bv', 'columns': [
                    {'name': 'id', 'type': 'Int'},
                    {'name': 'a', 'type': 'Decimal', 'precision': 6, 'scale': 3},
                    {'name': 'b', 'type': 'NVarChar', 'length': 12},
                    {'name': 'c', 'type': 'Date'}],
                 'rows': [[1, 1.5, 'xy', '2020-01-02'], [2, None, None, None]]},
            ])
            self.assertEqual([r['error'] for r in results], [None, None])
            with helpers.pytds_connect(srv) as c:
                cur = c.cursor()
                cur.execute("SELECT id, a, SQL_VARIANT_PROPERTY(a, 'Scale'), b, "
                            "SQL_VARIANT_PROPERTY(b, 'MaxLength'), c, "
                            "SQL_VARIANT_PROPERTY(c, 'BaseType') FROM bv ORDER BY id")
                self.assertEqual(cur.fetchall(), [
                    (1, D('1.500'), 3, 'xy', 24, datetime.date(2020, 1, 2), 'date'),
                    (2, None, None, None, None, None, None)])
            # A BULK message whose column is sql_variant: each value its own base type.
            raw = helpers.logged_in_raw(srv)
            exchange(raw, 'INSERT BULK bv (id int, a sql_variant)')
            meta = b'\x81\x02\x00' + b'\0\0\0\0\x09\x00\x26\x04\x02id' + \
                b'\0\0\0\0\x09\x00\x62' + struct.pack('<I', 8016) + b'\x01a\x00'
            rows = b''.join(b'\xd1\x04' + struct.pack('<i', i) + struct.pack('<I', len(v)) + v
                            for i, v in ((3, NUMERIC_5_2), (4, NVARCHAR_4)))
            raw.send_message(0x07, meta.replace(b'\x02id', b'\x02' + 'id'.encode('utf-16-le'))
                             + rows + struct.pack('<BHHQ', 0xFD, 0, 0, 2))
            tokens = decode_answer(raw.read_message()[1])
            self.assertEqual(of(tokens, ERROR), [])
            self.assertEqual([r[0] for r in of(exchange(
                raw, 'SELECT a FROM bv WHERE id > 2 ORDER BY id'), ROW)],
                [NUMERIC_5_2, NVARCHAR_4])
            raw.close()


if __name__ == '__main__':
    unittest.main()
