"""Describing without running: SET FMTONLY, sp_describe_first_result_set,
sp_describe_undeclared_parameters, procedure parameters for parameter discovery, and
query-notification headers, checked with python3-tds and the raw client."""

import struct
import unittest

import pytds

import helpers

TABLE = ('CREATE TABLE d (id int NOT NULL PRIMARY KEY, name nvarchar(20), price decimal(10,2),'
         ' flag bit NOT NULL, note varchar(max), at datetime)')

# The result columns of sp_describe_first_result_set, in their documented order.
FIRST_RESULT_COLUMNS = [
    'is_hidden', 'column_ordinal', 'name', 'is_nullable', 'system_type_id',
    'system_type_name', 'max_length', 'precision', 'scale', 'collation_name', 'user_type_id',
    'user_type_database', 'user_type_schema', 'user_type_name',
    'assembly_qualified_type_name', 'xml_collection_id', 'xml_collection_database',
    'xml_collection_schema', 'xml_collection_name', 'is_xml_document', 'is_case_sensitive',
    'is_fixed_length_clr_type', 'source_server', 'source_database', 'source_schema',
    'source_table', 'source_column', 'is_identity_column', 'is_part_of_unique_key',
    'is_updateable', 'is_computed_column', 'is_sparse_column_set',
    'ordinal_in_order_by_list', 'order_by_list_length', 'order_by_is_descending',
    'tds_type_id', 'tds_length', 'tds_collation_id', 'tds_collation_sort_id']
UNDECLARED_COLUMNS = [
    'parameter_ordinal', 'name', 'suggested_system_type_id', 'suggested_system_type_name',
    'suggested_max_length', 'suggested_precision', 'suggested_scale',
    'suggested_user_type_id', 'suggested_user_type_database', 'suggested_user_type_schema',
    'suggested_user_type_name', 'suggested_assembly_qualified_type_name',
    'suggested_xml_collection_id', 'suggested_xml_collection_database',
    'suggested_xml_collection_schema', 'suggested_xml_collection_name',
    'suggested_is_xml_document', 'suggested_is_case_sensitive',
    'suggested_is_fixed_length_clr_type', 'suggested_is_input', 'suggested_is_output',
    'formal_parameter_name', 'suggested_tds_type_id', 'suggested_tds_length']


def rows_by_name(cur):
    names = [d[0] for d in cur.description]
    return [dict(zip(names, r)) for r in cur.fetchall()]


class FmtOnlyTest(unittest.TestCase):
    def test_shapes_without_rows_or_changes(self):
        with helpers.running() as srv, helpers.pytds_connect(srv) as c:
            cur = c.cursor()
            cur.execute(TABLE)
            cur.execute("INSERT INTO d (id, name, flag) VALUES (1, N'a', 1)")
            cur.execute('CREATE PROCEDURE dp @n int AS INSERT INTO d (id, flag) VALUES (@n, 0) '
                        'SELECT name, price FROM d WHERE id = @n')
            cur.execute("SET FMTONLY ON SELECT id, name FROM d "
                        "INSERT INTO d (id, flag) VALUES (2, 0) EXEC dp 3 SET FMTONLY OFF")
            self.assertEqual([d[0] for d in cur.description], ['id', 'name'])
            self.assertEqual(cur.fetchall(), [])
            self.assertTrue(cur.nextset())
            # The procedure gives the shape of its result; its INSERT does not run.
            self.assertEqual([d[0] for d in cur.description], ['name', 'price'])
            self.assertEqual(cur.fetchall(), [])
            cur.execute('SELECT id FROM d ORDER BY id')
            self.assertEqual(cur.fetchall(), [(1,)])  # FMTONLY is off again
            # A system procedure's result too gives its columns and no rows.
            cur.execute('SET FMTONLY ON EXEC sp_tables_rowset2 SET FMTONLY OFF')
            self.assertEqual([x[0] for x in cur.description][:3],
                             ['TABLE_CATALOG', 'TABLE_SCHEMA', 'TABLE_NAME'])
            self.assertEqual(cur.fetchall(), [])

    def test_answer_has_metadata_and_no_row_tokens(self):
        with helpers.running() as srv:
            with helpers.pytds_connect(srv) as c:
                c.cursor().execute(TABLE)
                c.cursor().execute("INSERT INTO d (id, flag) VALUES (1, 1)")
            raw = helpers.logged_in_raw(srv)
            try:
                tokens = helpers.exchange(raw, 'SET FMTONLY ON SELECT id, flag FROM d '
                                               'SET FMTONLY OFF')
                kinds = [t for t, _ in tokens]
                self.assertIn(0x81, kinds)
                self.assertNotIn(0xD1, kinds)
                cols = helpers.of(tokens, 0x81)[0]
                self.assertEqual([x.name for x in cols], ['id', 'flag'])
                tokens = helpers.exchange(raw, 'SELECT id FROM d')
                self.assertEqual(helpers.int_rows(tokens), [[1]])
            finally:
                raw.close()


    def test_prepared_statement_described_through_fmtonly(self):
        with helpers.running() as srv:
            with helpers.pytds_connect(srv) as c:
                c.cursor().execute(TABLE)
            raw = helpers.logged_in_raw(srv)
            try:
                raw.send_message(0x03, helpers.rpc_payload(11, [
                    helpers.p_int(None, status=1), helpers.p_nvarchar('@k int'),
                    helpers.p_nvarchar('INSERT INTO d (id, flag) VALUES (@k, 1) '
                                       'SELECT name, flag FROM d WHERE id = @k')]))
                tokens = helpers.decode_answer(raw.read_message()[1])
                handle = struct.unpack('<i', helpers.of(tokens, 0xAC)[0][3])[0]
                tokens = helpers.exchange(raw, 'set fmtonly on exec sp_execute %d,NULL '
                                               'set fmtonly off' % handle)
                self.assertEqual(helpers.of(tokens, 0xAA), [])
                self.assertEqual([[x.name for x in cols] for cols in helpers.of(tokens, 0x81)],
                                 [['name', 'flag']])
                self.assertEqual(helpers.of(tokens, 0xD1), [])
                tokens = helpers.exchange(raw, 'SELECT COUNT(*) FROM d')
                self.assertEqual(helpers.int_rows(tokens), [[0]])  # the INSERT did not run
            finally:
                raw.close()


class DescribeFirstResultSetTest(unittest.TestCase):
    def test_columns_of_a_query_with_a_declared_parameter(self):
        with helpers.running() as srv, helpers.pytds_connect(srv) as c:
            cur = c.cursor()
            cur.execute(TABLE)
            cur.callproc('sp_describe_first_result_set',
                         ('SELECT id, name, price, flag, note, at FROM d WHERE id = @k',
                          '@k int', 0))
            self.assertEqual([d[0] for d in cur.description], FIRST_RESULT_COLUMNS)
            rows = rows_by_name(cur)
            # tds_type_id and tds_length are the column's TYPE_INFO on the wire (the nullable
            # type byte, and 0xFFFF for a (max) type); the documentation does not spell out
            # the values, so those two are this server's reading.
            got = [(r['column_ordinal'], r['name'], r['is_nullable'], r['system_type_id'],
                    r['system_type_name'], r['max_length'], r['precision'], r['scale'],
                    r['tds_type_id'], r['tds_length']) for r in rows]
            self.assertEqual(got, [
                (1, 'id', False, 56, 'int', 4, 10, 0, 0x26, 4),
                (2, 'name', True, 231, 'nvarchar(20)', 40, 0, 0, 0xE7, 40),
                (3, 'price', True, 106, 'decimal(10,2)', 9, 10, 2, 0x6A, 9),
                (4, 'flag', False, 104, 'bit', 1, 1, 0, 0x68, 1),
                (5, 'note', True, 167, 'varchar(max)', -1, 0, 0, 0xA7, 0xFFFF),
                (6, 'at', True, 61, 'datetime', 8, 23, 3, 0x6F, 8)])
            self.assertEqual(rows[1]['collation_name'], 'Latin1_General_CI_AS')
            self.assertIsNone(rows[0]['collation_name'])
            self.assertFalse(any(r['is_hidden'] for r in rows))

    def test_browse_information_names_sources_and_adds_hidden_keys(self):
        with helpers.running() as srv, helpers.pytds_connect(srv, database='lorq') as c:
            cur = c.cursor()
            cur.execute('CREATE TABLE b (id int IDENTITY(1,1) PRIMARY KEY, name nvarchar(20), '
                        'n int)')
            cases = [
                # A computed column has no source; the key the query leaves out comes back
                # hidden after the visible columns.
                ('SELECT name, n + 1 AS m FROM b', 1,
                 [(False, 'name', 'b', 'name', False, True), (False, 'm', None, None, None, None),
                  (True, 'id', 'b', 'id', True, False)]),
                ('SELECT x.name AS nm, x.id FROM b x WHERE x.n > 1', 1,
                 [(False, 'nm', 'b', 'name', False, True), (False, 'id', 'b', 'id', True, False)]),
                ('SELECT * FROM b', 1,
                 [(False, 'id', 'b', 'id', True, False), (False, 'name', 'b', 'name', False, True),
                  (False, 'n', 'b', 'n', False, True)]),
                # Without browse information: no sources and no hidden columns.
                ('SELECT name FROM b', 0, [(False, 'name', None, None, None, None)]),
            ]
            for text, mode, want in cases:
                with self.subTest(text=text, mode=mode):
                    cur.callproc('sp_describe_first_result_set', (text, None, mode))
                    rows = rows_by_name(cur)
                    self.assertEqual([(r['is_hidden'], r['name'], r['source_table'],
                                       r['source_column'], r['is_part_of_unique_key'],
                                       r['is_updateable']) for r in rows], want)
                    self.assertEqual([r['column_ordinal'] for r in rows],
                                     list(range(1, len(want) + 1)))
                    self.assertEqual({r['source_database'] for r in rows if r['source_table']},
                                     {'lorq'} if mode else set())
            cur.callproc('sp_describe_first_result_set', ('SELECT id FROM b',))
            self.assertEqual([r['is_identity_column'] for r in rows_by_name(cur)], [True])

    def test_no_result_gives_an_empty_answer_and_nothing_runs(self):
        with helpers.running() as srv, helpers.pytds_connect(srv) as c:
            cur = c.cursor()
            cur.execute(TABLE)
            cur.callproc('sp_describe_first_result_set',
                         ("INSERT INTO d (id, flag) VALUES (7, 1)",))
            self.assertEqual([d[0] for d in cur.description], FIRST_RESULT_COLUMNS)
            self.assertEqual(cur.fetchall(), [])
            # Only the first result set is described.
            cur.callproc('sp_describe_first_result_set',
                         ("SELECT flag FROM d SELECT id, name FROM d",))
            self.assertEqual([r['name'] for r in rows_by_name(cur)], ['flag'])
            cur.execute('SELECT COUNT(*) FROM d')
            self.assertEqual(cur.fetchone()[0], 0)

    def test_an_unknown_table_is_an_error(self):
        with helpers.running() as srv, helpers.pytds_connect(srv) as c:
            cur = c.cursor()
            with self.assertRaises(pytds.ProgrammingError) as cm:
                cur.callproc('sp_describe_first_result_set', ('SELECT x FROM nowhere',))
            self.assertEqual(cm.exception.msg_no, 208)
            cur.execute('SELECT 1')  # the connection goes on
            self.assertEqual(cur.fetchone()[0], 1)


class DescribeUndeclaredParametersTest(unittest.TestCase):
    def test_types_come_from_the_columns_they_meet(self):
        with helpers.running() as srv, helpers.pytds_connect(srv) as c:
            cur = c.cursor()
            cur.execute(TABLE)
            cases = [
                ('SELECT id FROM d WHERE name = @n AND @p < price', None,
                 [('@n', 231, 'nvarchar(20)', 40, 0xE7), ('@p', 106, 'decimal(10,2)', 9, 0x6A)]),
                ('INSERT INTO d (flag, id, at) VALUES (@f, @i, @t)', None,
                 [('@f', 104, 'bit', 1, 0x68), ('@i', 56, 'int', 4, 0x26),
                  ('@t', 61, 'datetime', 8, 0x6F)]),
                # A parameter declared in @params is not described.
                ('UPDATE d SET name = @n WHERE id = @i', '@i int',
                 [('@n', 231, 'nvarchar(20)', 40, 0xE7)]),
                ('SELECT id FROM d', None, []),
            ]
            for text, params, want in cases:
                with self.subTest(text=text):
                    cur.callproc('sp_describe_undeclared_parameters',
                                 (text,) if params is None else (text, params))
                    self.assertEqual([d[0] for d in cur.description], UNDECLARED_COLUMNS)
                    rows = rows_by_name(cur)
                    self.assertEqual([r['parameter_ordinal'] for r in rows],
                                     list(range(1, len(want) + 1)))
                    self.assertEqual([(r['name'], r['suggested_system_type_id'],
                                       r['suggested_system_type_name'],
                                       r['suggested_max_length'], r['suggested_tds_type_id'])
                                      for r in rows], want)
                    self.assertTrue(all(r['suggested_is_input'] and not r['suggested_is_output']
                                        for r in rows))


class ProcedureParametersTest(unittest.TestCase):
    """What a client reads to learn a procedure's parameters before it calls it."""

    def test_params_rowset_by_the_name_a_client_builds(self):
        with helpers.running() as srv, helpers.pytds_connect(srv, database='lorq') as c:
            cur = c.cursor()
            cur.execute("CREATE PROCEDURE pp @a int, @b nvarchar(30) = N'x' OUTPUT, "
                        "@c decimal(8,3) AS RETURN 0")
            for name in ('[lorq].[sys].[sp_procedure_params_100_rowset]',
                         '[lorq].[sys].[sp_procedure_params_rowset]',
                         'sp_procedure_params_rowset'):
                with self.subTest(name=name):
                    cur.callproc(name, ('pp', 1, None, None))
                    rows = rows_by_name(cur)
                    self.assertEqual(
                        [(r['PARAMETER_NAME'], r['ORDINAL_POSITION'], r['PARAMETER_TYPE'],
                          r['PARAMETER_HASDEFAULT'], r['DATA_TYPE'], r['TYPE_NAME'],
                          r['CHARACTER_MAXIMUM_LENGTH'], r['CHARACTER_OCTET_LENGTH'],
                          r['NUMERIC_PRECISION'], r['NUMERIC_SCALE']) for r in rows],
                        [('@RETURN_VALUE', 0, 4, False, 3, 'int', None, None, 10, None),
                         ('@a', 1, 1, False, 3, 'int', None, None, 10, None),
                         ('@b', 2, 2, True, 130, 'nvarchar', 30, 60, None, None),
                         ('@c', 3, 1, False, 131, 'decimal', None, None, 8, 3)])
                    self.assertEqual({r['PROCEDURE_NAME'] for r in rows}, {'pp;1'})
            cur.callproc('sp_procedure_params_rowset', ('pp', 1, None, '@b'))
            self.assertEqual([r['PARAMETER_NAME'] for r in rows_by_name(cur)], ['@b'])
            cur.callproc('sp_procedure_params_rowset', ('nothing',))
            self.assertEqual(cur.fetchall(), [])

    def test_sproc_columns(self):
        with helpers.running() as srv, helpers.pytds_connect(srv) as c:
            cur = c.cursor()
            cur.execute("CREATE PROCEDURE sc @a int, @b varchar(12) OUTPUT AS RETURN 1")
            cur.callproc('sp_sproc_columns', ('sc',))
            rows = rows_by_name(cur)
            self.assertEqual([d[0] for d in cur.description][:6], [
                'PROCEDURE_QUALIFIER', 'PROCEDURE_OWNER', 'PROCEDURE_NAME', 'COLUMN_NAME',
                'COLUMN_TYPE', 'DATA_TYPE'])
            self.assertEqual([(r['COLUMN_NAME'], r['COLUMN_TYPE'], r['DATA_TYPE'],
                               r['TYPE_NAME'], r['PRECISION'], r['LENGTH'],
                               r['ORDINAL_POSITION']) for r in rows],
                             [('@RETURN_VALUE', 5, 4, 'int', 10, 4, 0),
                              ('@a', 1, 4, 'int', 10, 4, 1),
                              ('@b', 2, 12, 'varchar', 12, 12, 2)])


class QueryNotificationTest(unittest.TestCase):
    @staticmethod
    def headers(notify, service, timeout=None):
        def text(s):
            raw = s.encode('utf-16-le')
            return struct.pack('<H', len(raw)) + raw
        body = text(notify) + text(service) + (b'' if timeout is None else
                                              struct.pack('<I', timeout))
        note = struct.pack('<IH', 6 + len(body), 1) + body
        tx = helpers.ALL_HEADERS[4:]
        return struct.pack('<I', 4 + len(tx) + len(note)) + tx + note

    def test_notification_header_is_accepted_with_and_without_timeout(self):
        with helpers.running() as srv:
            raw = helpers.logged_in_raw(srv)
            try:
                for timeout in (None, 60):
                    payload = self.headers('n1', 'service=lorq', timeout) + \
                        'SELECT 5'.encode('utf-16-le')
                    raw.send_message(0x01, payload)
                    tokens = helpers.decode_answer(raw.read_message()[1])
                    self.assertEqual(helpers.int_rows(tokens), [[5]])
                    self.assertEqual(helpers.of(tokens, 0xAA), [])
            finally:
                raw.close()
            self.assertEqual(srv.wait_records(1)[0].notifications,
                             [('n1', 'service=lorq', None), ('n1', 'service=lorq', 60)])

    def test_a_header_whose_texts_overrun_it_is_refused(self):
        with helpers.running() as srv:
            raw = helpers.logged_in_raw(srv)
            try:
                good = self.headers('n1', 'svc')
                # The service's length says more bytes than the header holds.
                bad = good[:-8] + struct.pack('<H', 200) + good[-6:]
                raw.send_message(0x01, bad + 'SELECT 5'.encode('utf-16-le'))
                tokens = helpers.decode_answer(raw.read_message()[1])
                self.assertEqual(helpers.int_rows(tokens), [])
                self.assertEqual([e[0] for e in helpers.of(tokens, 0xAA)], [4002])
            finally:
                raw.close()


if __name__ == '__main__':
    unittest.main()
