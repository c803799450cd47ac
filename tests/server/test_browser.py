"""The SQL Server Browser responder: raw requests on an ephemeral port, and clients that
resolve an instance name through UDP 1434 (python3-tds, FreeTDS tsql). Only this module
binds 1434 (ctest keeps it from running beside itself)."""

import os
import shutil
import socket
import subprocess
import tempfile
import unittest

import pytds

import helpers


def ask(port, data, timeout=1.0):
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.settimeout(timeout)
    try:
        s.sendto(data, ('127.0.0.1', port))
        return s.recvfrom(4096)[0]
    except socket.timeout:
        return None
    finally:
        s.close()


class BrowserRequestsTest(unittest.TestCase):
    def test_requests_and_their_answers(self):
        with helpers.running(browser_port=0, instance='LORQ', server_version='15.0.2000') as srv:
            one = 'ServerName;LORQTDS;InstanceName;LORQ;IsClustered;No;Version;15.0.2000;' \
                  'tcp;%d;;' % srv.port
            cases = [  # request, answer text (None: no answer)
                (b'\x02', one),                 # broadcast enumeration
                (b'\x03', one),                 # unicast enumeration
                (b'\x04LORQ\x00', one),
                (b'\x04lorq\x00', one),         # instance names are not case-sensitive
                (b'\x04OTHER\x00', None),
                (b'\x04' + b'A' * 40 + b'\x00', None),
                (b'\x0f\x01LORQ\x00', None),    # no dedicated admin connection
                (b'\x09garbage', None),
                (b'', None),
            ]
            for request, text in cases:
                with self.subTest(request=request):
                    reply = ask(srv.browser.port, request, 0.3 if text is None else 2)
                    if text is None:
                        self.assertIsNone(reply)
                    else:
                        self.assertEqual(reply[0], 0x05)
                        self.assertEqual(int.from_bytes(reply[1:3], 'little'), len(reply) - 3)
                        self.assertEqual(reply[3:].decode('ascii'), text)

    def test_stopping_ends_the_responder(self):
        with helpers.running(browser_port=0) as srv:
            browser = srv.browser
            self.assertIsNotNone(ask(browser.port, b'\x03'))
        # The thread was blocked in recvfrom: it must be gone, not left waiting.
        self.assertFalse(browser._thread.is_alive())
        self.assertIsNone(ask(browser.port, b'\x03', 0.3))


class InstanceLookupTest(unittest.TestCase):
    def test_clients_find_the_instance_through_port_1434(self):
        with helpers.running(browser_port=1434, instance='LORQ') as srv:
            with pytds.connect(server='127.0.0.1\\LORQ', user=helpers.USER,
                               password=helpers.PASSWORD, login_timeout=10,
                               disable_connect_retry=True, autocommit=True) as c:
                cur = c.cursor()
                cur.execute('SELECT @@SERVERNAME')
                self.assertEqual(cur.fetchone(), ('LORQTDS',))
            d = tempfile.mkdtemp(prefix='tds-tsql-')
            try:
                conf = os.path.join(d, 'freetds.conf')
                with open(conf, 'w') as f:
                    f.write('[lorq]\n  host = 127.0.0.1\n  instance = LORQ\n'
                            '  tds version = 7.4\n  encryption = off\n')
                env = dict(os.environ, FREETDSCONF=conf, HOME=d, LANG='C.UTF-8')
                p = subprocess.run(['tsql', '-S', 'lorq', '-U', helpers.USER, '-P',
                                    helpers.PASSWORD, '-o', 'q'], input=b'SELECT 6 * 7\ngo\n',
                                   capture_output=True, env=env, timeout=30)
                self.assertEqual(p.returncode, 0, p.stderr)
                self.assertIn('42', p.stdout.decode())
            finally:
                shutil.rmtree(d, ignore_errors=True)
            kinds = [k for k, _ in srv.browser.requests]
            self.assertIn(0x04, kinds)
            self.assertTrue(all(r.logged_in for r in srv.records))


if __name__ == '__main__':
    unittest.main()
