"""The TDS test server: listener, connections, login, batches, faults and replay."""

import dataclasses
import datetime
import decimal
import itertools
import queue
import re
import socket
import struct
import sys
import threading
import time

from . import browser as B
from . import login as L
from . import mars as M
from . import rpc as R
from . import sql as S
from . import tokens as K
from . import types as T
from . import wire as W


@dataclasses.dataclass
class Faults:
    """Misbehaviour on request. Batch faults apply to batches whose text matches `match`
    (a regular expression searched in the text; None: every batch)."""
    packet_split: int = None      # data bytes per answer packet, whatever the packet size
    write_split: int = None       # bytes per socket write
    cut_token: bool = False       # the answer ends in the middle of its last token
    unknown_token: int = None     # this token byte comes before the answer's first token
    loginack_version: int = None  # the TDS version LOGINACK announces
    drop_after: int = None        # bytes of the answer sent before the connection is dropped
    plp_total_skew: int = 0       # added to the total length each PLP value announces
    # Attention does not stop a running answer: it is acknowledged once the answer is out,
    # as a message of its own (as SQL Server does when the statement ended first).
    late_attention: bool = False
    delay: float = 0.0            # seconds before the answer
    match: str = None


@dataclasses.dataclass
class Config:
    host: str = '127.0.0.1'
    port: int = 0
    tds_version: str = '7.4'          # the highest version the server answers
    encryption: str = 'OFF'           # the server's setting: OFF, ON, NOT_SUP or REQ
    encryption_exact: bool = False    # answer the setting as it is, whatever the client asked
    cert: str = None
    key: str = None
    tls_min: str = None               # '1.0' .. '1.3'
    # SQL Server speaks TLS 1.2 inside TDS 7; FreeTDS never sends its last TLS 1.3
    # handshake message there, so 1.3 is for clients that handle it.
    tls_max: str = '1.2'
    packet_size: int = None           # None: the size the client asks for
    logins: dict = dataclasses.field(default_factory=lambda: {'sa': 'Secret#1'})
    server_version: str = '16.0.1000'
    program_name: str = 'Microsoft SQL Server'
    server_name: str = 'LORQTDS'
    edition: str = 'Developer Edition (64-bit)'  # SERVERPROPERTY('EDITION')
    engine_edition: int = 3           # SERVERPROPERTY('ENGINEEDITION'): 3 Enterprise class
    batch_log: str = None             # file that gets each SQL batch as hex of its UTF-16 text
    tvp_log: str = None               # file that gets each table-valued parameter in hex
    instance: str = ''                # '' is the default instance
    log: str = None                   # path of the hex-dump log, '-' for stderr
    database: str = None              # SQLite file; None: in memory
    databases: tuple = ('master', 'tempdb', 'model', 'msdb', 'lorq')
    default_database: str = 'master'
    plp_chunk: int = 4000
    nbcrow: str = 'auto'              # auto, always, never
    faults: Faults = dataclasses.field(default_factory=Faults)
    replay_rows: int = 0              # rows of the pre-encoded replay result
    replay_query: str = 'SELECT * FROM replay'
    mars: bool = True                 # answer MARS in PRELOGIN when the client asks
    # Logins on the port are sent on (ENVCHANGE 20) to a second listener of this server,
    # whose port is route_port; from TDS 7.4 on.
    routing: bool = False
    login_timeout: float = 60.0       # seconds for PRELOGIN, TLS and LOGIN7
    idle_timeout: float = None        # seconds without a request before the server hangs up
    require_param_names: bool = False  # refuse sp_executesql parameters without their names
    version_types: bool = False       # refuse parameter types the TDS version does not have
    browser_port: int = None          # UDP port of the Browser responder; None: none


class ConnectionRecord:
    """What one connection saw; tests read it."""

    def __init__(self, cid):
        self.id = cid
        self.prelogin = None
        self.login = None
        self.tls_version = None
        self.encryption_mode = None  # none, login, full
        self.tds_version = None
        self.packet_size = None
        self.logged_in = False
        self.attentions = 0
        self.cancelled_answers = []  # rows sent of each answer that attention ended
        self.batches = []
        self.rpcs = []  # procedure names of the RPC calls
        self.notifications = []  # (id, service, time-out) of each query-notification header
        self.password_changed = False  # the login changed its password
        self.tm_requests = []  # types of the transaction-manager requests
        self.mars = False  # MARS agreed in PRELOGIN
        self.smp_sessions = []  # SMP session ids, in the order they opened
        self.routed = False  # the login answer sent the client elsewhere
        self.bulk_rows = []  # rows of each BULK message
        self.listener_port = None  # the port the connection came in on
        self.row_tokens = {0xD1: 0, 0xD2: 0}  # ROW and NBCROW tokens sent
        self.socket_writes = []  # sizes of the socket writes
        self.closed = threading.Event()

    def count_write(self, n):
        self.socket_writes.append(n)


class Logger:
    def __init__(self, path):
        self._lock = threading.Lock()
        self._file = None
        if path == '-':
            self._file = sys.stderr
        elif path:
            self._file = open(path, 'a', buffering=1)

    def packet(self, cid, direction, header, payload, note=''):
        if not self._file:
            return
        ptype, status, length = header[0], header[1], struct.unpack('>H', header[2:4])[0]
        text = '%s #%d %s %s (0x%02X) status=0x%02X length=%d%s\n%s\n' % (
            datetime.datetime.now().strftime('%H:%M:%S.%f'), cid,
            'client->server' if direction == 'in' else 'server->client',
            W.PACKET_TYPE_NAMES.get(ptype, 'unknown'), ptype, status, length,
            (' ' + note) if note else '', W.hexdump(header + payload))
        with self._lock:
            self._file.write(text)

    def note(self, cid, text):
        if not self._file:
            return
        with self._lock:
            self._file.write('%s #%d %s\n' % (datetime.datetime.now().strftime('%H:%M:%S.%f'),
                                              cid, text))

    def close(self):
        if self._file and self._file is not sys.stderr:
            self._file.close()


class TdsServer:
    def __init__(self, config=None, **kwargs):
        self.config = config or Config(**kwargs)
        if config and kwargs:
            self.config = dataclasses.replace(config, **kwargs)
        c = self.config
        self.tds_version = L.VERSION_NAMES[c.tds_version]
        self.encryption_answer = L.ENCRYPTION_NAMES[c.encryption.upper()]
        self.tls_context = None
        if c.cert or c.encryption.upper() != 'NOT_SUP':
            # Without a certificate of its own the server makes a throw-away one, so that a
            # client asking for encryption still gets it.
            self.tls_context = W.make_server_tls_context(c.cert, c.key, c.tls_min, c.tls_max)
        parts = [int(p) for p in c.server_version.split('.')] + [0, 0, 0]
        self.version_tuple = (parts[0], parts[1], parts[2])
        self.version_text = 'Microsoft SQL Server %s (Lorq TDS test server on SQLite %s)' % (
            c.server_version, S.sqlite3.sqlite_version)
        self.server_name = c.server_name
        self.databases = c.databases
        # The logins as they are now: a login may change its password.
        self.logins = dict(c.logins)
        self.db = S.Database(c.database)
        self.log = Logger(c.log)
        self.records = []
        self._lock = threading.Lock()
        self._spids = itertools.count(51)
        self._cids = itertools.count(1)
        self._threads = []
        self._conns = []
        self._sock = None
        self.browser = None
        self.route_port = None
        self._stopping = threading.Event()
        self._replay_bodies = {}  # TDS version -> encoded tokens
        self._replay_frames = {}  # (version, packet data size, spid) -> packets
        self.port = None

    # --- life cycle ----------------------------------------------------------------------
    def start(self):
        self._sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self._sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self._sock.bind((self.config.host, self.config.port))
        self._sock.listen(16)
        self.port = self._sock.getsockname()[1]
        self._listeners = [self._sock]
        route = None
        if self.config.routing:
            second = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            second.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            second.bind((self.config.host, 0))
            second.listen(16)
            self.route_port = second.getsockname()[1]
            self._listeners.append(second)
            route = (self.config.host, self.route_port)
            t = threading.Thread(target=self._accept_loop, args=(second, None),
                                 name='tds-accept-routed', daemon=True)
            t.start()
            self._threads.append(t)
        t = threading.Thread(target=self._accept_loop, args=(self._sock, route),
                             name='tds-accept', daemon=True)
        t.start()
        self._threads.append(t)
        if self.config.browser_port is not None:
            c = self.config
            self.browser = B.Browser(c.host, c.browser_port, [
                (c.server_name, c.instance or 'MSSQLSERVER', c.server_version, self.port)])
        return self

    def stop(self):
        self._stopping.set()
        if self.browser is not None:
            self.browser.close()
        for listener in getattr(self, '_listeners', []):
            try:
                listener.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            listener.close()
        with self._lock:
            conns = list(self._conns)
        for conn in conns:
            conn.close()
        for t in list(self._threads):
            t.join(5)
        self.db.close()
        self.log.close()

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()

    def _accept_loop(self, listener, route):
        while not self._stopping.is_set():
            try:
                sock, _ = listener.accept()
            except OSError:
                return
            sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            record = ConnectionRecord(next(self._cids))
            record.listener_port = listener.getsockname()[1]
            conn = Connection(self, sock, record, next(self._spids))
            conn.route_to = route
            with self._lock:
                self.records.append(record)
                self._conns.append(conn)
            t = threading.Thread(target=conn.run, name='tds-conn-%d' % record.id, daemon=True)
            t.start()
            with self._lock:
                self._threads.append(t)

    def forget(self, conn):
        with self._lock:
            if conn in self._conns:
                self._conns.remove(conn)

    def end_distributed(self, token, commit=True):
        """Stands in for the transaction coordinator: ends the distributed transaction
        that sessions enlisted in with this token; answers how many were enlisted. Each
        session takes the outcome before its next request."""
        with self._lock:
            conns = list(self._conns)
        found = 0
        for c in conns:
            sess = c.session
            if sess is not None and sess.shared.dtc == bytes(token) and \
                    sess.shared.dtc_outcome is None:
                sess.shared.dtc_outcome = 'commit' if commit else 'abort'
                found += 1
        return found

    def wait_records(self, n, timeout=5.0):
        """Waits until n connections have ended; answers the records."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            with self._lock:
                done = [r for r in self.records if r.closed.is_set()]
            if len(done) >= n:
                return done
            time.sleep(0.01)
        raise TimeoutError('%d connections did not end in %.1f s' % (n, timeout))

    # --- replay --------------------------------------------------------------------------
    def replay_answer(self, tds, payload_size, spid):
        """The replay result framed for one connection; its tokens are encoded once per
        TDS version."""
        with self._lock:
            body = self._replay_bodies.get(tds)
            if body is None:
                body = self._replay_bodies[tds] = build_replay(self.config.replay_rows, tds,
                                                               self.config.plp_chunk)
            key = (tds, payload_size, spid)
            framed = self._replay_frames.get(key)
            if framed is None:
                framed = self._replay_frames[key] = W.frame(W.PT_REPLY, body, payload_size,
                                                            spid)[0]
        return framed


REPLAY_COLUMNS = [('id', T.SqlType('int')), ('big', T.SqlType('bigint')),
                  ('name', T.make_type('nvarchar', ['40'])),
                  ('code', T.make_type('varchar', ['20'])), ('amount', T.SqlType('float')),
                  ('price', T.make_type('decimal', ['18', '4'])), ('cash', T.SqlType('money')),
                  ('stamp', T.make_type('datetime2', ['7'])), ('flag', T.SqlType('bit')),
                  ('payload', T.SqlType('varbinary', 16))]

_REPLAY_EPOCH = datetime.datetime(2020, 1, 1)


def replay_row(i):
    """Row i of the replay: every tenth code is NULL, half the amounts of cash are negative."""
    return (i, i * 3000000007 - 2 ** 40, 'row %d' % i, None if i % 10 == 9 else 'c%07d' % i,
            i * 0.5, decimal.Decimal('%d.%04d' % (i * 37, i % 10000)),
            decimal.Decimal('%s%d.%04d' % ('-' if i % 2 else '', i * 11, i * 7 % 10000)),
            _REPLAY_EPOCH + datetime.timedelta(seconds=i * 61, microseconds=i % 1000000),
            bool(i % 2), bytes([i % 256]) * (1 + i % 16))


def build_replay(rows, tds, plp_chunk):
    """The tokens of the replay result."""
    cols = [T.Column(n, t, tds, plp_chunk=plp_chunk) for n, t in REPLAY_COLUMNS]
    body = bytearray(K.colmetadata(cols))
    for i in range(rows):
        body += K.row(cols, replay_row(i), tds, 'never')
    body += K.done(K.DONE_COUNT, K.CMD_SELECT, rows, tds)
    return bytes(body)


class Attention(Exception):
    """The client asked to stop the running answer."""


class Answer:
    """One reply message, sent in packets as it grows."""

    def __init__(self, conn, faults=None):
        self.conn = conn
        self.faults = faults
        self.buf = bytearray()
        self.packet_id = 1
        split = faults.packet_split if faults and faults.packet_split else None
        self.payload_size = split or (conn.packet_size - W.HEADER.size)
        self.hold = bool(faults and faults.cut_token)
        self.last_token_at = 0
        self.started = False
        if faults and faults.drop_after is not None:
            conn.channel.drop_after = faults.drop_after

    def add(self, token):
        if not self.started and self.faults and self.faults.unknown_token is not None:
            self.buf.append(self.faults.unknown_token & 0xFF)
        self.started = True
        self.last_token_at = len(self.buf)
        self.buf += token
        if not self.hold:
            while len(self.buf) > self.payload_size:
                self._send(self.buf[:self.payload_size], False)
                del self.buf[:self.payload_size]
                self.last_token_at = max(0, self.last_token_at - self.payload_size)

    def flush(self):
        """Sends what the answer holds now, in a packet that does not end it."""
        if self.buf and not self.hold:
            self._send(self.buf, False)
            self.buf.clear()
            self.last_token_at = 0

    def finish(self):
        if self.hold:
            last_len = len(self.buf) - self.last_token_at
            del self.buf[self.last_token_at + max(1, last_len // 2):]
        data = bytes(self.buf)
        self.buf.clear()
        for off in range(0, max(len(data), 1), self.payload_size):
            chunk = data[off:off + self.payload_size]
            self._send(chunk, off + self.payload_size >= len(data))
        self.conn.channel.drop_after = None

    def _send(self, chunk, eom):
        header = W.HEADER.pack(W.PT_REPLY, W.ST_EOM if eom else 0, len(chunk) + W.HEADER.size,
                               self.conn.spid, self.packet_id & 0xFF, 0)
        self.packet_id += 1
        self.conn.log_out(header, bytes(chunk))
        self.conn.channel.send(header + bytes(chunk))


class Connection:
    def __init__(self, server, sock, record, spid, channel=None):
        self.server = server
        self.config = server.config
        self.record = record
        self.spid = spid
        self.channel = channel or W.Channel(sock, on_raw_send=record.count_write)
        self.mars = False  # MARS agreed in PRELOGIN: SMP may start after the login
        self.route_to = None  # (host, port) that the login answer sends the client on to
        self.packet_size = 4096
        self.tds = server.tds_version
        self.session = None
        self.inbox = queue.Queue()
        self.attention = threading.Event()
        self.reader = None
        self._closing = threading.Event()
        self._error_seen = False  # an ERROR token since the last DONE
        self._reset_ack = False  # the next answer starts with the reset's ENVCHANGE
        self._lead_tokens = []  # and then with these

    # --- logging -------------------------------------------------------------------------
    def log_out(self, header, payload):
        self.server.log.packet(self.record.id, 'out', header, payload)

    def log_in(self, packet, payload=None, note=''):
        header = W.HEADER.pack(packet.type, packet.status, len(packet.payload) + W.HEADER.size,
                               packet.spid, packet.packet_id, packet.window)
        self.server.log.packet(self.record.id, 'in', header,
                               packet.payload if payload is None else payload, note)

    # --- life cycle ----------------------------------------------------------------------
    def close(self):
        self._closing.set()
        try:
            self.channel.abort()
        except OSError:
            pass

    def run(self):
        try:
            # A client that never finishes its login, or goes quiet for longer than the
            # idle time-out afterwards, loses the connection.
            self.channel.sock.settimeout(self.config.login_timeout)
            if self._login():
                self.channel.sock.settimeout(self.config.idle_timeout)
                self._serve()
        except (W.PeerClosed, OSError, W.ProtocolViolation, L.MalformedMessage) as e:
            self.server.log.note(self.record.id, 'connection ends: %r' % (e,))
        finally:
            if self.session:
                self.session.close()
            if self.reader is None:
                self.channel.close()
            else:
                # The reader thread owns the receiving side; it ends once the socket closes.
                self.channel.abort()
            if self.reader:
                self.reader.join(2)
            self.record.closed.set()
            self.server.forget(self)

    def send_message(self, payload, faults=None):
        a = self.new_answer(faults)
        a.add(payload)
        a.finish()

    def new_answer(self, faults=None):
        a = Answer(self, faults)
        if self._reset_ack:
            self._reset_ack = False
            a.add(K.envchange_bytes(K.ENV_RESETACK, b'', b''))
        for t in self._lead_tokens:
            a.add(t)
        self._lead_tokens = []
        return a

    # --- PRELOGIN, TLS, LOGIN7 -----------------------------------------------------------
    def _read_message_sync(self):
        """A whole message read on the connection's own thread (before the reader starts)."""
        joiner = W.MessageReader()
        packets = None
        while packets is None:
            packets = joiner.add(W.read_packet(self.channel))
        return packets[0].type, b''.join(p.payload for p in packets), packets

    def _login(self):
        faults = self.config.faults
        if faults.write_split:
            self.channel.write_split = faults.write_split
        ptype, payload, packets = self._read_message_sync()
        mode = 'none'
        if ptype == W.PT_PRELOGIN:
            for p in packets:
                self.log_in(p)
            pre = L.parse_prelogin(payload)
            self.record.prelogin = pre
            self._answer_prelogin(pre)
            mode = self._tls_mode(pre)
            self.record.encryption_mode = mode
            if mode == 'refused':
                self.server.log.note(self.record.id, 'client cannot encrypt; closing')
                return False
            if mode != 'none':
                if self.server.tls_context is None:
                    self.server.log.note(self.record.id, 'TLS asked for but no certificate set')
                    return False
                if not self._tls_handshake():
                    return False
            if self._smp_begins():
                # SMP from here on, LOGIN7 included: the first session logs in. With TLS for
                # the login only, TLS ends with the frame that ends LOGIN7.
                M.SmpMux(self.channel, self._smp_handler, tls_until_login=mode == 'login').run()
                return False
            ptype, payload, packets = self._read_message_sync()
        msg = self._take_login7(ptype, payload, packets)
        if msg is None:
            return False
        if mode == 'login':
            self.channel.stop_tls()
        return self._answer_login(msg)

    def _take_login7(self, ptype, payload, packets):
        """The LOGIN7 message (logged without its secrets); None when it is something else."""
        if ptype != W.PT_LOGIN7:
            self.server.log.note(self.record.id, 'expected LOGIN7, got packet type 0x%02X' % ptype)
            return None
        msg = L.parse_login7(payload)
        for p in packets:
            self.log_in(p, L.masked_login7(p.payload, msg) if len(packets) == 1 else
                        b'(LOGIN7 data not shown)', 'TLS' if self.channel.tls else '')
        self.record.login = msg
        return msg

    def _smp_begins(self):
        """Whether the client's next bytes are an SMP header: MARS agreed and in use."""
        if not self.mars:
            return False
        first = self.channel.read_exact(1)
        self.channel.unread(first)
        return first[0] == M.SMID

    def _answer_prelogin(self, pre):
        c = self.config
        major, minor, build = self.server.version_tuple
        instance_ok = True
        asked = pre.instance
        if asked:
            mine = c.instance or 'MSSQLServer'
            instance_ok = asked.lower() == mine.lower()
        options = [
            (L.PL_VERSION, struct.pack('>BBHH', major, minor, build, 0)),
            (L.PL_ENCRYPTION, bytes([self._encryption_answer(pre)])),
            (L.PL_INSTOPT, b'\x00' if instance_ok else b'\x01'),
            (L.PL_THREADID, b''),
            (L.PL_MARS, b'\x01' if self._mars_answer(pre) else b'\x00'),
        ]
        if L.PL_TRACEID in pre.options or L.PL_FEDAUTHREQUIRED in pre.options:
            pass  # nothing to echo: no federated authentication here
        # The PRELOGIN answer always fits one packet: clients read it as one.
        self.send_message(L.build_prelogin(options))

    def _mars_answer(self, pre):
        self.mars = bool(self.config.mars and pre.mars)
        self.record.mars = self.mars
        return self.mars

    def _login_faults(self):
        f = self.config.faults
        if f.packet_split:
            return Faults(packet_split=f.packet_split)
        return None

    def _encryption_answer(self, pre):
        setting = self.server.encryption_answer
        client = pre.encryption
        if self.config.encryption_exact:
            answer = setting
        elif setting == L.ENCRYPT_OFF:
            answer = {L.ENCRYPT_ON: L.ENCRYPT_ON, L.ENCRYPT_REQ: L.ENCRYPT_ON,
                      L.ENCRYPT_NOT_SUP: L.ENCRYPT_NOT_SUP}.get(client, L.ENCRYPT_OFF)
        else:
            answer = setting
        self._answered_encryption = answer
        return answer

    def _tls_mode(self, pre):
        """none, login (TLS for LOGIN7 only), full, or refused (the client cannot encrypt
        and the server insists)."""
        answer = self._answered_encryption
        client = pre.encryption
        if answer in (L.ENCRYPT_ON, L.ENCRYPT_REQ):
            return 'refused' if client == L.ENCRYPT_NOT_SUP else 'full'
        if answer == L.ENCRYPT_OFF:
            if client == L.ENCRYPT_NOT_SUP:
                return 'none'
            return 'full' if client == L.ENCRYPT_ON else 'login'
        return 'none'

    def _tls_handshake(self):
        self.channel.start_tls(self.server.tls_context)
        while True:
            p = W.read_packet(self.channel)
            if p.type != W.PT_PRELOGIN:
                self.server.log.note(self.record.id, 'TLS expected, got packet type 0x%02X'
                                     % p.type)
                return False
            self.log_in(p, note='TLS handshake')
            data = p.payload
            try:
                done, out = self.channel.handshake_step(data)
            except W.ssl.SSLError as e:
                self.server.log.note(self.record.id, 'TLS handshake failed: %s' % e)
                return False
            if out:
                framed, _ = W.frame(W.PT_PRELOGIN, out, 4096 - W.HEADER.size, 0)
                self.server.log.note(self.record.id, 'server->client TLS handshake %d bytes'
                                     % len(out))
                self.channel.send_handshake_bytes(framed)
            if done:
                self.channel.activate_tls()
                self.record.tls_version = self.channel.tls_version()
                self.server.log.note(self.record.id, 'TLS established: %s'
                                     % self.record.tls_version)
                return True

    def _answer_login(self, msg):
        c = self.config
        tds = self.server.tds_version
        if msg.tds_version < tds:
            tds = _known_version_at_most(msg.tds_version)
        self.tds = tds
        self.record.tds_version = tds
        asked = msg.packet_size or 4096
        size = c.packet_size or asked
        size = max(512, min(32767, size))
        self.packet_size = size
        self.record.packet_size = size
        server = self.server.server_name
        user = msg.username
        with self.server._lock:
            expected = self.server.logins.get(user)
        if expected is None or expected != msg.password:
            body = K.error(18456, "Login failed for user '%s'." % user, server, tds, state=1,
                           cls=14) + K.done(K.DONE_ERROR, 0, 0, tds)
            self.packet_size = 4096
            self.send_message(body)
            return False
        database = msg.database or c.default_database
        known = {d.lower(): d for d in self.server.databases}
        if database.lower() not in known:
            body = K.error(4060, 'Cannot open database "%s" requested by the login. The login '
                           'failed.' % database, server, tds, state=1, cls=11) \
                + K.error(18456, "Login failed for user '%s'." % user, server, tds, state=1,
                          cls=14) + K.done(K.DONE_ERROR, 0, 0, tds)
            self.packet_size = 4096
            self.send_message(body)
            return False
        database = known[database.lower()]
        new_password = L.password_change(msg) if tds >= L.TDS72 else None
        if new_password is not None:
            # Authenticated with the old password: the new one holds from now on.
            with self.server._lock:
                self.server.logins[user] = new_password
            self.record.password_changed = True
        self.session = S.Session(self.server.db, self.server, database, self.spid)
        self.session.cancelled = self.attention.is_set
        # The login's language, as @@LANGUAGE then answers (no check against a language list).
        language = getattr(msg, 'language', '') or 'us_english'
        self.session.language = language
        body = bytearray()
        body += K.envchange_text(K.ENV_DATABASE, database, 'master')
        body += K.info(5701, "Changed database context to '%s'." % database, server, tds)
        if tds >= L.TDS71:
            coll = T.COLLATIONS[T.DEFAULT_COLLATION].pack()
            body += K.envchange_bytes(K.ENV_COLLATION, coll, b'')
        else:
            body += K.envchange_text(K.ENV_CHARSET, 'iso_1', '')
        body += K.envchange_text(K.ENV_LANGUAGE, language, '')
        body += K.info(5703, 'Changed language setting to %s.' % language, server, tds)
        ack_version = c.faults.loginack_version
        if ack_version is None:
            ack_version = L.LOGINACK_VERSION[tds]
        body += K.loginack(ack_version, c.program_name, self.server.version_tuple)
        if tds >= L.TDS74 and msg.option_flags3 & L.OF3_EXTENSION:
            body += K.featureextack([])
        if self.route_to is not None and tds >= L.TDS74:
            # Sent on: the client logs in again where the routing says.
            body += K.envchange_routing(*self.route_to)
            body += K.done(0, 0, 0, tds)
            self.packet_size = 4096
            self.send_message(bytes(body), self._login_faults())
            self.record.routed = True
            return False
        body += K.envchange_text(K.ENV_PACKETSIZE, str(size), str(asked))
        body += K.done(0, 0, 0, tds)
        # The login answer still travels in packets of the size the client asked for.
        self.packet_size = 4096
        self.send_message(bytes(body), self._login_faults())
        self.packet_size = size
        self.record.logged_in = True
        return True

    # --- after login ---------------------------------------------------------------------
    def _reader_loop(self):
        joiner = W.MessageReader()
        try:
            if self._smp_begins():
                # From here on the connection carries SMP; each session is served by a
                # handler of its own.
                M.SmpMux(self.channel, self._smp_handler).run()
                return
            while not self._closing.is_set():
                p = W.read_packet(self.channel)
                self.log_in(p)
                if p.type == W.PT_ATTENTION:
                    self.record.attentions += 1
                    self.attention.set()
                    self.inbox.put(('attention', None))
                    continue
                packets = joiner.add(p)
                if packets:
                    if packets[0].status & (W.ST_RESET | W.ST_RESET_SKIPTRAN):
                        self.inbox.put(('reset', packets[0].status & W.ST_RESET_SKIPTRAN))
                    self.inbox.put((packets[0].type, b''.join(x.payload for x in packets)))
        except (W.PeerClosed, OSError, W.ProtocolViolation):
            pass
        finally:
            self.inbox.put((None, None))

    def _smp_handler(self, stream):
        def serve():
            sub = Connection(self.server, None, self.record, self.spid, channel=stream)
            sub.packet_size = self.packet_size
            sub.tds = self.tds
            sub.route_to = self.route_to
            with self.server._lock:
                shared = not self.record.smp_sessions
                self.record.smp_sessions.append(stream.sid)
            try:
                if shared and self.session is None:
                    # SMP began before the login: this session carries LOGIN7.
                    if not sub._smp_login():
                        return
                    # Logged in: from now on the connection waits as long as any other.
                    self.channel.sock.settimeout(self.config.idle_timeout)
                    self.session = sub.session
                    self.packet_size = sub.packet_size
                    self.tds = sub.tds
                elif self.session is None:
                    return  # a session opened before the login ended
                # The first session goes on with the login's SQL session; each further one
                # gets a session of its own on the same login, database and transaction.
                sub.session = self.session if shared else S.Session(
                    self.server.db, self.server, self.session.login_database, self.spid,
                    share=self.session)
                sub.session.cancelled = sub.attention.is_set
                sub._serve()
            except (W.PeerClosed, OSError, W.ProtocolViolation, L.MalformedMessage) as e:
                self.server.log.note(self.record.id, 'SMP session %d ends: %r' % (stream.sid, e))
            finally:
                stream.close()
                if sub.reader:
                    sub.reader.join(2)
                if not shared and sub.session is not None:
                    sub.session.close()
        return serve

    def _smp_login(self):
        msg = self._take_login7(*self._read_message_sync())
        return msg is not None and self._answer_login(msg)

    def _serve(self):
        # Bytes that arrived together with LOGIN7 belong to the reader from now on.
        self.reader = threading.Thread(target=self._reader_loop, daemon=True,
                                       name='tds-read-%d' % self.record.id)
        self.reader.start()
        while True:
            kind, payload = self.inbox.get()
            if kind is None:
                return
            if kind == 'attention':
                # Attention with no answer running: acknowledge it straight away.
                if self.attention.is_set():
                    self.attention.clear()
                    self.send_message(K.done(K.DONE_ATTN, 0, 0, self.tds))
                continue
            if kind == 'reset':
                # The request that follows starts on a fresh session state and says so first.
                with self.session.shared.turn:
                    self.session.reset(keep_transaction=bool(payload))
                self._reset_ack = True
                continue
            if kind == W.PT_SQL_BATCH:
                self._batch(payload)
            elif kind == W.PT_RPC:
                self._rpc(payload)
            elif kind == W.PT_TRANSACTION:
                self._transaction(payload)
            elif kind == W.PT_BULK:
                self._bulk(payload)
            else:
                self.send_message(
                    K.error(16, 'The requested operation (packet type 0x%02X) is not '
                            'supported by this server.' % kind, self.server.server_name,
                            self.tds, cls=16) + K.done(K.DONE_ERROR, 0, 0, self.tds))

    def _request_headers(self, payload):
        """The request after its ALL_HEADERS, which are checked first."""
        headers, offset = R.read_all_headers(payload, self.tds)
        if headers.notification is not None:
            self.record.notifications.append(headers.notification)
        d = headers.descriptor
        self.session.settle_distributed()
        shared = self.session.shared
        if d is not None and d != bytes(8) and d == shared.ended_descriptor:
            # The request names a distributed transaction that ended outside this
            # connection: it is told so first and runs outside any transaction.
            shared.ended_descriptor = b''
            self._lead_tokens.append(K.envchange_bytes(K.ENV_TRANENDED, b'', d))
            return offset
        if d is not None and d != bytes(8) and d != self.session.tran_descriptor:
            raise R.RequestFault(3989, 'New request is not allowed to start because it should '
                                       'come with valid transaction descriptor.')
        return offset

    def _refuse(self, fault):
        self.send_message(K.error(fault.number, fault.text, self.server.server_name, self.tds)
                          + K.done(K.DONE_ERROR, 0, 0, self.tds))

    def _batch(self, payload):
        try:
            text = payload[self._request_headers(payload):].decode('utf-16-le', 'replace')
        except R.RequestFault as f:
            self._refuse(f)
            return
        self.record.batches.append(text)
        if self.config.batch_log:
            with self.server._lock, open(self.config.batch_log, 'a') as log:
                log.write(payload[self._request_headers(payload):].hex().upper() + '\n')
        f = self.config.faults
        faults = None
        if f.match is None or re.search(f.match, text):
            faults = f
        if faults and faults.delay:
            if faults.late_attention:
                time.sleep(faults.delay)
            elif self._wait(faults.delay):
                self._end_cancelled(Answer(self, faults), 0)
                return
        if self.config.replay_rows and text.strip().rstrip(';').lower() == \
                self.config.replay_query.lower():
            self.channel.send(self.server.replay_answer(self.tds, self.packet_size - 8, self.spid))
            return
        self._answer_events(self.session.run_batch(text), faults)

    def _rpc(self, payload):
        try:
            calls = R.read_rpc_checked(payload, self._request_headers(payload), self.tds)
            if self.config.require_param_names:
                R.check_declared_names(calls)
            if self.config.version_types:
                R.check_version_types(calls, self.tds)
        except R.RequestFault as f:
            self._refuse(f)
            return
        self.record.rpcs.extend(c.proc for c in calls)
        if self.config.tvp_log:
            with self.server._lock, open(self.config.tvp_log, 'a') as log:
                for c in calls:
                    for prm in c.params:
                        if prm.raw is not None:
                            log.write(prm.raw.hex().upper() + '\n')

        def events():
            for call in calls:
                for ev in self.session.run_rpc(call):
                    if isinstance(ev, S.ReturnValue) and ev.ordinal < len(call.params):
                        ev.type, ev.value = R.as_sent(call.params[ev.ordinal], ev.type,
                                                      ev.value)
                    yield ev
        self._answer_events(events(), None)

    def _transaction(self, payload):
        try:
            req = R.read_tm(payload, self._request_headers(payload))
        except R.RequestFault as f:
            self._refuse(f)
            return
        self.record.tm_requests.append(req.kind)
        self._answer_events(self.session.run_tm(req), None)

    def _bulk(self, payload):
        try:
            columns, rows = R.read_bulk(payload, self.tds)
        except R.RequestFault as f:
            self.session.bulk_target = None
            self._refuse(f)
            return
        self.record.bulk_rows.append(len(rows))
        self._answer_events(self.session.run_bulk(columns, rows), None)

    def _answer_events(self, events, faults):
        """Turns a request's events into one answer; the last DONE of any kind ends it."""
        answer = self.new_answer(faults)
        pending = None  # the previous DONE, sent once we know whether more follows
        rows_sent = 0
        disconnect = False
        heed = not (faults and faults.late_attention)
        try:
            for ev in _taking_turns(events, self.session.shared.turn):
                if isinstance(ev, S.Done):
                    if pending is not None:
                        answer.add(self._done(pending, more=True))
                    pending = ev
                    continue
                if isinstance(ev, S.Flush):
                    answer.flush()
                    continue
                if isinstance(ev, S.Disconnect):
                    disconnect = True
                    continue
                if pending is not None:
                    answer.add(self._done(pending, more=True))
                    pending = None
                if isinstance(ev, S.ResultSet):
                    hidden = getattr(ev, 'hidden', ())
                    cols = [T.Column(name, t, self.tds, nullable=t.nullable, identity=t.identity,
                                     plp_chunk=self.config.plp_chunk, hidden=i in hidden)
                            for i, (name, t) in enumerate(ev.columns)]
                    if faults and faults.plp_total_skew:
                        for c in cols:
                            c.plp_total_skew = faults.plp_total_skew
                    if getattr(ev, 'no_metadata', False):
                        answer.add(K.NO_METADATA)  # the client keeps the cursor's own
                    else:
                        answer.add(K.colmetadata(cols))
                    if getattr(ev, 'order', None):
                        answer.add(K.order(ev.order))
                    values = ()
                    try:
                        for values in ev.rows:
                            if heed and self.attention.is_set():
                                raise Attention()
                            token = K.row(cols, values, self.tds, self.config.nbcrow)
                            self.record.row_tokens[token[0]] += 1
                            answer.add(token)
                            rows_sent += 1
                    except (ValueError, OverflowError, struct.error):
                        # A value the wire form cannot hold ends the result set with an
                        # error; the statement's DONE follows and the batch goes on.
                        answer.add(K.error(8115, 'Arithmetic overflow error converting '
                                           'expression to data type %s.'
                                           % _failing_type(cols, values),
                                           self.server.server_name, self.tds))
                        self._error_seen = True
                        ev.rows.close()
                elif isinstance(ev, S.Message):
                    maker = K.error if ev.is_error else K.info
                    answer.add(maker(ev.number, ev.text, self.server.server_name, self.tds,
                                     state=ev.state, cls=ev.cls, line=ev.line, proc=ev.proc))
                    if ev.is_error:
                        self._error_seen = True
                elif isinstance(ev, S.EnvChange):
                    if ev.kind == 16:
                        answer.add(K.envchange_bytes(ev.kind, ev.new, ev.old))
                    elif ev.kind in (8, 9, 10, 11, 12, 17):
                        if self.tds >= L.TDS72:
                            answer.add(K.envchange_bytes(ev.kind, ev.new, ev.old))
                    else:
                        answer.add(K.envchange_text(ev.kind, ev.new, ev.old))
                elif isinstance(ev, S.ReturnStatus):
                    answer.add(K.returnstatus(ev.value))
                elif isinstance(ev, S.ReturnValue):
                    col = T.Column('', ev.type, self.tds, nullable=ev.type.nullable,
                                   plp_chunk=self.config.plp_chunk)
                    answer.add(K.returnvalue(ev.ordinal, ev.name, ev.status, col, ev.value,
                                             sized=self.tds < L.TDS72))
                elif isinstance(ev, S.Wait):
                    if heed and self._wait(ev.seconds):
                        raise Attention()
                    if not heed:
                        time.sleep(ev.seconds)
        except (Attention, S.Cancelled):
            self._end_cancelled(answer, rows_sent)
            return
        except W.PeerClosed:
            raise
        answer.add(self._done(pending or S.Done(0), more=False))
        answer.finish()
        if disconnect:
            self.close()

    def _end_cancelled(self, answer, rows_sent):
        self.attention.clear()
        self.record.cancelled_answers.append(rows_sent)
        # The attention marker in the inbox has been answered here.
        self._drop_queued_attention()
        answer.add(K.done(K.DONE_ATTN, 0, 0, self.tds))
        answer.finish()

    def _drop_queued_attention(self):
        kept = []
        while True:
            try:
                item = self.inbox.get_nowait()
            except queue.Empty:
                break
            if item[0] != 'attention':
                kept.append(item)
        for item in kept:
            self.inbox.put(item)

    def _wait(self, seconds):
        """Sleeps; True when attention came first."""
        return self.attention.wait(seconds)

    def _done(self, ev, more):
        status = K.DONE_MORE if more else 0
        if self._error_seen or ev.error:
            status |= K.DONE_ERROR
            self._error_seen = False
        count = 0
        if ev.count is not None and ev.counted:
            status |= K.DONE_COUNT
            count = ev.count
        # DONE_INXACT stays clear: SQL Server does not set it.
        token = {'done': K.TK_DONE, 'inproc': K.TK_DONEINPROC, 'proc': K.TK_DONEPROC}[ev.kind]
        return K.done(status, ev.cmd, count, self.tds, token)


_END = object()


def _taking_turns(events, turn):
    """The events, each made while holding the turn on the connection's database: the MARS
    sessions of a connection interleave between statements, as SQL Server's do, and a
    statement's steps (an insert and its identity) are not split by another session's."""
    events = iter(events)
    while True:
        with turn:
            ev = next(events, _END)
        if ev is _END:
            return
        yield ev


def _failing_type(cols, values):
    for c, v in zip(cols, values):
        try:
            c.encode(v, bytearray())
        except (ValueError, OverflowError, struct.error):
            return c.declared.name
    return 'expression'


def _known_version_at_most(v):
    best = L.TDS70
    for known in sorted(L.LOGINACK_VERSION):
        if known <= v:
            best = known
    return best
