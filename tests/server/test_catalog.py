"""The catalogue: the rowset procedures through python3-tds, the ODBC catalogue functions of
the FreeTDS driver through pyodbc, and the sys and INFORMATION_SCHEMA views in SQL of the
shape clients send; every answer is checked against the objects the test made.

The *_rowset procedures are not documented by SQL Server: their columns are checked against
the OLE DB schema rowsets they answer, and the columns SQL Server adds after those are not
served. The order of rows across indexes and the creation dates are not checked."""

import unittest

import pyodbc

import helpers
import odbc
from test_tedious import run_steps

HOSTILE = "x'; DROP TABLE cust; --"
SCHEMA = [
    'CREATE TABLE cust (id int NOT NULL PRIMARY KEY, code varchar(8) NOT NULL, '
    'name nvarchar(40), CONSTRAINT uq_cust_code UNIQUE (code))',
    'CREATE TABLE ord (id int IDENTITY(1,1) PRIMARY KEY, cust int, '
    'total decimal(12,2) DEFAULT 0, at datetime)',
    'CREATE INDEX ix_ord_at ON ord (at DESC, cust)',
    'CREATE VIEW v_cust AS SELECT id, name FROM cust',
    'CREATE TABLE [%s] (a int)' % HOSTILE.replace(']', ']]'),
    'CREATE TYPE tt AS TABLE (k int NOT NULL, v nvarchar(10))',
    "INSERT INTO cust VALUES (1, 'A1', N'Ann'), (2, 'B2', NULL)",
]
PROCS = [
    'CREATE PROCEDURE get_cust @id int, @name nvarchar(40) OUTPUT AS '
    'SELECT @name = name FROM cust WHERE id = @id',
    'CREATE PROCEDURE get_cust;2 @code varchar(8) AS SELECT id FROM cust WHERE code = @code',
    'CREATE PROCEDURE put_rows @rows tt READONLY, @n int = 5 AS RETURN 0',
]


def make_schema(cur):
    for sql in SCHEMA + PROCS:
        cur.execute(sql)


def rows_by_name(cur):
    names = [d[0] for d in cur.description]
    return [dict(zip(names, r)) for r in cur.fetchall()]


class Fixture(unittest.TestCase):
    def setUp(self):
        self._srv = helpers.running()
        self.srv = self._srv.__enter__()
        self.conn = helpers.pytds_connect(self.srv, database='lorq')
        self.cur = self.conn.cursor()
        make_schema(self.cur)

    def tearDown(self):
        self.conn.close()
        self._srv.__exit__(None, None, None)

    def call(self, proc, *args):
        self.cur.callproc(proc, args)
        return rows_by_name(self.cur)

    def query(self, sql):
        self.cur.execute(sql)
        return [tuple(r) for r in self.cur.fetchall()]


class TablesAndColumnsTest(Fixture):
    def test_tables_rowset_by_schema_and_type(self):
        layout = ['TABLE_CATALOG', 'TABLE_SCHEMA', 'TABLE_NAME', 'TABLE_TYPE', 'TABLE_GUID',
                  'DESCRIPTION', 'TABLE_PROPID', 'DATE_CREATED', 'DATE_MODIFIED']
        cases = [((None, None), [('TABLE', 'cust'), ('TABLE', 'ord'), ('TABLE', HOSTILE),
                                 ('VIEW', 'v_cust')]),
                 (('dbo', 'TABLE'), [('TABLE', 'cust'), ('TABLE', 'ord'), ('TABLE', HOSTILE)]),
                 ((None, 'VIEW'), [('VIEW', 'v_cust')]),
                 (('sys', None), [])]
        for args, want in cases:
            with self.subTest(args=args):
                rows = self.call('sys.sp_tables_rowset2', *args)
                self.assertEqual([d[0] for d in self.cur.description], layout)
                self.assertEqual(sorted((r['TABLE_TYPE'], r['TABLE_NAME']) for r in rows),
                                 sorted(want))
                self.assertTrue(all(r['TABLE_CATALOG'] == 'lorq' and r['TABLE_SCHEMA'] == 'dbo'
                                    and r['DATE_CREATED'] is not None for r in rows))
        # The client's own text: a type in quotes, as EXEC passes it.
        self.cur.execute("exec sys.sp_tables_rowset2 N'dbo', 'VIEW'")
        self.assertEqual([r[2] for r in self.cur.fetchall()], ['v_cust'])

    def test_columns_rowset_matches_sys_columns(self):
        rows = self.call('sp_columns_rowset', 'ord')
        got = [(r['COLUMN_NAME'], r['ORDINAL_POSITION'], r['IS_NULLABLE'], r['DATA_TYPE'],
                r['CHARACTER_MAXIMUM_LENGTH'], r['NUMERIC_PRECISION'], r['NUMERIC_SCALE'],
                r['COLUMN_HASDEFAULT']) for r in rows]
        # OLE DB types: I4 3, NUMERIC 131, DBTIMESTAMP 135.
        self.assertEqual(got, [('id', 1, False, 3, None, 10, None, False),
                               ('cust', 2, True, 3, None, 10, None, False),
                               ('total', 3, True, 131, None, 12, 2, True),
                               ('at', 4, True, 135, None, None, None, False)])
        self.assertEqual(self.query(
            "SELECT c.name, c.column_id, c.is_nullable, c.is_identity, t.name FROM sys.columns c "
            "JOIN sys.objects o ON o.object_id = c.object_id JOIN sys.types t ON "
            "t.user_type_id = c.user_type_id WHERE o.name = 'ord' ORDER BY c.column_id"),
            [('id', 1, False, True, 'int'), ('cust', 2, True, False, 'int'),
             ('total', 3, True, False, 'decimal'), ('at', 4, True, False, 'datetime')])
        name = self.call('sp_columns_rowset', 'cust', 'dbo', 'name')
        self.assertEqual([(r['COLUMN_NAME'], r['CHARACTER_MAXIMUM_LENGTH'],
                           r['CHARACTER_OCTET_LENGTH'], r['COLLATION_NAME']) for r in name],
                         [('name', 40, 80, 'Latin1_General_CI_AS')])

    def test_restrictions_are_data_never_sql(self):
        for args in ((HOSTILE,), (HOSTILE, 'dbo', 'a')):
            with self.subTest(args=args):
                rows = self.call('sp_columns_rowset', *args)
                self.assertEqual([(r['TABLE_NAME'], r['COLUMN_NAME']) for r in rows],
                                 [(HOSTILE, 'a')])
        # As the client writes it: the name in a literal, its quote doubled.
        self.cur.execute("exec sys.sp_columns_rowset N'%s', NULL, NULL"
                         % HOSTILE.replace("'", "''"))
        self.assertEqual([r[3] for r in self.cur.fetchall()], ['a'])
        for proc in ('sp_tables_rowset', 'sp_indexes_rowset', 'sp_table_constraints_rowset'):
            self.assertEqual(self.call(proc, "cust'; DROP TABLE ord; --"), [])
        self.assertEqual(self.query('SELECT COUNT(*) FROM cust'), [(2,)])
        self.assertEqual(self.query('SELECT COUNT(*) FROM ord'), [(0,)])

    def test_prefixed_view_names(self):
        for sql in ("SELECT name FROM lorq.sys.objects WHERE type = 'U'",
                    "SELECT name FROM [lorq].[sys].[tables]",
                    "SELECT name FROM master..sysobjects WHERE xtype = 'U'",
                    "SELECT name FROM dbo.sysobjects WHERE type = 'U'"):
            with self.subTest(sql=sql):
                self.assertEqual(sorted(r[0] for r in self.query(sql)),
                                 sorted(['cust', 'ord', HOSTILE]))
        # System procedures are in sys.all_objects only.
        self.assertEqual(self.query("SELECT COUNT(*) FROM sysobjects WHERE name = 'sp_tables'"),
                         [(0,)])
        self.assertEqual(self.query("SELECT COUNT(*) FROM sys.objects WHERE name = 'sp_tables'"),
                         [(0,)])
        self.assertEqual(self.query("SELECT SCHEMA_NAME(schema_id), is_ms_shipped FROM "
                                    "sys.all_objects WHERE name = 'sp_tables'"), [('sys', True)])

    def test_information_schema(self):
        self.assertEqual(self.query(
            "SELECT TABLE_NAME, TABLE_TYPE FROM INFORMATION_SCHEMA.TABLES WHERE TABLE_NAME "
            "IN ('cust', 'v_cust') ORDER BY TABLE_NAME"),
            [('cust', 'BASE TABLE'), ('v_cust', 'VIEW')])
        self.assertEqual(self.query(
            "SELECT COLUMN_NAME, DATA_TYPE, IS_NULLABLE, CHARACTER_MAXIMUM_LENGTH FROM "
            "information_schema.columns WHERE TABLE_NAME = 'cust' ORDER BY ORDINAL_POSITION"),
            [('id', 'int', 'NO', None), ('code', 'varchar', 'NO', 8),
             ('name', 'nvarchar', 'YES', 40)])


class ProceduresTest(Fixture):
    def test_procedures_with_their_numbered_overloads(self):
        rows = self.call('sys.sp_procedures_rowset2', 'dbo')
        self.assertEqual([d[0] for d in self.cur.description], [
            'PROCEDURE_CATALOG', 'PROCEDURE_SCHEMA', 'PROCEDURE_NAME', 'PROCEDURE_TYPE',
            'PROCEDURE_DEFINITION', 'DESCRIPTION', 'DATE_CREATED', 'DATE_MODIFIED'])
        self.assertEqual([(r['PROCEDURE_NAME'], r['PROCEDURE_TYPE']) for r in rows],
                         [('get_cust;1', 2), ('get_cust;2', 2), ('put_rows;1', 2)])
        every = self.call('sys.sp_procedures_rowset2')
        self.assertIn(('sys', 'sp_tables_rowset2;1'),
                      [(r['PROCEDURE_SCHEMA'], r['PROCEDURE_NAME']) for r in every])
        # The overload runs by its number.
        self.cur.callproc('get_cust;2', ('B2',))
        self.assertEqual(self.cur.fetchall(), [(2,)])
        self.assertEqual(self.query("EXEC dbo.get_cust;2 @code = 'A1'"), [(1,)])
        self.cur.execute("DECLARE @n nvarchar(40) EXEC get_cust;1 1, @n OUTPUT SELECT @n")
        while not self.cur.description:
            self.assertTrue(self.cur.nextset())
        self.assertEqual(self.cur.fetchall(), [('Ann',)])
        # The views a client joins for the same list: sys.numbered_procedures holds the
        # numbers from 2 on, the base procedure is the object itself.
        self.assertEqual(self.query(
            "SELECT o.name, p.procedure_number FROM sys.all_objects o JOIN "
            "sys.numbered_procedures p ON p.object_id = o.object_id WHERE o.type IN ('P','X') "
            "AND SCHEMA_NAME(o.schema_id) = 'dbo' ORDER BY o.name, p.procedure_number"),
            [('get_cust', 2)])
        self.assertEqual(self.query(
            "SELECT name, CASE WHEN xtype IN ('P','X') THEN 1 ELSE 0 END FROM sysobjects o "
            "WHERE (xtype in ('P','FN','TF','X')) UNION SELECT name, procedure_number FROM "
            "sysobjects o JOIN sys.numbered_procedures p on (p.object_id = o.id) WHERE "
            "(xtype in ('P','X')) ORDER BY 1, 2"),
            [('get_cust', 1), ('get_cust', 2), ('put_rows', 1)])
        self.cur.execute('DROP PROCEDURE get_cust')
        self.assertEqual([r['PROCEDURE_NAME'] for r in self.call('sys.sp_procedures_rowset2',
                                                                 'dbo')], ['put_rows;1'])

    def test_parameters_of_every_procedure_and_of_one(self):
        rows = self.call('sys.sp_procedure_params_100_rowset2', 'dbo', None)
        got = [(r['PROCEDURE_NAME'], r['PARAMETER_NAME'], r['ORDINAL_POSITION'],
                r['PARAMETER_TYPE'], r['DATA_TYPE'], r['TYPE_NAME']) for r in rows]
        self.assertEqual(got, [
            ('get_cust;1', '@RETURN_VALUE', 0, 4, 3, 'int'),
            ('get_cust;1', '@id', 1, 1, 3, 'int'),
            ('get_cust;1', '@name', 2, 2, 130, 'nvarchar'),
            ('get_cust;2', '@RETURN_VALUE', 0, 4, 3, 'int'),
            ('get_cust;2', '@code', 1, 1, 129, 'varchar'),
            ('put_rows;1', '@RETURN_VALUE', 0, 4, 3, 'int'),
            ('put_rows;1', '@rows', 1, 1, 143, 'tt'),
            ('put_rows;1', '@n', 2, 1, 3, 'int')])
        self.assertEqual([r['PARAMETER_HASDEFAULT'] for r in rows if
                          r['PROCEDURE_NAME'] == 'put_rows;1'], [False, False, True])
        one = self.call('sys.sp_procedure_params_managed', 'get_cust', None, None, '@name')
        self.assertEqual([(r['PROCEDURE_NAME'], r['PARAMETER_NAME'],
                           r['CHARACTER_MAXIMUM_LENGTH']) for r in one],
                         [('get_cust;1', '@name', 40)])
        second = self.call('sys.sp_procedure_params_managed', 'get_cust', 2)
        self.assertEqual([r['PARAMETER_NAME'] for r in second], ['@RETURN_VALUE', '@code'])
        self.assertEqual(self.query(
            "SELECT p.name, p.parameter_id, p.is_output, p.is_readonly FROM sys.parameters p "
            "WHERE p.object_id = OBJECT_ID('dbo.put_rows') ORDER BY p.parameter_id"),
            [('@rows', 1, False, True), ('@n', 2, False, False)])

    def test_sql_server_2000_forms(self):
        procs = self.call('sp_stored_procedures', None, 'dbo')
        self.assertEqual([d[0] for d in self.cur.description], [
            'PROCEDURE_QUALIFIER', 'PROCEDURE_OWNER', 'PROCEDURE_NAME', 'NUM_INPUT_PARAMS',
            'NUM_OUTPUT_PARAMS', 'NUM_RESULT_SETS', 'REMARKS', 'PROCEDURE_TYPE'])
        self.assertEqual([r['PROCEDURE_NAME'] for r in procs],
                         ['get_cust;1', 'get_cust;2', 'put_rows;1'])
        cols = self.call('sp_sproc_columns', 'get_cust', 'dbo', None, None)
        self.assertEqual([(r['PROCEDURE_NAME'], r['COLUMN_NAME'], r['COLUMN_TYPE'],
                           r['ORDINAL_POSITION']) for r in cols],
                         [('get_cust;1', '@RETURN_VALUE', 5, 0), ('get_cust;1', '@id', 1, 1),
                          ('get_cust;1', '@name', 2, 2), ('get_cust;2', '@RETURN_VALUE', 5, 0),
                          ('get_cust;2', '@code', 1, 1)])
        self.cur.execute("exec dbo.sp_tables null, 'dbo', null, \"'VIEW'\"")
        self.assertEqual([tuple(r)[:4] for r in self.cur.fetchall()],
                         [('lorq', 'dbo', 'v_cust', 'VIEW')])
        self.assertEqual([r['DATABASE_NAME'] for r in self.call('sp_databases')],
                         sorted(['master', 'tempdb', 'model', 'msdb', 'lorq'], key=str.lower))

    def test_table_type_columns(self):
        rows = self.call('sp_table_type_columns_100', 'tt', None, None, None, 3)
        self.assertEqual([(r['TABLE_NAME'], r['COLUMN_NAME'], r['DATA_TYPE'], r['TYPE_NAME'],
                           r['NULLABLE'], r['ORDINAL_POSITION']) for r in rows],
                         [('tt', 'k', 4, 'int', 0, 1), ('tt', 'v', -9, 'nvarchar', 1, 2)])
        self.assertEqual(self.query(
            "SELECT t.name, t.is_table_type, c.name FROM sys.table_types t JOIN sys.columns c "
            "ON c.object_id = t.type_table_object_id ORDER BY c.column_id"),
            [('tt', True, 'k'), ('tt', True, 'v')])


class IndexesAndConstraintsTest(Fixture):
    def test_index_columns_with_their_order(self):
        rows = self.call('sp_indexes_rowset', 'ord', None, None)
        self.assertEqual(len(self.cur.description), 25)
        pk = [r for r in rows if r['PRIMARY_KEY']]
        self.assertEqual([(r['COLUMN_NAME'], r['UNIQUE'], r['CLUSTERED']) for r in pk],
                         [('id', True, True)])
        ix = [r for r in rows if r['INDEX_NAME'] == 'ix_ord_at']
        # COLLATION: DB_COLLATION_ASC 1, DB_COLLATION_DESC 2.
        self.assertEqual([(r['ORDINAL_POSITION'], r['COLUMN_NAME'], r['COLLATION'],
                           r['UNIQUE']) for r in ix], [(1, 'at', 2, False), (2, 'cust', 1, False)])
        self.assertEqual(self.call('sp_indexes_rowset', 'ord', 'ix_ord_at', 'dbo')[0]
                         ['INDEX_NAME'], 'ix_ord_at')
        self.assertEqual(len(self.call('sp_indexes_rowset', 'cust')), 2)  # its key and unique
        # The views, as a client lists indexes with their uniqueness and column order.
        self.assertEqual(self.query(
            "SELECT CAST(o.name AS VARCHAR(128)), CAST(x.name AS VARCHAR(128)), "
            "CASE x.is_unique WHEN 0 THEN 0 ELSE 1 END FROM sysobjects o, sys.indexes x "
            "WHERE o.id = x.object_id AND o.xtype <> 'S' AND LEFT(x.name, 8) <> '_WA_Sys_' "
            "AND o.name = 'cust' ORDER BY o.uid, o.name, x.name"),
            sorted([('cust', pk_name, 1) for pk_name in self._key_names('cust')],
                   key=lambda r: r[1].lower()))
        self.assertEqual(self.query(
            "SELECT c.name, ic.key_ordinal, ic.is_descending_key FROM sys.indexes i JOIN "
            "sys.index_columns ic ON ic.object_id = i.object_id AND ic.index_id = i.index_id "
            "JOIN sys.columns c ON c.object_id = ic.object_id AND c.column_id = ic.column_id "
            "WHERE i.name = 'ix_ord_at' ORDER BY ic.key_ordinal"),
            [('at', 1, True), ('cust', 2, False)])

    def test_sql_server_2000_index_list(self):
        # sysindexes as SQL Server 2000 clients read it, with the database prefix or none:
        # the unique bit (0x2) of status, and the heap of a table without a key (no name).
        keys = self._key_names('cust')
        for prefix in ('', '[lorq]', 'lorq'):
            with self.subTest(prefix=prefix):
                self.assertEqual(self.query(
                    "SELECT CAST(o.name AS VARCHAR(128)), CAST(x.name AS VARCHAR(128)), "
                    "(CASE WHEN x.status & 0x2 <> 0 THEN 1 ELSE 0 END) AS [UNIQUE] "
                    "FROM %s..sysobjects o, %s..sysindexes x WHERE o.id = x.id AND "
                    "o.xtype <> 'S' AND LEFT(x.name, 8/*_WA_Sys_*/) <> '_WA_Sys_' AND "
                    "user_name(o.uid) = 'dbo' AND o.name IN ('cust', 'ord') "
                    "ORDER BY o.uid, o.name, x.name" % (prefix, prefix)),
                    sorted([('cust', k, 1) for k in keys] + [('ord', 'ix_ord_at', 0)] +
                           [('ord', n, 1) for n in self._key_names('ord')],
                           key=lambda r: (r[0], r[1].lower())))
        self.assertEqual(self.query(
            "SELECT x.indid, x.keycnt, x.status & 0x10, x.status & 0x800 FROM sysindexes x "
            "JOIN sysobjects o ON o.id = x.id WHERE o.name = 'ord' ORDER BY x.indid"),
            [(1, 1, 0x10, 0x800), (2, 2, 0, 0)])
        self.assertEqual(self.query(
            "SELECT x.indid, x.name FROM sysindexes x WHERE x.id = OBJECT_ID('v_cust')"), [])
        self.cur.execute('CREATE TABLE heap (a int)')
        self.assertEqual(self.query(
            "SELECT x.indid, x.name FROM ..sysindexes x JOIN ..sysobjects o ON o.id = x.id "
            "WHERE o.name = 'heap'"), [(0, None)])

    def _key_names(self, table):
        return [r[0] for r in self.query(
            "SELECT k.name FROM sys.key_constraints k WHERE k.parent_object_id = "
            "OBJECT_ID('%s')" % table)]

    def test_constraints_and_their_columns(self):
        rows = self.call('sp_table_constraints_rowset', 'cust', None, None, None, None, None,
                         None)
        self.assertEqual([d[0] for d in self.cur.description], [
            'CONSTRAINT_CATALOG', 'CONSTRAINT_SCHEMA', 'CONSTRAINT_NAME', 'TABLE_CATALOG',
            'TABLE_SCHEMA', 'TABLE_NAME', 'CONSTRAINT_TYPE', 'IS_DEFERRABLE',
            'INITIALLY_DEFERRED', 'DESCRIPTION'])
        kinds = {r['CONSTRAINT_NAME']: r['CONSTRAINT_TYPE'] for r in rows}
        self.assertEqual(sorted(kinds.values()), ['PRIMARY KEY', 'UNIQUE'])
        self.assertEqual(kinds['uq_cust_code'], 'UNIQUE')
        pk_name = next(n for n, k in kinds.items() if k == 'PRIMARY KEY')
        self.assertTrue(pk_name.startswith('PK__cust__'))
        self.assertEqual(sorted(kinds), sorted(self._key_names('cust')))
        only = self.call('sp_table_constraints_rowset', 'cust', None, None, None, None, None,
                         'UNIQUE')
        self.assertEqual([r['CONSTRAINT_NAME'] for r in only], ['uq_cust_code'])
        self.assertEqual(self.query(
            "SELECT CONSTRAINT_NAME, COLUMN_NAME, ORDINAL_POSITION FROM "
            "information_schema.KEY_COLUMN_USAGE WHERE TABLE_NAME = 'cust' ORDER BY "
            "TABLE_SCHEMA, TABLE_NAME, CONSTRAINT_NAME"),
            sorted([(pk_name, 'id', 1), ('uq_cust_code', 'code', 1)],
                   key=lambda r: r[0].lower()))
        # The name SQL Server gives a key is the one its duplicate error shows.
        self.cur.execute("INSERT INTO cust VALUES (3, 'C3', NULL)")
        with self.assertRaises(Exception) as cm:
            self.cur.execute("UPDATE cust SET id = 1 WHERE id = 3")
        self.assertIn(pk_name, str(cm.exception))


class TediousCatalogTest(unittest.TestCase):
    """tedious calls the procedures with named parameters."""

    def test_named_restrictions(self):
        with helpers.running() as srv:
            with helpers.pytds_connect(srv) as c:
                make_schema(c.cursor())
            text = {'type': 'NVarChar', 'length': 128}
            results = run_steps(srv, [
                {'op': 'rpc', 'proc': 'sp_columns_rowset', 'params': [
                    dict(text, name='column_name', value='name'),
                    dict(text, name='table_name', value='cust')]},
                {'op': 'rpc', 'proc': 'sys.sp_procedure_params_100_rowset', 'params': [
                    dict(text, name='procedure_name', value='get_cust'),
                    {'name': 'group_number', 'type': 'SmallInt', 'value': 2}]},
                {'op': 'rpc', 'proc': 'sp_describe_undeclared_parameters', 'params': [
                    dict(text, name='tsql', value="SELECT id FROM cust WHERE code = @c",
                         length=4000)]},
                {'op': 'rpc', 'proc': 'sp_tables_rowset2', 'params': [
                    dict(text, name='no_such_parameter', value='x')]},
            ])
            names = [c['name'] for c in results[0]['columns']]
            self.assertEqual([dict(zip(names, r))['COLUMN_NAME'] for r in results[0]['rows']],
                             ['name'])
            names = [c['name'] for c in results[1]['columns']]
            self.assertEqual([(dict(zip(names, r))['PROCEDURE_NAME'],
                               dict(zip(names, r))['PARAMETER_NAME']) for r in results[1]['rows']],
                             [('get_cust;2', '@RETURN_VALUE'), ('get_cust;2', '@code')])
            names = [c['name'] for c in results[2]['columns']]
            self.assertEqual([(dict(zip(names, r))['name'],
                               dict(zip(names, r))['suggested_system_type_name'])
                              for r in results[2]['rows']], [('@c', 'varchar(8)')])
            self.assertEqual(results[3]['error']['number'], 8145)


class OdbcCatalogTest(unittest.TestCase):
    """What the FreeTDS driver's catalogue functions ask for (sp_tables, sp_columns,
    sp_stored_procedures, sp_sproc_columns, sp_statistics, sp_pkeys)."""

    def test_catalogue_functions(self):
        with helpers.running() as srv:
            with helpers.pytds_connect(srv, database='lorq') as c:
                make_schema(c.cursor())
            conn = pyodbc.connect('DRIVER=%s;SERVER=127.0.0.1;PORT=%d;UID=%s;PWD=%s;'
                                  'DATABASE=lorq;TDS_Version=7.4;Encryption=off;'
                                  'ClientCharset=UTF-8' % (odbc.DRIVER, srv.port, helpers.USER,
                                                           helpers.PASSWORD), autocommit=True)
            try:
                cur = conn.cursor()
                tables = [(r.table_name, r.table_type) for r in cur.tables(schema='dbo')]
                self.assertEqual(sorted(tables), sorted([
                    ('cust', 'TABLE'), ('ord', 'TABLE'), (HOSTILE, 'TABLE'), ('v_cust', 'VIEW')]))
                self.assertEqual([r.table_name for r in cur.tables(table='v%')], ['v_cust'])
                cols = [(r.column_name, r.type_name, r.column_size, r.nullable,
                         r.ordinal_position) for r in cur.columns(table='ord')]
                self.assertEqual(cols, [('id', 'int identity', 10, 0, 1), ('cust', 'int', 10, 1, 2),
                                        ('total', 'decimal', 12, 1, 3),
                                        ('at', 'datetime', 23, 1, 4)])
                procs = [r.procedure_name for r in cur.procedures(schema='dbo')]
                self.assertEqual(procs, ['get_cust;1', 'get_cust;2', 'put_rows;1'])
                params = [(r.column_name, r.column_type, r.type_name) for r in
                          cur.procedureColumns(procedure='get_cust')]
                self.assertEqual(params[:3], [('@RETURN_VALUE', 5, 'int'), ('@id', 1, 'int'),
                                              ('@name', 2, 'nvarchar')])
                keys = [(r.column_name, r.key_seq) for r in cur.primaryKeys(table='cust')]
                self.assertEqual(keys, [('id', 1)])
                stats = [(r.non_unique, r.index_name, r.column_name, r.asc_or_desc)
                         for r in cur.statistics(table='ord') if r.type != 0]
                self.assertEqual(stats[1:], [(1, 'ix_ord_at', 'at', 'D'),
                                             (1, 'ix_ord_at', 'cust', 'A')])
                self.assertEqual(stats[0][0], 0)
            finally:
                conn.close()


if __name__ == '__main__':
    unittest.main()
