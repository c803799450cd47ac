"""tshark's TDS dissector reads a capture of the server's answers to each kind of request
(batches, RPC, transaction requests, bulk load, table-valued parameters, cursors, MARS,
routing) without a malformed or warning mark."""

import os
import shutil
import subprocess
import tempfile
import time
import unittest

import pytds

import helpers
import odbc
from test_tedious import run_steps


class CaptureTest(unittest.TestCase):
    def test_tshark_decodes_every_feature_cleanly(self):
        d = tempfile.mkdtemp(prefix='tds-capture-')
        try:
            with helpers.running(encryption='NOT_SUP', routing=True) as srv:
                pcap = os.path.join(d, 'tds.pcap')
                ports = (srv.port, srv.route_port)
                cap = subprocess.Popen(
                    ['tshark', '-i', 'lo', '-f', 'tcp port %d or tcp port %d' % ports,
                     '-w', pcap], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
                try:
                    deadline = time.monotonic() + 20
                    line = b''
                    while b'Capturing on' not in line and time.monotonic() < deadline:
                        line = cap.stderr.readline()
                        if not line and cap.poll() is not None:
                            self.fail('tshark did not start')
                    time.sleep(1.0)  # it says so a moment before it sees packets
                    self._traffic(srv)
                    time.sleep(0.5)  # the last packets reach the capture
                finally:
                    cap.terminate()
                    cap.wait(10)
                decode = ['tshark', '-r', pcap] + sum(
                    (['-d', 'tcp.port==%d,tds' % p] for p in ports), [])
                # The server's side: some requests of the clients (table-valued parameters,
                # logins with newer features) are beyond this dissector.
                answers = '(tcp.srcport == %d || tcp.srcport == %d)' % ports
                # A segment the capture missed is the capture's fault, not the server's.
                bad = subprocess.run(decode + ['-Y', answers + ' && (_ws.malformed || '
                                               '_ws.expert.severity >= "warning") && '
                                               '!tcp.analysis.lost_segment'],
                                     capture_output=True, text=True, timeout=60)
                self.assertEqual(bad.returncode, 0, bad.stderr)
                self.assertEqual(bad.stdout, '')
                kinds = subprocess.run(decode + ['-Y', 'tds', '-T', 'fields', '-e', 'tds.type'],
                                       capture_output=True, text=True, timeout=60)
                seen = {int(v, 0) for line in kinds.stdout.split() for v in line.split(',')}
                # batch, RPC, reply, bulk, transaction manager, login, prelogin
                self.assertLessEqual({1, 3, 4, 7, 14, 16, 18}, seen)
        finally:
            shutil.rmtree(d, ignore_errors=True)

    def _traffic(self, srv):
        with helpers.pytds_connect(srv) as c:
            cur = c.cursor()
            cur.execute("CREATE TABLE cap (a int NOT NULL PRIMARY KEY, b nvarchar(10), "
                        "d decimal(5,2), t datetime2) "
                        "INSERT INTO cap VALUES (1, N'x', 1.5, '2020-01-02 03:04:05.1234567')")
            cur.execute('SELECT a, b, d, t FROM cap ORDER BY a')
            cur.fetchall()
            cur.execute('SELECT %s, %s', (1, 'abc'))
            cur.fetchall()
            cur.callproc('lorq_echo', (pytds.output(value=5, param_type='INT'),))
        with helpers.pytds_connect(srv, autocommit=False) as c:
            c.cursor().execute('INSERT INTO cap VALUES (2, NULL, NULL, NULL)')
            c.commit()
        with helpers.pytds_connect(srv, use_mars=True) as c:
            a, b = c.cursor(), c.cursor()
            a.execute('SELECT a FROM cap')
            b.execute('SELECT b FROM cap')
            a.fetchall()
            b.fetchall()
        run_steps(srv, [
            {'op': 'batch', 'sql': 'CREATE TYPE L AS TABLE (v int)'},
            {'op': 'sql', 'sql': 'SELECT SUM(v) FROM @t', 'params': [
                {'name': 't', 'type': 'TVP', 'value': {
                    'name': 'L', 'columns': [{'name': 'v', 'type': 'Int'}],
                    'rows': [[1], [2]]}}]},
            {'op': 'bulk', 'table': 'cap', 'columns': [
                {'name': 'a', 'type': 'Int', 'nullable': False},
                {'name': 'b', 'type': 'NVarChar', 'length': 10}],
             'rows': [[3, 'y'], [4, None]]},
            {'op': 'begin', 'isolation': 'SERIALIZABLE'},
            {'op': 'save', 'name': 's'},
            {'op': 'rollback', 'name': 's'},
            {'op': 'commit'},
        ])
        conn = odbc.Odbc().connect(srv.port, helpers.USER, helpers.PASSWORD)
        try:
            st = conn.statement(keyset=True)
            st.execute('SELECT a, b FROM cap')
            st.bind(['int', ('text', 10)])
            st.fetch()
            st.set_values([1, 'z'])
            st.set_pos(odbc.SQL_UPDATE)
            st.close()
        finally:
            conn.close()


if __name__ == '__main__':
    unittest.main()
