"""The npm tedious client against the server."""

import json
import os
import subprocess
import unittest

import helpers
import typecases as tc

CLIENT = os.path.join(helpers.HERE, 'js', 'client.js')


def run_tedious(srv, batches, encrypt=False, password=helpers.PASSWORD, version='7_4',
                **extra):
    args = dict(port=srv.port, user=helpers.USER, password=password, encrypt=encrypt,
                tdsVersion=version, batches=batches, **extra)
    p = subprocess.run(['node', CLIENT, json.dumps(args)], capture_output=True, timeout=60,
                       cwd=os.path.join(helpers.HERE, 'js'))
    if p.returncode != 0:
        raise AssertionError('tedious failed: %s' % p.stderr.decode(errors='replace'))
    return json.loads(p.stdout)


class TediousTest(unittest.TestCase):
    def test_every_type_round_trips(self):
        with helpers.running() as srv:
            for k, (version, encrypt) in enumerate((('7_4', False), ('7_4', True),
                                                    ('7_3_B', True), ('7_2', False))):
                with self.subTest(version=version, encrypt=encrypt):
                    table = 'types_%d' % k
                    out = run_tedious(srv, [tc.create_sql(table), tc.insert_sql(table),
                                            tc.select_sql(table)], encrypt, version=version)
                    self.assertIsNone(out['loginError'])
                    self.assertEqual([r['error'] for r in out['results']], [None] * 3)
                    rows = out['results'][2]['rows']
                    self.assertEqual(len(rows), 2)
                    new_types_as_text = version == '7_2'
                    for i, case in enumerate(tc.CASES, start=1):
                        want = case[4] if new_types_as_text and case[0] in tc.NEW_DATE_TYPES \
                            else case[5]
                        if isinstance(want, float):
                            self.assertAlmostEqual(rows[0][i], want, places=4, msg=case[0])
                        else:
                            self.assertEqual(rows[0][i], want, case[0])
                    self.assertEqual(rows[1], [2] + [None] * len(tc.CASES))
                    self.assertEqual(out['tls'], 'TLSv1.2' if encrypt else None)
                    self.assertEqual(srv.records[-1].encryption_mode,
                                     'full' if encrypt else 'none')

    def test_wrong_password_fails_with_18456(self):
        with helpers.running() as srv:
            for encrypt in (False, True):
                with self.subTest(encrypt=encrypt):
                    out = run_tedious(srv, ['SELECT 1'], encrypt, password='wrong')
                    self.assertIsNone(out['login'])
                    self.assertEqual(out['loginError']['code'], 'ELOGIN')
                    self.assertEqual([e['number'] for e in out['errors']], [18456])

    def test_batch_errors_and_row_counts(self):
        with helpers.running() as srv:
            out = run_tedious(srv, [
                'CREATE TABLE c (a int PRIMARY KEY, b nvarchar(10))',
                "INSERT INTO c VALUES (1, N'x'), (2, N'y')",
                'INSERT INTO c VALUES (1, NULL)',
                "UPDATE c SET b = N'z' WHERE a = 2 SELECT b FROM c ORDER BY a",
            ])
            results = out['results']
            self.assertEqual(results[1]['rowCount'], 2)
            self.assertEqual(results[2]['error']['number'], 2627)
            self.assertEqual(results[3]['rows'], [['x'], ['z']])
            self.assertEqual(results[3]['columns'], [{'name': 'b', 'type': 'NVarChar'}])


def run_steps(srv, steps, **extra):
    out = run_tedious(srv, None, steps=steps, **extra)
    if out['loginError']:
        raise AssertionError('tedious login failed: %r' % out['loginError'])
    return out['results']


class TediousRpcAndTransactionsTest(unittest.TestCase):
    def test_typed_parameters_outputs_and_prepared_statements(self):
        with helpers.running() as srv:
            results = run_steps(srv, [
                {'op': 'batch', 'sql': 'CREATE TABLE tp (a int, b nvarchar(10), d decimal(9,3),'
                                       ' t datetime2(3), g uniqueidentifier)'},
                {'op': 'sql', 'sql': 'INSERT INTO tp VALUES (@a, @b, @d, @t, @g)', 'params': [
                    {'name': 'a', 'type': 'Int', 'value': 5},
                    {'name': 'b', 'type': 'NVarChar', 'value': 'h\u00e9'},
                    {'name': 'd', 'type': 'Decimal', 'value': 12.345, 'precision': 9,
                     'scale': 3},
                    {'name': 't', 'type': 'DateTime2', 'value': '2021-02-03T04:05:06.789Z',
                     'scale': 3},
                    {'name': 'g', 'type': 'UniqueIdentifier',
                     'value': '6F9619FF-8B86-D011-B42D-00C04FC964FF'}]},
                {'op': 'sql', 'sql': 'SELECT @n = COUNT(*), @s = MAX(b) FROM tp WHERE a = @a',
                 'params': [{'name': 'a', 'type': 'Int', 'value': 5},
                            {'name': 'n', 'type': 'Int', 'value': None, 'output': True},
                            {'name': 's', 'type': 'NVarChar', 'value': None, 'length': 10,
                             'output': True}]},
                {'op': 'rpc', 'proc': 'lorq_echo', 'params': [
                    {'name': 'x', 'type': 'Decimal', 'value': 1.25, 'precision': 5, 'scale': 2,
                     'output': True},
                    {'name': 'y', 'type': 'VarBinary', 'value': '0a0b', 'length': 4,
                     'output': True},
                    {'name': 'z', 'type': 'Bit', 'value': True}]},
                {'op': 'prepare', 'sql': 'SELECT a * @k AS v FROM tp', 'params': [
                    {'name': 'k', 'type': 'Int'}]},
                {'op': 'execute', 'values': {'k': 3}},
                {'op': 'execute', 'values': {'k': -1}},
                {'op': 'unprepare'},
                {'op': 'sql', 'sql': 'SELECT b, d, t, g FROM tp'},
            ])
            self.assertEqual([r['error'] for r in results], [None] * 9)
            self.assertEqual(results[2]['outputs'], {'n': 1, 's': 'h\u00e9'})
            self.assertEqual(results[3]['rows'], [[1.25, '0a0b', True]])
            self.assertEqual(results[3]['outputs'], {'x': 1.25, 'y': '0a0b'})
            self.assertEqual(results[3]['returnStatus'], 0)
            self.assertEqual(results[4]['outputs'], {'handle': 1})
            self.assertEqual([results[5]['rows'], results[6]['rows']], [[[15]], [[-5]]])
            self.assertEqual(results[8]['rows'], [['h\u00e9', 12.345, '2021-02-03T04:05:06.789Z',
                                                   '6F9619FF-8B86-D011-B42D-00C04FC964FF']])
            self.assertEqual(srv.records[-1].rpcs, ['sp_executesql'] * 2 + [
                'lorq_echo', 'sp_prepare', 'sp_execute', 'sp_execute', 'sp_unprepare',
                'sp_executesql'])

    def test_transactions_with_savepoints_and_isolation_levels(self):
        with helpers.running() as srv:
            results = run_steps(srv, [
                {'op': 'batch', 'sql': 'CREATE TABLE tx (a int)'},
                {'op': 'begin', 'isolation': 'SERIALIZABLE'},
                {'op': 'batch', 'sql': 'INSERT INTO tx VALUES (1)'},
                {'op': 'save', 'name': 'half'},
                {'op': 'batch', 'sql': 'INSERT INTO tx VALUES (2)'},
                {'op': 'rollback', 'name': 'half'},
                {'op': 'batch', 'sql': 'SELECT COUNT(*), @@TRANCOUNT FROM tx'},
                {'op': 'commit'},
                {'op': 'begin', 'isolation': 'READ_UNCOMMITTED'},
                {'op': 'batch', 'sql': 'INSERT INTO tx VALUES (3)'},
                {'op': 'rollback'},
                {'op': 'batch', 'sql': 'SELECT a, @@TRANCOUNT FROM tx'},
                {'op': 'commit'},
            ])
            self.assertEqual([r['error'] for r in results[:-1]], [None] * 12)
            self.assertEqual(results[6]['rows'], [[1, 1]])
            self.assertEqual(results[11]['rows'], [[1, 0]])
            self.assertEqual(results[12]['error']['number'], 3902)  # nothing left to commit
            # Begin, save, rollback to the savepoint, commit, begin, rollback, commit.
            self.assertEqual(srv.records[-1].tm_requests, [5, 9, 8, 7, 5, 8, 7])


class TediousTableValuedParameterTest(unittest.TestCase):
    def test_table_parameters_in_a_statement_and_a_procedure(self):
        rows = [[1, 'a'], [2, 'b\u00e9'], [3, None]]
        tvp = {'name': 'tvp', 'type': 'TVP', 'value': {
            'name': 'IdList', 'columns': [{'name': 'id', 'type': 'Int'},
                                          {'name': 'label', 'type': 'NVarChar', 'length': 20}],
            'rows': rows}}
        with helpers.running() as srv:
            results = run_steps(srv, [
                {'op': 'batch', 'sql': 'CREATE TYPE dbo.IdList AS TABLE (id int NOT NULL, '
                                       'label nvarchar(20))'},
                {'op': 'sql', 'sql': 'SELECT SUM(id), COUNT(label) FROM @tvp',
                 'params': [tvp]},
                {'op': 'batch', 'sql': 'CREATE PROCEDURE sum_ids @t IdList READONLY, '
                                       '@n int OUTPUT AS SELECT @n = SUM(id) FROM @t '
                                       'SELECT label FROM @t WHERE id > 1 ORDER BY id'},
                {'op': 'rpc', 'proc': 'sum_ids', 'params': [
                    dict(tvp, name='t'), {'name': 'n', 'type': 'Int', 'value': None,
                                          'output': True}]},
                # An empty table, and a table of a type the server does not know.
                {'op': 'sql', 'sql': 'SELECT COUNT(*) FROM @tvp', 'params': [
                    dict(tvp, value=dict(tvp['value'], rows=[]))]},
                {'op': 'sql', 'sql': 'SELECT COUNT(*) FROM @tvp', 'params': [
                    dict(tvp, value=dict(tvp['value'], name='NoSuchType'))]},
            ])
            self.assertEqual([r['error'] for r in results[:5]], [None] * 5)
            self.assertEqual(results[1]['rows'], [[6, 2]])
            self.assertEqual(results[3]['rows'], [['b\u00e9'], [None]])
            self.assertEqual(results[3]['outputs'], {'n': 6})
            self.assertEqual(results[4]['rows'], [[0]])
            self.assertEqual(results[5]['error']['number'], 2715)


if __name__ == '__main__':
    unittest.main()
