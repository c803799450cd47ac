"""Shared fixtures of the server's tests: servers, certificates and the client programs."""

import atexit
import contextlib
import os
import shutil
import socket
import ssl
import struct
import subprocess
import tempfile
import threading
import warnings

from tdsserver import Config, TdsServer
from tdsserver import login as L

HERE = os.path.dirname(os.path.abspath(__file__))
USER = 'sa'
PASSWORD = 'Secret#1'

_cert_lock = threading.Lock()
_cert_dir = None


def certificate():
    """(cert, key) paths of a self-signed RSA certificate for 127.0.0.1, made once per
    process with the openssl command."""
    global _cert_dir
    with _cert_lock:
        if _cert_dir is None:
            d = tempfile.mkdtemp(prefix='tds-test-cert-')  # apart from the server's own
            subprocess.run(['openssl', 'req', '-x509', '-newkey', 'rsa:2048', '-nodes',
                            '-keyout', os.path.join(d, 'key.pem'),
                            '-out', os.path.join(d, 'cert.pem'), '-days', '2',
                            '-subj', '/CN=127.0.0.1',
                            '-addext', 'subjectAltName=IP:127.0.0.1,DNS:localhost'],
                           check=True, capture_output=True, timeout=60)
            _cert_dir = d
            # The key must not outlive the tests.
            atexit.register(shutil.rmtree, d, True)
        return os.path.join(_cert_dir, 'cert.pem'), os.path.join(_cert_dir, 'key.pem')


@contextlib.contextmanager
def running(**kwargs):
    """A server on an ephemeral port, stopped afterwards."""
    if kwargs.get('encryption', 'OFF') != 'NOT_SUP' and 'cert' not in kwargs:
        kwargs['cert'], kwargs['key'] = certificate()
    srv = TdsServer(Config(**kwargs)).start()
    try:
        yield srv
    finally:
        srv.stop()


def fill_big_table(cur, doublings):
    """Table big with 2**doublings rows of an int and 200 characters of padding."""
    cur.execute('CREATE TABLE big (i int, pad nvarchar(200))')
    cur.execute("INSERT INTO big VALUES (1, N'%s')" % ('p' * 200))
    for _ in range(doublings):
        cur.execute('INSERT INTO big SELECT i, pad FROM big')


def pytds_connect(srv, user=USER, password=PASSWORD, **kwargs):
    import pytds
    kwargs.setdefault('login_timeout', 10)
    kwargs.setdefault('timeout', 10)
    kwargs.setdefault('autocommit', True)
    kwargs.setdefault('disable_connect_retry', True)  # a refused login is the answer
    return pytds.connect(server='127.0.0.1', port=srv.port, user=user, password=password,
                         **kwargs)


# --- FreeTDS tsql ------------------------------------------------------------------------

def run_tsql(srv, script, version='7.4', encryption='off', user=USER, password=PASSWORD,
             timeout=30):
    """Runs tsql with a freetds.conf of its own; answers (exit code, stdout, stderr)."""
    d = tempfile.mkdtemp(prefix='tds-tsql-')
    try:
        conf = os.path.join(d, 'freetds.conf')
        with open(conf, 'w') as f:
            f.write('[global]\n  client charset = UTF-8\n[lorq]\n  host = 127.0.0.1\n'
                    '  port = %d\n  tds version = %s\n  encryption = %s\n'
                    % (srv.port, version, encryption))
        env = dict(os.environ, FREETDSCONF=conf, LANG='C.UTF-8', HOME=d)
        env.pop('TDSVER', None)
        p = subprocess.run(['tsql', '-S', 'lorq', '-U', user, '-P', password, '-o', 'q'],
                           input=script.encode('utf-8'), capture_output=True, env=env,
                           timeout=timeout)
        return p.returncode, p.stdout.decode('utf-8', 'replace'), \
            p.stderr.decode('utf-8', 'replace')
    finally:
        shutil.rmtree(d, ignore_errors=True)


def tsql_rows(stdout):
    """The tab-separated lines of tsql's output (headers included)."""
    return [line.split('\t') for line in stdout.splitlines() if '\t' in line]


# --- a raw client for byte-level checks --------------------------------------------------

class RawClient:
    """Speaks just enough TDS to reach a logged-in state and read answers byte for byte."""

    def __init__(self, port, timeout=10):
        self.sock = socket.create_connection(('127.0.0.1', port), timeout=timeout)
        self.tls = None
        self._in = None
        self._out = None
        self._buf = bytearray()

    def close(self):
        self.sock.close()

    # transport
    def _recv(self):
        data = self.sock.recv(65536)
        if not data:
            raise EOFError('server closed the connection')
        if self.tls is None:
            self._buf += data
            return
        self._in.write(data)
        while True:
            try:
                self._buf += self.tls.read(65536)
            except (ssl.SSLWantReadError, ssl.SSLZeroReturnError):
                return

    def send_raw(self, data):
        if self.tls is not None:
            self.tls.write(data)
            data = self._out.read()
        self.sock.sendall(data)

    def read_exact(self, n):
        while len(self._buf) < n:
            self._recv()
        out = bytes(self._buf[:n])
        del self._buf[:n]
        return out

    def send_message(self, ptype, payload, size=4096):
        pid = 1
        chunks = [payload[i:i + size - 8] for i in range(0, len(payload), size - 8)] or [b'']
        for i, chunk in enumerate(chunks):
            last = i == len(chunks) - 1
            self.send_raw(struct.pack('>BBHHBB', ptype, 1 if last else 0, len(chunk) + 8, 0,
                                      pid, 0) + chunk)
            pid += 1

    def read_packet(self):
        header = self.read_exact(8)
        ptype, status, length, spid, pid, window = struct.unpack('>BBHHBB', header)
        return ptype, status, self.read_exact(length - 8)

    def read_message(self):
        """(packets as (type, status, payload), joined payload)."""
        packets = []
        while True:
            p = self.read_packet()
            packets.append(p)
            if p[1] & 1:
                return packets, b''.join(x[2] for x in packets)

    # handshake
    def prelogin(self, encryption=L.ENCRYPT_NOT_SUP, instance=b'', mars=0):
        payload = L.build_prelogin([
            (L.PL_VERSION, b'\x01\x02\x00\x03\x00\x00'),
            (L.PL_ENCRYPTION, bytes([encryption])),
            (L.PL_INSTOPT, instance + b'\0'),
            (L.PL_THREADID, b'\0\0\0\1'),
            (L.PL_MARS, bytes([mars])),
        ])
        self.send_message(0x12, payload)
        return L.parse_prelogin(self.read_message()[1])

    def start_tls(self, min_version=None, max_version=None):
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
        ctx.check_hostname = False
        ctx.verify_mode = ssl.CERT_NONE
        ctx.set_ciphers('DEFAULT:@SECLEVEL=0')
        with warnings.catch_warnings():
            warnings.simplefilter('ignore', DeprecationWarning)
            if min_version:
                ctx.minimum_version = min_version
            if max_version:
                ctx.maximum_version = max_version
        self._in, self._out = ssl.MemoryBIO(), ssl.MemoryBIO()
        obj = ctx.wrap_bio(self._in, self._out, server_hostname='127.0.0.1')
        while True:
            try:
                obj.do_handshake()
                done = True
            except ssl.SSLWantReadError:
                done = False
            out = self._out.read()
            if out:
                self.send_message(0x12, out)
            if done:
                break
            _, payload = self.read_message()
            self._in.write(payload)
        self.tls = obj
        return obj

    def stop_tls(self):
        self.tls = None

    def login(self, user=USER, password=PASSWORD, version=L.TDS74, database='',
              packet_size=4096):
        self.send_message(0x10, build_login7(user, password, version, database, packet_size))

    def batch(self, text, version=L.TDS74):
        payload = text.encode('utf-16-le')
        if version >= L.TDS72:
            payload = ALL_HEADERS + payload
        self.send_message(0x01, payload)


def build_login7(user, password, version=L.TDS74, database='', packet_size=4096,
                 hostname='rawclient', appname='tests', servername='127.0.0.1', new_password=''):
    fields = [hostname, user, None, appname, servername, '', 'raw', '', database]
    fixed = 94
    data = bytearray()
    table = bytearray()
    for i, value in enumerate(fields):
        if i == 2:
            raw = L.encode_password(password)
            count = len(password)
        elif i == 5:
            raw = b''
            count = 0
        else:
            raw = value.encode('utf-16-le')
            count = len(value)
        table += struct.pack('<HH', fixed + len(data), count)
        data += raw
    table += b'\0' * 6  # ClientID
    for _ in range(2):  # SSPI, AtchDBFile
        table += struct.pack('<HH', fixed + len(data), 0)
    table += struct.pack('<HH', fixed + len(data), len(new_password))
    data += L.encode_password(new_password)
    table += struct.pack('<I', 0)
    head = struct.pack('<IIIIIIBBBBiI', fixed + len(data), version, packet_size, 7, 1, 0,
                       0xE0, 0x03, 0, 0, 0, 0x409)
    return head + bytes(table) + bytes(data)


def walk_tokens(data, tds=L.TDS74):
    """Splits an answer into (token, bytes) pairs for the tokens a login answer and simple
    results hold; stops at a token it does not know."""
    out = []
    pos = 0
    done_len = 12 if tds >= L.TDS72 else 8
    while pos < len(data):
        tok = data[pos]
        if tok in (0xAA, 0xAB, 0xAD, 0xE3, 0xA4, 0xA5, 0xA9):
            length = struct.unpack('<H', data[pos + 1:pos + 3])[0]
            end = pos + 3 + length
        elif tok in (0xFD, 0xFE, 0xFF):
            end = pos + 1 + done_len
        elif tok == 0xAE:
            end = pos + 1
            while data[end] != 0xFF:
                end += 5 + struct.unpack('<I', data[end + 1:end + 5])[0]
            end += 1
        else:
            out.append((tok, data[pos:]))
            return out
        if end > len(data):
            out.append((tok, data[pos:]))
            return out
        out.append((tok, data[pos:end]))
        pos = end
    return out


def logged_in_raw(srv, version=L.TDS74):
    c = RawClient(srv.port)
    c.prelogin()
    c.login(version=version)
    c.read_message()
    return c


# --- a token decoder for answers with results ---------------------------------------------

FIXED_SIZES = {0x30: 1, 0x32: 1, 0x34: 2, 0x38: 4, 0x7F: 8, 0x3B: 4, 0x3E: 8, 0x3C: 8,
               0x7A: 4, 0x3D: 8, 0x3A: 4}
BYTE_LEN_TYPES = {0x26, 0x68, 0x6D, 0x6E, 0x6F, 0x24}
SCALED_TYPES = {0x29, 0x2A, 0x2B}


class ColumnInfo:
    def __init__(self, type_byte, flags, size=None, precision=None, scale=None, name=''):
        self.type = type_byte
        self.flags = flags
        self.size = size
        self.precision = precision
        self.scale = scale
        self.name = name

    @property
    def nullable(self):
        return bool(self.flags & 1)


def read_type_info(data, pos):
    """(ColumnInfo without flags or name, position after TYPE_INFO)."""
    t = data[pos]
    pos += 1
    if t in FIXED_SIZES or t == 0x28:
        return ColumnInfo(t, 0, FIXED_SIZES.get(t)), pos
    if t in BYTE_LEN_TYPES:
        return ColumnInfo(t, 0, data[pos]), pos + 1
    if t in (0x6A, 0x6C):
        return ColumnInfo(t, 0, data[pos], data[pos + 1], data[pos + 2]), pos + 3
    if t in SCALED_TYPES:
        return ColumnInfo(t, 0, scale=data[pos]), pos + 1
    if t in (0xA7, 0xAF, 0xE7, 0xEF):
        return ColumnInfo(t, 0, struct.unpack('<H', data[pos:pos + 2])[0]), pos + 7
    if t in (0xA5, 0xAD):
        return ColumnInfo(t, 0, struct.unpack('<H', data[pos:pos + 2])[0]), pos + 2
    if t == 0x62:
        return ColumnInfo(t, 0, struct.unpack('<I', data[pos:pos + 4])[0]), pos + 4
    raise ValueError('type 0x%02X not decoded here' % t)


def read_value(col, data, pos):
    """(raw value bytes or None, position after it)."""
    t = col.type
    if t in FIXED_SIZES:
        n = FIXED_SIZES[t]
        return data[pos:pos + n], pos + n
    if t in (0xA7, 0xAF, 0xE7, 0xEF, 0xA5, 0xAD) and col.size == 0xFFFF:
        total = struct.unpack('<Q', data[pos:pos + 8])[0]
        pos += 8
        if total == 0xFFFFFFFFFFFFFFFF:
            return None, pos
        out = bytearray()
        while True:
            n = struct.unpack('<I', data[pos:pos + 4])[0]
            pos += 4
            if not n:
                return bytes(out), pos
            out += data[pos:pos + n]
            pos += n
    if t in (0xA7, 0xAF, 0xE7, 0xEF, 0xA5, 0xAD):
        n = struct.unpack('<H', data[pos:pos + 2])[0]
        pos += 2
        return (None, pos) if n == 0xFFFF else (data[pos:pos + n], pos + n)
    if t == 0x62:
        n = struct.unpack('<I', data[pos:pos + 4])[0]
        return (data[pos + 4:pos + 4 + n] if n else None), pos + 4 + n
    n = data[pos]
    return (data[pos + 1:pos + 1 + n] if n else None), pos + 1 + n


def decode_answer(data, tds=L.TDS74):
    """The tokens of an answer as (token, detail) pairs: COLMETADATA gives its ColumnInfo
    list, ROW the raw values, ORDER the ordinals, RETURNSTATUS the number, RETURNVALUE
    (ordinal, name, ColumnInfo, raw value), DONE (status, command, count), ERROR and INFO
    (number, state, class, text, line), ENVCHANGE (type, body)."""
    out = []
    pos = 0
    cols = []
    user_type = 4 if tds >= L.TDS72 else 2
    done_fmt = '<HHQ' if tds >= L.TDS72 else '<HHI'
    while pos < len(data):
        tok = data[pos]
        pos += 1
        if tok == 0x81:
            count = struct.unpack('<H', data[pos:pos + 2])[0]
            pos += 2
            cols = []
            for _ in range(count if count != 0xFFFF else 0):
                flags = struct.unpack('<H', data[pos + user_type:pos + user_type + 2])[0]
                col, pos = read_type_info(data, pos + user_type + 2)
                col.flags = flags
                n = data[pos]
                col.name = data[pos + 1:pos + 1 + 2 * n].decode('utf-16-le')
                pos += 1 + 2 * n
                cols.append(col)
            out.append((tok, cols))
        elif tok in (0xD1, 0xD2):
            nulls = set()
            if tok == 0xD2:
                nb = (len(cols) + 7) // 8
                bitmap = data[pos:pos + nb]
                pos += nb
                nulls = {i for i in range(len(cols)) if bitmap[i // 8] >> (i % 8) & 1}
            values = []
            for i, c in enumerate(cols):
                if i in nulls:
                    values.append(None)
                    continue
                v, pos = read_value(c, data, pos)
                values.append(v)
            out.append((0xD1, values))
        elif tok == 0x79:
            out.append((tok, struct.unpack('<i', data[pos:pos + 4])[0]))
            pos += 4
        elif tok == 0xAC:
            ordinal = struct.unpack('<H', data[pos:pos + 2])[0]
            n = data[pos + 2]
            name = data[pos + 3:pos + 3 + 2 * n].decode('utf-16-le')
            pos += 3 + 2 * n + 1  # status
            flags = struct.unpack('<H', data[pos + user_type:pos + user_type + 2])[0]
            col, pos = read_type_info(data, pos + user_type + 2)
            col.flags = flags
            col.name = name
            v, pos = read_value(col, data, pos)
            out.append((tok, (ordinal, name, col, v)))
        elif tok in (0xFD, 0xFE, 0xFF):
            size = struct.calcsize(done_fmt)
            out.append((tok, struct.unpack(done_fmt, data[pos:pos + size])))
            pos += size
        elif tok in (0xAA, 0xAB, 0xE3, 0xA9, 0xAD):
            length = struct.unpack('<H', data[pos:pos + 2])[0]
            body = data[pos + 2:pos + 2 + length]
            pos += 2 + length
            if tok in (0xAA, 0xAB):
                number, state, cls = struct.unpack('<iBB', body[:6])
                n = struct.unpack('<H', body[6:8])[0]
                text = body[8:8 + 2 * n].decode('utf-16-le')
                p = 8 + 2 * n
                p += 1 + 2 * body[p]  # server
                p += 1 + 2 * body[p]  # procedure
                line = struct.unpack('<i' if tds >= L.TDS72 else '<H', body[p:])[0]
                out.append((tok, (number, state, cls, text, line)))
            elif tok == 0xA9:
                out.append((tok, [struct.unpack('<H', body[i:i + 2])[0]
                                  for i in range(0, len(body), 2)]))
            elif tok == 0xE3:
                out.append((tok, (body[0], body[1:])))
            else:
                out.append((tok, body))
        else:
            raise ValueError('token 0x%02X at %d not decoded here' % (tok, pos - 1))
    return out


def exchange(raw, sql, status=0x01):
    """Sends a batch (with the given status on its packet) and decodes the answer."""
    payload = ALL_HEADERS + sql.encode('utf-16-le')
    raw.send_raw(struct.pack('>BBHHBB', 0x01, status, len(payload) + 8, 0, 1, 0) + payload)
    return decode_answer(raw.read_message()[1])


def of(tokens, kind):
    return [d for t, d in tokens if t == kind]


def int_rows(tokens):
    """The ROW values of an answer whose columns are all int."""
    return [[None if v is None else struct.unpack('<i', v)[0] for v in row]
            for row in of(tokens, 0xD1)]


# --- raw RPC and transaction-manager requests ---------------------------------------------

COLLATION = bytes.fromhex('0904D00034')
def all_headers(descriptor=0, outstanding=1):
    """ALL_HEADERS with just the transaction descriptor header."""
    return struct.pack('<IIHQI', 22, 18, 2, descriptor, outstanding)


ALL_HEADERS = all_headers()  # outside any transaction, one request outstanding


def p_int(value, name='', status=0):
    data = b'\0' if value is None else b'\4' + struct.pack('<i', value)
    return _param(name, status, b'\x26\x04', data)


def p_nvarchar(value, name='', status=0, size=4000):
    info = b'\xe7' + struct.pack('<H', size * 2) + COLLATION
    data = b'\xff\xff' if value is None else struct.pack('<H', 2 * len(value)) + \
        value.encode('utf-16-le')
    return _param(name, status, info, data)


def p_ntext(value, name='', status=0):
    raw = value.encode('utf-16-le')
    return _param(name, status, b'\x63' + struct.pack('<I', 0x7FFFFFFF) + COLLATION,
                  struct.pack('<i', len(raw)) + raw)


def _param(name, status, info, data):
    n = name.encode('utf-16-le')
    return bytes([len(name)]) + n + bytes([status]) + info + data


def rpc_payload(proc, params, headers=ALL_HEADERS, flags=0):
    head = struct.pack('<HH', 0xFFFF, proc) if isinstance(proc, int) else \
        struct.pack('<H', len(proc)) + proc.encode('utf-16-le')
    return headers + head + struct.pack('<H', flags) + b''.join(params)


def tm_payload(kind, body=b'', headers=ALL_HEADERS):
    return headers + struct.pack('<H', kind) + body
