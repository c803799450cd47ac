"""The log of table-valued parameters (--tvp-log): each TVP's bytes as tedious sent them, from
its type byte to the end of its rows, read back as the parameter the server saw."""

import os
import tempfile
import unittest

import helpers
from test_tedious import run_steps


class TvpLogTest(unittest.TestCase):
    def test_each_tvp_logged_as_sent(self):
        d = tempfile.mkdtemp(prefix='tds-tvp-')
        log = os.path.join(d, 'tvp.log')
        tvp = {'name': 't', 'type': 'TVP', 'value': {
            'name': 'L', 'columns': [{'name': 'v', 'type': 'Int'}], 'rows': [[1], [2]]}}
        try:
            with helpers.running(tvp_log=log) as srv:
                results = run_steps(srv, [
                    {'op': 'batch', 'sql': 'CREATE TYPE L AS TABLE (v int)'},
                    {'op': 'sql', 'sql': 'SELECT SUM(v) FROM @t', 'params': [tvp]},
                    {'op': 'sql', 'sql': 'SELECT @n', 'params': [
                        {'name': 'n', 'type': 'Int', 'value': 3}]},
                ])
                self.assertEqual(results[1]['rows'], [[3]])
            with open(log) as f:
                lines = f.read().split()
            # One TVP, none for the plain parameter: type 0xF3, no database, no schema, "L",
            # one column (user type 0, flags 0, INTN 4, no name), no optional metadata, two
            # rows, the end.
            self.assertEqual(lines, [
                'F3' + '00' + '00' + '01' + '4C00' + '0100' + '00000000' + '0000' + '2604' +
                '00' + '00' + '01' + '0401000000' + '01' + '0402000000' + '00'])
        finally:
            for n in os.listdir(d):
                os.remove(os.path.join(d, n))
            os.rmdir(d)


if __name__ == '__main__':
    unittest.main()
